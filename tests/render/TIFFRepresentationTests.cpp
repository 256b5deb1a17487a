/*
 * Writes small and tall images as TIFF files into a temporary folder and checks what lands on
 * disk. Files are read back either raw through libtiff, which shows tags and stored bytes, or
 * through the application's own bitmap decoder, which shows what a user would get on opening them.
 * The tall image is instead compared with a direct render of the same graph. The folder's contents
 * are checked as well, since a write must leave one finished file or, on failure, nothing.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include <filesystem>
#include <fstream>

#include <tiffio.h>

#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/TIFFRepresentation.h"
#include "platform/codecs/BitmapDecoder.h"

using namespace tessaly;
using platform::image::Image;
using platform::image::PixelFormat;

namespace {

// A folder of its own for each test, removed even when an assertion returns early. The process id
// and test name keep parallel runs apart, and it must be made inside a running test, because
// outside one there is no current test to name.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        path = std::filesystem::temp_directory_path() / ("vz-tiff-" + std::to_string(::getpid()) + "-" +
                                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder from an interrupted run could still be there.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

struct ReadTIFF {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, sampleFormat = 0, extra = 0;
    std::uint32_t iccSize = 0;
    std::vector<std::uint8_t> bytes; // rows as stored, top first
};

ReadTIFF readTIFF(const std::filesystem::path& path) {
    ReadTIFF r;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    EXPECT_TRUE(t);
    // ASSERT macros need a function returning void, so a failed open returns the zeroed struct and
    // the caller's own checks fail on it.
    if (!t) return r;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &r.bits);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
    // The defaulted getter reports unsigned integers when the tag is absent, where the plain one
    // would leave the field at 0.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &r.sampleFormat);
    std::uint16_t count = 0;
    std::uint16_t* extras = nullptr;
    // The array belongs to the open file, so its value is copied before the close. Without exactly
    // one extra channel the field stays 0, which differs from the unassociated alpha the tests
    // look for.
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &extras) && count == 1) r.extra = extras[0];
    void* icc = nullptr;
    TIFFGetField(t, TIFFTAG_ICCPROFILE, &r.iccSize, &icc);
    tmsize_t line = TIFFScanlineSize(t);
    // Rows are packed without gaps: at half float, 2 pixels of 4 channels of 2 bytes make 16 bytes
    // a row, 32 for two rows.
    r.bytes.resize(std::size_t(line) * r.height);
    for (std::uint32_t y = 0; y < r.height; ++y) TIFFReadScanline(t, r.bytes.data() + std::size_t(line) * y, y);
    TIFFClose(t);
    return r;
}

Image sample() {
    // Top row: 0.25 and 2.0 (above white); bottom row: -0.5 and 1.0.
    std::vector<float> px = {0.25f, 0.25f, 0.25f, 1, 2.0f, 1.0f, 0.5f, 0.5f, -0.5f, 0, 0, 1, 1, 1, 1, 1};
    // The origin away from zero makes the writer follow the image's extent; rendering from 0, 0
    // would miss these pixels.
    return Image::fromRGBAFloat(2, 2, px, {5, 7});
}

} // namespace

TEST(TIFFRepresentation, HalfFloatInTheWorkingSpaceKeepsValuesOutsideOneToZero) {
    TempFolder folder;
    auto file = folder.path / "out.tiff";
    writeTIFFRepresentation(*RenderContext::shared(), sample(), file, PixelFormat::RGBAh, ColorSpaces::working());
    ReadTIFF r = readTIFF(file);
    EXPECT_EQ(r.width, 2u);
    EXPECT_EQ(r.height, 2u);
    EXPECT_EQ(r.bits, 16);
    EXPECT_EQ(r.samples, 4);
    EXPECT_EQ(r.sampleFormat, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(r.extra, EXTRASAMPLE_UNASSALPHA);
    // Checks that a colour profile of plausible size is embedded, not what it contains.
    EXPECT_GT(r.iccSize, 100u);
    // Stops the test before the lambda below could read past the end of a short buffer.
    ASSERT_EQ(r.bytes.size(), 32u);
    auto half = [&](std::size_t i) {
        std::uint16_t h;
        // Copied rather than cast, since a byte buffer may not be read through a pointer to 16-bit
        // values.
        std::memcpy(&h, r.bytes.data() + 2 * i, 2);
        return platform::image::halfToFloat(h);
    };
    EXPECT_FLOAT_EQ(half(0), 0.25f);
    // Sample 4 is the red of the top right pixel, whose alpha is 0.5. It reads 2.0 and not 1.0, so
    // colours are stored without being multiplied by alpha, as the extra-sample tag says.
    EXPECT_FLOAT_EQ(half(4), 2.0f);
    EXPECT_FLOAT_EQ(half(7), 0.5f);
    EXPECT_FLOAT_EQ(half(8), -0.5f);
    // Only the finished file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 1);
}

// What an HDR merge writes opens again as a photo: the bitmap decoder gives back the working
// space's values, above 1 and below 0, to half precision.
TEST(TIFFRepresentation, HalfFloatInTheWorkingSpaceReadsBackAsWritten) {
    TempFolder folder;
    auto file = folder.path / "merged.tif";
    std::vector<float> px = {0.25f, 3.5f, 120.0f, 1, 2.0f, 1.0f, 0.5f, 0.5f, -0.5f, 0.001f, 7.25f, 1, 1, 1, 1, 1};
    writeTIFFRepresentation(*RenderContext::shared(), Image::fromRGBAFloat(2, 2, px, {5, 7}), file, PixelFormat::RGBAh,
                            ColorSpaces::working());
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto bitmap = platform::codecs::decodeBitmap(bytes);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->width, 2);
    ASSERT_EQ(bitmap->height, 2);
    const std::vector<float>& expected = px; // rows from the top, as the file stores them
    // Half floats carry 11 significant bits, so rounding is off by at most 1/2048 of the value;
    // the tolerance allows twice that. For 120 it is about 0.117, and the small constant covers
    // values near zero.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(bitmap->pixels[i], expected[i], std::abs(expected[i]) / 1024 + 1e-6f) << i;
}

TEST(TIFFRepresentation, EightBitSRGBReplacesAnExistingFile) {
    TempFolder folder;
    auto file = folder.path / "out.tif";
    // The temporary stream closes at the end of this statement, so the old contents are on disk
    // before the writer runs.
    std::ofstream(file) << "old contents";
    writeTIFFRepresentation(*RenderContext::shared(), sample(), file, PixelFormat::RGBA8, ColorSpaces::sRGB());
    ReadTIFF r = readTIFF(file);
    EXPECT_EQ(r.bits, 8);
    EXPECT_EQ(r.sampleFormat, SAMPLEFORMAT_UINT);
    // sRGB(0.25) = 0.537 -> 137; 2.0 clips to 255; -0.5 clips to 0.
    EXPECT_EQ(r.bytes[0], 137);
    // Pixels take 4 bytes and rows 8, so byte 4 is the top right red, 8 the bottom left red and 11
    // that pixel's alpha.
    EXPECT_EQ(r.bytes[4], 255);
    EXPECT_EQ(r.bytes[8], 0);
    EXPECT_EQ(r.bytes[11], 255);
}

TEST(TIFFRepresentation, FailuresLeaveNothingBehind) {
    TempFolder folder;
    // The parent folder does not exist, and the writer is expected to fail rather than create it.
    EXPECT_THROW(writeTIFFRepresentation(*RenderContext::shared(), sample(), folder.path / "missing" / "out.tiff",
                                         PixelFormat::RGBAh, ColorSpaces::working()),
                 TIFFWriteError);
    // Clamping makes the extent infinite, so there is no size to write; the empty image below is
    // the opposite case.
    EXPECT_THROW(writeTIFFRepresentation(*RenderContext::shared(), sample().clampedToExtent(), folder.path / "a.tiff",
                                         PixelFormat::RGBAh, ColorSpaces::working()),
                 TIFFWriteError);
    EXPECT_THROW(writeTIFFRepresentation(*RenderContext::shared(), Image(), folder.path / "b.tiff", PixelFormat::RGBAh,
                                         ColorSpaces::working()),
                 TIFFWriteError);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

TEST(TIFFRepresentation, TallImagesKeepEveryRowInPlaceAcrossStripsAndRenderedParts) {
    // Each row its own grey, so a strip written at the wrong place or a row lost shows; tall
    // enough to be rendered in two parts, the last strip short.
    constexpr std::int64_t width = 2050, height = 4200;
    std::vector<float> column;
    for (std::int64_t y = 0; y < height; ++y) {
        // 37 and 4200 share no factor, so all 4200 remainders differ: row 1 gives 37 and row 114
        // gives 4218 - 4200 = 18. Neighbouring rows are at least 37/4200 apart.
        const float v = float((y * 37) % height) / float(height);
        column.insert(column.end(), {v, 1 - v, 0.5f, 1});
    }
    // The source is one pixel wide; clamping repeats it sideways and the crop cuts it to 2050, so
    // only the column is held in memory.
    const Image image = Image::fromRGBAFloat(1, height, std::move(column)).clampedToExtent().cropped({0, 0, width, height});
    TempFolder folder;
    auto file = folder.path / "tall.tiff";
    writeTIFFRepresentation(*RenderContext::shared(), image, file, PixelFormat::RGBA8, ColorSpaces::sRGB());
    ReadTIFF r = readTIFF(file);
    ASSERT_EQ(r.width, std::uint32_t(width));
    ASSERT_EQ(r.height, std::uint32_t(height));
    std::vector<std::uint8_t> expected(std::size_t(width * height * 4));
    // The reference comes from one render call in the same format and colour space, so the bytes
    // must match exactly, with no tolerance.
    RenderContext::shared()->context().render(image, {0, 0, width, height}, expected.data(), std::size_t(width * 4),
                                              PixelFormat::RGBA8, &ColorSpaces::sRGB());
    ASSERT_EQ(r.bytes.size(), expected.size());
    // Comparing row by row names the first row that differs, and the assertion stops there instead
    // of reporting thousands.
    for (std::int64_t y = 0; y < height; ++y) {
        const std::size_t at = std::size_t(y * width * 4);
        ASSERT_EQ(std::memcmp(r.bytes.data() + at, expected.data() + at, std::size_t(width * 4)), 0) << "row " << y;
    }
}
