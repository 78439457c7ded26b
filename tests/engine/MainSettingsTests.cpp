/*
 * Checks the settings record as a plain value: its defaults, its equality and the copy that
 * normalised() returns. Equality is tested by altering one field at a time on a default record,
 * then at the floating-point edges. The remaining tests fill a record with settings that override
 * each other and compare the normalised copy with the input, which must stay as it was. Each test
 * builds its own records, so none depends on the order in which they run.
 */
#include "engine/MainSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace brisoll::vantrel
{
namespace
{

// Pairs a name, printed when a check fails, with an edit that is applied to a default record.
struct FieldChange
{
    std::string field;
    std::function<void(MainSettings&)> change;
};

// One change per field: a field left out of the comparison shows up here.
std::vector<FieldChange> everyField()
{
    // Each value must differ from that field's default, or the inequality checks fail for a field
    // that is in fact compared. The attack step from 5.0 to 5.000000001 also rules out a
    // comparison with a tolerance. The list is kept by hand, so a new field needs its own entry
    // here.
    return {
        {"threshold", [](MainSettings& s) { s.threshold = -17.5; }},
        {"range", [](MainSettings& s) { s.range = 12.0; }},
        {"attack", [](MainSettings& s) { s.attack = 5.000000001; }},
        {"release", [](MainSettings& s) { s.release = 81.0; }},
        {"windowLo", [](MainSettings& s) { s.windowLo = 81.0; }},
        {"windowHi", [](MainSettings& s) { s.windowHi = 7999.0; }},
        {"depthScale", [](MainSettings& s) { s.depthScale = 0.5; }},
        {"knee", [](MainSettings& s) { s.knee = 3.0; }},
        {"detectorRelease", [](MainSettings& s) { s.detectorRelease = 11.0; }},
        {"holdTime", [](MainSettings& s) { s.holdTime = 20.0; }},
        {"balance", [](MainSettings& s) { s.balance = 0.25; }},
        {"loSlope", [](MainSettings& s) { s.loSlope = 0.5; }},
        {"hiSlope", [](MainSettings& s) { s.hiSlope = 0.5; }},
        {"curve", [](MainSettings& s) { s.curve = 2; }},
        {"bio", [](MainSettings& s) { s.bio = true; }},
        {"autoThresh", [](MainSettings& s) { s.autoThresh = true; }},
        {"stereoLink", [](MainSettings& s) { s.stereoLink = false; }},
        {"detect", [](MainSettings& s) { s.detect = 2; }},
        {"route", [](MainSettings& s) { s.route = 1; }},
        {"stereoMode", [](MainSettings& s) { s.stereoMode = 1; }},
        {"stereoBalance", [](MainSettings& s) { s.stereoBalance = -0.3; }},
        {"marginOn", [](MainSettings& s) { s.marginOn = true; }},
        {"marginAmount", [](MainSettings& s) { s.marginAmount = 0.0; }},
        {"timeTilt", [](MainSettings& s) { s.timeTilt = -1.0; }},
        {"autoOffset", [](MainSettings& s) { s.autoOffset = 9.0; }},
        {"autoReturn", [](MainSettings& s) { s.autoReturn = 1000.0; }},
        {"lowLookahead", [](MainSettings& s) { s.lowLookahead = true; }},
        {"lookaheadLength", [](MainSettings& s) { s.lookaheadLength = 221; }},
        {"mask", [](MainSettings& s) { s.mask = true; }},
        {"keyModel", [](MainSettings& s) { s.keyModel = true; }},
    };
}

TEST(MainSettings, DefaultsAreTheDocumentedStartingRecord)
{
    const MainSettings s;
    EXPECT_EQ(s.threshold, -18.0);
    EXPECT_EQ(s.range, 6.0);
    EXPECT_EQ(s.attack, 5.0);
    EXPECT_EQ(s.release, 80.0);
    EXPECT_EQ(s.windowLo, 80.0);
    EXPECT_EQ(s.windowHi, 8000.0);
    EXPECT_EQ(s.depthScale, 1.0);
    EXPECT_EQ(s.detectorRelease, 10.0);
    EXPECT_EQ(s.holdTime, 0.0);
    EXPECT_EQ(s.loSlope, 1.0);
    EXPECT_EQ(s.hiSlope, 1.0);
    EXPECT_TRUE(s.stereoLink);
    EXPECT_EQ(s.marginAmount, 6.0);
    EXPECT_EQ(s.autoOffset, 6.0);
    EXPECT_EQ(s.autoReturn, 2000.0);
    EXPECT_EQ(s.lookaheadLength, 0);
    // Six flags share one check: a single true one fails it, without telling which.
    EXPECT_FALSE(s.mask || s.keyModel || s.bio || s.autoThresh || s.marginOn || s.lowLookahead);
}

TEST(MainSettings, EveryFieldTakesPartInEquality)
{
    const MainSettings base;
    EXPECT_TRUE(base == MainSettings{});
    for (const FieldChange& c : everyField())
    {
        MainSettings changed;
        c.change(changed);
        // Both operand orders are tried, so a lopsided comparison shows up, and != is checked
        // separately from ==.
        EXPECT_FALSE(changed == base) << c.field;
        EXPECT_FALSE(base == changed) << c.field;
        EXPECT_TRUE(changed != base) << c.field;
    }
}

TEST(MainSettings, EqualityIsExactFloatingPoint)
{
    MainSettings negativeZero, positiveZero;
    negativeZero.knee = -0.0;
    positiveZero.knee = 0.0;
    // The two zeros differ in their sign bit yet compare equal, so comparing the records byte by
    // byte would fail here.
    EXPECT_TRUE(negativeZero == positiveZero);

    MainSettings withNan;
    withNan.threshold = std::numeric_limits<double>::quiet_NaN();
    const MainSettings copy = withNan;
    EXPECT_FALSE(withNan == copy);
    EXPECT_FALSE(withNan == withNan);
    // NaN is unequal to itself, so this also shows that normalising leaves a NaN threshold in
    // place instead of putting a number there.
    EXPECT_FALSE(withNan.normalised() == withNan.normalised());

    MainSettings nearly;
    // The nearest double to -18.0 on the side of zero, about 3.6e-15 away.
    nearly.threshold = std::nextafter(-18.0, 0.0);
    EXPECT_FALSE(nearly == MainSettings{});
}

// The expected balance is the stereo balance limited to -1..1 and then negated: 1.7 becomes 1.0,
// then -1.0.
struct StereoCase
{
    std::int32_t stereoMode;
    double stereoBalance;
    double expectedBalance;
};

TEST(MainSettings, StereoModeOverridesTheSavedRouting)
{
    // Modes 1 and 2 share one rule. The -0.0 entry passes for either zero, since EXPECT_EQ
    // compares doubles with ==.
    const StereoCase cases[] = {
        {1, 0.5, -0.5}, {2, 0.5, -0.5}, {1, -0.25, 0.25}, {1, 1.7, -1.0},
        {2, -3.0, 1.0}, {1, 0.0, -0.0}, {2, 1.0, -1.0},
    };
    for (const StereoCase& c : cases)
    {
        MainSettings s;
        s.stereoMode = c.stereoMode;
        s.stereoBalance = c.stereoBalance;
        // Link, route and balance start at values the override has to replace, so a skipped
        // assignment can't pass by luck.
        s.stereoLink = false;
        s.route = 2;
        s.balance = 0.8;
        const MainSettings n = s.normalised();
        EXPECT_TRUE(n.stereoLink) << c.stereoMode << " " << c.stereoBalance;
        EXPECT_EQ(n.route, 0);
        EXPECT_EQ(n.balance, c.expectedBalance) << c.stereoMode << " " << c.stereoBalance;
        // The stereo balance itself is kept unlimited: 1.7 stays 1.7 while the derived balance is
        // -1.0.
        EXPECT_EQ(n.stereoBalance, c.stereoBalance);
        EXPECT_EQ(n.stereoMode, c.stereoMode);
        // The caller's record is left alone.
        EXPECT_FALSE(s.stereoLink);
        EXPECT_EQ(s.route, 2);
        EXPECT_EQ(s.balance, 0.8);
    }
}

TEST(MainSettings, SavedRoutingKeepsItsOwnFields)
{
    MainSettings s;
    s.stereoMode = 0;
    // With mode 0 this value has no say: balance must stay -0.4 and not become -0.9.
    s.stereoBalance = 0.9;
    s.stereoLink = false;
    s.route = 1;
    s.balance = -0.4;
    const MainSettings n = s.normalised();
    EXPECT_TRUE(n == s);
    EXPECT_FALSE(n.stereoLink);
    EXPECT_EQ(n.route, 1);
    EXPECT_EQ(n.balance, -0.4);
}

TEST(MainSettings, MaskClearsWhatHasNoEffectInIt)
{
    MainSettings s;
    s.mask = true;
    s.autoThresh = true;
    s.marginOn = true;
    s.lowLookahead = true;
    s.holdTime = 20.0;
    s.stereoMode = 2;
    s.stereoBalance = 0.3;
    const MainSettings n = s.normalised();
    EXPECT_FALSE(n.autoThresh);
    EXPECT_FALSE(n.marginOn);
    EXPECT_FALSE(n.lowLookahead);
    EXPECT_EQ(n.holdTime, 0.0);
    EXPECT_TRUE(n.mask);
    // The stereo rule still applies alongside.
    EXPECT_EQ(n.balance, -0.3);
    EXPECT_TRUE(n.stereoLink);

    // A following record differing only in the cleared fields changes nothing once normalised.
    MainSettings other = s;
    other.autoThresh = false;
    other.marginOn = false;
    other.lowLookahead = false;
    other.holdTime = 5.0;
    EXPECT_FALSE(other == s);
    EXPECT_TRUE(other.normalised() == n);
    // Normalising twice equals normalising once. The source value 0.3 survives the first pass, so
    // the second derives the same -0.3 again.
    EXPECT_TRUE(n.normalised() == n);
}

TEST(MainSettings, WithoutMaskTheModeFieldsStay)
{
    MainSettings s;
    s.autoThresh = true;
    s.marginOn = true;
    s.lowLookahead = true;
    s.holdTime = 20.0;
    // Comparing whole records also catches a change to a field not set here. The stereo fields
    // keep their defaults, which normalising must leave equal as well.
    EXPECT_TRUE(s.normalised() == s);
}

} // namespace
} // namespace brisoll::vantrel
