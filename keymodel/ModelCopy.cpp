#include "keymodel/KeyModel.h"
#include "numeric/AssignAllBut.h"

#include <cstring>

namespace brisoll::vantrel
{

std::array<std::vector<double>*, KeyModel::bulkyCount> KeyModel::bulkyBuffers() noexcept
{
    return {&storedPieces[0],  &storedPieces[1], &storedPieces[2], &learnedHit,
            &learnedLowPassed, &hitLevels,       &hitFrequencies};
}

std::array<std::size_t, KeyModel::bulkyCount> KeyModel::bulkyExtents() const noexcept
{
    // The analysis writes each position once, in order, from where takeHit set it back to 0.
    return {storedPieces[0].size(), storedPieces[1].size(),  storedPieces[2].size(),
            learnedHit.size(),      learnedLowPassed.size(), analysisPosition,
            analysisPosition};
}

void KeyModel::takeAllButBulk(KeyModel& other) noexcept
{
    assignAllBut(*this, other, &KeyModel::storedPieces, &KeyModel::learnedHit,
                 &KeyModel::learnedLowPassed, &KeyModel::hitLevels, &KeyModel::hitFrequencies,
                 &KeyModel::hitGainRows);
    // The rows kept are this model's own, which the offsets just taken do not describe.
    hitGainVersion = -1;
}

bool KeyModel::sameHitAs(const KeyModel& other) const noexcept
{
    return hasHit == other.hasHit && hitLength == other.hitLength &&
           hitVersion == other.hitVersion && learnedHit.size() == other.learnedHit.size() &&
           std::memcmp(learnedHit.data(), other.learnedHit.data(),
                       learnedHit.size() * sizeof(double)) == 0;
}

bool KeyModel::learnedAlike(const KeyModel& other, bool analysisToo) const noexcept
{
    if (hasHit != other.hasHit || hitVersion != other.hitVersion)
        return false;
    // Started over, a model reads nothing of a provisional hit before it builds one anew.
    if (!hasHit)
        return true;
    // The analysis of one hit is the same run over the same samples: where it stands says all.
    return hitLength == other.hitLength &&
           std::memcmp(learnedHit.data(), other.learnedHit.data(), hitLength * sizeof(double)) ==
               0 &&
           (!analysisToo ||
            (analysed == other.analysed && analysisPosition == other.analysisPosition));
}

} // namespace brisoll::vantrel
