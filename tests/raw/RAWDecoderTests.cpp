/*
 * Runs the raw decoder on synthetic DNG files whose scene is known, so that what comes out can be
 * checked against what went in. A typical test makes a decoder, sets its parameters, asks for an
 * image and measures the mean colour of some patches. Parameters stay set from one output to the
 * next, so the order of assignments within a test matters. Other tests feed in cut or altered
 * files, or make one output in two ways and demand equal pixels.
 */
#include "platform/image/PixelFormat.h"
#include "platform/raw/ColorTemperature.h"
#include "platform/raw/RAWDecoder.h"
#include "platform/raw/RawStages.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using namespace platform::raw;
using platform::image::halfToFloat;

namespace {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The bytes are shared and const, so decoderPair can hand one file to two decoders.
Bytes dng(const fixtures::DNGOptions& options = {}, int width = 240, int height = 180) {
    return std::make_shared<const std::vector<std::uint8_t>>(fixtures::makeDNG(fixtures::patchScene(width, height), options));
}

// Linear output without the decoder's tone curve, so it can be compared with the scene.
void makeLinear(RAWDecoder& decoder) {
    decoder.parameters.boostAmount = 0;
    decoder.parameters.shadowBoostAmount = 0;
    // At 1 values above white survive, which the highlight test needs; at 0 that test expects
    // nothing above 1.
    decoder.parameters.extendedDynamicRangeAmount = 1;
}

// Pixels are four halves each, row after row, and the fourth is dropped here. The caller must keep
// x and y inside the image.
std::array<float, 3> pixel(const RGBAImage& image, int x, int y) {
    const std::uint16_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {halfToFloat(p[0]), halfToFloat(p[1]), halfToFloat(p[2])};
}

// Takes all four values of each pixel. Compared as floats, zeros of either sign are equal, and a
// NaN in either image makes the two lists differ.
std::vector<float> floats(const RGBAImage& image) {
    std::vector<float> values;
    for (std::uint16_t v : image.pixels) {
        values.push_back(halfToFloat(v));
    }
    return values;
}

// Mean over a square around the centre of patch i.
std::array<float, 3> patch(const RGBAImage& image, int i, int radius = 2) {
    // The centre is worked out from the image's own size, so one patch number serves at any output
    // scale. The default radius averages 5 x 5 = 25 pixels, and the whole square must lie inside
    // the image.
    const auto centre = fixtures::patchCentre(i, image.width, image.height);
    std::array<float, 3> sum{0, 0, 0};
    int n = 0;
    for (int y = centre[1] - radius; y <= centre[1] + radius; ++y) {
        for (int x = centre[0] - radius; x <= centre[0] + radius; ++x) {
            const auto p = pixel(image, x, y);
            for (int k = 0; k < 3; ++k) {
                sum[k] += p[k];
            }
            ++n;
        }
    }
    for (float& v : sum) {
        v /= static_cast<float>(n);
    }
    return sum;
}

// The patch colours are given in sRGB and are made linear before comparing, so the decoder must
// have been through makeLinear.
void expectScene(const RGBAImage& image, float tolerance) {
    for (int i = 0; i < 12; ++i) {
        const auto got = patch(image, i);
        const auto want = fixtures::patchColors()[i];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k], fixtures::linearFromSRGB(want[k]), tolerance) << "patch " << i << " channel " << k;
        }
    }
}

struct ScaleCase {
    double scale;
    bool draft;
    // The output width expected from a photo 240 pixels wide.
    int width;
    float tolerance;
};

class RAWScales : public ::testing::TestWithParam<ScaleCase> {};

// Full demosaic, half-size cells, area-averaged and upsampled drafts all reproduce the scene.
TEST_P(RAWScales, ReproducesTheSceneAtEveryScale) {
    const ScaleCase c = GetParam();
    auto decoder = RAWDecoder::make(dng());
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = c.scale;
    decoder->parameters.draftMode = c.draft;
    const auto image = decoder->outputImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    // The image reports the scale it reached, not the one asked for: 0.37 x 240 is 88.8, which
    // becomes 89 pixels and a scale of 89/240, about 0.3708.
    EXPECT_NEAR(image->scale, static_cast<double>(c.width) / 240, 1e-12);
    // Leaves out the 2-pixel output, where a 5 x 5 square would reach outside the image. That case
    // checks only the size and the scale.
    if (c.width >= 40) {
        expectScene(*image, c.tolerance);
    }
}

// The last case asks for 0.001 x 240 = 0.24 pixels and expects 2, so very small scales meet a
// lower limit on the width.
INSTANTIATE_TEST_SUITE_P(Scales, RAWScales,
                         ::testing::Values(ScaleCase{1.0, false, 240, 0.004f}, ScaleCase{0.5, false, 120, 0.004f},
                                           ScaleCase{0.37, false, 89, 0.004f}, ScaleCase{0.8, true, 192, 0.004f},
                                           ScaleCase{0.7, false, 168, 0.004f}, ScaleCase{0.001, false, 2, 0}));

TEST(RAWDecoder, ReadsTheFilesDefaults) {
    fixtures::DNGOptions options;
    options.baselineExposure = 0.5;
    auto decoder = RAWDecoder::make(dng(options));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->nativeSize(), (Size{240, 180}));
    EXPECT_EQ(decoder->camera().make, "Vodaz");
    EXPECT_EQ(decoder->camera().model, "Fixture");
    // The fixture's camera sees D65 white as its as-shot neutral.
    EXPECT_NEAR(decoder->defaults().neutralTemperature, 6504, 15);
    EXPECT_NEAR(decoder->defaults().neutralTint, temperatureTint({0.3127, 0.3290}).tint, 0.5);
    EXPECT_DOUBLE_EQ(decoder->defaults().baselineExposure, 0.5);
    // A new decoder starts out with the file's defaults as its parameters.
    EXPECT_EQ(decoder->parameters, decoder->defaults());
    EXPECT_EQ(decoder->supportedDecoderVersions(), std::vector<std::string>{"1"});
    // A version that is not in the supported list is ignored, and the current one stays.
    decoder->setDecoderVersion("7");
    EXPECT_EQ(decoder->decoderVersion(), "1");
    EXPECT_FALSE(decoder->support().lensCorrection);
    EXPECT_TRUE(decoder->support().highlightRecovery);
}

struct OrientationCase {
    int orientation;
    // The size of the upright picture, not of the mosaic as stored.
    Size size;
};

class RAWOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(RAWOrientation, OutputIsUpright) {
    const auto c = GetParam();
    // A scene stored turned: the mosaic holds the picture as the camera's sensor saw it.
    fixtures::DNGOptions options;
    options.orientation = c.orientation;
    // Orientations 5 to 8 exchange rows and columns, so the stored picture has its width and
    // height swapped.
    const bool swap = c.orientation >= 5;
    // Build the upright picture, then write it as the sensor stores it.
    const auto upright = fixtures::patchScene(c.size.width, c.size.height);
    fixtures::Picture stored;
    stored.width = swap ? upright.height : upright.width;
    stored.height = swap ? upright.width : upright.height;
    stored.rgb.resize(upright.rgb.size());
    // Goes over the upright picture and works out where the sensor would have stored each pixel,
    // the reverse of what the decoder must do.
    for (int dy = 0; dy < upright.height; ++dy) {
        for (int dx = 0; dx < upright.width; ++dx) {
            int sx = dx, sy = dy;
            if (c.orientation == 3) {
                sx = stored.width - 1 - dx;
                sy = stored.height - 1 - dy;
            } else if (c.orientation == 6) {
                // For a 180 x 240 upright picture stored as 240 x 180, the upright top left pixel
                // (0, 0) goes to (0, 179), the stored bottom left. A quarter turn clockwise brings
                // it back.
                sx = dy;
                sy = stored.height - 1 - dx;
            } else if (c.orientation == 8) {
                // The opposite turn: upright (0, 0) is stored at (239, 0), the top right.
                sx = stored.width - 1 - dy;
                sy = dx;
            }
            const auto colour = upright.at(dx, dy);
            std::copy(colour.begin(), colour.end(), stored.rgb.begin() + (static_cast<std::size_t>(sy) * stored.width + sx) * 3);
        }
    }
    auto decoder = RAWDecoder::make(std::make_shared<const std::vector<std::uint8_t>>(fixtures::makeDNG(stored, options)));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->nativeSize(), c.size);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = 0.5;
    const auto image = decoder->outputImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.size.width / 2);
    EXPECT_EQ(image->height, c.size.height / 2);
    expectScene(*image, 0.004f);
}

INSTANTIATE_TEST_SUITE_P(Orientations, RAWOrientation,
                         ::testing::Values(OrientationCase{3, {240, 180}}, OrientationCase{6, {180, 240}},
                                           OrientationCase{8, {180, 240}}));

TEST(RAWDecoder, WhiteBalanceFollowsTemperatureAndTint) {
    auto decoder = RAWDecoder::make(dng());
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = 0.5;
    // Setting the as-shot values through temperature and tint keeps greys grey.
    const TemperatureTint asShot = temperatureTint({0.3127, 0.3290});
    // Adds a millionth of a kelvin, so the value is not exactly the computed one, yet the change
    // is far too small for the 0.002 tolerance on the greys.
    decoder->parameters.neutralTemperature = asShot.temperature + 1e-6;
    decoder->parameters.neutralTint = asShot.tint;
    auto grey = patch(*decoder->outputImage(), 1);
    EXPECT_NEAR(grey[0], grey[1], 0.002f);
    EXPECT_NEAR(grey[2], grey[1], 0.002f);
    // Making a warmer light neutral turns the daylight scene blue; a greener one turns it magenta.
    decoder->parameters.neutralTemperature = 3000;
    decoder->parameters.neutralTint = asShot.tint;
    grey = patch(*decoder->outputImage(), 1);
    EXPECT_GT(grey[2], grey[0] * 1.5f);
    // Puts the temperature back first, so that the tint alone accounts for the colour shift
    // checked next.
    decoder->parameters.neutralTemperature = asShot.temperature;
    decoder->parameters.neutralTint = asShot.tint + 40;
    grey = patch(*decoder->outputImage(), 1);
    EXPECT_LT(grey[1], grey[0]);
    EXPECT_LT(grey[1], grey[2]);
}

TEST(RAWDecoder, NeutralLocationFindsTheBalanceOfAPickedPoint) {
    // A scene lit warmer than the camera's as-shot balance: the grey patch is not neutral.
    fixtures::DNGOptions options;
    auto decoder = RAWDecoder::make(dng(options));
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = 0.5;
    // Starts from a balance that is clearly wrong, so the values checked below can only come from
    // the picked point.
    decoder->parameters.neutralTemperature = 4000;
    decoder->parameters.neutralTint = 20;
    // Grey patch 2 at the centre of column 2, row 0; output pixels have the origin at the bottom left.
    const auto centre = fixtures::patchCentre(2, 120, 90);
    // The point is in pixels of the 120 x 90 output, so the scale has to be set before this call.
    // Patch centres count rows from the top, hence the flip: row 15 from the top is passed as 75.
    decoder->setNeutralLocation(centre[0], 90 - centre[1]);
    // The patch is grey under the as-shot light, so making it neutral must lead back to the file's
    // own balance.
    EXPECT_NEAR(decoder->parameters.neutralTemperature, decoder->defaults().neutralTemperature, 40);
    EXPECT_NEAR(decoder->parameters.neutralTint, decoder->defaults().neutralTint, 1.5);
    const auto grey = patch(*decoder->outputImage(), 2);
    EXPECT_NEAR(grey[0], grey[1], 0.002f);
    EXPECT_NEAR(grey[2], grey[1], 0.002f);
}

TEST(RAWDecoder, ExposureAndBaselineExposureScaleLinearLight) {
    auto decoder = RAWDecoder::make(dng());
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = 0.5;
    const float before = patch(*decoder->outputImage(), 2)[1];
    // One EV is a factor of two in linear light, so the patch must double.
    decoder->parameters.exposure = 1;
    EXPECT_NEAR(patch(*decoder->outputImage(), 2)[1], 2 * before, 1e-4f);
    // Exposure is still 1 here. Taking the baseline from 1 to 0 leaves a total of 1 EV, the same
    // as at the start, so the first brightness must return.
    decoder->parameters.baselineExposure = 0; // the fixture's own is 1 EV
    EXPECT_NEAR(patch(*decoder->outputImage(), 2)[1], before, 1e-4f);
}

TEST(RAWDecoder, ToneCurveBrightensMidtonesAndKeepsBlackAndWhite) {
    auto decoder = RAWDecoder::make(dng());
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = 0.5;
    const auto linear = decoder->outputImage();
    // Only the shadow boost is on for this image. The next one sets it back to 0 before judging
    // the main boost, so each is compared with the linear output by itself.
    decoder->parameters.shadowBoostAmount = 1;
    const auto boosted = decoder->outputImage();
    EXPECT_GT(patch(*boosted, 3)[1], patch(*linear, 3)[1] * 1.2f); // dark grey lifted
    decoder->parameters.boostAmount = 1;
    decoder->parameters.shadowBoostAmount = 0;
    const auto contrast = decoder->outputImage();
    EXPECT_LT(patch(*contrast, 2)[1], patch(*linear, 2)[1]); // S-curve darkens the lower midtones
    EXPECT_GT(patch(*contrast, 0)[1], patch(*linear, 0)[1]); // and brightens the highlights
}

TEST(RAWDecoder, ClippedHighlightsAreRebuiltOrClippedToWhite) {
    // Scene white 30 % above the sensor's clipping point: green clips first.
    fixtures::DNGOptions options;
    options.sceneWhite = 1.3;
    // With no baseline exposure the sensor's clipping point lands on 1.0, the value the clipped
    // patch is compared with below.
    options.baselineExposure = 0.0;
    auto decoder = RAWDecoder::make(dng(options));
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = 0.5;
    decoder->parameters.highlightRecovery = true;
    auto white = patch(*decoder->outputImage(), 0);
    // Rebuilt highlights must go above 1 and also stay neutral. Green clips first, so red and blue
    // alone running on would tint the white patch.
    EXPECT_GT(white[1], 1.0f);
    EXPECT_NEAR(white[0], white[1], 0.01f);
    EXPECT_NEAR(white[2], white[1], 0.01f);
    decoder->parameters.highlightRecovery = false;
    white = patch(*decoder->outputImage(), 0);
    for (float v : white) {
        EXPECT_NEAR(v, 1.0f, 1e-4f);
    }
    // Without extended range nothing exceeds white.
    decoder->parameters.highlightRecovery = true;
    decoder->parameters.extendedDynamicRangeAmount = 0;
    const auto clipped = decoder->outputImage();
    const auto values = floats(*clipped);
    // Looks at the whole image and not just the patches, so one value above 1 anywhere fails the
    // test.
    EXPECT_LE(*std::max_element(values.begin(), values.end()), 1.0f);
}

// Mean of the squares minus the square of the mean, over 13 x 13 = 169 pixels around the patch
// centre. The sums are doubles because the result is a small difference between two nearly equal
// numbers.
float variance(const RGBAImage& image, int i, int channelMix) {
    // channelMix 0: luminance; 1: red minus green (chroma).
    const auto centre = fixtures::patchCentre(i, image.width, image.height);
    double sum = 0, squares = 0;
    int n = 0;
    for (int y = centre[1] - 6; y <= centre[1] + 6; ++y) {
        for (int x = centre[0] - 6; x <= centre[0] + 6; ++x) {
            const auto p = pixel(image, x, y);
            // Green counts twice in the luminance mix. For a pure grey of 0.2 the mix is 0.2 and
            // the chroma is 0, so chroma variance measures colour noise alone.
            const double v = channelMix == 0 ? (p[0] + 2 * p[1] + p[2]) / 4 : p[0] - p[1];
            sum += v;
            squares += v * v;
            ++n;
        }
    }
    return static_cast<float>(squares / n - (sum / n) * (sum / n));
}

TEST(RAWDecoder, NoiseReductionSmoothsLuminanceAndColourNoise) {
    fixtures::DNGOptions options;
    options.noise = 40;
    // Twice the usual width and height, which gives the 13 x 13 and 25 x 25 squares measured below
    // more room inside a patch.
    auto decoder = RAWDecoder::make(dng(options, 480, 360));
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    const auto noisy = decoder->outputImage();
    decoder->parameters.colorNoiseReductionAmount = 0.5;
    const auto colourSmoothed = decoder->outputImage();
    EXPECT_LT(variance(*colourSmoothed, 1, 1), variance(*noisy, 1, 1) * 0.3f);
    // Colour smoothing must leave luminance noise within 20 % of what it was, so it may not simply
    // blur all three channels.
    EXPECT_NEAR(variance(*colourSmoothed, 1, 0), variance(*noisy, 1, 0), variance(*noisy, 1, 0) * 0.2f);
    // Colour noise reduction is still at 0.5, so this image has had both kinds.
    decoder->parameters.luminanceNoiseReductionAmount = 1;
    const auto smoothed = decoder->outputImage();
    EXPECT_LT(variance(*smoothed, 1, 0), variance(*noisy, 1, 0) * 0.6f);
    // Patch means stay where they were.
    EXPECT_NEAR(patch(*smoothed, 1, 12)[1], patch(*noisy, 1, 12)[1], 0.003f);
}

TEST(RAWDecoder, LocalToneMapMovesDarkAndBrightAreasTowardsMidGrey) {
    auto decoder = RAWDecoder::make(dng());
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->support().localToneMap);
    makeLinear(*decoder);
    decoder->parameters.scaleFactor = 0.5;
    const auto plain = decoder->outputImage();
    decoder->parameters.localToneMapAmount = 1;
    const auto mapped = decoder->outputImage();
    EXPECT_GT(patch(*mapped, 3)[1], patch(*plain, 3)[1] * 2); // near black: brighter
    EXPECT_LT(patch(*mapped, 0)[1], patch(*plain, 0)[1] * 0.7f); // white: darker
    // Grey stays grey only if the three channels are scaled alike, so this catches a map applied
    // to each channel separately.
    const auto grey = patch(*mapped, 1);
    EXPECT_NEAR(grey[0], grey[1], 0.002f); // neutral stays neutral
    EXPECT_NEAR(grey[2], grey[1], 0.002f);
}

TEST(RAWDecoder, MoireReductionRemovesFalseColourOfFineStripes) {
    // Thin grey stripes: every colour the demosaic shows is false colour.
    fixtures::Picture stripes;
    stripes.width = 120;
    stripes.height = 90;
    stripes.rgb.resize(static_cast<std::size_t>(120) * 90 * 3);
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 120; ++x) {
            // The integer halving of y moves the stripes one pixel left every two rows: in row 0
            // the bright pixels are x = 0, 3, 6, and in row 2 they are x = 2, 5, 8.
            const float v = ((x + y / 2) % 3 == 0) ? 0.9f : 0.15f;
            std::fill_n(stripes.rgb.begin() + (static_cast<std::size_t>(y) * 120 + x) * 3, 3, v);
        }
    }
    auto decoder = RAWDecoder::make(std::make_shared<const std::vector<std::uint8_t>>(fixtures::makeDNG(stripes, {})));
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    // Decodes with whatever parameters are set when it is called, so it serves both before and
    // after the change. The sum is zero for a perfectly grey image, and the margin of 10 pixels
    // keeps the borders out of it.
    auto falseColour = [&] {
        const auto image = decoder->outputImage();
        double sum = 0;
        for (int y = 10; y < 80; ++y) {
            for (int x = 10; x < 110; ++x) {
                const auto p = pixel(*image, x, y);
                sum += std::abs(p[0] - p[1]) + std::abs(p[2] - p[1]);
            }
        }
        return sum;
    };
    const double before = falseColour();
    ASSERT_GT(before, 0);
    decoder->parameters.moireReductionAmount = 1;
    EXPECT_LT(falseColour(), before * 0.5);
}

TEST(RAWDecoder, ReprocessesFromKeptDataAfterTheFileIsGone) {
    fixtures::TemporaryFolder folder;
    fixtures::writeFile(folder / "photo.dng", *dng());
    auto decoder = RAWDecoder::make((folder / "photo.dng").string());
    ASSERT_TRUE(decoder);
    // From here on the decoder can't open the path again, so both outputs must come from what it
    // read when it was made.
    std::filesystem::remove(folder / "photo.dng");
    makeLinear(*decoder);
    const auto first = decoder->outputImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(decoder->outputImage(), first); // unchanged parameters: the same image
    decoder->parameters.exposure = -1;
    decoder->parameters.scaleFactor = 0.25;
    const auto second = decoder->outputImage();
    ASSERT_TRUE(second);
    // A quarter of 240. The new scale means the first image can't simply be handed out again.
    EXPECT_EQ(second->width, 60);
}

TEST(RAWDecoder, LinearDNGGoesThroughLibRaw) {
    fixtures::DNGOptions options;
    // Linear raw data holds all the colours of each pixel, so there is no mosaic to unpack. The
    // scene is checked with a wider tolerance than for a mosaic.
    options.linearRaw = true;
    auto decoder = RAWDecoder::make(dng(options));
    ASSERT_TRUE(decoder);
    makeLinear(*decoder);
    const auto image = decoder->outputImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 240);
    expectScene(*image, 0.01f);
}

// A camera and lens the lens database has a profile of.
fixtures::DNGOptions knownLens() {
    fixtures::DNGOptions options;
    options.make = "Canon";
    options.model = "Canon EOS 5D Mark II";
    options.lens = "Canon EF 24-70mm f/2.8L USM";
    // 24 mm is the wide end of this lens's zoom range.
    options.focalLength = 24;
    return options;
}

TEST(RAWDecoder, LensCorrectionNeedsAKnownCameraAndLens) {
    fixtures::DNGOptions options = knownLens();
    auto decoder = RAWDecoder::make(dng(options));
    ASSERT_TRUE(decoder);
    ASSERT_TRUE(decoder->support().lensCorrection);
    EXPECT_TRUE(decoder->defaults().lensCorrection);
    makeLinear(*decoder);
    // Has to be set explicitly, because the correction is on by default for a lens that is known.
    decoder->parameters.lensCorrection = false;
    const auto plain = decoder->outputImage();
    decoder->parameters.lensCorrection = true;
    const auto corrected = decoder->outputImage();
    // Vignetting correction brightens the corners more than the centre.
    const float cornerGain = pixel(*corrected, 2, 2)[1] / pixel(*plain, 2, 2)[1];
    // Dividing by the uncorrected pixel at the same place takes the scene's own brightness out, so
    // the two gains can be compared although they lie on different patches.
    const float centreGain = pixel(*corrected, 120, 90)[1] / pixel(*plain, 120, 90)[1];
    EXPECT_NE(floats(*corrected), floats(*plain));
    EXPECT_GT(cornerGain, centreGain);

    // The camera stays a known one and only the lens name changes, so the lens by itself decides
    // whether correction is offered.
    options.lens = "No Such Lens 12-345mm";
    auto unknown = RAWDecoder::make(dng(options));
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->support().lensCorrection);
}

TEST(RAWDecoder, RefusesWhatIsNoRAWPhoto) {
    const auto whole = dng();
    // Goes from nothing at all to a file that stops after 600 bytes, so reading can fail at a
    // later stage each time. The fixture must be longer than 600 bytes for the last cut to be
    // valid.
    std::vector<std::vector<std::uint8_t>> inputs{
        {},
        std::vector<std::uint8_t>{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'},
        std::vector<std::uint8_t>(whole->begin(), whole->begin() + 40),  // header only
        std::vector<std::uint8_t>(whole->begin(), whole->begin() + 600), // tags without pixels
    };
    for (const auto& input : inputs) {
        EXPECT_FALSE(RAWDecoder::make(std::make_shared<const std::vector<std::uint8_t>>(input))) << input.size();
    }
    EXPECT_FALSE(RAWDecoder::make(std::string("/nonexistent/photo.dng")));
}

// Bytes changed at random, mostly in the tags: each file is refused or decodes, never crashes.
TEST(RAWDecoder, SurvivesDamagedFiles) {
    const auto whole = fixtures::makeDNG(fixtures::patchScene(64, 48), {});
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        auto bytes = whole;
        for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips) {
            // About one change in three may fall anywhere in the file; the others fall in the
            // first 600 bytes.
            const std::size_t at = random() % 3 == 0 ? random() % bytes.size() : random() % 600;
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        auto decoder = RAWDecoder::make(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        if (decoder) {
            // Odd rounds decode at full size and even ones at 0.3, so damaged files meet both full
            // and reduced decoding.
            decoder->parameters.scaleFactor = round % 2 ? 1.0 : 0.3;
            const auto image = decoder->outputImage();
            // No image is an accepted outcome. An image that is returned must have a buffer that
            // fits its stated size.
            if (image) {
                EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(image->width) * image->height * 4);
            }
        }
    }
}

TEST(RAWDecoder, RefusesPixelsCutShort) {
    const auto whole = dng();
    for (double kept : {0.5, 0.99}) {
        auto cut = std::make_shared<const std::vector<std::uint8_t>>(whole->begin(), whole->begin() + static_cast<long>(whole->size() * kept));
        // The refusal is expected from make itself, so missing pixels have to be noticed there and
        // not at the first output.
        EXPECT_FALSE(RAWDecoder::make(cut)) << kept;
    }
}

} // namespace

namespace {

// A decode made once (through the output step band by band) equals the decode a reused decoder
// makes from its kept camera image, on real files of odd sizes, in every orientation, at full,
// half and reduced scale, with tags left out and with the noise steps on.
// Two decoders of the same file with the same settings, to compare two ways of making an output;
// noiseSteps adds every noise and detail step.
std::pair<std::unique_ptr<RAWDecoder>, std::unique_ptr<RAWDecoder>> decoderPair(const Bytes& bytes, double scale, bool draft,
                                                                                bool noiseSteps) {
    // Two separate decoders, so that nothing one of them keeps can help the other. Either is null
    // if the file is refused, which the loop passes over and the callers must check.
    std::pair pair{RAWDecoder::make(bytes), RAWDecoder::make(bytes)};
    for (RAWDecoder* d : {pair.first.get(), pair.second.get()}) {
        if (!d) {
            continue;
        }
        d->parameters.scaleFactor = scale;
        d->parameters.draftMode = draft;
        // Changes the exposure from the file's default, so both ways must apply the parameters to
        // agree.
        d->parameters.exposure = 0.7;
        if (noiseSteps) {
            d->parameters.colorNoiseReductionAmount = 0.6;
            d->parameters.luminanceNoiseReductionAmount = 0.4;
            d->parameters.contrastAmount = 0.3;
            d->parameters.sharpnessAmount = 0.5;
            d->parameters.moireReductionAmount = 0.5;
        }
    }
    return pair;
}

TEST(RAWDecoder, SingleOutputEqualsTheKeptStagesOutput) {
    struct Case {
        int width, height, orientation;
        double scale;
        bool draft;
        bool noiseSteps;
        bool tagsMissing;
    };
    const Case cases[] = {
        {240, 180, 1, 1.0, false, true, false}, {241, 179, 6, 1.0, false, true, true},  {240, 180, 3, 0.5, false, true, false},
        {237, 181, 8, 0.37, false, false, true}, {240, 180, 1, 0.8, true, true, false}, {240, 180, 5, 0.7, false, true, false},
        {200, 150, 2, 1.0, false, false, false}, {240, 180, 1, 0.01, false, true, false},
    };
    for (const Case& c : cases) {
        fixtures::DNGOptions options;
        options.orientation = c.orientation;
        options.noise = 30;
        options.saturationLevel = 15000;
        if (c.tagsMissing) {
            options.writeAsShotNeutral = false;
            options.baselineExposure.reset();
        }
        // The first decoder takes the route that keeps its stages and the second the single
        // output, from the same bytes and with the same settings.
        auto [kept, once] = decoderPair(dng(options, c.width, c.height), c.scale, c.draft, c.noiseSteps);
        ASSERT_TRUE(kept && once);
        const auto want = kept->outputImage();
        const auto got = once->singleOutputImage();
        ASSERT_TRUE(want && got);
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);
        EXPECT_EQ(got->scale, want->scale);
        // Exact equality, without a tolerance: both routes must round alike at each step, so a
        // change to the arithmetic of one needs the same change in the other.
        EXPECT_EQ(floats(*got), floats(*want)) << c.width << "x" << c.height << " orientation " << c.orientation << " scale "
                                               << c.scale;
        // Nothing is kept: a later output is made afresh and equals the first.
        const auto again = once->outputImage();
        ASSERT_TRUE(again);
        EXPECT_EQ(floats(*again), floats(*want));
    }
}

// The output made in rows by its reader equals the output made whole, in every orientation
// that keeps rows rows, with the noise steps, into an offered buffer, and after the decoder has
// moved on to other settings and gone. Orientations that transpose and lens correction are made whole.
TEST(RAWDecoder, OutputInRowsEqualsTheWholeOutput) {
    struct Case {
        int width, height, orientation;
        double scale;
        bool draft;
    };
    const Case cases[] = {{240, 180, 1, 0.4, false}, {241, 179, 2, 1.0, false}, {240, 180, 3, 0.37, false},
                          {237, 181, 4, 0.5, true},  {240, 180, 6, 0.4, false}, {200, 150, 8, 1.0, false}};
    for (const Case& c : cases) {
        fixtures::DNGOptions options;
        options.orientation = c.orientation;
        options.noise = 30;
        auto [whole, inRows] = decoderPair(dng(options, c.width, c.height), c.scale, c.draft, true);
        ASSERT_TRUE(whole && inRows);
        const auto want = whole->outputImage();
        ASSERT_TRUE(want);
        // An earlier output's buffer, offered: the rows are made into it.
        auto spare = inRows->takeOutputImage();
        ASSERT_TRUE(spare);
        // Noted before the move, because the address is what later shows that the offered memory
        // was used.
        const std::uint16_t* offered = spare->pixels.data();
        inRows->reuseForOutput(std::move(spare->pixels));
        auto got = inRows->outputInRows();
        // With rows and columns exchanged, one output row needs pixels from many stored rows, so
        // nothing is returned and the caller has to make the output whole.
        if (c.orientation >= 5) {
            EXPECT_FALSE(got) << "orientation " << c.orientation;
            continue;
        }
        ASSERT_TRUE(got);
        ASSERT_EQ(got->image.width, want->width);
        ASSERT_EQ(got->image.height, want->height);
        EXPECT_EQ(got->image.scale, want->scale);
        // The image already owns its buffer here, but its pixels count only once the rows have
        // been made.
        EXPECT_EQ(got->image.pixels.data(), offered);
        // The decoder moves on and goes before the rows are made, in bands from the bottom.
        inRows->parameters.exposure = -1;
        // Makes another output with a different exposure in between, so the rows must work from
        // the settings as they were when outputInRows was called.
        ASSERT_TRUE(inRows->outputImage());
        inRows.reset();
        // Starts at the last multiple of 16 inside the image. For 72 rows that is 71 / 16 * 16 =
        // 64, and the bands run 64, 48 and so on down to 0. The first band is asked for up to row
        // 80, so make must cope with an end past the last row.
        for (int top = (got->image.height - 1) / 16 * 16; top >= 0; top -= 16) {
            // Takes the start of the whole image and not of the band, so bands can be made in any
            // order.
            got->rows->make(top, top + 16, got->image.pixels.data());
        }
        EXPECT_EQ(floats(got->image), floats(*want)) << c.width << "x" << c.height << " orientation " << c.orientation;
    }

    auto corrected = RAWDecoder::make(dng(knownLens()));
    ASSERT_TRUE(corrected);
    corrected->parameters.lensCorrection = true;
    EXPECT_FALSE(corrected->outputInRows());
    // The same decoder gives rows once the correction is off, which shows that the correction
    // alone ruled them out.
    corrected->parameters.lensCorrection = false;
    EXPECT_TRUE(corrected->outputInRows());
}

} // namespace

TEST(RAWDecoder, AnOfferedBufferOfTheOutputsSizeIsMadeInto) {
    auto decoder = RAWDecoder::make(dng());
    ASSERT_TRUE(decoder);
    auto first = decoder->takeOutputImage();
    ASSERT_TRUE(first);
    const std::uint16_t* offered = first->pixels.data();
    // A different exposure makes the decoder work out new pixels, so a matching address below
    // can't come from handing back an old result.
    decoder->parameters.exposure = 1;
    decoder->reuseForOutput(std::move(first->pixels));
    const auto second = decoder->takeOutputImage();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixels.data(), offered);
    // The same pixels as a decoder that was offered nothing; a buffer of another size is not used.
    auto fresh = RAWDecoder::make(dng());
    fresh->parameters.exposure = 1;
    // Seven values can't hold 240 x 180 x 4 = 172800, so the decoder has to provide a buffer of
    // its own.
    fresh->reuseForOutput(platform::memory::Buffer<std::uint16_t>(7));
    const auto expected = fresh->takeOutputImage();
    ASSERT_TRUE(expected);
    // The sizes must agree first, because the comparison below takes its length from the second
    // image alone.
    ASSERT_EQ(expected->pixels.size(), second->pixels.size());
    EXPECT_TRUE(std::equal(second->pixels.begin(), second->pixels.end(), expected->pixels.begin()));
}
