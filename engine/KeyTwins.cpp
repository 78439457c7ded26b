#include "engine/MainEngine.h"
#include "numeric/AssignAllBut.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brisoll::vantrel
{

namespace
{

using ModelSpans = std::array<MainEngine::ModelMirror::Span, KeyModel::bulkyCount>;
using CacheSpans = std::array<MainEngine::CacheMirror::Span, 5>;

/** Channel 1's key model's bulky buffers against channel 0's, as far as those hold anything. */
ModelSpans modelSpans(KeyModel& twin, KeyModel& model, bool& fits) noexcept
{
    const auto to = twin.bulkyBuffers();
    const auto from = model.bulkyBuffers();
    const auto extents = model.bulkyExtents();
    ModelSpans spans;
    for (std::size_t i = 0; i < spans.size(); ++i)
        spans[i] = MainEngine::ModelMirror::spanOf(*to[i], *from[i], extents[i], fits);
    return spans;
}

/** Channel 1's replay cache's buffers against channel 0's: under one generation the learned
    hit is written once, and rows and snapshots are appended. */
CacheSpans cacheSpans(MainEngine::ReplayCache& twin, const MainEngine::ReplayCache& cache,
                      bool& fits) noexcept
{
    using Mirror = MainEngine::CacheMirror;
    return {Mirror::spanOf(twin.hit, cache.hit, cache.hit.size(), fits),
            Mirror::spanOf(twin.levels, cache.levels, cache.rows * cache.bands, fits),
            Mirror::spanOf(twin.stages, cache.stages, cache.snapshots * cache.blocks, fits),
            Mirror::spanOf(twin.fronts, cache.fronts, cache.snapshots, fits),
            Mirror::spanOf(twin.snapshotLevels, cache.snapshotLevels, cache.snapshots * cache.bands,
                           fits)};
}

} // namespace

void MainEngine::prepareKeyTwins()
{
    twinCut.assign(paddedCount, 0.0);
    // The reset that ends preparation decides the twins afresh.
    modelMirror.restart();
    cacheMirror.restart();
}

void MainEngine::mirrorTwin() noexcept
{
    // Channel 1's largest buffers are brought up to channel 0's a slice per chunk, so that a
    // parting finds them all but current and copies only the rest.
    bool fits = true;
    const auto models = modelSpans(keyModels[1], keyModels[0], fits);
    const std::size_t used =
        modelMirror.advance(keyModels[0].bulkStamp, models, fits, twinBytesPerChunk);
    fits = true;
    const auto caches = cacheSpans(replayCaches[1], replayCaches[0], fits);
    cacheMirror.advance(replayCaches[0].generation, caches, fits, twinBytesPerChunk - used);
}

bool MainEngine::twinMirrored() const noexcept
{
    // The spans are only measured here, never written through.
    auto& self = const_cast<MainEngine&>(*this);
    bool modelFits = true;
    bool cacheFits = true;
    const auto models = modelSpans(self.keyModels[1], self.keyModels[0], modelFits);
    const auto caches = cacheSpans(self.replayCaches[1], replayCaches[0], cacheFits);
    return modelMirror.current(keyModels[0].bulkStamp, models, modelFits) &&
           cacheMirror.current(replayCaches[0].generation, caches, cacheFits);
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
    hitHistories[1] = hitHistories[0];
    hitReadings[1] = hitReadings[0];
    // The hit detectors' replay bookkeeping refers to their channel's cache. What the mirror
    // passes brought over stays; they copy what they had still to.
    bool fits = true;
    if (cacheMirror.finish(replayCaches[0].generation,
                           cacheSpans(replayCaches[1], replayCaches[0], fits), fits))
        assignAllBut(replayCaches[1], replayCaches[0], &ReplayCache::hit, &ReplayCache::levels,
                     &ReplayCache::stages, &ReplayCache::fronts, &ReplayCache::snapshotLevels);
    else
        replayCaches[1] = replayCaches[0];
    fits = true;
    if (modelMirror.finish(keyModels[0].bulkStamp, modelSpans(keyModels[1], keyModels[0], fits),
                           fits))
        keyModels[1].takeAllButBulk(keyModels[0]);
    else
        keyModels[1] = keyModels[0];
    twinBehind = false;
}

void MainEngine::partKeyTwins() noexcept
{
    catchUpTwin();
    keyTwins = false;
    // Channel 1's buffers are its own from here on.
    modelMirror.restart();
    cacheMirror.restart();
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
    keyTwins = keyModels[1].sameHitAs(keyModels[0]);
}

void MainEngine::restartTwins() noexcept
{
    // Both channels' analyses were cleared, all but what the key models keep of their hits
    // (and caches whose readings are the same either way). Twins stay twins while channel 1's
    // model shows channel 0's hit; it took another only from outside, with an analysis of its
    // own from the start, so parting needs no catching up. Two analyses that ran apart become
    // one again where their models hold the same hit, analysed as far.
    const KeyModel& second = keyModels[1];
    keyTwins = second.learnedAlike(keyModels[0], !keyTwins);
    twinBehind = twinBehind && keyTwins;
    twinRecheckDue = false;
    modelMirror.restart();
    cacheMirror.restart();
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
