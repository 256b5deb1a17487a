// The point-colour stage: which passes it builds with which arguments, and what they do to pixels.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "StageFixtures.h"
#include "Tessaly/render/PointColorStage.h"

using namespace tessaly;
using namespace stagetest;
using veldra::PointColor;
using veldra::UUID;

namespace {

// The three colours lie far enough apart for a selection around red or blue to leave the others
// alone, which the pixel tests rely on.
const RGBA red{0.6f, 0.08f, 0.06f, 1}, blue{0.05f, 0.12f, 0.7f, 1}, grey{0.3f, 0.3f, 0.3f, 1};

// Left half red, right half blue, bottom row grey.
Grid swatches() {
    return makeGrid(8, 3, [](int c, int r) { return r == 2 ? grey : c < 4 ? red : blue; });
}

// The picked colour sets the centre of the selection, the other values the adjustment. With all
// three sliders at 0 the point colour is neutral and adds no adjusting pass.
PointColor pickedAt(const RGBA& colour, double hueShift, double saturation, double luminance) {
    PointColor p(UUID(), veldra::ColorVector{colour[0], colour[1], colour[2]});
    p.hueShift = hueShift;
    p.saturation = saturation;
    p.luminance = luminance;
    return p;
}

// The outermost pass, the one that runs last, comes first in this list.
std::vector<nlohmann::json> passes(const Image& image) { return kernelNodes(image, "vz_point_color"); }

// The last kernel argument tells the passes apart: 0 adjusts the image and 1 displays the
// selection.
double mode(const nlohmann::json& pass) { return plainArguments(pass).back(); }

bool near(const RGBA& a, const RGBA& b, float tolerance = 1e-5f) {
    for (int k = 0; k < 4; ++k)
        if (std::fabs(a[k] - b[k]) > tolerance) return false;
    return true;
}

}  // namespace

TEST(PointColorStage, NothingToDoReturnsTheInput) {
    const Image image = imageOf(swatches());
    // The hue shift is not zero, so only the switched-off flag can be the reason for skipping it.
    PointColor disabled = pickedAt(red, 50, 0, 0);
    disabled.isEnabled = false;
    const std::vector<std::vector<PointColor>> lists = {{}, {pickedAt(red, 0, 0, 0)}, {disabled}};
    for (const auto& list : lists) {
        EXPECT_EQ(PointColorStage::apply(image, list, std::nullopt), image);
        EXPECT_EQ(PointColorStage::apply(image, list, UUID()), image);  // an id that matches nothing
    }
}

TEST(PointColorStage, PassesRunInOrderOnTheReferenceSkippingNeutralOnes) {
    const Image image = imageOf(swatches());
    // The middle one is neutral, so three entries make two passes.
    const std::vector<PointColor> list = {pickedAt(red, 10, 0, 0), pickedAt(blue, 0, 0, 0), pickedAt(blue, 0, 0, 30)};
    const Image result = PointColorStage::apply(image, list, std::nullopt);
    const auto all = passes(result);
    ASSERT_EQ(all.size(), 2u);
    // Outermost first: the third point colour ran last, on the first one's result.
    EXPECT_NEAR(plainArguments(all[0])[14], 0.3, 1e-6);
    // A full hue slider means 30 degrees, so 10 gives 3 degrees, passed as 0.0524 radians.
    EXPECT_NEAR(plainArguments(all[1])[12], 10.0 / 100 * 30 * std::numbers::pi / 180, 1e-6);
    // The first input chains the passes: the later one works on the earlier one's output.
    EXPECT_EQ(all[0]["inputs"][0], all[1]);
    for (const auto& pass : all) {
        EXPECT_EQ(pass["inputs"][1], image.describe());  // selection on the colours before the first
        EXPECT_EQ(mode(pass), 0);
    }
}

TEST(PointColorStage, DisplayPassShowsTheFirstPointColourWithThatIdWhateverItsState) {
    const Image image = imageOf(swatches());
    // Neutral and disabled, it adds no adjustment, yet asking for its id must still give the
    // display pass.
    PointColor hidden = pickedAt(blue, 0, 0, 0);
    hidden.isEnabled = false;
    Image shown = PointColorStage::apply(image, {hidden}, hidden.id);
    ASSERT_EQ(passes(shown).size(), 1u);
    EXPECT_EQ(mode(passes(shown)[0]), 1);

    PointColor first = pickedAt(red, 20, 0, 0), twin = pickedAt(blue, -20, 0, 0);
    twin.id = first.id;
    shown = PointColorStage::apply(image, {first, twin}, first.id);
    const auto all = passes(shown);
    // Both twins adjust, and the single display pass on top uses the hue of the first in the list.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(mode(all[0]), 1);
    EXPECT_NEAR(plainArguments(all[0])[2], first.hue, 1e-4);
}

TEST(PointColorStage, ArgumentsFollowTheSlidersAndWidths) {
    PointColor p(UUID(), 0.6, 0.1, 40, 100, -50, 20, 50);
    const auto args = plainArguments(passes(PointColorStage::apply(imageOf(swatches()), {p}, std::nullopt))[0]);
    // Arguments 0 to 2 are the picked values and 4 to 9 the widths, in pairs of a smaller and a
    // larger number. Arguments 12 to 14 are the sliders: 100 gives 30 degrees or pi / 6, -50 gives
    // -0.5 and 20 gives 0.2.
    const std::vector<double> expected = {0.6,   0.1,   40,   0,   6.16, 28, 0.0225, 0.075,
                                          0.054, 0.18, 0,    0,   std::numbers::pi / 6, -0.5, 0.2, 0};
    ASSERT_EQ(args.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(args[i], expected[i], 1e-6) << "argument " << i;
}

TEST(PointColorStage, AtMostSixteenPointColoursAdjustOneRender) {
    std::vector<PointColor> many;
    PointColor disabled = pickedAt(red, 10, 0, 0);
    disabled.isEnabled = false;
    // The disabled entry comes first to show that it does not use up one of the sixteen places. It
    // also makes the index equal to the hue shift of the entries after it.
    many.push_back(disabled);
    for (int i = 0; i < 20; ++i) many.push_back(pickedAt(red, i + 1, 0, 0));
    // Entry 18 lies beyond the limit, so it adjusts nothing but can still be displayed.
    const auto all = passes(PointColorStage::apply(imageOf(swatches()), many, many[18].id));
    ASSERT_EQ(all.size(), 17u);  // sixteen adjustments and the display
    EXPECT_EQ(mode(all[0]), 1);
    EXPECT_NEAR(plainArguments(all[1])[12], 16.0 / 100 * 30 * std::numbers::pi / 180, 1e-6);  // the 16th
}

TEST(PointColorStage, ChangesOnlyPixelsNearThePickedColourAndShowsTheSelection) {
    const Grid source = swatches();
    const Image image = imageOf(source);
    const PointColor onRed = pickedAt(red, 60, -40, -30);
    const Grid adjusted = render(PointColorStage::apply(image, {onRed}, std::nullopt));
    EXPECT_FALSE(near(adjusted.at(1, 0), red, 1e-3f));
    EXPECT_LT(adjusted.at(1, 0)[0], red[0]);  // darker and less saturated
    EXPECT_TRUE(near(adjusted.at(6, 0), blue));
    EXPECT_TRUE(near(adjusted.at(3, 2), grey));

    // The display greys what is outside the selection and keeps the adjusted selection.
    const Grid shown = render(PointColorStage::apply(image, {onRed}, onRed.id));
    // Column 1 of the top row is red and inside the selection, column 6 is blue and outside it.
    EXPECT_TRUE(near(shown.at(1, 0), adjusted.at(1, 0)));
    // The luminance of blue: 0.0106 + 0.0858 + 0.0505 = 0.147, expected in all three colour
    // channels.
    const float y = 0.2126f * blue[0] + 0.7152f * blue[1] + 0.0722f * blue[2];
    EXPECT_TRUE(near(shown.at(6, 0), RGBA{y, y, y, 1}, 1e-4f));

    // The weights depend on the picked colour and not on the sliders, so a neutral point colour
    // still gives 1 on its own colour and 0 on red and grey.
    const Grid weights = render(PointColorStage::weightImage(image, pickedAt(blue, 0, 0, 0)));
    EXPECT_NEAR(weights.at(6, 1)[0], 1.0f, 1e-3f);
    EXPECT_NEAR(weights.at(1, 1)[0], 0.0f, 1e-3f);
    EXPECT_NEAR(weights.at(1, 2)[0], 0.0f, 1e-3f);
}
