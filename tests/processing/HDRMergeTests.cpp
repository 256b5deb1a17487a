#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/processing/RadianceHDRMerger.h"
#include "Tessaly/render/RenderContext.h"
#include "Tessaly/render/TIFFRepresentation.h"
#include "tests/fixtures/Fixtures.h"

using namespace tessaly;
using platform::image::Image;
using platform::image::IntRect;
using platform::image::Point;
namespace fs = std::filesystem;

namespace {

// A bracket DNG of the patch scene: exposure facts as given, the scene brighter by 2^ev.
fs::path writeBracketDNG(const fixtures::TemporaryFolder& folder, const std::string& name, double ev,
                         std::optional<double> time, std::optional<double> fNumber, std::optional<int> iso,
                         std::optional<double> bias = std::nullopt, int width = 120, int height = 80) {
    fixtures::DNGOptions options;
    options.sceneWhite = 0.2 * std::exp2(ev);
    options.exposureTime = time;
    options.fNumber = fNumber;
    options.iso = iso;
    options.exposureBias = bias;
    options.seed = unsigned(100 + ev * 10);
    const auto path = folder / name;
    fixtures::writeFile(path, fixtures::makeDNG(fixtures::patchScene(width, height), options));
    return path;
}

std::vector<double> offsets(const std::vector<BracketFrame>& frames) {
    std::vector<double> out;
    for (const auto& frame : frames) out.push_back(frame.exposureOffset);
    return out;
}

// width x height pixels of a linear value function of (x, y), y counted from the top.
template <typename F>
Image linearImage(int width, int height, F value, Point origin = {}) {
    std::vector<float> pixels;
    pixels.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto rgb = value(x, y);
            pixels.insert(pixels.end(), {rgb[0], rgb[1], rgb[2], 1.0f});
        }
    return Image::fromRGBAFloat(width, height, std::move(pixels), origin);
}

std::vector<float> pixelsOf(const Image& image) {
    const auto e = image.extent();
    return RenderContext::shared()->context().renderFloat(
        image, IntRect{std::int64_t(e.x), std::int64_t(e.y), std::int64_t(e.width), std::int64_t(e.height)});
}

// A scene of 12 patches from 1/64 to about 5 in linear light, brightest at the bottom right,
// with fine texture.
std::array<float, 3> hdrScene(int x, int y) {
    const int patch = std::min(3, x * 4 / 160) + 4 * std::min(2, y * 3 / 120);
    const float level = std::exp2(0.75f * float(patch) - 6.0f) * (1.0f + 0.1f * std::sin(float(x) * 0.7f) * std::sin(float(y) * 0.45f));
    return {level, level * 0.8f, level * 0.6f};
}

// What a camera records of the scene at 2^ev times the exposure: clipped at 1.
Image recorded(double ev, int width = 160, int height = 120) {
    return linearImage(width, height, [&](int x, int y) {
        auto v = hdrScene(x, y);
        for (auto& c : v) c = std::min(1.0f, c * float(std::exp2(ev)));
        return v;
    });
}

float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    const int exponent = (h >> 10) & 0x1f;
    const std::uint32_t mantissa = h & 0x3ff;
    float value;
    if (exponent == 0) value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31) value = mantissa ? NAN : INFINITY;
    else value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits |= sign;
    std::memcpy(&value, &bits, 4);
    return value;
}

struct TIFFContents {
    std::uint16_t sampleFormat = 0, bitsPerSample = 0, samplesPerPixel = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<float> pixels; // RGBA, top row first
    bool hasProfile = false;
};

TIFFContents readTIFF(const fs::path& path) {
    TIFFContents out;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return out;
    TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &out.sampleFormat);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &out.bitsPerSample);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &out.samplesPerPixel);
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &out.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &out.height);
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    out.hasProfile = TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profileSize > 0;
    if (out.bitsPerSample == 16 && out.samplesPerPixel == 4) {
        std::vector<std::uint16_t> row(std::size_t(out.width) * 4);
        for (std::uint32_t y = 0; y < out.height; ++y) {
            if (TIFFReadScanline(tiff, row.data(), y) < 0) break;
            for (auto h : row) out.pixels.push_back(halfToFloat(h));
        }
    }
    TIFFClose(tiff);
    return out;
}

} // namespace

TEST(BracketFrames, OffsetsFromTheMedianExposureValue) {
    fixtures::TemporaryFolder folder;
    // Exposure compensation alone decides when time, aperture or ISO is missing.
    const auto minus1 = writeBracketDNG(folder, "minus1.dng", -1, std::nullopt, 4, 100, -1.0);
    const auto plus1 = writeBracketDNG(folder, "plus1.dng", 1, 0.01, std::nullopt, 100, 1.0);
    EXPECT_EQ(offsets(BracketFrame::frames({minus1, plus1})), (std::vector<double>{-2, 0}));

    const auto zero = writeBracketDNG(folder, "zero.dng", 0, std::nullopt, std::nullopt, std::nullopt, 0.0);
    const auto minus2 = writeBracketDNG(folder, "minus2.dng", -2, std::nullopt, std::nullopt, std::nullopt, -2.0);
    const auto plus2 = writeBracketDNG(folder, "plus2.dng", 2, std::nullopt, std::nullopt, std::nullopt, 2.0);
    const auto three = BracketFrame::frames({zero, minus2, plus2});
    EXPECT_EQ(offsets(three), (std::vector<double>{0, -2, 2}));
    EXPECT_EQ(three[1].url, minus2);

    // 1/100 s at f/4 and ISO 100 is log2(1/16) = -4; the other photo's compensation is +2.
    const auto timed = writeBracketDNG(folder, "timed.dng", 0, 0.01, 4, 100, 5.0);
    EXPECT_EQ(offsets(BracketFrame::frames({timed, plus2})), (std::vector<double>{-6, 0}));

    // One photo, and photos without metadata (count as 0).
    EXPECT_EQ(offsets(BracketFrame::frames({plus2})), (std::vector<double>{0}));
    EXPECT_EQ(offsets(BracketFrame::frames({folder / "missing.dng", plus2, folder / "other.jpg"})),
              (std::vector<double>{0, 2, 0}));
    EXPECT_EQ(BracketFrame::frames({plus2}), (std::vector<BracketFrame>{BracketFrame(plus2, 0)}));
}

TEST(HDRMerge, ErrorsAndTheirMessages) {
    EXPECT_STREQ(HDRMergeError::unreadable("bad.jpg").what(), "\u201c" "bad.jpg\u201d could not be read.");
    EXPECT_STREQ(HDRMergeError::needsTwoFrames().what(), "Select at least two bracketed photos to merge.");
    EXPECT_STREQ(HDRMergeError::differentSizes().what(), "The photos have different dimensions and can\u2019t be merged.");
    EXPECT_EQ(HDRMergeError::unreadable("a.jpg"), HDRMergeError::unreadable("a.jpg"));
    EXPECT_FALSE(HDRMergeError::unreadable("a.jpg") == HDRMergeError::unreadable("b.jpg"));

    const auto expectError = [](const auto& call, const HDRMergeError& expected) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << expected.what();
        } catch (const HDRMergeError& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    };
    const RadianceHDRMerger merger;
    fixtures::TemporaryFolder folder;
    expectError([&] { merger.merge(std::vector<BracketFrame>{}, {}); }, HDRMergeError::needsTwoFrames());
    expectError([&] { merger.merge(BracketFrame::frames({folder / "missing.jpg"}), {}); }, HDRMergeError::needsTwoFrames());
    expectError([&] { RadianceHDRMerger::merge(std::vector<RadianceHDRMerger::Pair>{{recorded(0), 0}}, {}); },
                HDRMergeError::needsTwoFrames());

    // The first frame that cannot be decoded ends the merge, with its name.
    const auto good = writeBracketDNG(folder, "good.dng", 0, std::nullopt, std::nullopt, std::nullopt);
    fixtures::writeFile(folder / "bad.jpg", {0xff, 0xd8, 0xff, 0xe0, 1, 2, 3});
    fixtures::writeFile(folder / "fake.dng", std::vector<std::uint8_t>(2048, 7));
    expectError([&] { merger.merge({{good, 0}, {folder / "bad.jpg", 1}, {folder / "missing.jpg", 2}}, {}); },
                HDRMergeError::unreadable("bad.jpg"));
    expectError([&] { merger.merge({{folder / "fake.dng", 0}, {good, 1}}, {}); }, HDRMergeError::unreadable("fake.dng"));
    expectError([&] { merger.merge({{good, 0}, {folder.path(), 1}}, {}); },
                HDRMergeError::unreadable(folder.path().filename().string()));

    // Sizes compare width and height, never the origin.
    const auto wide = linearImage(60, 40, [](int, int) { return std::array<float, 3>{0.5f, 0.5f, 0.5f}; });
    const auto tall = linearImage(40, 60, [](int, int) { return std::array<float, 3>{0.5f, 0.5f, 0.5f}; });
    const auto moved = linearImage(60, 40, [](int, int) { return std::array<float, 3>{0.5f, 0.5f, 0.5f}; }, {17, -5});
    expectError([&] { RadianceHDRMerger::merge({{wide, 0}, {tall, 1}}, {}); }, HDRMergeError::differentSizes());
    const auto merged = RadianceHDRMerger::merge({{moved, 1}, {wide, 0}}, {});
    EXPECT_EQ(merged.extent(), (platform::image::Rect{0, 0, 60, 40}));
}

TEST(HDRMerge, GhostParameter) {
    for (const auto& [deghosting, g] : {std::pair{0.0, 4.0}, {-1.0, 4.0}, {0.5, 2.15}, {1.0, 0.3}, {2.0, 0.3}})
        EXPECT_NEAR(RadianceHDRMerger::ghostParameter(deghosting), g, 1e-12) << deghosting;
    EXPECT_EQ(HDRMergeOptions(), HDRMergeOptions(true, 0.5));
}

// Frames of one scene recorded 3 EV apart merge back into the scene, above 1 included, at the
// median exposure.
TEST(HDRMerge, BracketMergesBackToTheScene) {
    for (const bool align : {false, true}) {
        const auto merged = RadianceHDRMerger::merge({{recorded(-3), -3}, {recorded(0), 0}, {recorded(3), 3}},
                                                     HDRMergeOptions(align, 0.5));
        const auto pixels = pixelsOf(merged);
        ASSERT_EQ(pixels.size(), std::size_t(160 * 120 * 4));
        double worst = 0;
        float brightest = 0;
        for (int y = 2; y < 118; ++y)
            for (int x = 2; x < 158; ++x) {
                const auto truth = hdrScene(x, y);
                const float* p = &pixels[(std::size_t(y) * 160 + x) * 4];
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(double(p[c]) / truth[c] - 1));
                brightest = std::max(brightest, p[0]);
            }
        EXPECT_LT(worst, 0.03) << "align " << align;
        EXPECT_GT(brightest, 4.0f); // the darkest frame recorded the brightest patch unclipped
    }
}

// The reference (offset nearest 0, the earlier on a tie) decides where frames disagree.
TEST(HDRMerge, ReferenceFrameWinsOverGhosts) {
    const auto flat = [](float v) { return linearImage(64, 48, [=](int, int) { return std::array<float, 3>{v, v, v}; }); };
    // At the median exposure the first shows 0.6 and the second 0.075: a moving object.
    const auto first = flat(0.3f), second = flat(0.15f);
    const auto valueOf = [&](const std::vector<RadianceHDRMerger::Pair>& pairs) {
        return pixelsOf(RadianceHDRMerger::merge(pairs, HDRMergeOptions(false, 1)))[0];
    };
    EXPECT_NEAR(valueOf({{first, -1}, {second, 1}}), 0.6f, 0.01f);
    EXPECT_LT(valueOf({{first, -1.5}, {second, 1}}), 0.2f); // now the second is nearer the median
}

TEST(HDRMerge, AlignmentLaysFramesOverTheReference) {
    // Larger than the 1024-pixel alignment pictures, so the shift is measured reduced and scaled back.
    const auto picture = fixtures::seascape(1200, 800, 8);
    const auto scene = [&](int x, int y) {
        x = std::clamp(x, 0, 1199);
        y = std::clamp(y, 0, 799);
        const auto c = picture.at(x, y);
        return std::array<float, 3>{fixtures::linearFromSRGB(c[0]), fixtures::linearFromSRGB(c[1]),
                                    fixtures::linearFromSRGB(c[2])};
    };
    const auto reference = linearImage(1200, 800, scene);
    // The frame, half a stop brighter, shows the scene 24 pixels further right and 10 further up.
    const auto frame = linearImage(1200, 800, [&](int x, int y) {
        auto v = scene(x - 24, y + 10);
        for (auto& c : v) c *= float(std::exp2(0.5));
        return v;
    });
    const auto shift = RadianceHDRMerger::alignmentShift(frame, reference);
    ASSERT_TRUE(shift);
    EXPECT_NEAR(shift->x, -24, 0.1);
    EXPECT_NEAR(shift->y, -10, 0.1);

    const auto small = RadianceHDRMerger::alignmentImage(reference, 0.5);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 600);
    EXPECT_EQ(small->height, 400);

    // Merged with alignment, the frame agrees with the reference away from the borders.
    const auto difference = [&](bool align) {
        const auto pixels = pixelsOf(RadianceHDRMerger::merge({{reference, 0}, {frame, 0.5}}, HDRMergeOptions(align, 0)));
        const auto truth = pixelsOf(reference);
        double sum = 0;
        for (int y = 100; y < 700; ++y)
            for (int x = 100; x < 1100; ++x) sum += std::abs(pixels[(std::size_t(y) * 1200 + x) * 4 + 1] - truth[(std::size_t(y) * 1200 + x) * 4 + 1]);
        return sum / (600.0 * 1000.0);
    };
    EXPECT_LT(difference(true), 0.004);
    EXPECT_GT(difference(false), 2 * difference(true));

    // Featureless pictures give no shift; the frame is merged as it is.
    const auto grey = linearImage(200, 100, [](int, int) { return std::array<float, 3>{0.2f, 0.2f, 0.2f}; });
    EXPECT_EQ(RadianceHDRMerger::alignmentShift(grey, grey), std::nullopt);
}

// At 3:2 sizes the reduced alignment picture has an odd side (683 rows): the shift is still
// found to a tenth of a pixel, on real photographs.
TEST(HDRMerge, AlignmentOfRealPhotographsAtOddReducedSizes) {
    struct Case { const char* name; int width, height, dx, dy; };
    for (const Case& c : {Case{"fruits.jpg", 1200, 800, 24, -10}, Case{"building.jpg", 1200, 800, -7, 13},
                          Case{"messi5.jpg", 3000, 2000, 31, 17}, Case{"leuvenA.jpg", 3000, 2000, -12, -40},
                          Case{"seascape", 3000, 2000, 31, 17}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width));
        const auto picture = std::string(c.name) == "seascape" ? fixtures::seascape(c.width, c.height, 8)
                                                               : fixtures::examplePhoto(c.name, c.width, c.height);
        const auto scene = [&](int x, int y) {
            const auto v = picture.at(std::clamp(x, 0, c.width - 1), std::clamp(y, 0, c.height - 1));
            return std::array<float, 3>{fixtures::linearFromSRGB(v[0]), fixtures::linearFromSRGB(v[1]), fixtures::linearFromSRGB(v[2])};
        };
        // The frame shows the scene dx pixels further right and dy further down.
        const auto reference = linearImage(c.width, c.height, scene);
        const auto frame = linearImage(c.width, c.height, [&](int x, int y) { return scene(x - c.dx, y - c.dy); });
        const auto shift = RadianceHDRMerger::alignmentShift(frame, reference);
        EXPECT_TRUE(shift);
        if (!shift) continue;
        // Laid over the reference the frame moves back: left by dx and, with y running up, up by dy.
        EXPECT_NEAR(shift->x, -c.dx, 0.1);
        EXPECT_NEAR(shift->y, c.dy, 0.1);
    }
}

TEST(HDRMerge, WritesAHalfFloatTIFFWithoutReplacing) {
    fixtures::TemporaryFolder folder;
    const auto merged = RadianceHDRMerger::merge({{recorded(-3), -3}, {recorded(0), 0}}, {});
    const auto target = folder / "IMG_0001-HDR.tif";
    EXPECT_EQ(RadianceHDRMerger::write(merged, target), target);
    const auto tiff = readTIFF(target);
    EXPECT_EQ(tiff.sampleFormat, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(tiff.bitsPerSample, 16);
    EXPECT_EQ(tiff.samplesPerPixel, 4);
    EXPECT_EQ(tiff.width, 160u);
    EXPECT_EQ(tiff.height, 120u);
    EXPECT_TRUE(tiff.hasProfile);
    ASSERT_EQ(tiff.pixels.size(), std::size_t(160 * 120 * 4));
    // Top row first; the brightest patch (about 5 at the median exposure) is at the bottom right.
    const float* bottomRight = &tiff.pixels[(std::size_t(110) * 160 + 150) * 4];
    const auto truth = hdrScene(150, 110);
    EXPECT_NEAR(bottomRight[0] / truth[0], 1, 0.03);
    EXPECT_GT(bottomRight[0], 4.0f);
    EXPECT_FLOAT_EQ(bottomRight[3], 1.0f);

    // A name taken meanwhile is never replaced: the next "-N" is written.
    EXPECT_EQ(RadianceHDRMerger::write(merged, target), folder / "IMG_0001-HDR-2.tif");
    EXPECT_EQ(readTIFF(target).width, 160u);
    // Failures leave nothing behind.
    EXPECT_THROW(RadianceHDRMerger::write(merged, folder / "missing" / "a.tif"), TIFFWriteError);
    EXPECT_THROW(RadianceHDRMerger::write(merged.clampedToExtent(), folder / "b.tif"), TIFFWriteError);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001-HDR-2.tif", "IMG_0001-HDR.tif"}));
}

TEST(HDRMerge, OutputFolders) {
    const fs::path photo = "/home/ada/Photos/IMG_0001.dng";
    const auto fallback = picturesDirectory() / "Vodaz HDR";
    EXPECT_EQ(RadianceHDRMerger::fallbackDirectory(), fallback);
    int asked = 0;
    const auto onCard = [&](const fs::path& url) { ++asked; EXPECT_EQ(url, photo); return true; };
    EXPECT_EQ(RadianceHDRMerger::outputFolders(photo, onCard), (std::vector<fs::path>{fallback}));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(RadianceHDRMerger::outputFolders(photo, [](const fs::path&) { return false; }),
              (std::vector<fs::path>{"/home/ada/Photos", fallback}));
}

// RAW brackets end to end: metadata gives the offsets, each frame is the decoder's linear
// rendering, and the merge comes out at the median frame's exposure.
TEST(HDRMerge, RAWBracketMergesAtTheMedianExposure) {
    fixtures::TemporaryFolder folder;
    const auto dark = writeBracketDNG(folder, "dark.dng", -2, 1.0 / 400, 8, 100);
    const auto middle = writeBracketDNG(folder, "middle.dng", 0, 1.0 / 100, 8, 100);
    const auto bright = writeBracketDNG(folder, "bright.dng", 2, 1.0 / 25, 8, 100);
    const auto frames = BracketFrame::frames({bright, dark, middle});
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_NEAR(frames[0].exposureOffset, 2, 1e-9);
    EXPECT_NEAR(frames[1].exposureOffset, -2, 1e-9);
    EXPECT_NEAR(frames[2].exposureOffset, 0, 1e-9);
    const auto merged = RadianceHDRMerger().merge(frames, {});
    const auto reference = pixelsOf(RadianceHDRMerger::loadFrame(middle));
    const auto pixels = pixelsOf(merged);
    ASSERT_EQ(pixels.size(), reference.size());
    for (int patch = 0; patch < 12; ++patch) {
        const auto [x, y] = fixtures::patchCentre(patch, 120, 80);
        const std::size_t at = (std::size_t(y) * 120 + x) * 4;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixels[at + c], reference[at + c], 0.05 * reference[at + c] + 0.002) << "patch " << patch;
    }
}

// Bitmap frames are decoded with their stored orientation applied.
TEST(HDRMerge, BitmapFramesAreUpright) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(60, 40);
    fixtures::BitmapOptions turned;
    turned.orientation = 6;
    fixtures::writeBitmap(folder / "a.png", picture, fixtures::BitmapFormat::png16, {});
    fixtures::writeBitmap(folder / "b.png", picture, fixtures::BitmapFormat::png16, turned);
    const auto a = RadianceHDRMerger::loadFrame(folder / "a.png");
    const auto b = RadianceHDRMerger::loadFrame(folder / "b.png");
    EXPECT_EQ(b.extent(), (platform::image::Rect{0, 0, 60, 40}));
    const auto pa = pixelsOf(a), pb = pixelsOf(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i) ASSERT_NEAR(pa[i], pb[i], 2e-3) << i;
    const auto [x, y] = fixtures::patchCentre(4, 60, 40); // a red patch, linear
    EXPECT_NEAR(pa[(std::size_t(y) * 60 + x) * 4], fixtures::linearFromSRGB(fixtures::patchColors()[4][0]), 2e-3);
    const auto merged = pixelsOf(RadianceHDRMerger().merge({{folder / "a.png", 0}, {folder / "b.png", 0}}, {}));
    EXPECT_NEAR(merged[(std::size_t(y) * 60 + x) * 4], pa[(std::size_t(y) * 60 + x) * 4], 0.01);
}
