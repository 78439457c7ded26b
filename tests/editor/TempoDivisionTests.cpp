/*
 * Checks tempoDivisions(), which turns a tempo and an upper limit in milliseconds into named note
 * lengths, shortest first. Input that allows no note length gives an empty list.
 */
#include "editor/TempoDivision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace brisoll::vantrel
{
namespace
{

TEST(TempoDivisions, OfferTheNoteLengthsThatFitTheRange)
{
    // A 1/n note lasts 240000 / bpm / n ms, so at 120 BPM 1/512 is 3.90625 ms. Up to 200 ms the
    // plain, triplet and dotted kinds have six entries each, 18 in all: 1/8 at 250 ms is out, 1/8T
    // at 166.7 ms is in. The limit itself is included, as 1/1 at 2000 ms shows.
    const struct
    {
        double bpm;
        double maxMs;
        size_t count;
        const char* shortest;
        double shortestMs;
        const char* longest;
        double longestMs;
    } cases[] = {
        {120.0, 200.0, 18, "1/512", 3.90625, "1/16D", 187.5},
        {120.0, 2000.0, 28, "1/512", 3.90625, "1/1", 2000.0},
        {60.0, 2000.0, 25, "1/512", 7.8125, "1/2", 2000.0},
        {15.0, 2000.0, 19, "1/512", 31.25, "1/8", 2000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.bpm) + " BPM up to " + juce::String(c.maxMs) + " ms");
        const auto list = tempoDivisions(c.bpm, c.maxMs);
        ASSERT_EQ(list.size(), c.count);
        EXPECT_EQ(list.front().name, c.shortest);
        EXPECT_DOUBLE_EQ(list.front().ms, c.shortestMs);
        EXPECT_EQ(list.back().name, c.longest);
        EXPECT_DOUBLE_EQ(list.back().ms, c.longestMs);
        for (size_t i = 1; i < list.size(); ++i)
            EXPECT_LT(list[i - 1].ms, list[i].ms) << "ascending at " << i;
        for (const auto& division : list)
        {
            EXPECT_GE(division.ms, 0.1);
            EXPECT_LE(division.ms, std::min(c.maxMs, 2000.0));
        }
    }
}

TEST(TempoDivisions, NameTripletsDottedNotesAndMultipleWholes)
{
    const auto list = tempoDivisions(120.0, 2000.0);
    const auto find = [&](const juce::String& name)
    {
        for (const auto& d : list)
            if (d.name == name)
                return d.ms;
        // No note length is negative, so -1 marks a missing name.
        return -1.0;
    };
    EXPECT_EQ(find("1/512T"), -1.0) << "below the 1/512 floor";
    // A triplet lasts 2/3 of the plain note and a dotted note 3/2 of it: 250 * 2/3 and 500 * 3/2.
    EXPECT_NEAR(find("1/8T"), 500.0 / 3.0, 1e-9);
    EXPECT_DOUBLE_EQ(find("1/4D"), 750.0);
    EXPECT_DOUBLE_EQ(find("1/1T") * 3.0, 4000.0);

    // Fast tempi reach multiples of a whole note: at 240 BPM 2/1 lasts 2000 ms.
    const auto fast = tempoDivisions(240.0, 2000.0);
    EXPECT_EQ(fast.back().name, "2/1");
    EXPECT_EQ(fast[fast.size() - 2].name, "1/1D");
    EXPECT_EQ(fast[fast.size() - 3].name, "2/1T");
}

TEST(TempoDivisions, NeedAUsableTempoAndRange)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The last two rows are finite and positive but leave nothing to offer: at 2 BPM even 1/512
    // lasts 234.375 ms, more than 200.
    const struct
    {
        double bpm;
        double maxMs;
    } cases[] = {{0.0, 200.0}, {-120.0, 200.0}, {nan, 200.0},  {inf, 200.0},
                 {120.0, nan}, {120.0, inf},    {120.0, 0.05}, {2.0, 200.0}};
    for (const auto& [bpm, maxMs] : cases)
        EXPECT_TRUE(tempoDivisions(bpm, maxMs).empty()) << bpm << " BPM, " << maxMs << " ms";

    // An absurd tempo still gives a finite list without overflowing the names.
    const auto extreme = tempoDivisions(1.0e300, 2000.0);
    // A whole note lasts 2.4e-295 ms here, so 2000 ms would hold more than 1e297 of them.
    EXPECT_FALSE(extreme.empty());
    EXPECT_LE(extreme.back().ms, 2000.0);
}

} // namespace
} // namespace brisoll::vantrel
