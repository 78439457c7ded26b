#include "engine/MainEngine.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brisoll::vantrel
{

void MainEngine::prepareKeyTwins()
{
    twinCut.assign(paddedCount, 0.0);
    // The models were prepared alike; a twin that had fallen behind takes channel 0's state,
    // so that whatever is changed from outside next starts from two current models.
    catchUpTwin();
}

void MainEngine::catchUpTwin() noexcept
{
    if (!twinBehind)
        return;
    // Every vector has its counterpart's size, so the assignments reuse their storage. The
    // smoothed cuts belong to the gain computer, which kept channel 1's own.
    DetectorState& twin = keyDetectors[1];
    std::swap(twin.cut, twinCut);
    twin = keyDetectors[0];
    std::swap(twin.cut, twinCut);
    keyHistories[1] = keyHistories[0];
    keyReadings[1] = keyReadings[0];
    hitDetectors[1] = hitDetectors[0];
    // The hit detectors' replay bookkeeping refers to their channel's cache.
    replayCaches[1] = replayCaches[0];
    hitHistories[1] = hitHistories[0];
    hitReadings[1] = hitReadings[0];
    keyModels[1] = keyModels[0];
    twinBehind = false;
}

void MainEngine::partKeyTwins() noexcept
{
    catchUpTwin();
    keyTwins = false;
}

void MainEngine::separateKeyModels() noexcept
{
    if (!keyTwins)
        return;
    partKeyTwins();
    twinRecheckDue = true;
}

void MainEngine::recheckTwins() noexcept
{
    twinRecheckDue = false;
    // Two current models that took the same hit (or lost theirs alike) are twins again: what
    // comes from outside between samples is the same call on both, or shows in the hit.
    const KeyModel& first = keyModels[0];
    const KeyModel& second = keyModels[1];
    keyTwins = first.hasHit == second.hasHit && first.hitLength == second.hitLength &&
               first.hitVersion == second.hitVersion &&
               first.learnedHit.size() == second.learnedHit.size() &&
               std::memcmp(first.learnedHit.data(), second.learnedHit.data(),
                           first.learnedHit.size() * sizeof(double)) == 0;
}

void MainEngine::followTwinHit() noexcept
{
    // The processor saves and hands over each model's hit: channel 1's shows what it would
    // have learned, the same hit as channel 0's, from the sample on which channel 0 took it.
    const KeyModel& model = keyModels[0];
    KeyModel& twin = keyModels[1];
    if (twin.hitVersion == model.hitVersion)
        return;
    twin.hasHit = model.hasHit;
    twin.hitLength = model.hitLength;
    twin.hitVersion = model.hitVersion;
    std::copy(model.learnedHit.begin(), model.learnedHit.end(), twin.learnedHit.begin());
}

} // namespace brisoll::vantrel
