/*
 * Exports small synthetic scenes through one shared const exporter and reads the results back with
 * exiv2, libheif, exiftool and the project's own decoders. The helpers build the input (a patch
 * image, a tagged camera JPEG, settings) and pull out what a test compares: raw bytes, metadata,
 * colour profile. Tests that write files each work in their own temporary folder, so a count of
 * the folder's entries can show that nothing was left over. Some checks call encodedData or
 * imageProperties directly and so need no output file. The last test writes nothing and inspects
 * the filter graph that sharpening builds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include "Tessaly/export/CoreImageExporter.h"
#include "Tessaly/export/CoreImageWatermark.h"
#include "Tessaly/export/ImageTags.h"
#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/render/ICCProfiles.h"
#include "platform/bookmarks/Bookmark.h"
#include "platform/codecs/BitmapDecoder.h"
#include "tests/export/ExportFixtures.h"

using namespace tessaly;
namespace fs = std::filesystem;
using platform::image::Image;
using exportfixtures::exiftool;

namespace {

// Reads to the end of the stream: the empty braces make the end iterator. A file that cannot be
// opened gives an empty vector, not an exception.
std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The patch scene in working (linear) values, with a fractional-free extent at the origin.
Image sceneImage(int width, int height, platform::image::Point origin = {}) {
    // The picture holds three values per pixel and the image needs four, so each triple is
    // converted to linear light and followed by an opaque alpha. For 61 by 37 that makes 2257
    // pixels and 9028 floats.
    const auto picture = fixtures::patchScene(width, height);
    std::vector<float> pixels;
    // Widening the width first makes the whole product std::size_t arithmetic.
    pixels.reserve(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < picture.rgb.size(); i += 3) {
        for (int c = 0; c < 3; ++c) pixels.push_back(fixtures::linearFromSRGB(picture.rgb[i + c]));
        pixels.push_back(1);
    }
    return Image::fromRGBAFloat(width, height, std::move(pixels), origin);
}

// The 8-bit pixels the render engine gives for the image in the space.
platform::image::BitmapImage rendered8(const Image& image, const ColorSpace& space) {
    // Renders over the image's own extent, so pixel (0, 0) of the bitmap is the corner of the
    // extent, wherever its origin lies.
    return RenderContext::shared()->context().createBitmap(image, image.extent(), platform::image::PixelFormat::RGBA8,
                                                           &space);
}

// Holds copies, so the values stay valid after the exiv2 image they came from is gone. The profile
// is empty when the file has none.
struct Metadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::vector<std::uint8_t> profile;
};

Metadata readMetadata(const fs::path& path) {
    prepareExiv2();
    // The auto pointer hands the file over to the opened image, which owns it from then on; io is
    // null after the next call.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
    auto image = Exiv2::ImageFactory::open(io);
    // Until this runs, the image's Exif, IPTC and XMP containers are empty.
    image->readMetadata();
    Metadata out{image->exifData(), image->iptcData(), image->xmpData(), {}};
    if (image->iccProfileDefined())
        out.profile.assign(image->iccProfile()->pData_, image->iccProfile()->pData_ + image->iccProfile()->size_);
    return out;
}

// An absent tag gives nullopt, which keeps it apart from a tag with empty text. The text is the
// stored value and not exiv2's readable interpretation, so orientation 6 reads as "6".
std::optional<std::string> exifText(const Metadata& m, const char* key) {
    const auto it = m.exif.findKey(Exiv2::ExifKey(key));
    if (it == m.exif.end()) return std::nullopt;
    return it->toString();
}

// Asks libheif directly for the primary image's raw profile. A file that cannot be read, or an
// image without such a profile, gives an empty vector, which then fails the comparison with the
// expected bytes.
std::vector<std::uint8_t> heifProfile(const fs::path& path) {
    heif_context* context = heif_context_alloc();
    std::vector<std::uint8_t> profile;
    heif_image_handle* handle = nullptr;
    // The second call runs only if the file was read, and the handle exists only if both succeed.
    // It is therefore released inside the branch, before the context, while the context is freed
    // on both paths.
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        profile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        heif_image_handle_get_raw_color_profile(handle, profile.data());
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return profile;
}

// A camera JPEG: orientation 6, camera and lens identity, exposure, GPS, copyright.
fs::path cameraPhoto(const fixtures::TemporaryFolder& folder) {
    const auto path = folder / "camera.jpg";
    exportfixtures::writePhoto(path, {{"Exif.Image.Make", "Fixture Optics"},
                                      {"Exif.Image.Model", "FX-1"},
                                      {"Exif.Image.Orientation", "6"},
                                      {"Exif.Image.Copyright", "Source Copyright"},
                                      {"Exif.Photo.LensModel", "Fixture 35mm"},
                                      {"Exif.Photo.BodySerialNumber", "SN1234"},
                                      {"Exif.Photo.CameraOwnerName", "Owner"},
                                      {"Exif.Photo.ExposureTime", "1/250"},
                                      {"Exif.Photo.FNumber", "28/10"},
                                      {"Exif.Photo.ISOSpeedRatings", "200"},
                                      {"Exif.Photo.DateTimeOriginal", "2024:03:05 10:11:12"},
                                      {"Exif.GPSInfo.GPSLatitudeRef", "N"},
                                      {"Exif.GPSInfo.GPSLatitude", "48/1 8/1 0/1"}});
    prepareExiv2();
    auto image = Exiv2::ImageFactory::open(path.string());
    // The existing metadata has to be loaded before the IPTC notice is added, because
    // writeMetadata stores what the image object holds. Without this read, the Exif tags written
    // above would be lost.
    image->readMetadata();
    image->iptcData()["Iptc.Application2.Copyright"] = "Source IPTC Notice";
    image->writeMetadata();
    return path;
}

// Everything else keeps the defaults of ExportSettings. EveryFormatCarriesProperties relies on
// that: it sets no metadata policy, yet expects camera and GPS tags in the output.
ExportSettings settingsFor(ExportFormat format, OutputColorSpace space = OutputColorSpace::sRGB) {
    ExportSettings settings;
    settings.format = format;
    settings.colorSpace = space;
    return settings;
}

const CoreImageExporter exporter;

} // namespace

// Every format and both spaces: the pixels decode back as rendered, the space's own profile is
// embedded, bits per sample are 16 for TIFF and 8 otherwise, and memory holds the file's bytes.
TEST(ImageWriter, FormatsCarryPixelsAndProfile) {
    fixtures::TemporaryFolder folder;
    // The sides differ, so swapped dimensions would show, and neither is a multiple of 8, so the
    // block-based formats have partly filled blocks at the edges.
    const Image image = sceneImage(61, 37);
    for (auto space : {OutputColorSpace::sRGB, OutputColorSpace::displayP3}) {
        const auto& colorSpace = cgColorSpace(space);
        const auto expected = rendered8(image, colorSpace);
        for (auto format : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::tiff, ExportFormat::heif}) {
            SCOPED_TRACE(fileExtension(format) + " " + id(space));
            auto settings = settingsFor(format, space);
            // Full quality keeps the loss in JPEG and HEIF small enough for the tolerance of 4/255
            // used below.
            settings.quality = 1;
            const auto path = folder / ("out-" + id(space) + "." + fileExtension(format));
            // The named source is never created, so this also checks that an export goes through
            // when there is no source metadata to read.
            exporter.export_(image, folder / "missing-source.jpg", path, settings);
            const auto bytes = readBytes(path);
            EXPECT_EQ(exporter.encodedData(image, folder / "missing-source.jpg", settings).size(), bytes.size());

            const auto decoded = platform::codecs::decodeBitmap(bytes);
            ASSERT_TRUE(decoded);
            ASSERT_EQ(decoded->width, 61);
            ASSERT_EQ(decoded->height, 37);
            // Decoded pixels are in working values, whereas the expected bitmap is in the output
            // space. A copy is converted in place, four floats per pixel, so that both sides can
            // be compared.
            std::vector<float> pixels = decoded->pixels;
            colorSpace.convertFromWorking(pixels.data(), pixels.size() / 4);
            // Rows are 61 pixels of four floats: pixel (2, 1), channel 0 is at (1 * 61 + 2) * 4 =
            // 252. Alpha is not compared.
            const auto difference = [&](int x, int y, int c) {
                return double(std::abs(pixels[(std::size_t(y) * 61 + x) * 4 + c] - expected.component(x, y, c)));
            };
            if (format == ExportFormat::png || format == ExportFormat::tiff) {
                double worst = 0;
                for (int y = 0; y < 37; ++y)
                    for (int x = 0; x < 61; ++x)
                        for (int c = 0; c < 3; ++c) worst = std::max(worst, difference(x, y, c));
                // One 8-bit step, about 0.0039, plus a little for float arithmetic. The margin is
                // needed even for 16-bit TIFF, since the expected values were themselves rounded
                // to 8 bits.
                EXPECT_LE(worst, 1.0 / 255 + 1e-4);
            } else {
                // Lossy: the flat middle of each patch, away from subsampled edges.
                for (int i = 0; i < 12; ++i) {
                    const auto [x, y] = fixtures::patchCentre(i, 61, 37);
                    for (int c = 0; c < 3; ++c) EXPECT_LE(difference(x, y, c), 4.0 / 255) << "patch " << i;
                }
            }

            // The profile must match byte for byte. HEIF takes the libheif route, the other three
            // go through exiv2.
            const auto& profile = iccProfile(colorSpace);
            if (format == ExportFormat::heif) {
                EXPECT_EQ(heifProfile(path), profile);
            } else {
                const auto metadata = readMetadata(path);
                EXPECT_EQ(metadata.profile, profile);
            }
            const auto tool = exiftool(path);
            // A tag that exiftool does not report becomes 0 or an empty string through the default
            // value, so it fails the comparison. TIFF lists one depth per channel, and three
            // entries also mean that no alpha channel was written.
            const int bits = format == ExportFormat::tiff ? 16 : 8;
            if (format == ExportFormat::heif) EXPECT_EQ(tool.value("QuickTime:BitDepthLuma", 0), 8) << tool.dump();
            else if (format == ExportFormat::png) EXPECT_EQ(tool.value("PNG:BitDepth", 0), bits) << tool.dump();
            else if (format == ExportFormat::jpeg) EXPECT_EQ(tool.value("File:BitsPerSample", 0), bits) << tool.dump();
            else EXPECT_EQ(tool.value("IFD0:BitsPerSample", std::string()), "16 16 16") << tool.dump();
            EXPECT_EQ(tool.value("IFD0:Software", std::string()), "Vodaz") << tool.dump();
            EXPECT_EQ(tool.value("IFD0:Orientation", 0), 1) << tool.dump();
        }
    }
    // Nothing but the outputs: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 8);
}

// A fractional extent renders over the whole pixels that enclose it.
TEST(ImageWriter, FractionalExtentRendersEnclosingPixels) {
    // The moved extent runs from 0.5 to 20.5 across and from 0.25 to 10.25 down. Rounding outwards
    // gives 0 to 21 and 0 to 11, one pixel more on each axis than the original 20 by 10.
    const Image image = sceneImage(20, 10).transformed(platform::image::AffineTransform::translation(0.5, 0.25));
    const auto bytes = exporter.encodedData(image, {}, settingsFor(ExportFormat::png));
    const auto size = platform::codecs::bitmapSize(bytes);
    ASSERT_TRUE(size);
    EXPECT_EQ((*size)[0], 21);
    EXPECT_EQ((*size)[1], 11);
}

// Metadata by policy, read back by exiv2 from a JPEG whose source has orientation 6.
TEST(ImageWriter, MetadataPolicies) {
    fixtures::TemporaryFolder folder;
    const auto source = cameraPhoto(folder);
    const Image image = sceneImage(16, 12);
    // The three flags say whether a group of source tags should survive the policy. For the two
    // texts, nullopt means that the tag must be absent, not empty.
    struct Case {
        MetadataPolicy policy;
        bool location, camera, exposure;
        std::optional<std::string> copyright, artist;
    };
    const Case cases[] = {
        {MetadataPolicy::all, true, true, true, "Set Copyright", "Ann Creator"},
        {MetadataPolicy::allExceptLocation, false, true, true, "Set Copyright", "Ann Creator"},
        {MetadataPolicy::allExceptCameraAndLocation, false, false, true, "Set Copyright", "Ann Creator"},
        {MetadataPolicy::copyrightOnly, false, false, false, "Set Copyright", std::nullopt},
        {MetadataPolicy::none, false, false, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(veldra::rawValue(c.policy)));
        auto settings = settingsFor(ExportFormat::jpeg);
        settings.metadata = c.policy;
        settings.copyright = "  Set Copyright\n";
        settings.creator = "Ann Creator";
        const auto path = folder / ("policy-" + std::string(veldra::rawValue(c.policy)) + ".jpg");
        exporter.export_(image, source, path, settings);
        const auto m = readMetadata(path);
        // The software name is expected under every policy, including none.
        EXPECT_EQ(exifText(m, "Exif.Image.Software"), "Vodaz");
        // A missing orientation means upright, so it counts as 1. What must not appear is the
        // source's 6, which would make viewers turn the exported pixels.
        EXPECT_EQ(exifText(m, "Exif.Image.Orientation").value_or("1"), "1");
        EXPECT_EQ(exifText(m, "Exif.GPSInfo.GPSLatitudeRef").has_value(), c.location);
        EXPECT_EQ(exifText(m, "Exif.Image.Make").has_value(), c.camera);
        EXPECT_EQ(exifText(m, "Exif.Image.Model").has_value(), c.camera);
        // Lens, body serial number and owner name count as camera identity and go with make and
        // model, while the capture time below goes with the exposure group.
        for (const char* key : {"Exif.Photo.LensModel", "Exif.Photo.BodySerialNumber", "Exif.Photo.CameraOwnerName"})
            EXPECT_EQ(exifText(m, key).has_value(), c.camera) << key;
        for (const char* key : {"Exif.Photo.ExposureTime", "Exif.Photo.FNumber", "Exif.Photo.ISOSpeedRatings",
                                "Exif.Photo.DateTimeOriginal"})
            EXPECT_EQ(exifText(m, key).has_value(), c.exposure) << key;
        EXPECT_EQ(exifText(m, "Exif.Image.Copyright"), c.copyright);
        EXPECT_EQ(exifText(m, "Exif.Image.Artist"), c.artist);
        const auto notice = m.iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Copyright"));
        EXPECT_EQ(notice != m.iptc.end() ? std::optional(notice->toString()) : std::nullopt, c.copyright);
        std::vector<std::string> bylines;
        // A byline may occur more than once in IPTC, and findKey would show only the first.
        // Collecting them all proves that there is exactly one, or none.
        for (const auto& datum : m.iptc)
            if (datum.key() == "Iptc.Application2.Byline") bylines.push_back(datum.toString());
        EXPECT_EQ(bylines, c.artist ? std::vector{*c.artist} : std::vector<std::string>{});
        EXPECT_TRUE(m.xmp.empty());
    }
    // A blank copyright under copyrightOnly takes the source's TIFF copyright, else its IPTC notice.
    auto settings = settingsFor(ExportFormat::jpeg);
    settings.metadata = MetadataPolicy::copyrightOnly;
    settings.copyright = " \t";
    auto properties = CoreImageExporter::imageProperties(source, settings);
    EXPECT_EQ(properties.text("Exif.Image.Copyright"), "Source Copyright");
    prepareExiv2();
    {
        // The scope ends the exiv2 image, and with it its hold on the file, before the exporter
        // reads the source again.
        auto image = Exiv2::ImageFactory::open(source.string());
        image->readMetadata();
        // erase needs a valid position. The tag is known to be there because cameraPhoto wrote it.
        image->exifData().erase(image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Copyright")));
        image->writeMetadata();
    }
    properties = CoreImageExporter::imageProperties(source, settings);
    EXPECT_EQ(properties.text("Exif.Image.Copyright"), "Source IPTC Notice");
    EXPECT_EQ(properties.text("Iptc.Application2.Copyright"), "Source IPTC Notice");
}

// Every format takes the metadata it can hold: Exif in all, IPTC in JPEG, PNG and TIFF, and
// HEIF's copyright and creator as XMP. Read by exiftool.
TEST(ImageWriter, EveryFormatCarriesProperties) {
    fixtures::TemporaryFolder folder;
    const auto source = cameraPhoto(folder);
    for (auto format : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::tiff, ExportFormat::heif}) {
        SCOPED_TRACE(fileExtension(format));
        auto settings = settingsFor(format);
        settings.copyright = "Set Copyright";
        settings.creator = "Ann Creator";
        const auto path = folder / ("all." + fileExtension(format));
        exporter.export_(sceneImage(16, 12), source, path, settings);
        const auto tool = exiftool(path);
        EXPECT_EQ(tool.value("IFD0:Software", std::string()), "Vodaz") << tool.dump();
        EXPECT_EQ(tool.value("IFD0:Orientation", 0), 1);
        EXPECT_EQ(tool.value("IFD0:Make", std::string()), "Fixture Optics");
        EXPECT_EQ(tool.value("IFD0:Artist", std::string()), "Ann Creator");
        EXPECT_EQ(tool.value("ExifIFD:DateTimeOriginal", std::string()), "2024:03:05 10:11:12");
        EXPECT_EQ(tool.value("GPS:GPSLatitudeRef", std::string()), "N");
        // The same two texts are looked for in Dublin Core properties for HEIF and in IPTC records
        // for the other formats; the Exif checks above are common to all four.
        if (format == ExportFormat::heif) {
            EXPECT_EQ(tool.value("XMP-dc:Rights", std::string()), "Set Copyright") << tool.dump();
            EXPECT_EQ(tool.value("XMP-dc:Creator", std::string()), "Ann Creator") << tool.dump();
        } else {
            EXPECT_EQ(tool.value("IPTC:By-line", std::string()), "Ann Creator") << tool.dump();
            EXPECT_EQ(tool.value("IPTC:CopyrightNotice", std::string()), "Set Copyright") << tool.dump();
        }
    }
}

// The XMP packet of a HEIF file's primary image, as stored.
std::string heifXMP(const fs::path& path) {
    heif_context* context = heif_context_alloc();
    std::string packet;
    heif_image_handle* handle = nullptr;
    if (heif_context_read_from_file(context, path.c_str(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok) {
        heif_item_id id = 0;
        // Asks for at most one block of type "mime", so the first is taken if there are more.
        // Without one, or if the file cannot be read, the packet stays empty.
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", &id, 1) == 1) {
            packet.resize(heif_image_handle_get_metadata_size(handle, id));
            heif_image_handle_get_metadata(handle, id, packet.data());
        }
        heif_image_handle_release(handle);
    }
    heif_context_free(context);
    return packet;
}

// HEIF keeps creator and copyright as XMP: well-formed whatever the texts hold (markup, control
// characters, NUL, Latin-1 bytes, a carriage return), and read back as the IPTC facts they stand
// for, by the metadata reader and by the writer's own reading of a source.
TEST(ImageWriter, HEIFCreatorAndCopyrightTravelAsWellFormedXMPAndComeBack) {
    fixtures::TemporaryFolder folder;
    struct Case {
        std::string given;
        // What both readers should return: the given text without the characters XML cannot hold,
        // and in valid UTF-8.
        std::string read;
    };
    // Markup characters come back unchanged, so they must be escaped. Control characters, NUL and
    // U+FFFE are not allowed in XML and vanish, while their neighbours stay. The NUL case passes
    // its length, 7, because a plain literal would end at "Ann". Bytes that are not valid UTF-8
    // are taken as Latin-1, so E9 becomes é. An XML parser turns a literal CR LF into LF, so the
    // carriage return survives only if written as a character reference.
    const Case cases[] = {
        {"Ann & <Bo> \"Cy\" 'D' \u00a9 2024", "Ann & <Bo> \"Cy\" 'D' \u00a9 2024"},
        {"Ann\x01\x08\x0b\x1f Bee", "Ann Bee"},
        {std::string("Ann\0Bee", 7), "AnnBee"},
        {"Caf\xe9 Cr\xe8me", "Caf\u00e9 Cr\u00e8me"},
        {"Line one\r\nLine two\tend", "Line one\r\nLine two\tend"},
        {"\xef\xbf\xbeKeep \U0001F600", "Keep \U0001F600"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        auto settings = settingsFor(ExportFormat::heif);
        settings.metadata = MetadataPolicy::all;
        settings.copyright = c.given;
        settings.creator = c.given;
        const auto path = folder / ("marked-" + std::to_string(n++) + ".heic");
        exporter.export_(sceneImage(16, 12), {}, path, settings);

        Exiv2::XmpData xmp;
        prepareExiv2();
        // Zero means that the packet parsed. This is the check for well-formedness, made on the
        // stored bytes before the project's own reader is tried.
        ASSERT_EQ(Exiv2::XmpParser::decode(xmp, heifXMP(path)), 0) << heifXMP(path);
        const auto metadata = MetadataReader::read(path);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->iptcCreator, c.read);
        EXPECT_EQ(metadata->iptcCopyright, c.read);

        // Exported again, the HEIF's own creator and copyright are carried on.
        auto again = settingsFor(ExportFormat::jpeg);
        again.metadata = MetadataPolicy::all;
        // The exported HEIF now serves as the source, and the new settings give neither text, so
        // both values must come from the file. Nothing is rendered or written for this step.
        const auto properties = CoreImageExporter::imageProperties(path, again);
        EXPECT_EQ(properties.text("Iptc.Application2.Copyright"), c.read);
        EXPECT_EQ(properties.text("Iptc.Application2.Byline"), c.read);
    }
}

// 300 ppi becomes PNG pHYs, TIFF resolution tags and JFIF density; 0 adds none.
TEST(ImageWriter, Resolution) {
    fixtures::TemporaryFolder folder;
    for (std::int64_t ppi : {300, 0}) {
        for (auto format : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::tiff}) {
            SCOPED_TRACE(fileExtension(format) + " " + std::to_string(ppi));
            auto settings = settingsFor(format);
            // The policy removes the source's metadata but must not affect the resolution, which
            // is an export setting of its own.
            settings.metadata = MetadataPolicy::none;
            settings.resolutionPPI = ppi;
            const auto path = folder / (std::to_string(ppi) + "." + fileExtension(format));
            exporter.export_(sceneImage(8, 8), {}, path, settings);
            const auto tool = exiftool(path);
            if (format == ExportFormat::png) {
                // PNG counts pixels per metre: 300 / 0.0254 = 11811.02, stored as 11811, with unit
                // 1 for the metre. At 0 the chunk is absent and the defaults give 0.
                EXPECT_EQ(tool.value("PNG-pHYs:PixelsPerUnitX", 0), ppi ? 11811 : 0) << tool.dump();
                EXPECT_EQ(tool.value("PNG-pHYs:PixelUnits", 0), ppi ? 1 : 0);
            } else if (format == ExportFormat::tiff) {
                EXPECT_EQ(tool.value("IFD0:XResolution", 0), ppi ? 300 : 0) << tool.dump();
                EXPECT_EQ(tool.value("IFD0:YResolution", 0), ppi ? 300 : 0);
                // In TIFF, unit 2 means inches.
                EXPECT_EQ(tool.value("IFD0:ResolutionUnit", 0), ppi ? 2 : 0);
            } else {
                // JFIF always has density fields. Without a resolution they hold 1 by 1 with unit
                // 0, which states only the pixel aspect ratio; unit 1 means dots per inch.
                EXPECT_EQ(tool.value("JFIF:XResolution", 0), ppi ? 300 : 1) << tool.dump();
                EXPECT_EQ(tool.value("JFIF:YResolution", 0), ppi ? 300 : 1);
                EXPECT_EQ(tool.value("JFIF:ResolutionUnit", 0), ppi ? 1 : 0);
                // A JPEG carries the resolution twice, in the JFIF header and in Exif, and both
                // must agree.
                EXPECT_EQ(tool.value("IFD0:XResolution", 0), ppi ? 300 : 0);
            }
        }
    }
}

// A resolution beyond what a format holds is written as the most it holds, never wrapped and
// never failing the export: TIFF and Exif rationals 32 bits (libtiff keeps the TIFF's as a
// float), PNG 2^31 - 1 pixels per metre, JFIF 65535.
TEST(ImageWriter, ResolutionsBeyondAFormatsRangeAreWrittenAsItsLargest) {
    fixtures::TemporaryFolder folder;
    // The TIFF limit is 2^32 - 256, the largest float below 2^32, since floats of that size are
    // 256 apart. The Exif limit is 2^32 - 1.
    const double tiffLargest = 4294967040.0, exifLargest = 4294967295.0, pngLargest = 2147483647.0;
    // 2^31 still fits an unsigned 32-bit rational but not the PNG or JFIF fields. Cut to 32 bits,
    // 2^32 + 5 would become 5 and 2^40 would become 0, so wrapping would show. 2^62 overflows a
    // signed 64-bit integer once it is doubled, which tests the unit conversions.
    for (const std::int64_t ppi : {std::int64_t(1) << 31, (std::int64_t(1) << 32) + 5, std::int64_t(1) << 40,
                                   std::int64_t(1) << 62}) {
        for (auto format : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::tiff, ExportFormat::heif}) {
            SCOPED_TRACE(fileExtension(format) + " " + std::to_string(ppi));
            auto settings = settingsFor(format);
            settings.metadata = MetadataPolicy::none;
            settings.resolutionPPI = ppi;
            const auto path = folder / (std::to_string(ppi) + "." + fileExtension(format));
            ASSERT_NO_THROW(exporter.export_(sceneImage(8, 8), {}, path, settings));
            const auto tool = exiftool(path);
            if (format == ExportFormat::png) {
                // Read as double because these values can exceed an int. Even the smallest input,
                // 2^31, gives about 8.5e10 pixels per metre, so PNG is at its limit in each of
                // these cases.
                EXPECT_EQ(tool.value("PNG-pHYs:PixelsPerUnitX", 0.0), std::min(double(ppi) / 0.0254, pngLargest))
                    << tool.dump();
            } else if (format == ExportFormat::tiff) {
                EXPECT_EQ(tool.value("IFD0:XResolution", 0.0), std::min(double(ppi), tiffLargest)) << tool.dump();
                EXPECT_EQ(tool.value("IFD0:ResolutionUnit", 0), 2);
            } else {
                EXPECT_EQ(tool.value("IFD0:XResolution", 0.0), std::min(double(ppi), exifLargest)) << tool.dump();
                if (format == ExportFormat::jpeg) {
                    EXPECT_EQ(tool.value("JFIF:XResolution", 0), 65535);
                }
            }
        }
    }
}

// Quality above 1 writes as 1: every quantisation step is 1.
TEST(ImageWriter, JPEGQualityIsClamped) {
    // Walks the JPEG's header segments and collects the entries of its quantisation tables, which
    // show the quality directly without decoding any pixels.
    const auto quantisation = [](double quality) {
        auto settings = settingsFor(ExportFormat::jpeg);
        settings.quality = quality;
        const auto bytes = exporter.encodedData(sceneImage(16, 16), {}, settings);
        std::vector<int> steps;
        // Starts after the two-byte start-of-image marker. The bound keeps the marker and length
        // bytes, up to i + 3, inside the data.
        for (std::size_t i = 2; i + 4 < bytes.size();) {
            if (bytes[i] != 0xFF) break;
            const int marker = bytes[i + 1];
            // The length is big-endian and counts its own two bytes but not the marker, hence the
            // step of 2 + length. A length of 67 puts the next segment at i + 69.
            const std::size_t length = std::size_t(bytes[i + 2]) << 8 | bytes[i + 3];
            // 0xDB defines tables: one identifying byte, then 64 one-byte steps, so values start
            // at i + 5 and tables are 65 bytes apart. A segment of length 67 holds one table and
            // one of length 132 holds two.
            if (marker == 0xDB)
                for (std::size_t at = i + 5; at < i + 2 + length; at += 65)
                    steps.insert(steps.end(), bytes.begin() + long(at), bytes.begin() + long(at + 64));
            // After the start-of-scan marker comes compressed data, which is not divided into
            // segments with lengths.
            if (marker == 0xDA) break;
            i += 2 + length;
        }
        return steps;
    };
    const auto top = quantisation(1.7);
    // all_of is true for an empty range, so the check below would pass without this if no table
    // had been found.
    ASSERT_FALSE(top.empty());
    EXPECT_TRUE(std::all_of(top.begin(), top.end(), [](int s) { return s == 1; }));
    EXPECT_EQ(quantisation(1.0), top);
    // The lower end is clamped as well. The last comparison shows that quality does change the
    // tables between the ends.
    EXPECT_EQ(quantisation(-0.2), quantisation(0.0));
    EXPECT_NE(quantisation(0.5), top);
}

// A failed write leaves nothing behind, and an existing destination as it was.
TEST(ImageWriter, FailuresLeaveNothing) {
    fixtures::TemporaryFolder folder;
    const auto destination = folder / "kept.jpg";
    // Three bytes that are no valid picture: any write to the destination would be easy to notice.
    fixtures::writeFile(destination, {1, 2, 3});

    // Nothing to render: an infinite image.
    try {
        exporter.export_(Image::constantColor({1, 0, 0, 1}), {}, destination, settingsFor(ExportFormat::jpeg));
        // Reached only if nothing was thrown. The try blocks replace EXPECT_THROW where the
        // error's details are checked too; an exception of another type passes the handler and
        // fails the test.
        ADD_FAILURE();
    } catch (const ExportError& error) {
        EXPECT_EQ(error.kind(), ExportError::Kind::renderFailed);
        EXPECT_EQ(error.errorDescription(), "The image could not be rendered.");
    }
    // A default-constructed image has nothing to render either, and encoding to memory must report
    // it with the same error type.
    EXPECT_THROW(exporter.encodedData(Image(), {}, settingsFor(ExportFormat::png)), ExportError);

    // A picture watermark whose file is gone.
    const auto picture = folder / "mark.png";
    fixtures::writeBitmap(picture, fixtures::patchScene(10, 10), fixtures::BitmapFormat::png8, {});
    auto settings = settingsFor(ExportFormat::tiff);
    settings.watermark = Watermark(Watermark::Image{platform::bookmarks::bookmarkData(picture), "mark.png"},
                                   std::nullopt, Watermark::Color::white(), Watermark::Position::center, 20, 3, 1);
    // The picture has to exist while its bookmark is made and be gone before the export, so the
    // order matters. Removing it also leaves kept.jpg as the only file for the count below.
    fs::remove(picture);
    try {
        exporter.export_(sceneImage(20, 20), {}, destination, settings);
        ADD_FAILURE();
    } catch (const WatermarkError& error) {
        EXPECT_EQ(error.name(), "mark.png");
    }

    // A folder that does not exist.
    try {
        exporter.export_(sceneImage(4, 4), {}, folder / "absent" / "out.jpg", settingsFor(ExportFormat::jpeg));
        ADD_FAILURE();
    } catch (const ExportError& error) {
        EXPECT_EQ(error.kind(), ExportError::Kind::destinationCreationFailed);
        EXPECT_EQ(error.errorDescription(), "Could not create “out.jpg”.");
    }

    // Two of the failed exports were aimed at this file, one stopped by rendering and one by the
    // watermark.
    EXPECT_EQ(readBytes(destination), (std::vector<std::uint8_t>{1, 2, 3}));
    // The one entry is kept.jpg, so there is no temporary file, and the absent folder was not
    // created on the way.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    // A success replaces it.
    exporter.export_(sceneImage(4, 4), {}, destination, settingsFor(ExportFormat::jpeg));
    // The earlier three bytes would not decode, so a decoded picture proves the replacement.
    EXPECT_TRUE(platform::codecs::decodeBitmap(readBytes(destination)));
}

// Matte, high: radius 1.3 and intensity 1.105 over the clamped image, cropped back.
TEST(OutputSharpening, BuildsUnsharpMaskOverTheExtent) {
    // The origin is away from zero, so a result moved to (0, 0) by the crop would fail the extent
    // check.
    const Image image = sceneImage(30, 20, {2, 3});
    const auto sharpened = OutputSharpening(OutputSharpening::Medium::matte, OutputSharpening::Amount::high).apply(image);
    EXPECT_EQ(sharpened.extent(), image.extent());
    const std::string description = sharpened.describe().dump();
    EXPECT_NE(description.find("\"operation\":\"unsharpMask\""), std::string::npos) << description;
    const auto graph = sharpened.describe();
    // The outermost node is the crop, and its first input is the mask. The reference points into
    // graph, which therefore has to be a named object that outlives it.
    const auto& mask = graph["inputs"][0];
    EXPECT_EQ(mask["operation"], "unsharpMask") << graph.dump();
    EXPECT_NEAR(mask["arguments"]["radius"].get<double>(), 1.3, 1e-12);
    EXPECT_NEAR(mask["arguments"]["intensity"].get<double>(), 1.105, 1e-12);
    // Clamping repeats the edge pixels outwards, so the blur does not mix in transparency at the
    // border. The clamped image has no bounds, which is why the result has to be cropped.
    EXPECT_EQ(mask["inputs"][0]["operation"], "clampToExtent") << graph.dump();
}
