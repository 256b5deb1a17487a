// What the kernels do to pixels, run through the image graph as the stages run them.

#include <gtest/gtest.h>

#include <cmath>

#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/RenderContext.h"
#include "recipe/PointColor.h"

using namespace tessaly;
using platform::image::Image;
using platform::image::IntRect;
using platform::image::KernelArgument;
using platform::image::Point;
using platform::image::Rect;

namespace {

using RGB = std::array<float, 3>;
using Vec4 = std::array<double, 4>;

// One row of pixels, alpha 1.
Image row(const std::vector<RGB>& pixels, Point origin = {}) {
    // Each pixel becomes four floats, so the buffer holds 4 * pixels.size() values, the size that
    // a width of pixels.size() and a height of 1 call for.
    std::vector<float> rgba;
    for (const auto& p : pixels) rgba.insert(rgba.end(), {p[0], p[1], p[2], 1.0f});
    return Image::fromRGBAFloat(std::int64_t(pixels.size()), 1, std::move(rgba), origin);
}

// Renders the image over its own extent and drops the alpha, so the result has one entry per pixel
// from left to right. The extent is truncated to whole pixels, so it has to be finite and to start
// on a pixel boundary. A test that needs the alpha has to render it itself, as the HDR merge does.
std::vector<RGB> pixelsOf(const Image& image) {
    Rect e = image.extent();
    IntRect rect{std::int64_t(e.x), std::int64_t(e.y), std::int64_t(e.width), std::int64_t(e.height)};
    std::vector<float> raw = RenderContext::shared()->context().renderFloat(image, rect);
    std::vector<RGB> out;
    for (std::size_t i = 0; i < raw.size(); i += 4) out.push_back({raw[i], raw[i + 1], raw[i + 2]});
    return out;
}

// For kernels whose pixels come from a single row; a test that needs the input again, as a base or
// a reference, builds the image itself and calls apply.
std::vector<RGB> run(const char* name, const std::vector<RGB>& pixels, std::vector<KernelArgument> arguments) {
    return pixelsOf(apply(Kernels::color(name), row(pixels), std::move(arguments)));
}

// The weights add up to 1, so a grey's luma is its own value; several expectations below rest on
// that.
float luma(const RGB& p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }
// Zero for a grey. Moving a colour towards its luma by a factor scales this spread by the same
// factor, so ratios of spreads measure a saturation gain.
float chromaSpread(const RGB& p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}); }

// The tone and luminance range tests pick entries by index (0 deepest shadow, 2 middle grey, 4
// near white), so the order and the values are part of their expectations.
const std::vector<RGB> greyRamp = {{0.005f, 0.005f, 0.005f}, {0.05f, 0.05f, 0.05f}, {0.18f, 0.18f, 0.18f},
                                   {0.5f, 0.5f, 0.5f}, {0.9f, 0.9f, 0.9f}};

}  // namespace

TEST(KernelPixels, ExposureAndGainsScaleLinearValues) {
    // One stop doubles the values: -0.1 becomes -0.2 and 1.5 becomes 3.0, so neither negatives nor
    // values above 1 may be clipped here.
    auto doubled = run("vz_exposure", {{0.1f, 0.2f, 0.4f}, {-0.1f, 1.5f, 0.0f}}, {1.0});
    EXPECT_NEAR(doubled[0][0], 0.2f, 1e-6f);
    EXPECT_NEAR(doubled[0][2], 0.8f, 1e-6f);
    EXPECT_NEAR(doubled[1][0], -0.2f, 1e-6f);
    EXPECT_NEAR(doubled[1][1], 3.0f, 1e-5f);
    auto gained = run("vz_channel_gain", {{0.5f, 0.5f, 0.5f}}, {Vec4{2, 1, 0.5, 1}});
    EXPECT_NEAR(gained[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(gained[0][2], 0.25f, 1e-6f);
}

TEST(KernelPixels, WrongArgumentsYieldNoImageSoTheInputStays) {
    Image input = row({{0.3f, 0.3f, 0.3f}});
    // A vector stands where the exposure takes a scalar, and below the tone kernel gets neither
    // its base image nor its two vectors. In both cases apply has to hand back the input image,
    // which is compared as an Image and not by rendered pixels.
    EXPECT_EQ(apply(Kernels::color("vz_exposure"), input, {Vec4{1, 1, 1, 1}}), input);
    EXPECT_EQ(apply(Kernels::color("vz_tone"), input, {}), input);
}

TEST(KernelPixels, ToneMovesEachZoneItsOwnWay) {
    Image input = row(greyRamp);
    // The base is the unblurred log luminance of the same pixels, so the detail (pixel minus base)
    // is zero and the sliders alone move the result.
    Image base = apply(Kernels::color("vz_log_luma"), input, {});
    // The zones are shadows, highlights, whites and blacks in that order; the first entry of the
    // second vector is the contrast.
    auto tone = [&](Vec4 zones, Vec4 contrast) {
        return pixelsOf(apply(Kernels::color("vz_tone"), input, {base, zones, contrast}));
    };
    auto neutral = tone({0, 0, 0, 0}, {0, 0, 0, 0});
    for (std::size_t i = 0; i < greyRamp.size(); ++i) EXPECT_NEAR(neutral[i][0], greyRamp[i][0], 1e-5f);

    // 0.05 lies about 0.43 of the way up the zone scale, where the shadows weigh about 0.61: a
    // lift of 1.6 * 0.61, nearly one stop, gives a gain close to 1.97. At 0.9 the weight is 0 and
    // the gain stays 1.
    auto shadows = tone({1, 0, 0, 0}, {0, 0, 0, 0});
    double darkGain = shadows[1][0] / greyRamp[1][0], brightGain = shadows[4][0] / greyRamp[4][0];
    EXPECT_GT(darkGain, 1.5);
    EXPECT_LT(brightGain, 1.05);
    EXPECT_GT(darkGain, brightGain);

    // At 0.9 the highlight weight is almost 1, so the pixel drops by about 1.2 stops to roughly
    // 0.39; 0.005 sits at the bottom of the zone scale and gets no weight.
    auto highlights = tone({0, -1, 0, 0}, {0, 0, 0, 0});
    EXPECT_LT(highlights[4][0], 0.9f * 0.8f);
    EXPECT_NEAR(highlights[0][0], greyRamp[0][0], 1e-4f);

    // Contrast scales the distance from middle grey in stops, here by 1.6, so 0.18 is the fixed
    // point: 0.05 falls to about 0.023 and 0.9 rises to about 2.4.
    auto contrast = tone({0, 0, 0, 0}, {1, 0, 0, 0});
    EXPECT_LT(contrast[1][0], greyRamp[1][0]);
    EXPECT_NEAR(contrast[2][0], 0.18f, 1e-4f);
    EXPECT_GT(contrast[4][0], greyRamp[4][0]);

    // The blacks weigh about 0.85 at 0.005, which takes off nearly 1.3 stops and leaves a gain of
    // about 0.42, under the half asked for.
    auto blacks = tone({0, 0, 0, -1}, {0, 0, 0, 0});
    EXPECT_LT(blacks[0][0], 0.5f * greyRamp[0][0]);
    EXPECT_NEAR(blacks[4][0], greyRamp[4][0], 1e-3f);
}

TEST(KernelPixels, ShoulderRollsOffAboveTheKneeOnly) {
    // The curve works on each channel alone: within the first pixel 0.5 stays below the knee of
    // 0.67 exactly as it was while 0.92 is compressed. Inputs of 2 and 8 must keep their order
    // without passing 1.
    auto rolled = run("vz_shoulder", {{0.5f, 0.92f, 1.0f}, {2.0f, 8.0f, -0.2f}}, {0.67});
    EXPECT_FLOAT_EQ(rolled[0][0], 0.5f);
    EXPECT_GT(rolled[0][1], 0.67f);
    EXPECT_LT(rolled[0][1], 0.92f);
    EXPECT_LT(rolled[0][2], 1.0f);
    EXPECT_LT(rolled[1][0], rolled[1][1]);  // still monotone
    EXPECT_LE(rolled[1][1], 1.0f);
    EXPECT_FLOAT_EQ(rolled[1][2], -0.2f);
}

TEST(KernelPixels, SaturationAndVibrance) {
    const RGB vivid{0.8f, 0.2f, 0.1f}, dull{0.5f, 0.42f, 0.4f};
    // The arguments are vibrance, then saturation. A saturation of -1 collapses the colour onto
    // its luma, about 0.32 here, and not onto the mean of its channels.
    auto grey = run("vz_vibrance_saturation", {vivid}, {0.0, -1.0});
    EXPECT_NEAR(grey[0][0], luma(vivid), 1e-5f);
    EXPECT_NEAR(grey[0][1], luma(vivid), 1e-5f);
    EXPECT_NEAR(grey[0][2], luma(vivid), 1e-5f);

    // The spreads start far apart (0.7 and 0.1), so the gains are compared as ratios: vibrance has
    // to favour the dull colour in proportion, while its luma stays put.
    auto vibrant = run("vz_vibrance_saturation", {vivid, dull}, {1.0, 0.0});
    double vividGain = chromaSpread(vibrant[0]) / chromaSpread(vivid);
    double dullGain = chromaSpread(vibrant[1]) / chromaSpread(dull);
    EXPECT_GT(dullGain, vividGain);
    EXPECT_NEAR(luma(vibrant[1]), luma(dull), 1e-5f);
}

TEST(KernelPixels, ColourMixerActsOnItsBandOnly) {
    // Bands in order red ... magenta; shift red's hue +30 degrees, lower blue's luminance.
    Vec4 hueLow{30, 0, 0, 0}, zero{0, 0, 0, 0}, lumHigh{0, -1, 0, 0};
    const RGB red{0.8f, 0.05f, 0.05f}, blue{0.05f, 0.1f, 0.8f}, grey{0.3f, 0.3f, 0.3f};
    // Two vectors each carry the eight hue shifts, saturations and luminances, four bands to a
    // vector. The second entry of the last vector is therefore band 5, blue, and the first entry
    // of the first is band 0, red.
    auto mixed = run("vz_hsl", {red, blue, grey}, {hueLow, zero, zero, zero, zero, lumHigh});
    EXPECT_GT(mixed[0][1], red[1] + 0.05f);        // red turned towards orange
    EXPECT_NEAR(luma(mixed[0]), luma(red), 1e-4f);  // at its own luminance
    // A luminance of -1 halves the band's colour instead of turning it black: 0.8 becomes about
    // 0.4.
    EXPECT_NEAR(mixed[1][2], blue[2] * 0.5f, 0.02f);
    // A grey has no hue and so belongs to no band, whatever the sliders ask for.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mixed[2][c], grey[c], 1e-5f);
}

TEST(KernelPixels, GradingTintsByToneZone) {
    // A red tint direction (hue 0, full saturation) in the shadows wheel only.
    Vec4 shadows{0.7874, -0.2126, -0.2126, 0}, none{0, 0, 0, 0}, mix{0.5, 0, 0, 0};
    const RGB dark{0.01f, 0.01f, 0.01f}, bright{0.9f, 0.9f, 0.9f};
    // The tint is pure red less its own luma, 1 - 0.2126 = 0.7874 and 0 - 0.2126, so its luma is
    // zero and it changes the colour without adding light.
    auto graded = run("vz_color_grading", {dark, bright}, {shadows, none, none, mix});
    EXPECT_GT(graded[0][0], graded[0][1] * 1.3f);
    EXPECT_LT(graded[1][0] - graded[1][1], 0.02f);
}

TEST(KernelPixels, DehazeRemovesAUniformVeil) {
    // Scene values under a grey veil: I = 0.6 J + 0.4 A with A = 0.8.
    const std::vector<RGB> scene = {{0.05f, 0.05f, 0.05f}, {0.6f, 0.6f, 0.6f}};
    std::vector<RGB> hazy;
    // The veil adds 0.4 * 0.8 = 0.32 to each channel, so the scene's 0.05 and 0.6 arrive as 0.35
    // and 0.68, with their distance shrunk from 0.55 to 0.33.
    for (const auto& p : scene) hazy.push_back({0.6f * p[0] + 0.32f, 0.6f * p[1] + 0.32f, 0.6f * p[2] + 0.32f});
    Image input = row(hazy);
    Image dark = apply(Kernels::color("vz_dark_channel"), input, {});
    auto darkValues = pixelsOf(dark);
    EXPECT_NEAR(darkValues[0][0], hazy[0][0], 1e-6f);
    // A smoothed dark channel of a uniform veil is the veil's floor: use the darkest pixel's.
    Image veilFloor = row({hazy[0], hazy[0]});
    Image light = Image::constantColor({0.8f, 0.8f, 0.8f, 1.0f});
    // At full strength the transmission is 1 - 0.95 * 0.35 / 0.8, about 0.58. Dividing the
    // distance from the light by it takes 0.35 to about 0.03 and 0.68 to about 0.59, which widens
    // the gap again.
    auto cleared = pixelsOf(apply(Kernels::color("vz_dehaze"), input, {veilFloor, light, 1.0}));
    EXPECT_LT(cleared[0][0], hazy[0][0] - 0.1f);
    EXPECT_GT(cleared[1][0] - cleared[0][0], hazy[1][0] - hazy[0][0]);
    // A negative amount mixes the light in instead: 0.35 * 0.4 + 0.8 * 0.6 = 0.62.
    auto veiled = pixelsOf(apply(Kernels::color("vz_dehaze"), input, {veilFloor, light, -1.0}));
    EXPECT_GT(veiled[0][0], hazy[0][0]);
}

TEST(KernelPixels, LocalContrastRaisesDetailAgainstItsBase) {
    Image input = row({{0.1f, 0.1f, 0.1f}, {0.3f, 0.3f, 0.3f}});
    Image base = row({{0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}});
    // The pixel is scaled by a power of its ratio to the base. 0.1 lies one stop under the base of
    // 0.2 and drops to about 0.054, while 0.3 rises to about 0.43; a negative amount, as below,
    // pulls both towards 0.2.
    auto clearer = pixelsOf(apply(Kernels::color("vz_local_contrast"), input, {base, 0.9, 1.0}));
    EXPECT_LT(clearer[0][0], 0.1f);
    EXPECT_GT(clearer[1][0], 0.3f);
    auto softer = pixelsOf(apply(Kernels::color("vz_local_contrast"), input, {base, -0.9, 1.0}));
    EXPECT_GT(softer[0][0], 0.1f);
    EXPECT_LT(softer[1][0], 0.3f);
}

TEST(KernelPixels, MaskKernelsStayWithinZeroAndOne) {
    Image a = row({{0, 0, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}});
    Image c = row({{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}});
    // The operation is 0 to add, 1 to subtract and 2 to intersect, with c applied to a. The
    // half-covered pixel tells products from a plain minimum or maximum: adding gives 1 - 0.5 *
    // 0.5 = 0.75 and intersecting gives 0.5 * 0.5 = 0.25.
    auto combine = [&](double op) { return pixelsOf(apply(Kernels::color("vz_mask_combine"), a, {c, op})); };
    auto added = combine(0), subtracted = combine(1), intersected = combine(2);
    EXPECT_FLOAT_EQ(added[0][0], 1.0f);
    EXPECT_FLOAT_EQ(added[2][0], 0.75f);
    EXPECT_FLOAT_EQ(subtracted[1][0], 0.0f);
    EXPECT_FLOAT_EQ(subtracted[3][0], 1.0f);
    EXPECT_FLOAT_EQ(intersected[2][0], 0.25f);
    EXPECT_FLOAT_EQ(intersected[3][0], 0.0f);
    EXPECT_FLOAT_EQ(pixelsOf(apply(Kernels::color("vz_mask_invert"), a, {}))[2][0], 0.5f);
    EXPECT_FLOAT_EQ(pixelsOf(apply(Kernels::color("vz_mask_scale"), a, {0.5}))[1][0], 0.5f);

    // The bounds 0.4 and 0.8 apply to the sRGB-encoded luminance. Compared as linear light, middle
    // grey at 0.18 would fall below the range instead of inside it.
    auto range = run("vz_luminance_range_mask", greyRamp, {Vec4{0.4, 0.8, 0.005, 0}});
    EXPECT_FLOAT_EQ(range[0][0], 0.0f);  // sRGB level 0.06
    EXPECT_FLOAT_EQ(range[2][0], 1.0f);  // 0.18 linear is level 0.46
    EXPECT_FLOAT_EQ(range[4][0], 0.0f);  // level 0.95

    // The selection is centred on hue 0, so red is taken in full and blue, at 240 degrees, is not;
    // the grey has to be refused for its lack of colour.
    auto colour = run("vz_color_range_mask", {{0.8f, 0.05f, 0.05f}, {0.05f, 0.05f, 0.8f}, {0.4f, 0.4f, 0.4f}},
                      {Vec4{0, 20, 0.1, 0.2}});
    EXPECT_FLOAT_EQ(colour[0][0], 1.0f);
    EXPECT_FLOAT_EQ(colour[1][0], 0.0f);
    EXPECT_FLOAT_EQ(colour[2][0], 0.0f);
}

TEST(KernelPixels, PointColourKernelsFollowThePointColourMaths) {
    veldra::PointColor point(veldra::UUID(), veldra::ColorVector{0.7, 0.2, 0.05});
    point.hueShift = 60;
    point.saturation = -30;
    point.luminance = 40;
    // The kernels receive the selection as plain numbers, so the widths are worked out here by the
    // same maths that later supplies the expected values.
    auto widths = veldra::PointColorMath::widths(point);
    Vec4 colour{point.lightness, point.chroma, point.hue, 0};
    Vec4 hueChroma{widths.hueInner, widths.hueOuter, widths.chromaInner, widths.chromaOuter};
    Vec4 lightness{widths.lightnessInner, widths.lightnessOuter, 0, 0};
    // The sliders run in hundredths, and a full hue shift is 30 degrees: 60 becomes 18 degrees,
    // about 0.314 radians. Saturation and luminance become -0.3 and 0.4.
    Vec4 shift{point.hueShift / 100 * 30 * M_PI / 180, point.saturation / 100, point.luminance / 100, 0};

    // The picked colour itself, a neighbour of it, a distant blue and a grey, so full, possibly
    // partial and no selection are covered.
    const std::vector<RGB> pixels = {{0.7f, 0.2f, 0.05f}, {0.65f, 0.25f, 0.05f}, {0.1f, 0.3f, 0.8f},
                                     {0.2f, 0.2f, 0.2f}};
    Image input = row(pixels);
    // The second image is the one the selection is judged on. Passing the input there too matches
    // the expected value below, which gives p as both the colour and the reference.
    auto adjusted = pixelsOf(apply(KernelLibrary::colorKernel("vz_point_color"), input,
                                   {input, colour, hueChroma, lightness, shift}));
    auto weights = pixelsOf(apply(KernelLibrary::colorKernel("vz_point_color_weight"), input,
                                  {colour, hueChroma, lightness}));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        SCOPED_TRACE(i);
        veldra::ColorVector p{pixels[i][0], pixels[i][1], pixels[i][2]};
        auto expected = veldra::PointColorMath::apply(point, p, p);
        double weight = veldra::PointColorMath::weight(veldra::PointColorMath::oklch(p), point);
        // The kernels compute in float and the reference in double, so the two are compared within
        // a tolerance.
        EXPECT_NEAR(weights[i][0], weight, 2e-4);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(adjusted[i][c], expected[c], 2e-3);
    }

    Vec4 display = shift;
    // A fourth component of 1 asks for a view of the selection instead of the adjustment: the
    // shift values are still set, yet a selected pixel must come out as it went in.
    display[3] = 1;
    auto shown = pixelsOf(apply(KernelLibrary::colorKernel("vz_point_color"), input,
                                {input, colour, hueChroma, lightness, display}));
    EXPECT_NEAR(shown[0][0], pixels[0][0], 1e-4f);            // selected: kept
    EXPECT_NEAR(shown[2][0], luma(pixels[2]), 1e-4f);         // outside: grey
    EXPECT_NEAR(shown[2][2], luma(pixels[2]), 1e-4f);
}

TEST(KernelPixels, HDRFramesOfOneSceneMergeBackToIt) {
    // Two frames at the median exposure: one clean, one clipped where the scene is bright.
    Image reference = row({{0.02f, 0.02f, 0.02f}, {0.3f, 0.2f, 0.1f}});
    Image brighter = row({{0.02f, 0.02f, 0.02f}, {0.25f, 0.25f, 0.25f}});  // clipped at 4x: 1.0 / 4
    Image sum1 = apply(Kernels::color("vz_hdr_contribution"), reference, {reference, Vec4{1, 4, 1, 0}});
    Image sum2 = apply(Kernels::color("vz_hdr_contribution"), brighter, {reference, Vec4{4, 0.3, 0, 0}});
    auto a = pixelsOf(sum1), b = pixelsOf(sum2);
    std::vector<RGB> merged;
    std::vector<float> rgba;
    // pixelsOf drops the alpha, so it is rendered again pixel by pixel. It has to be summed along
    // with the colours, because the sum image is all that vz_hdr_normalize gets to work from.
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto alpha1 = RenderContext::shared()->context().renderFloat(sum1, {std::int64_t(i), 0, 1, 1})[3];
        auto alpha2 = RenderContext::shared()->context().renderFloat(sum2, {std::int64_t(i), 0, 1, 1})[3];
        rgba.insert(rgba.end(), {a[i][0] + b[i][0], a[i][1] + b[i][1], a[i][2] + b[i][2], alpha1 + alpha2});
    }
    Image sum = Image::fromRGBAFloat(2, 1, rgba);
    auto result = pixelsOf(apply(Kernels::color("vz_hdr_normalize"), sum, {}));
    // Both frames hold 0.02 here, so the merge must return it however the frames are weighted.
    EXPECT_NEAR(result[0][0], 0.02f, 1e-4f);
    // The clipped frame disagrees with the reference and is trusted least there.
    EXPECT_NEAR(result[1][0], 0.3f, 0.01f);
    // The frames say 0.1 and 0.25, so staying within 0.01 leaves the clipped frame at most about 7
    // % of a weighted mean.
    EXPECT_NEAR(result[1][2], 0.1f, 0.01f);
}

TEST(KernelPixels, DistortionKeepsTheCentreAndMovesTheCorners) {
    std::vector<float> xy(2 * 3);
    // The centre, the inverse squared distance from it to a corner (1.5 * 1.5 + 0.5 * 0.5 = 2.5)
    // and the distortion strength.
    float args[4] = {1.5f, 0.5f, 1.0f / 2.5f, -0.12f};
    // Called without the renderer: it writes an x, y source position for each of the three pixels,
    // whose centres lie at 0.5, 1.5 and 2.5, so xy[0], xy[2] and xy[4] are the x values.
    Kernels::distortion().function()(xy.data(), args, 4, 3, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(xy[2], 1.5f);  // centre pixel samples itself
    EXPECT_FLOAT_EQ(xy[3], 0.5f);
    EXPECT_GT(xy[0], 0.5f);        // edge pixels sample nearer the centre
    EXPECT_LT(xy[4], 2.5f);
}

TEST(KernelPixels, OverlaysPaintClippingZebraAndHeat) {
    const std::vector<RGB> tones = {{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}};
    // The first two entries are the highlight and shadow thresholds, and the fourth switches the
    // shadow warning, as the second call shows by clearing it. Painted pixels are fixed colours,
    // so they are compared exactly.
    auto clipping = run("vz_clipping_overlay", tones, {Vec4{0.999, 0.001, 1, 1}, 0.0});
    EXPECT_EQ(clipping[0], (RGB{1, 0, 0}));
    EXPECT_EQ(clipping[1], (RGB{0, 0.25f, 1}));
    EXPECT_EQ(clipping[2], tones[2]);
    auto highlightsOnly = run("vz_clipping_overlay", tones, {Vec4{0.999, 0.001, 1, 0}, 0.0});
    EXPECT_EQ(highlightsOnly[1], tones[1]);

    std::vector<RGB> white(32, RGB{1, 1, 1});
    // With the last argument at 1 the clipped pixels are striped instead of filled: over 32 white
    // pixels half turn dark, and the change from pixel 0 to pixel 8 pins where the stripes lie.
    auto zebra = run("vz_clipping_overlay", white, {Vec4{0.999, 0, 1, 0}, 1.0});
    int striped = 0;
    for (const auto& p : zebra) striped += p[0] == 0.0f ? 1 : 0;
    EXPECT_EQ(striped, 16);
    EXPECT_EQ(zebra[0][0], 0.0f);
    EXPECT_EQ(zebra[8][0], 1.0f);

    auto heat = run("vz_exposure_heatmap", {{0.001f, 0.001f, 0.001f}, {0.18f, 0.18f, 0.18f}, {1, 1, 1}}, {});
    EXPECT_GT(heat[0][2], heat[0][0]);  // under-exposed: blue
    EXPECT_GT(heat[1][1], heat[1][0]);  // middle grey: green
    EXPECT_EQ(heat[2], (RGB{1, 0, 0})); // white: red
}

TEST(KernelPixels, DetailKernelsActWhereTheirRolesSay) {
    // Chroma smoothing takes the blurred chroma and keeps the pixel's luminance.
    Image noisy = row({{0.5f, 0.2f, 0.2f}});
    Image smooth = row({{0.3f, 0.3f, 0.3f}});
    // The blurred pixel is a grey of 0.3, but the result is a grey at the noisy pixel's own luma
    // of about 0.26: the chroma is taken over, the brightness is not.
    auto smoothed = pixelsOf(apply(Kernels::color("vz_chroma_smooth"), noisy, {smooth, 1.0}));
    EXPECT_NEAR(smoothed[0][0], luma({0.5f, 0.2f, 0.2f}), 1e-6f);
    EXPECT_NEAR(smoothed[0][1], smoothed[0][0], 1e-6f);

    // Defringe: a purple pixel at a strong edge loses its colour, one on a flat area keeps it.
    Image fringe = row({{0.6f, 0.2f, 0.7f}, {0.6f, 0.2f, 0.7f}});
    Image fringeBase = row({{0.05f, 0.05f, 0.05f}, {0.6f, 0.2f, 0.7f}});
    // The first pixel's luma of 0.32 differs from its base of 0.05 by far more than the edge ramp
    // needs, so the purple is removed in full. The second equals its base, has an edge of 0 and
    // keeps its spread of 0.7 - 0.2 = 0.5.
    auto defringed = pixelsOf(apply(Kernels::color("vz_defringe"), fringe, {fringeBase, 1.0}));
    EXPECT_LT(chromaSpread(defringed[0]), 0.1f);
    EXPECT_NEAR(chromaSpread(defringed[1]), 0.5f, 1e-5f);

    // Sharpening adds the detail where the masking lets it, nowhere else.
    Image detail = row({{0.4f, 0.4f, 0.4f}});
    Image detailBase = row({{0.3f, 0.3f, 0.3f}});
    Image flatEdges = row({{0, 0, 0}});
    // The third entry is the masking. At 0 even a flat area gets the detail of 0.4 - 0.3 added; at
    // 1, as below, a zero edge blocks it and the pixel stays exactly as it was.
    auto sharpened = pixelsOf(apply(Kernels::color("vz_sharpen"), detail, {detailBase, flatEdges, Vec4{1, 0.3, 0, 0}}));
    EXPECT_GT(sharpened[0][0], 0.45f);
    auto masked = pixelsOf(apply(Kernels::color("vz_sharpen"), detail, {detailBase, flatEdges, Vec4{1, 0.3, 1, 0}}));
    EXPECT_FLOAT_EQ(masked[0][0], 0.4f);
    // The preview has to agree with the sharpening above: on a flat edge it is white without
    // masking and black with full masking.
    EXPECT_FLOAT_EQ(pixelsOf(apply(Kernels::color("vz_sharpen_mask_preview"), flatEdges, {0.0}))[0][0], 1.0f);
    EXPECT_FLOAT_EQ(pixelsOf(apply(Kernels::color("vz_sharpen_mask_preview"), flatEdges, {1.0}))[0][0], 0.0f);
}

TEST(KernelPixels, VignettesChangeTheCornersAndKeepTheCentre) {
    // A 9 x 1 strip centred at x = 4.5: pixel 4 is the centre, pixel 0 the far edge.
    std::vector<RGB> strip(9, RGB{0.4f, 0.4f, 0.4f});
    // Centre x and y, then half the width and half the height of the frame.
    Vec4 frame{4.5, 0.5, 4.5, 0.5};
    // Pixel 0 lies 4 / 4.5 = 0.89 of the way out, where the falloff reaches about 0.75, so 0.4
    // darkens to about 0.1. Lightening moves it by the same share of its distance to 1, to about
    // 0.85. At the centre the falloff is exactly 0, hence the exact comparison.
    auto darker = run("vz_vignette", strip, {frame, Vec4{-1, 0.5, 0, 0.5}, 0.0});
    auto lighter = run("vz_vignette", strip, {frame, Vec4{1, 0.5, 0, 0.5}, 0.0});
    EXPECT_FLOAT_EQ(darker[4][0], 0.4f);
    EXPECT_LT(darker[0][0], 0.2f);
    EXPECT_GT(lighter[0][0], 0.6f);

    // The third entry is the inverse squared distance from the centre to a corner, 4.5 * 4.5 + 0.5
    // * 0.5 = 20.5.
    Vec4 lens{4.5, 0.5, 1.0 / (4.5 * 4.5 + 0.25), 0};
    auto corrected = run("vz_lens_vignette", strip, {lens, 1.0});
    EXPECT_NEAR(corrected[4][0], 0.4f, 0.01f);
    // Pixel 0 has a squared radius of 16 / 20.5 = 0.78, which gives a lift of about 0.71 stops and
    // a value near 0.655, so this bound leaves little room for a change in the falloff.
    EXPECT_GT(corrected[0][0], 0.65f);
}
