#include "platform/codecs/BitmapDecoder.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

using namespace platform::codecs;
using Format = fixtures::BitmapFormat;

namespace {

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Case {
    Format format;
    int orientation;
    bool displayP3;
    float tolerance; // linear light
};

std::string name(const Case& c) {
    static const char* const names[] = {"jpeg", "png8", "png16", "tiff16", "heif"};
    return std::string(names[static_cast<int>(c.format)]) + "_o" + std::to_string(c.orientation) + (c.displayP3 ? "_p3" : "");
}

class BitmapDecoding : public ::testing::TestWithParam<Case> {};

// Every patch of the scene comes back upright, in linear sRGB, whatever the file stores.
TEST_P(BitmapDecoding, PatchesComeBackUprightInLinearSRGB) {
    const Case c = GetParam();
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(96, 64);
    fixtures::BitmapOptions options;
    options.orientation = c.orientation;
    options.displayP3 = c.displayP3;
    fixtures::writeBitmap(folder / "photo", picture, c.format, options);
    const auto bitmap = decodeBitmap(readAll(folder / "photo"));
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 96);
    ASSERT_EQ(bitmap->height, 64);
    EXPECT_EQ(bitmapSize(readAll(folder / "photo")), (std::array<int, 2>{96, 64}));
    for (int i = 0; i < 12; ++i) {
        const auto centre = fixtures::patchCentre(i, 96, 64);
        const float* p = bitmap->pixels.data() + (static_cast<std::size_t>(centre[1]) * 96 + centre[0]) * 4;
        const auto expected = fixtures::patchColors()[i];
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(p[k], fixtures::linearFromSRGB(expected[k]), c.tolerance) << "patch " << i << " channel " << k;
        }
        EXPECT_FLOAT_EQ(p[3], 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BitmapDecoding,
                         ::testing::Values(Case{Format::jpeg, 1, false, 0.01f}, Case{Format::jpeg, 6, true, 0.01f},
                                           Case{Format::jpeg, 8, false, 0.01f}, Case{Format::png8, 3, true, 0.004f},
                                           Case{Format::png16, 5, false, 0.0005f}, Case{Format::png16, 2, true, 0.0005f},
                                           Case{Format::tiff16, 7, true, 0.0005f}, Case{Format::tiff16, 4, false, 0.0005f},
                                           Case{Format::heif, 1, false, 0.03f}, Case{Format::heif, 6, true, 0.03f}),
                         [](const auto& info) { return name(info.param); });

// What the header promises the pixels keep: a tiled 16-bit TIFF whose edge tiles reach past the
// picture, and a CMYK JPEG with Adobe's inverted inks, read naively or through its CMYK
// profile (which swaps red and green, so a profile left unused shows), whole and reduced.
TEST(BitmapDecoder, DecodesTiledTIFFsAndCMYKJPEGsTheHeaderAccepts) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(100, 70);
    struct Layout {
        const char* name;
        Format format;
        bool tiled, cmyk, profile;
        float tolerance;
    };
    const Layout layouts[] = {
        {"tiled.tif", Format::tiff16, true, false, false, 0.0005f},
        {"cmyk.jpg", Format::jpeg, false, true, false, 0.02f},
        {"cmyk-profile.jpg", Format::jpeg, false, true, true, 0.03f},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        fixtures::BitmapOptions options;
        options.orientation = 6;
        options.tiled = layout.tiled;
        options.cmyk = layout.cmyk;
        options.cmykProfile = layout.profile;
        fixtures::writeBitmap(folder / layout.name, picture, layout.format, options);
        const auto bytes = readAll(folder / layout.name);
        ASSERT_EQ(bitmapSize(bytes), (std::array<int, 2>{100, 70}));
        for (const double reduction : {1.0, 0.5}) {
            BitmapDecodeOptions decodeOptions;
            decodeOptions.reductionLimit = reduction;
            const auto bitmap = decodeBitmap(bytes, decodeOptions);
            ASSERT_TRUE(bitmap) << reduction;
            ASSERT_EQ(bitmap->fullWidth, 100);
            const double scale = double(bitmap->width) / 100;
            for (int i = 0; i < 12; ++i) {
                const auto centre = fixtures::patchCentre(i, 100, 70);
                const int x = int(centre[0] * scale), y = int(centre[1] * scale);
                const float* p = bitmap->pixels.data() + (static_cast<std::size_t>(y) * bitmap->width + x) * 4;
                auto expected = fixtures::patchColors()[i];
                if (layout.profile) std::swap(expected[0], expected[1]);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(p[k], fixtures::linearFromSRGB(expected[k]), layout.tolerance)
                        << "patch " << i << " channel " << k << " at " << reduction;
                EXPECT_FLOAT_EQ(p[3], 1.0f);
            }
        }
    }
}

// A saturated Display P3 red lies outside sRGB: extended range keeps the negative components,
// standard range clips them.
TEST(BitmapDecoder, ProfileConversionKeepsOrClipsColoursOutsideSRGB) {
    fixtures::TemporaryFolder folder;
    fixtures::Picture red;
    red.width = 8;
    red.height = 8;
    red.rgb.assign(8 * 8 * 3, 0.0f);
    for (std::size_t i = 0; i < red.rgb.size(); i += 3) {
        red.rgb[i] = 1.0f;
    }
    fixtures::BitmapOptions options;
    options.displayP3 = true;
    options.valuesAsGiven = true;
    fixtures::writeBitmap(folder / "red.tif", red, Format::tiff16, options);
    const auto bytes = readAll(folder / "red.tif");
    const auto extended = decodeBitmap(bytes);
    ASSERT_TRUE(extended);
    EXPECT_NEAR(extended->pixels[0], 1.2249f, 2e-3f);
    EXPECT_NEAR(extended->pixels[1], -0.0421f, 2e-3f);
    EXPECT_NEAR(extended->pixels[2], -0.0196f, 2e-3f);
    BitmapDecodeOptions standard;
    standard.extendedRange = false;
    const auto clipped = decodeBitmap(bytes, standard);
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->pixels[0], 1.0f);
    EXPECT_EQ(clipped->pixels[1], 0.0f);
    EXPECT_EQ(clipped->pixels[2], 0.0f);
}

TEST(BitmapDecoder, ReadsJPEGReducedButNeverBelowTheLimit) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(400, 300);
    fixtures::writeBitmap(folder / "photo.jpg", picture, Format::jpeg, {});
    fixtures::writeBitmap(folder / "photo.png", picture, Format::png8, {});
    const struct {
        const char* name;
        double limit;
        int width;
    } cases[] = {{"photo.jpg", 0.25, 100}, {"photo.jpg", 0.3, 150}, {"photo.jpg", 1, 400}, {"photo.png", 0.25, 400}};
    for (const auto& c : cases) {
        BitmapDecodeOptions options;
        options.reductionLimit = c.limit;
        const auto bitmap = decodeBitmap(readAll(folder / c.name), options);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->width, c.width) << c.name << " " << c.limit;
        EXPECT_EQ(bitmap->fullWidth, 400);
        EXPECT_EQ(bitmap->fullHeight, 300);
        const auto centre = fixtures::patchCentre(4, bitmap->width, bitmap->height);
        const float* p = bitmap->pixels.data() + (static_cast<std::size_t>(centre[1]) * bitmap->width + centre[0]) * 4;
        EXPECT_NEAR(p[0], fixtures::linearFromSRGB(0.8f), 0.01f);
    }
}

TEST(BitmapDecoder, RefusesWhatIsNoImage) {
    const std::vector<std::vector<std::uint8_t>> inputs{
        {},
        {'h', 'e', 'l', 'l', 'o'},
        {0xff, 0xd8, 0xff, 0xe0, 0, 0},                 // a JPEG that stops after its first marker
        {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, // a PNG signature and nothing else
        {'I', 'I', 42, 0, 8, 0, 0, 0},                  // a TIFF header pointing at nothing
    };
    for (const auto& bytes : inputs) {
        EXPECT_FALSE(decodeBitmap(bytes)) << bytes.size();
        EXPECT_FALSE(bitmapSize(bytes)) << bytes.size();
    }
}

TEST(BitmapDecoder, RefusesImagesTooLargeToHold) {
    fixtures::TemporaryFolder folder;
    fixtures::writeBitmap(folder / "a.png", fixtures::patchScene(16, 16), Format::png8, {});
    auto bytes = readAll(folder / "a.png");
    // The header now claims 100000 x 100000 pixels (40 GB as floats).
    const std::uint8_t huge[8] = {0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0};
    std::copy(huge, huge + 8, bytes.begin() + 16);
    EXPECT_FALSE(decodeBitmap(bytes));
}

// Bytes changed at random: each file is refused or decodes, never crashes.
TEST(BitmapDecoder, SurvivesDamagedFiles) {
    fixtures::TemporaryFolder folder;
    std::mt19937 random(11);
    for (Format format : {Format::jpeg, Format::png8, Format::tiff16, Format::heif}) {
        fixtures::writeBitmap(folder / "photo", fixtures::patchScene(48, 32), format, {});
        const auto whole = readAll(folder / "photo");
        for (int round = 0; round < 100; ++round) {
            auto bytes = whole;
            for (int flips = 1 + static_cast<int>(random() % 8); flips > 0; --flips) {
                const std::size_t at = random() % 2 ? random() % bytes.size() : random() % std::min<std::size_t>(bytes.size(), 300);
                bytes[at] = static_cast<std::uint8_t>(random());
            }
            BitmapDecodeOptions options;
            options.reductionLimit = 0.3;
            const auto bitmap = decodeBitmap(bytes, options);
            if (bitmap) {
                EXPECT_EQ(bitmap->pixels.size(), static_cast<std::size_t>(bitmap->width) * bitmap->height * 4);
            }
        }
    }
}

TEST(BitmapDecoder, TruncatedFilesFailOrDecodeWithoutCrashing) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(64, 48);
    for (Format format : {Format::jpeg, Format::png8, Format::tiff16, Format::heif}) {
        fixtures::writeBitmap(folder / "photo", picture, format, {});
        auto bytes = readAll(folder / "photo");
        bytes.resize(bytes.size() / 2);
        const auto bitmap = decodeBitmap(bytes);
        if (bitmap) {
            EXPECT_EQ(bitmap->pixels.size(), static_cast<std::size_t>(bitmap->width) * bitmap->height * 4);
        }
    }
}

} // namespace
