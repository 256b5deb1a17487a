/*
 * Checks the sliders that the automatic adjuster and the dynamic range recovery derive from an
 * image analysis, mostly against values worked out by hand. The usual path starts with a flat
 * analysis, changes the few statistics a case needs, runs an estimate or a complete edit over a
 * base recipe and compares the rounded sliders. Where a base edit matters, a second check shows
 * that fields outside the tool's reach kept their values. Later tests feed odd numbers through
 * both tools to check limits, and run real pixels through the analyzer to join the steps. The two
 * adjusters shared by the tests are constant, so no test depends on another having run first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "AnalysisBuilder.h"
#include "Tessaly/processing/DynamicRangeRecovery.h"
#include "Tessaly/processing/ImageAnalyzer.h"
#include "Tessaly/processing/StatisticalAutoAdjuster.h"

using namespace tessaly;
using namespace tessaly::testing;
using veldra::EditRecipe;
using veldra::WhiteBalance;
using Mode = StatisticalAutoAdjuster::Mode;

namespace {

// The mode is used only by adjustments(). The single estimates, such as automaticLight and
// landscapeLight, are static and are called without either object.
const StatisticalAutoAdjuster standard(Mode::standard);
const StatisticalAutoAdjuster landscape(Mode::landscape);

// A recipe edited in every group the automatic tools do not write.
EditRecipe busyBase() {
    EditRecipe recipe;
    // Must stay false: landscape mode and recovery switch it on, and a base that already had it on
    // could not show the difference.
    recipe.raw.highlightRecovery = false;
    recipe.raw.baseCurve = 0.5;
    recipe.whiteBalance = WhiteBalance(WhiteBalance::Mode::custom, 4000, 10);
    recipe.light = veldra::LightAdjustments(0.5, 12, -30, 20, 5, -5);
    recipe.toneMapping = veldra::ToneMappingAdjustments(40, 10);
    recipe.toneCurve.parametric.shadows = 15;
    recipe.color = veldra::ColorAdjustments(-15, 25);
    recipe.hsl[veldra::HSLBand::blue] = veldra::HSLValue(5, 10, -5);
    recipe.presence = veldra::PresenceAdjustments(7, 33, 9);
    recipe.geometry.angle = 2;
    recipe.masks.resize(1);
    return recipe;
}

// `expected` with the fields a tool writes taken from `result`: what remains must be the base.
void expectOnlyNamedFieldsChanged(EditRecipe result, const EditRecipe& base, bool whiteBalance, bool vibrance,
                                  bool clarity) {
    // Works by elimination: the copy of the base takes over the fields the tool may write, then
    // whole recipes are compared, so a stray change in any other compared field fails. Light, tone
    // mapping and highlight recovery are taken over whatever the flags say, so a caller has to
    // check those itself. A false flag means that field must still equal the base.
    EditRecipe expected = base;
    expected.light = result.light;
    expected.toneMapping = result.toneMapping;
    if (whiteBalance) expected.whiteBalance = result.whiteBalance;
    if (vibrance) expected.color.vibrance = result.color.vibrance;
    if (clarity) expected.presence.clarity = result.presence.clarity;
    expected.raw.highlightRecovery = result.raw.highlightRecovery;
    EXPECT_EQ(result, expected);
}

} // namespace

// Exposure is 0.75 of the distance in stops from the key to 0.18. For 0.72 that is 0.75 x
// log2(0.18 / 0.72) = -1.5. The result is held within 3 stops either way, and a key of 0, which
// has no logarithm, takes the upper limit.
TEST(StatisticalAutoAdjusterTest, ExposureFromTheKeyLuminance) {
    struct Case {
        double key;
        // When empty, the flat analysis is used unchanged. When set, it is a highlight level that
        // exposure may lift to 1.6 at most: 1.6 / 0.8 = 2 leaves room for one stop.
        std::optional<double> p99;
        double exposure;
    };
    const Case cases[] = {
        {0.18, {}, 0},
        {0.045, {}, 1.5},       // 4 x darker: 0.75 x 2 stops
        {0.045, 0.8, 1.0},      // 0.8 x 2^1.5 = 2.26 would pass 1.6: pulled back by 0.5
        {0.72, {}, -1.5},
        {1e-6, {}, 3},          // limits
        {100, {}, -3},
        {0, {}, 3},
    };
    for (const auto& c : cases) {
        auto analysis = flatAnalysis(c.key);
        if (c.p99) analysis = withPercentiles(analysis, {{99, *c.p99}});
        EXPECT_NEAR(StatisticalAutoAdjuster::automaticLight(analysis).exposure, c.exposure, 1e-12) << c.key;
    }
    // The key weighs the mean 0.35 and the median 0.65, in stops.
    auto mixed = flatAnalysis(0.18);
    // Eight times the mean is 3 stops, while the median stays at 0. Mixing in stops matters: a
    // linear mix would give a key of 0.621 and an exposure near -1.34 instead of -0.79.
    mixed.meanLuminance = 0.18 * 8;
    EXPECT_NEAR(StatisticalAutoAdjuster::automaticLight(mixed).exposure, -0.79, 1e-12); // 0.75 x 0.35 x 3 = 0.7875

    // The sweep crosses both limits, which are reached at keys of 0.18 / 16 = 0.01125 and 0.18 x
    // 16 = 2.88. It also checks that exposure comes out in whole hundredths of a stop, limits
    // included.
    for (double key = 0.00005; key < 20; key *= 1.37) {
        const double exposure = StatisticalAutoAdjuster::automaticLight(flatAnalysis(key)).exposure;
        EXPECT_GE(exposure, -3);
        EXPECT_LE(exposure, 3);
        EXPECT_NEAR(exposure * 100, std::round(exposure * 100), 1e-9) << key;
    }
}

TEST(StatisticalAutoAdjusterTest, ToneSlidersOfTheStandardEstimate) {
    struct Case {
        const char* name;
        ImageAnalysisResult analysis;
        // Given by position: exposure, contrast, highlights, shadows, whites, blacks.
        veldra::LightAdjustments light;
    };
    auto dark = withPercentiles(flatAnalysis(0.18), {{0.5, 0.001}, {5, 0.005}, {99.5, 0.5}, {99.9, 0.97}});
    // Contrast falls by 6 for each stop of range above 8: 6 x (8 - 9) = -6 here, and 6 x (8 - 13)
    // = -30 for the clipped photo, held at -20. The flat photo's range is left at its default,
    // which gives the 48 that is held at 30.
    dark.dynamicRangeEV = 9;
    auto clipped = withPercentiles(flatAnalysis(0.18), {{0.5, 0.0}, {99.5, 1.7}, {99.9, 4.0}});
    // Clipped shadows turn the sign of blacks: a positive value lifts the black point, where the
    // flat photo's high darkest level pulls it down.
    clipped.shadowClipFraction = 0.03;
    clipped.dynamicRangeEV = 13;
    const Case cases[] = {
        // blacks -round(10 log2(30)) = -49 -> -35; whites 22 log2(0.97 / 0.18) = 53 -> 35; contrast 48 -> 30
        {"flat", flatAnalysis(0.18), {0, 30, 0, 0, 35, -35}},
        // shadows 16 log2(0.02 / 0.005) = 32; whites 0; contrast -6
        {"dark", dark, {0, -6, 0, 32, 0, 0}},
        // highlights -round(10 + 55 log2(2)) = -65; whites 22 log2(0.97 / 4) = -45 -> -35;
        // blacks round(400 x 0.03) = 12 lifts the black point; contrast -30 -> -20
        {"clipped", clipped, {0, -20, -65, 0, -35, 12}},
    };
    for (const auto& c : cases) EXPECT_EQ(StatisticalAutoAdjuster::automaticLight(c.analysis), c.light) << c.name;

    // A noisy photo keeps 35 % of the shadow lift from a noise estimate of 0.12125.
    for (const auto& [noise, shadows] : {std::pair{0.0, 32.0}, {0.04, 32.0}, {0.08, 22.0}, {0.12125, 11.0}, {0.3, 11.0}}) {
        // The expected values fit a factor of 1 - 8 x (noise - 0.04), kept between 0.35 and 1. At
        // 0.08 it is 0.68, and 0.68 x 32 = 21.8 rounds to 22; at 0.12125 it reaches 0.35, and 11.2
        // rounds to 11. More noise than that lowers the lift no further.
        auto noisy = dark;
        noisy.noiseEstimate = noise;
        EXPECT_EQ(StatisticalAutoAdjuster::automaticLight(noisy).shadows, shadows) << noise;
    }
}

TEST(StatisticalAutoAdjusterTest, StandardAndLandscapeResults) {
    struct Case {
        double recoverable;
        double standardCompression, landscapeCompression;
    };
    // The fraction is multiplied by 2500 in standard and 3000 in landscape mode, then held between
    // 0 and 60: 0.01 gives 25 and 30, while 0.05 would give 125 and 150. At 0.0002 the products
    // 0.5 and 0.6 both round up to 1.
    const Case cases[] = {{0.01, 25, 30}, {0.05, 60, 60}, {0, 0, 0}, {-1, 0, 0}, {0.0002, 1, 1}};
    const EditRecipe base = busyBase();
    for (const auto& c : cases) {
        auto analysis = flatAnalysis(0.18);
        analysis.recoverableHighlightFraction = c.recoverable;
        const auto standardResult = standard.adjustments(analysis, base, AutoContext(5000, 0, true));
        const auto landscapeResult = landscape.adjustments(analysis, base, AutoContext(5000, 0, true));
        EXPECT_EQ(standardResult.toneMapping.highlightCompression, c.standardCompression) << c.recoverable;
        EXPECT_EQ(landscapeResult.toneMapping.highlightCompression, c.landscapeCompression) << c.recoverable;
        // Standard mode always turns local tone mapping off, whatever the base had.
        EXPECT_EQ(standardResult.toneMapping.localToneMapping, 0);
        // Beyond light and tone mapping, standard mode may write the white balance but not
        // vibrance, and landscape mode the reverse. Neither may touch clarity.
        expectOnlyNamedFieldsChanged(standardResult, base, true, false, false);
        expectOnlyNamedFieldsChanged(landscapeResult, base, false, true, false);
        // The helper lets highlight recovery pass, so it is checked here. The base has it off:
        // landscape mode turns it on, standard mode keeps what it was given.
        EXPECT_TRUE(landscapeResult.raw.highlightRecovery);
        EXPECT_FALSE(standardResult.raw.highlightRecovery);
        EXPECT_EQ(landscapeResult.whiteBalance, base.whiteBalance);
    }
}

TEST(StatisticalAutoAdjusterTest, LandscapeProtectsTheSkyAndLiftsTheForeground) {
    // Bright sky over a dark foreground: bottom rows 0.01.
    auto analysis = withSky(withPercentiles(flatAnalysis(0.18), {{0.5, 0.001}}), 4, 0.5, 0.01);
    analysis.dynamicRangeEV = 9;
    // withSky changes only the grid, so the percentiles, mean and median still describe a photo at
    // 0.18. The shadow lift of 60 therefore comes from the dark bottom rows, not from the
    // percentiles standard mode reads.
    const auto light = StatisticalAutoAdjuster::landscapeLight(analysis);
    const auto standardLight = StatisticalAutoAdjuster::automaticLight(analysis);
    EXPECT_EQ(light.shadows, 60);  // 18 log2(0.1 / 0.01) = 59.8
    EXPECT_EQ(light.blacks, -7);   // -round(0.12 x 60)
    // The standard estimate asks for no highlight pull here, since the upper percentiles are only
    // 0.18; -20 is the least that landscape mode applies.
    EXPECT_EQ(light.highlights, -20);
    EXPECT_EQ(light.exposure, standardLight.exposure);
    EXPECT_EQ(light.contrast, standardLight.contrast);
    EXPECT_EQ(light.whites, standardLight.whites);
    // log2(0.5 / 0.01) = 5.6 stops brighter at the top: 3 x 2 + 8 x 5.6 -> 30.
    EXPECT_EQ(StatisticalAutoAdjuster::landscapeLocalToneMapping(analysis), 30);
    const auto result = landscape.adjustments(analysis, EditRecipe(), AutoContext());
    EXPECT_EQ(result.toneMapping.localToneMapping, 30);
    // landscapeLight leaves contrast at the standard value. The extra tenth of the local tone
    // mapping is added only by adjustments(), after that strength is known, so the two results
    // differ on purpose.
    EXPECT_EQ(result.light.contrast, standardLight.contrast + 3); // -6 + 0.1 x 30

    // A flat photo: tone mapping from the dynamic range alone; contrast -6 + 0.6 rounds to -5.
    auto flat = flatAnalysis(0.18);
    flat.dynamicRangeEV = 9;
    // With equal rows there is no difference between top and bottom to add, which leaves 3 x (9 -
    // 7) = 6.
    EXPECT_EQ(StatisticalAutoAdjuster::landscapeLocalToneMapping(flat), 6);
    EXPECT_EQ(landscape.adjustments(flat, EditRecipe(), AutoContext()).light.contrast, -5);
    // At 7 stops the part that comes from the range is exactly 0.
    flat.dynamicRangeEV = 7;
    EXPECT_EQ(StatisticalAutoAdjuster::landscapeLocalToneMapping(flat), 0);

    // Highlights are never above -20, blacks never above -round(0.12 x shadows).
    for (double level = 0.001; level < 10; level *= 1.9) {
        for (double bottom : {0.0001, 0.02, 0.3}) {
            const auto any = withSky(flatAnalysis(level), 3, level, bottom);
            // The levels and bottoms cover skies both brighter and darker than the ground. The
            // checks are upper bounds, so a stronger pull also passes. The second one ties blacks
            // to the shadows of the same result, which keeps some depth when the foreground is
            // lifted.
            const auto l = StatisticalAutoAdjuster::landscapeLight(any);
            EXPECT_LE(l.highlights, -20) << level;
            EXPECT_LE(l.blacks, -std::round(0.12 * l.shadows)) << level;
        }
    }
}

TEST(StatisticalAutoAdjusterTest, VibranceFollowsTheSpreadOfTheMidtoneColour) {
    struct Case {
        // The spread is (largest - smallest) / largest, and vibrance is (0.35 - spread) x 60, held
        // between 0 and 20. For 0.4, 0.3, 0.3 the spread is 0.25, which gives 6. A largest channel
        // of 0 or less cannot be divided by and counts as no spread.
        ColorTriple midtones;
        double vibrance;
    };
    const Case cases[] = {
        {{1, 1, 1}, 20},         // no midtones: grey
        {{0.3, 0.3, 0.3}, 20},   // 21 capped
        {{0.4, 0.3, 0.3}, 6},    // (0.35 - 0.25) x 60
        {{0.4, 0.2, 0.3}, 0},    // spread 50 %
        {{0, 0, 0}, 20},         // M <= 0 gives 21
        {{-1, -2, -3}, 20},
    };
    for (const auto& c : cases) {
        auto analysis = flatAnalysis(0.18);
        analysis.midtoneAverageColor = c.midtones;
        EXPECT_EQ(landscape.adjustments(analysis, EditRecipe(), AutoContext()).color.vibrance, c.vibrance)
            << c.midtones.red << " " << c.midtones.green << " " << c.midtones.blue;
    }
}

TEST(StatisticalAutoAdjusterTest, WhiteBalanceFromTheMidtoneColour) {
    struct Case {
        ColorTriple midtones;
        AutoContext context;
        double strength;
        // Empty means that no estimate could be made. That differs from an estimate that changes
        // nothing, because the caller then keeps the base's balance instead of writing an
        // automatic one.
        std::optional<WhiteBalance> expected;
    };
    // The mode is part of the comparison, so the fallback to the as-shot values must also be
    // marked as automatic.
    const auto balance = [](double t, double k) { return WhiteBalance(WhiteBalance::Mode::auto_, t, k); };
    // Temperature moves in mireds, 10^6 / K, by 90 x log2(red / blue) x strength. Tint is 60 x
    // strength x log2(green / sqrt(red x blue)): for 0.4, 0.2, 0.2 that is 48 x -0.5 = -24. For
    // 0.05, 0.2, 0.4 the mireds are 200 - 216 = -16; turning that back into kelvin would give a
    // negative number and land on the 2000 limit, so it has to be caught first and set to 50000.
    const Case cases[] = {
        // No midtones: the as-shot values, rounded and limited.
        {{1, 1, 1}, {5123.4, 7.6, true}, 0.7, balance(5123, 8)},
        {{1, 1, 1}, {60000, -400, false}, 0.7, balance(50000, -150)},
        // Too warm (red twice the blue): 10^6 / (200 + 90 x 0.8) = 3676 K; a magenta cast lowers the tint.
        {{0.4, 0.2, 0.2}, {5000, 0, true}, 0.8, balance(3676, -24)},
        {{0.2, 0.2, 0.4}, {5000, 0, true}, 0.8, balance(7813, -24)},
        {{0.01, 1, 0.01}, {5000, 0, true}, 0.8, balance(5000, 150)},
        {{1, 0.5, 1e-6}, {5000, 0, true}, 0.8, balance(2000, 150)},
        // So blue that the mired shift passes zero: the warmest balance, not the coldest.
        {{1e-6, 0.5, 1}, {5000, 0, true}, 0.8, balance(50000, 150)},
        {{0.05, 0.2, 0.4}, {5000, 0, true}, 0.8, balance(50000, 24)},
        // A channel that is not above 0: no estimate.
        {{0.3, 0, 0.3}, {5000, 0, true}, 0.7, std::nullopt},
        {{-0.3, 0.3, 0.3}, {5000, 0, true}, 0.7, std::nullopt},
        {{std::nan(""), 0.3, 0.3}, {5000, 0, true}, 0.7, std::nullopt},
    };
    for (const auto& c : cases) {
        auto analysis = flatAnalysis(0.18);
        analysis.midtoneAverageColor = c.midtones;
        EXPECT_EQ(StatisticalAutoAdjuster::estimateWhiteBalance(analysis, c.context, c.strength), c.expected)
            << c.midtones.red << " " << c.midtones.green << " " << c.midtones.blue;
    }

    // Without an estimate standard mode keeps the base's balance, mode included.
    auto grey = flatAnalysis(0.18);
    // A green of 0 rules out an estimate. The busy base has a custom 4000 K balance, so a fallback
    // to as-shot values would show up.
    grey.midtoneAverageColor = {0.3, 0, 0.3};
    EXPECT_EQ(standard.adjustments(grey, busyBase(), AutoContext()).whiteBalance, busyBase().whiteBalance);
    // The short form works over the neutral recipe for a RAW shot at 6500 K.
    const auto shortForm = standard.adjustments(flatAnalysis(0.18));
    EXPECT_EQ(shortForm, standard.adjustments(flatAnalysis(0.18), EditRecipe::neutral(), AutoContext(6500, 0, true)));
    // The midtones are neutral, so neither mireds nor tint move and the as-shot 6500 K comes back
    // unchanged.
    EXPECT_EQ(shortForm.whiteBalance, balance(6500, 0));
}

TEST(StatisticalAutoAdjusterTest, ModesAsText) {
    EXPECT_EQ(veldra::rawValue(Mode::standard), "standard");
    EXPECT_EQ(veldra::fromRawValue<Mode>("landscape"), Mode::landscape);
    // Text is matched by exact case, and an unknown name gives an empty result instead of a
    // default mode.
    EXPECT_EQ(veldra::fromRawValue<Mode>("Landscape"), std::nullopt);
    EXPECT_EQ(veldra::allCases<Mode>().size(), 2u);
}

TEST(DynamicRangeRecoveryTest, StrengthScalesTheWholeEdit) {
    auto analysis = withPercentiles(flatAnalysis(0.02), {{99.5, 0.8}, {99.9, 1.3}, {0.5, 0.016}});
    analysis.dynamicRangeEV = 10;
    analysis.highlightClipFraction = 0.01;
    analysis.recoverableHighlightFraction = 0.01;
    EditRecipe base;
    // The fraction shows when rounding happens: the growth is added to 12.4 and the sum is
    // rounded, and at strength 0 the 12.4 itself is written as 12.
    base.light.contrast = 12.4;
    base.presence.clarity = 3;

    const auto full = DynamicRangeRecovery::recipe(analysis, base, 100);
    EXPECT_EQ(full.light.whites, -10);                   // 25 x (1.3 - 0.9)
    EXPECT_EQ(full.light.highlights, -44);               // 20 + 35 log2(1.6)
    EXPECT_EQ(full.light.shadows, 44);                   // 22 log2(0.08 / 0.02)
    EXPECT_EQ(full.presence.clarity, 14);                // 120 x 0.12, over the base's 3
    EXPECT_EQ(full.light.blacks, -17);                   // 4 x min(4, log2(8)) + 0.12 x 44
    EXPECT_EQ(full.toneMapping.localToneMapping, 32);    // 8 x (10 - 6)
    EXPECT_EQ(full.toneMapping.highlightCompression, 50); // 2000 x 0.01 + 3000 x 0.01
    // The 22 in the sum is half of the shadow lift of 44; local tone mapping counts in full.
    EXPECT_EQ(full.light.contrast, 22);                  // 12.4 + 18 x (22 + 32) / 100 = 22.12
    EXPECT_TRUE(full.raw.highlightRecovery);

    // Strength is held at 100, so a higher value gives the same recipe.
    EXPECT_EQ(DynamicRangeRecovery::recipe(analysis, base, 250), full);
    const auto partial = DynamicRangeRecovery::recipe(analysis, base, 50);
    EXPECT_EQ(partial.light.shadows, 22);
    EXPECT_EQ(partial.toneMapping.localToneMapping, 16);
    EXPECT_EQ(partial.light.highlights, -22);

    // Negative strength and NaN count as 0. The recipe is still written: contrast is rounded, tone
    // mapping is cleared and highlight recovery is switched on.
    for (const double none : {0.0, -20.0, std::nan("")}) {
        const auto off = DynamicRangeRecovery::recipe(analysis, base, none);
        const veldra::LightAdjustments expected(0, 12, 0, 0, 0, 0);
        EXPECT_EQ(off.light, expected) << none;
        EXPECT_EQ(off.toneMapping, veldra::ToneMappingAdjustments(0, 0));
        EXPECT_EQ(off.presence.clarity, 3);
        EXPECT_TRUE(off.raw.highlightRecovery);
        // Negating a pull of 0 gives -0.0, which compares equal to 0, so the comparison above
        // cannot notice it. The sign bit has to be checked separately.
        EXPECT_FALSE(std::signbit(off.light.whites) || std::signbit(off.light.blacks));
    }
    base.light.contrast = 250;
    // The base's contrast is brought into range even when the strength adds nothing to it.
    EXPECT_EQ(DynamicRangeRecovery::recipe(analysis, base, 0).light.contrast, 100);
    base.light.contrast = -300;
    EXPECT_EQ(DynamicRangeRecovery::recipe(analysis, base, 0).light.contrast, -100);
}

TEST(DynamicRangeRecoveryTest, EachPullStartsWhereThePartSays) {
    struct Case {
        const char* name;
        ImageAnalysisResult analysis;
        // The base recipe's exposure, applied as a gain of 2^exposure before the levels are
        // judged. One stop doubles a p10 of 0.04 to 0.08, so no lift is left; without the gain it
        // would be 22.
        double exposure, noise;
        double whites, highlights, shadows, toneMapping;
    };
    // A flat photo of luminance 0.02 gets no pulls and a lift of 22 log2(0.08 / 0.02) = 44.
    const auto dim = flatAnalysis(0.02);
    auto wide = dim;
    // 8 x (13.5 - 6) = 60 reaches the cap exactly, while 6 stops is where the slope starts.
    wide.dynamicRangeEV = 13.5;
    auto narrow = dim;
    narrow.dynamicRangeEV = 6;
    const Case cases[] = {
        {"no whites pull at 0.9", withPercentiles(dim, {{99.9, 0.9}}), 0, 0, 0, 0, 44, 0},
        {"whites pull past 0.9", withPercentiles(dim, {{99.9, 0.94}}), 0, 0, -1, 0, 44, 0},
        {"no highlight pull at 0.2", withPercentiles(dim, {{99.5, 0.2}}), 0, 0, 0, 0, 44, 0},
        {"highlight pull from log2(2 x 0.5) x 35 + 20", withPercentiles(dim, {{99.5, 0.5}}), 0, 0, 0, -20, 44, 0},
        {"no shadow lift from gain x p10 = 0.08", withPercentiles(flatAnalysis(0.04), {{10, 0.04}}), 1, 0, 0, 0, 0, 0},
        {"clean photo keeps the whole lift", dim, 0, 0.04, 0, 0, 44, 0},
        {"noisy photo keeps 35 %", dim, 0, 0.12125, 0, 0, 15, 0},
        {"6 EV: no tone mapping", narrow, 0, 0, 0, 0, 44, 0},
        {"13.5 EV: tone mapping capped at 60", wide, 0, 0, 0, 0, 44, 60},
    };
    for (const auto& c : cases) {
        auto analysis = c.analysis;
        analysis.noiseEstimate = c.noise;
        EditRecipe base;
        base.light.exposure = c.exposure;
        const auto result = DynamicRangeRecovery::recipe(analysis, base, 100);
        EXPECT_EQ(result.light.whites, c.whites) << c.name;
        EXPECT_EQ(result.light.highlights, c.highlights) << c.name;
        EXPECT_EQ(result.light.shadows, c.shadows) << c.name;
        EXPECT_EQ(result.toneMapping.localToneMapping, c.toneMapping) << c.name;
        // Recovery reads the exposure to judge the levels but must hand it back unchanged.
        EXPECT_EQ(result.light.exposure, c.exposure) << c.name;
    }
}

TEST(DynamicRangeRecoveryTest, ContrastFollowsTheLiftAndClarityNeverFalls) {
    // Shadows 40 and local tone mapping 20: contrast grows by 18 x (20 + 20) / 100 = 7.2.
    auto analysis = withPercentiles(flatAnalysis(0.5), {{10, 0.08 * std::exp2(-40.0 / 22)}});
    // 8 x (8.5 - 6) gives the local tone mapping of 20. The p10 above is the shadow formula solved
    // backwards: 22 x log2(0.08 / p10) = 40 gives about 0.0227.
    analysis.dynamicRangeEV = 8.5;
    analysis.localContrast = 0.5;
    EditRecipe base = busyBase();
    base.light.contrast = 10;
    // The busy base has an exposure of 0.5, whose gain would raise p10 by half a stop and cut the
    // lift from 40 to 29.
    base.light.exposure = 0;
    const auto result = DynamicRangeRecovery::recipe(analysis, base, 100);
    EXPECT_EQ(result.light.shadows, 40);
    EXPECT_EQ(result.toneMapping.localToneMapping, 20);
    EXPECT_EQ(result.light.contrast, 17);
    EXPECT_EQ(result.presence.clarity, base.presence.clarity); // no clarity from a contrasty photo
    expectOnlyNamedFieldsChanged(result, base, false, false, true);

    for (const auto& [baseClarity, clarity] :
         {std::pair{50.0, 50.0}, {-10.0, 14.0}, {14.0, 14.0}, {std::nan(""), 14.0}, {-INFINITY, 14.0}}) {
        auto flat = flatAnalysis(0.2);
        EditRecipe clear;
        // The photo asks for a clarity of 14 and the larger of the two wins, so 50 stays and -10
        // is raised. NaN and minus infinity must lose to 14 instead of reaching the recipe.
        clear.presence.clarity = baseClarity;
        EXPECT_EQ(DynamicRangeRecovery::recipe(flat, clear, 100).presence.clarity, clarity) << baseClarity;
    }
}

// Analyses of every odd kind (not a number, infinities, negatives, empty tables) never put a
// value outside its range, or one that is not finite, into a recipe.
TEST(AutomaticToolsTest, EveryValueWrittenIsFiniteAndInRange) {
    const double specials[] = {std::nan(""), INFINITY, -INFINITY, 0, -1, 1e300, 0.18, 3, 1e-300};
    // The fixed seed repeats the same rounds on a given standard library, so a failure can be
    // reproduced.
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(specials) - 1);
    const auto any = [&] { return specials[pick(random)]; };

    const auto expectIn = [](double value, double low, double high, const char* name) {
        EXPECT_TRUE(std::isfinite(value) && value >= low && value <= high) << name << " = " << value;
    };
    for (int round = 0; round < 3000; ++round) {
        ImageAnalysisResult analysis;
        // Every seventh round leaves the percentile table empty, so the tools must cope with
        // levels that are not there.
        if (round % 7 != 0)
            for (const double level : ImageAnalysisResult::percentileLevels) analysis.luminancePercentiles[level] = any();
        analysis.meanLuminance = any();
        analysis.medianLuminance = any();
        analysis.dynamicRangeEV = any();
        analysis.localContrast = any();
        analysis.noiseEstimate = any();
        analysis.shadowClipFraction = any();
        analysis.highlightClipFraction = any();
        analysis.recoverableHighlightFraction = any();
        analysis.midtoneAverageColor = {any(), any(), any()};
        // Every fifth round has two grid rows instead of eight, so code that reads the grid cannot
        // count on its usual size. One drawn value fills the entire grid, and the next line
        // changes the last cell so that the rows can differ.
        analysis.localLuminance.assign(round % 5 == 0 ? 2 : 8, std::vector<double>(8, any()));
        analysis.localLuminance.back().back() = any();
        EditRecipe base;
        base.light.exposure = round % 3 == 0 ? any() : 0;
        base.light.contrast = any();
        base.presence.clarity = any();
        const AutoContext context(any(), any(), true);

        for (const auto* adjuster : {&standard, &landscape}) {
            // The adjusters get a default recipe. A field that a mode does not write, such as
            // vibrance in standard mode, is checked here at its default. The odd base goes only to
            // recovery, which builds on its exposure, contrast and clarity.
            const auto result = adjuster->adjustments(analysis, EditRecipe(), context);
            expectIn(result.light.exposure, -3, 3, "exposure");
            expectIn(result.light.contrast, -100, 100, "contrast");
            expectIn(result.light.highlights, -100, 100, "highlights");
            expectIn(result.light.shadows, -100, 100, "shadows");
            expectIn(result.light.whites, -100, 100, "whites");
            expectIn(result.light.blacks, -100, 100, "blacks");
            expectIn(result.toneMapping.localToneMapping, 0, 30, "localToneMapping");
            expectIn(result.toneMapping.highlightCompression, 0, 60, "highlightCompression");
            expectIn(result.color.vibrance, 0, 20, "vibrance");
            expectIn(result.whiteBalance.temperature, 2000, 50000, "temperature");
            expectIn(result.whiteBalance.tint, -150, 150, "tint");
        }
        const auto recovered = DynamicRangeRecovery::recipe(analysis, base, any());
        expectIn(recovered.light.contrast, -100, 100, "recovered contrast");
        // Recovery works in one direction: highlights, whites and blacks are never raised and
        // shadows never lowered, so these ranges end at 0.
        expectIn(recovered.light.highlights, -100, 0, "recovered highlights");
        expectIn(recovered.light.shadows, 0, 90, "recovered shadows");
        expectIn(recovered.light.whites, -30, 0, "recovered whites");
        expectIn(recovered.light.blacks, -40, 0, "recovered blacks");
        expectIn(recovered.toneMapping.localToneMapping, 0, 60, "recovered localToneMapping");
        expectIn(recovered.toneMapping.highlightCompression, 0, 80, "recovered highlightCompression");
        // Only finiteness is required, because a larger base clarity is kept and a base of 1e300
        // is finite but far outside the slider.
        EXPECT_TRUE(std::isfinite(recovered.presence.clarity)) << recovered.presence.clarity;
        // The checks do not stop the test by themselves; leaving after the first bad round avoids
        // repeating its messages for thousands more.
        if (HasFailure()) return;
    }
}

TEST(AutomaticToolsTest, FromPixelsToSliders) {
    // A dim, flat photo: Auto brightens it; recovery of a contrasty one pulls and lifts.
    const ImageAnalyzer analyzer;
    std::vector<float> dim;
    for (int i = 0; i < 64 * 48; ++i) {
        // Grey pixels from 0.02 to about 0.037, centred near 0.0286. That is some 2.65 stops below
        // 0.18 and gives an exposure of about 2, well clear of the bound of 1.5.
        const float v = 0.02f + 0.02f * static_cast<float>(i % 7) / 7;
        dim.insert(dim.end(), {v, v, v, 1});
    }
    const auto dimAnalysis = analyzer.analyze(dim, 64, 48);
    EXPECT_GT(standard.adjustments(dimAnalysis).light.exposure, 1.5);

    std::vector<float> contrasty;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // The top third is bright and the rest dark, 3 / 0.004 = 750 or about 9.6 stops apart.
            // That is far past the 6 stops where tone mapping starts, so the loose bounds below
            // hold even at a strength of 60.
            const float v = y < 16 ? 3.0f : 0.004f;
            contrasty.insert(contrasty.end(), {v, v, v, 1});
        }
    const auto recovered = DynamicRangeRecovery::recipe(analyzer.analyze(contrasty, 64, 48), EditRecipe(), 60);
    EXPECT_LT(recovered.light.highlights, -30);
    EXPECT_GT(recovered.light.shadows, 20);
    EXPECT_GT(recovered.toneMapping.localToneMapping, 0);
    EXPECT_GT(recovered.toneMapping.highlightCompression, 0);
}
