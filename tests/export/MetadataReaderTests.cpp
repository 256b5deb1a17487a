/*
 * Tests photo metadata at three levels: the texts shown for it, its parsing from a JSON dictionary
 * of property groups, and its reading from image files. The text tests set the fields of a
 * PhotoMetadata by hand, and the parse tests pass literal JSON, so neither touches the disk. The
 * read tests write small photos into a temporary folder and compare the result with exiftool or
 * with the values written. Their tags come from writeTaggedPhoto, which draws the picture first
 * and then has writeMetadata add tags in place, except for HEIF, whose tags are written along with
 * the picture. Some expectations repeat those tag values as literals, so the two must change
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <atomic>
#include <random>
#include <thread>

#include <sys/stat.h>

#include <exiv2/exiv2.hpp>

#include "Tessaly/export/DateText.h"
#include "Tessaly/export/ImageProperties.h"
#include "Tessaly/export/ImageTags.h"
#include "Tessaly/export/MetadataReader.h"
#include "tests/export/ExportFixtures.h"

using namespace tessaly;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Malformed JSON throws here in Json::parse, before the reader is reached, so a typo in a literal
// shows up as an exception and not as a wrong field.
PhotoMetadata parsed(const char* dictionary) { return MetadataReader::parse(Json::parse(dictionary)); }

// The double braces matter: nlohmann builds an object from a brace list whose elements are all
// pairs starting with a string.
Json exif(Json entries) { return Json{{"{Exif}", std::move(entries)}}; }

// Formats in a fixed zone, so the expected texts hold on a machine in any time zone.
std::string utcText(const veldra::Date& date) { return formatDate(date, "yyyy-MM-dd HH:mm:ss", "UTC"); }

} // namespace

TEST(PhotoMetadataTexts, ShutterApertureISOFocalLengthAndCompensation) {
    struct Case {
        double time;
        std::optional<std::string> text;
    };
    // Below one second the text is one over the rounded reciprocal: 1 / 0.3 = 3.33 gives 1/3, and
    // 1 / 0.8 = 1.25 gives 1/1. From one second on, the seconds are written out. Zero, negative
    // and non-finite times give no text, nor do times whose reciprocal exceeds a signed 64-bit
    // integer (about 9.22e18): 9.0e18 still fits, 9.3e18 does not.
    const Case shutter[] = {{0.004, "1/250 s"},  {0.3, "1/3 s"},    {0.8, "1/1 s"},     {2, "2 s"},
                            {2.5, "2.5 s"},      {1, "1 s"},        {30, "30 s"},       {0, std::nullopt},
                            {-1, std::nullopt},  {NAN, std::nullopt}, {INFINITY, std::nullopt},
                            {1e-300, std::nullopt}, {1.0 / 9.3e18, std::nullopt}, {1.0 / 9.0e18, "1/9000000000000000000 s"}};
    for (const auto& c : shutter) {
        PhotoMetadata m;
        m.exposureTime = c.time;
        EXPECT_EQ(m.formattedShutterSpeed(), c.text) << c.time;
    }
    // One object is filled step by step from here on, so each summary below depends on the fields
    // set before it.
    PhotoMetadata m;
    EXPECT_EQ(m.formattedAperture(), std::nullopt);
    EXPECT_EQ(m.exposureSummary(), "");
    m.aperture = 8;
    EXPECT_EQ(m.formattedAperture(), "f/8.0");
    m.aperture = 2.8;
    EXPECT_EQ(m.formattedAperture(), "f/2.8");
    m.focalLength = 35.4;
    EXPECT_EQ(m.formattedFocalLength(), "35 mm");
    // The sign is written for zero too, and one decimal is kept, so 0.67 becomes +0.7. The first
    // entry spells out std::pair because the loop deduces its element type from it; the braced
    // entries then convert.
    for (const auto& [bias, text] : {std::pair{0.67, "+0.7 EV"}, {0.0, "+0.0 EV"}, {-1.0, "-1.0 EV"}}) {
        m.exposureCompensation = bias;
        EXPECT_EQ(m.formattedExposureCompensation(), text);
    }
    m.exposureTime = 0.004;
    m.iso = 200;
    m.focalLength = 35;
    EXPECT_EQ(m.exposureSummary(), "1/250 s \u00b7 f/2.8 \u00b7 ISO 200 \u00b7 35 mm");
    // A field that is set but has no valid text drops out together with its separator, so the
    // summary does not start with a dot.
    m.exposureTime = 0;
    EXPECT_EQ(m.exposureSummary(), "f/2.8 \u00b7 ISO 200 \u00b7 35 mm");
    PhotoMetadata onlyISO;
    onlyISO.iso = 100;
    EXPECT_EQ(onlyISO.exposureSummary(), "ISO 100");
    onlyISO.iso = 1234567;
    EXPECT_EQ(onlyISO.formattedISO(), "ISO 1234567"); // no grouping
}

TEST(PhotoMetadataTexts, CameraAndOrientedSize) {
    struct Case {
        std::optional<std::string> make, model, camera;
    };
    // The model stands alone when it already carries the make, compared without regard to case;
    // otherwise the two are joined by a space. Case folding turns ß into ss, which is how "Straße
    // 1" matches "STRASSE". An empty make or model counts as missing.
    const Case cases[] = {
        {"Acme", "ACME X100", "ACME X100"}, {"Acme Corp", "X100", "Acme Corp X100"}, {"Acme", std::nullopt, "Acme"},
        {std::nullopt, "X100", "X100"},     {std::nullopt, std::nullopt, std::nullopt},
        {"STRASSE", "Straße 1", "Straße 1"}, // folded, not merely lower-cased
        {"", "X100", "X100"},               {"Acme", "", "Acme"},
    };
    for (const auto& c : cases) {
        PhotoMetadata m;
        m.cameraMake = c.make;
        m.cameraModel = c.model;
        EXPECT_EQ(m.camera(), c.camera) << c.make.value_or("-") << "/" << c.model.value_or("-");
    }
    struct SizeCase {
        std::optional<std::int64_t> width, height, orientation;
        std::optional<platform::image::Size> size;
    };
    // Orientations 5, 6 and 8 include a quarter turn and swap the sides. 3 is a half turn and
    // keeps them, as do a missing orientation and the out-of-range 9. A side that is missing, zero
    // or negative leaves no size at all, even if the other one is good.
    const SizeCase sizes[] = {
        {6000, 4000, 6, platform::image::Size{4000, 6000}}, {6000, 4000, 3, platform::image::Size{6000, 4000}},
        {6000, 4000, 5, platform::image::Size{4000, 6000}}, {6000, 4000, 8, platform::image::Size{4000, 6000}},
        {6000, 4000, 9, platform::image::Size{6000, 4000}}, {6000, 4000, std::nullopt, platform::image::Size{6000, 4000}},
        {0, 4000, 1, std::nullopt},                          {6000, std::nullopt, 1, std::nullopt},
        {-5, 4000, 1, std::nullopt},
    };
    for (const auto& c : sizes) {
        PhotoMetadata m;
        m.pixelWidth = c.width;
        m.pixelHeight = c.height;
        m.orientation = c.orientation;
        EXPECT_EQ(m.orientedPixelSize(), c.size);
    }
}

TEST(MetadataParse, NumbersTextsAndLists) {
    struct Case {
        Json value;
        std::optional<double> aperture;
    };
    // Numeric text counts only if the whole of it is a finite decimal number, so surrounding
    // space, trailing letters, hexadecimal, "nan", "inf" and the overflowing "1e999" give nothing.
    // A leading plus is accepted, which std::from_chars alone would refuse. Booleans are not taken
    // as 1, and a list is not unwrapped.
    const Case apertures[] = {{2.8, 2.8},          {"2.8", 2.8},          {" 2.8", std::nullopt}, {"2.8a", std::nullopt},
                              {"", std::nullopt},  {"nan", std::nullopt}, {"inf", std::nullopt},  {"0x1p3", std::nullopt},
                              {"-1e3", -1000.0},   {"+4", 4.0},           {"1e999", std::nullopt}, {true, std::nullopt},
                              {Json::array({2.8}), std::nullopt},         {4, 4.0}};
    for (const auto& c : apertures)
        EXPECT_EQ(MetadataReader::parse(exif({{"FNumber", c.value}})).aperture, c.aperture) << c.value.dump();

    struct ISOCase {
        Json value;
        std::optional<std::int64_t> iso;
    };
    // The speed is taken only from a list, and from its first element; a bare 100 gives nothing.
    // Fractions are cut toward zero, so 199.9 becomes 199 and -5.5 becomes -5. The value 1e300 is
    // refused because it does not fit the 64-bit integer, and converting it anyway would be
    // undefined behaviour.
    const ISOCase isos[] = {{Json::array({100, 200}), 100},      {Json::array(), std::nullopt},
                            {100, std::nullopt},                  {Json::array({199.9}), 199},
                            {Json::array({"400"}), 400},          {Json::array({"nan"}), std::nullopt},
                            {Json::array({1e300}), std::nullopt}, {Json::array({-5.5}), -5},
                            {"100", std::nullopt}};
    for (const auto& c : isos)
        EXPECT_EQ(MetadataReader::parse(exif({{"ISOSpeedRatings", c.value}})).iso, c.iso) << c.value.dump();

    // Mixes good and mistyped values in one dictionary, to show that a bad entry costs only its
    // own field and leaves its neighbours readable.
    const auto m = parsed(R"({"{TIFF}": {"Make": " Acme\n", "Model": "\tX100 ", "Software": "  Editor 2 "},
                              "{Exif}": {"LensModel": 35, "ExposureTime": "0.004"},
                              "{ExifAux}": {"LensModel": "Fixture 35mm"},
                              "Orientation": 6.7, "PixelWidth": "6000", "PixelHeight": 4000,
                              "ProfileName": "Display P3", "ColorModel": "RGB"})");
    EXPECT_EQ(m.cameraMake, "Acme");
    EXPECT_EQ(m.cameraModel, "X100");
    // Only make and model are trimmed; the software text keeps its spaces.
    EXPECT_EQ(m.software, "  Editor 2 ");
    EXPECT_EQ(m.lensModel, "Fixture 35mm"); // a number is no text, so the auxiliary name is used
    EXPECT_EQ(m.exposureTime, 0.004);
    // 6.7 is cut to 6, like the fractions in the speed list.
    EXPECT_EQ(m.orientation, 6);
    EXPECT_EQ(m.pixelWidth, std::nullopt); // integers only from numbers
    EXPECT_EQ(m.pixelHeight, 4000);
    EXPECT_EQ(m.colorProfile, "Display P3");
    EXPECT_EQ(m.colorModel, "RGB");
    // A make of spaces trims to an empty text and not to nothing; camera() treats both alike.
    EXPECT_EQ(parsed(R"({"{TIFF}": {"Make": "  "}})").cameraMake, "");

    // Groups of another kind count as empty; nothing fails.
    const auto odd = parsed(R"({"{TIFF}": [1, 2], "{Exif}": "x", "{GPS}": null, "{IPTC}": 3})");
    // Comparing whole objects also catches a field filled by mistake that no single check would
    // name.
    EXPECT_EQ(odd, PhotoMetadata{});
    EXPECT_EQ(MetadataReader::parse(Json::array()), PhotoMetadata{});
    EXPECT_EQ(MetadataReader::parse(Json("text")), PhotoMetadata{});
}

TEST(MetadataParse, LocationIsAllOrNothing) {
    struct Case {
        const char* gps;
        std::optional<double> latitude, longitude, altitude;
    };
    // "S" and "W" negate their coordinate, but only as capitals. The altitude is negated only by
    // the number 1, not by the text "1", so 12.5 becomes -12.5 in the third case alone. Without
    // both coordinates the altitude is dropped too, although it is valid by itself.
    const Case cases[] = {
        {R"({"Latitude": 35, "LatitudeRef": "S", "Longitude": 139.5, "LongitudeRef": "W"})", -35.0, -139.5, std::nullopt},
        {R"({"Latitude": 35, "LatitudeRef": "s", "Longitude": 139.5, "LongitudeRef": "w"})", 35.0, 139.5, std::nullopt},
        {R"({"Latitude": "35.5", "Longitude": "1", "Altitude": 12.5, "AltitudeRef": 1})", 35.5, 1.0, -12.5},
        {R"({"Latitude": 1, "Longitude": 1, "Altitude": 12.5, "AltitudeRef": 0})", 1.0, 1.0, 12.5},
        {R"({"Latitude": 1, "Longitude": 1, "Altitude": 12.5})", 1.0, 1.0, 12.5},
        {R"({"Latitude": 1, "Longitude": 1, "Altitude": 12.5, "AltitudeRef": "1"})", 1.0, 1.0, 12.5},
        {R"({"Latitude": 35, "Altitude": 12.5, "AltitudeRef": 1})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"Latitude": "x", "Longitude": 1})", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto m = MetadataReader::parse(Json{{"{GPS}", Json::parse(c.gps)}});
        EXPECT_EQ(m.latitude, c.latitude) << c.gps;
        EXPECT_EQ(m.longitude, c.longitude) << c.gps;
        EXPECT_EQ(m.altitude, c.altitude) << c.gps;
    }
}

TEST(MetadataParse, IPTCTexts) {
    struct Case {
        Json byline;
        std::optional<std::string> creator;
    };
    // A creator may be a text or a list, whose first entry is used. If that entry is not text the
    // result is nothing; the search does not go on to "B".
    const Case cases[] = {{Json::array({"A", "B"}), "A"}, {"A", "A"}, {Json::array(), std::nullopt},
                          {Json::array({1, "B"}), std::nullopt}, {7, std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(MetadataReader::parse(Json{{"{IPTC}", {{"By-line", c.byline}}}}).iptcCreator, c.creator);
    const auto m = parsed(R"({"{IPTC}": {"Keywords": ["sea", "", "Grüße"], "Caption/Abstract": "Waves",
                                          "CopyrightNotice": "© Ada"}})");
    // Empty keywords are kept, in order.
    EXPECT_EQ(m.iptcKeywords, (std::vector<std::string>{"sea", "", "Grüße"}));
    EXPECT_EQ(m.iptcCaption, "Waves");
    EXPECT_EQ(m.iptcCopyright, "© Ada");
    // Unlike the creator, keywords must be a list, and a single entry that is not text discards
    // the whole list instead of being skipped.
    EXPECT_TRUE(parsed(R"({"{IPTC}": {"Keywords": "sea"}})").iptcKeywords.empty());
    EXPECT_TRUE(parsed(R"({"{IPTC}": {"Keywords": ["sea", 3]}})").iptcKeywords.empty());
    EXPECT_TRUE(parsed("{}").iptcKeywords.empty());
}

TEST(MetadataParse, CaptureDateWithOffsets) {
    // Without an offset the wall-clock time is local: compared in the current time zone (ICU
    // fixes it for the process, so a test cannot switch it).
    struct Case {
        Json properties;
        std::optional<std::string> utc;
        std::optional<std::string> local;
    };
    const std::string tenOClock = "2024:05:01 10:00:00";
    // The offset is subtracted to reach UTC: 10:00 at +02:00 is 08:00, and at -01:00 it is 11:00.
    // An offset that is empty or not text counts as absent, so the time is local, while a
    // malformed text such as "+2" yields no date at all. The TIFF date steps in when the Exif date
    // is missing or not text, and the Exif offset applies to it as well.
    const Case cases[] = {
        {exif({{"DateTimeOriginal", tenOClock}, {"OffsetTimeOriginal", "+02:00"}}), "2024-05-01 08:00:00", {}},
        {exif({{"DateTimeOriginal", tenOClock}, {"OffsetTimeOriginal", "Z"}}), "2024-05-01 10:00:00", {}},
        {exif({{"DateTimeOriginal", tenOClock}}), {}, tenOClock},
        {exif({{"DateTimeOriginal", tenOClock}, {"OffsetTimeOriginal", ""}}), {}, tenOClock},
        {exif({{"DateTimeOriginal", tenOClock}, {"OffsetTimeOriginal", "+2"}}), {}, {}},
        {exif({{"DateTimeOriginal", tenOClock}, {"OffsetTimeOriginal", 2}}), {}, tenOClock},
        {exif({{"DateTimeOriginal", "2024-05-01 10:00:00"}}), {}, {}},
        {Json{{"{TIFF}", {{"DateTime", tenOClock}}}, {"{Exif}", {{"OffsetTimeOriginal", "-01:00"}}}},
         "2024-05-01 11:00:00", {}},
        {Json{{"{TIFF}", {{"DateTime", tenOClock}}}, {"{Exif}", {{"DateTimeOriginal", 5}}}}, {}, tenOClock},
    };
    for (const auto& c : cases) {
        const auto date = MetadataReader::parse(c.properties).captureDate;
        SCOPED_TRACE(c.properties.dump());
        // Rows with neither expectation must give no date. This has to be an ASSERT, because the
        // checks below dereference the optional.
        ASSERT_EQ(date.has_value(), c.utc || c.local);
        if (c.utc) {
            EXPECT_EQ(utcText(*date), *c.utc);
        }
        if (c.local) {
            EXPECT_EQ(formatDate(*date, "yyyy:MM:dd HH:mm:ss", currentTimeZone()), *c.local);
        }
    }
}

// Photos written by other programs' means (exiv2, libheif and the fixture DNG writer) with known
// Exif, GPS and IPTC, read by us and by exiftool.
namespace {

struct TaggedPhoto {
    std::string name;
    bool iptc = true;
};

// Adds the tags to an existing picture file in place. The expected values in AgreesWithExiftool
// rely on them, above all the capture time with its offset, the southern latitude and the three
// keywords.
void writeMetadata(const fs::path& path, bool withIPTC) {
    prepareExiv2();
    // The AutoPtr hands its file over to the image when passed to open, so io must not be used
    // afterwards.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
    auto image = Exiv2::ImageFactory::open(io);
    // Loads what the file already holds before anything is added. writeMetadata stores the image
    // object's metadata as it stands, so entries not read here could be lost.
    image->readMetadata();
    auto& exif = image->exifData();
    exif["Exif.Image.Make"] = "Fixture Optics";
    exif["Exif.Image.Model"] = "FO-1 Mark II";
    exif["Exif.Image.Software"] = "Fixture Writer 1.0";
    // The cast selects exiv2's unsigned 16-bit assignment, the type Exif prescribes for this tag.
    exif["Exif.Image.Orientation"] = std::uint16_t(6);
    exif["Exif.Photo.LensModel"] = "FO 24-70mm";
    // Exif stores such values as fractions: 355/10 is 35.5 mm and, below, 28/10 is f/2.8.
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(355, 10);
    exif["Exif.Photo.FocalLengthIn35mmFilm"] = std::uint16_t(53);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t(400);
    // Needs the signed Rational, since the bias is negative.
    exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-2, 3);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:00:00";
    // Addresses OffsetTimeOriginal by its number and gives the value an explicit ASCII type, so
    // neither depends on exiv2 knowing the tag by name. exiv2 keeps a copy, so the local value may
    // go out of scope.
    Exiv2::AsciiValue offset("+02:00");
    exif.add(Exiv2::ExifKey("Exif.Photo.0x9011"), &offset);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "S";
    // Degrees, minutes and seconds as three fractions: 35 + 30/60 + 36/3600 = 35.51, which the "S"
    // above makes -35.51.
    exif["Exif.GPSInfo.GPSLatitude"] = "35/1 30/1 36/1";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    exif["Exif.GPSInfo.GPSLongitude"] = "139/1 45/1 0/1";
    // Reference 1 means below sea level, so the altitude of 125/10 reads as -12.5.
    exif["Exif.GPSInfo.GPSAltitudeRef"] = std::uint8_t(1);
    exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(125, 10);
    if (withIPTC) {
        auto& iptc = image->iptcData();
        // Keywords is a repeatable dataset: add appends one entry for each word, where assigning
        // through the brackets would overwrite the same entry.
        for (const char* keyword : {"sea", "waves", "Grüße"}) {
            Exiv2::StringValue value(keyword);
            iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &value);
        }
        // This escape sequence declares the IPTC texts as UTF-8. Without it a reader may decode
        // "Grüße" and "©" in another character set.
        iptc["Iptc.Envelope.CharacterSet"] = "\x1b%G";
        iptc["Iptc.Application2.Byline"] = "Ada Lovelace";
        iptc["Iptc.Application2.Caption"] = "Waves at dawn";
        iptc["Iptc.Application2.Copyright"] = "© 2024 Ada";
    }
    image->writeMetadata();
}

// The ending of the name selects the format, so it must be one of the four handled here. Returns
// the path of the finished file.
fs::path writeTaggedPhoto(const fixtures::TemporaryFolder& folder, const std::string& name) {
    const auto path = folder / name;
    const auto picture = fixtures::patchScene(96, 64);
    fixtures::BitmapOptions options;
    options.displayP3 = true;
    if (name.ends_with(".jpg")) {
        fixtures::writeBitmap(path, picture, fixtures::BitmapFormat::jpeg, options);
    } else if (name.ends_with(".tif")) {
        fixtures::writeBitmap(path, picture, fixtures::BitmapFormat::tiff16, options);
    } else if (name.ends_with(".dng")) {
        fixtures::DNGOptions dng;
        // Leaves the orientation to writeMetadata, which sets it to 6.
        dng.orientation = std::nullopt;
        fixtures::writeFile(path, fixtures::makeDNG(picture, dng));
    } else if (name.ends_with(".heic")) {
        // HEIF carries Exif but no IPTC.
        exportfixtures::writeHEIF(path, {{"Exif.Image.Make", "Fixture Optics"},
                                         {"Exif.Image.Model", "FO-1 Mark II"},
                                         {"Exif.Photo.FNumber", "28/10"},
                                         {"Exif.Photo.ExposureTime", "1/250"},
                                         {"Exif.Photo.ISOSpeedRatings", "400"},
                                         {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:00:00"},
                                         {"Exif.GPSInfo.GPSLatitudeRef", "S"},
                                         {"Exif.GPSInfo.GPSLatitude", "35/1 30/1 36/1"},
                                         {"Exif.GPSInfo.GPSLongitudeRef", "W"},
                                         {"Exif.GPSInfo.GPSLongitude", "139/1 45/1 0/1"}});
        // Returns before writeMetadata, as the tags were passed along with the picture. This
        // shorter set lacks software, lens, focal length, altitude and the time offset, so tests
        // must not expect them from the HEIF.
        return path;
    }
    writeMetadata(path, true);
    return path;
}

// exiftool's value of a tag in the first group, in name order, that has it ("Composite:GPSLatitude"
// before "GPS:GPSLatitude").
std::optional<Json> tool(const Json& reading, std::string_view tag) {
    // nlohmann's default object keeps its keys sorted, and that sorting is what puts the signed
    // "Composite" location ahead of the unsigned "GPS" one.
    for (const auto& [key, value] : reading.items()) {
        const auto colon = key.find(':');
        if (colon != std::string::npos && std::string_view(key).substr(colon + 1) == tag) return value;
    }
    return std::nullopt;
}

std::optional<double> toolNumber(const Json& reading, std::string_view tag) {
    const auto value = tool(reading, tag);
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    // Reads the leading number and ignores what follows it, such as a unit. Text without a number
    // throws and fails the test.
    if (value->is_string()) return std::stod(value->get<std::string>());
    return std::nullopt;
}

std::optional<std::string> toolText(const Json& reading, std::string_view tag) {
    const auto value = tool(reading, tag);
    if (!value) return std::nullopt;
    // Text that looks like a number may arrive as a JSON number, so it is written back as text for
    // the comparison.
    return value->is_string() ? value->get<std::string>() : value->dump();
}

void expectNear(std::optional<double> ours, std::optional<double> theirs, const std::string& what) {
    // Both sides must have a value or both lack one. A failing ASSERT leaves only this helper; the
    // calling test goes on with its next check.
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << what;
    if (ours) {
        EXPECT_NEAR(*ours, *theirs, 1e-6) << what;
    }
}

} // namespace

TEST(MetadataRead, AgreesWithExiftool) {
    fixtures::TemporaryFolder folder;
    for (const std::string name : {"photo.jpg", "photo.tif", "photo.dng", "photo.heic"}) {
        SCOPED_TRACE(name);
        const auto path = writeTaggedPhoto(folder, name);
        const auto reading = exportfixtures::exiftool(path);
        // An empty reading must stop the test here: where our reader also found nothing, the
        // comparisons below would pass as nothing against nothing.
        ASSERT_FALSE(reading.empty());
        const auto read = MetadataReader::read(path);
        ASSERT_TRUE(read.has_value());
        const auto& m = *read;
        const bool heif = name.ends_with(".heic");

        EXPECT_EQ(m.cameraMake, toolText(reading, "Make"));
        EXPECT_EQ(m.cameraModel, toolText(reading, "Model"));
        EXPECT_EQ(m.camera(), "Fixture Optics FO-1 Mark II");
        expectNear(m.aperture, toolNumber(reading, "FNumber"), "FNumber");
        expectNear(m.exposureTime, toolNumber(reading, "ExposureTime"), "ExposureTime");
        // Compares an optional integer with an optional double, which works by value: 400 equals
        // 400.0.
        EXPECT_EQ(m.iso, toolNumber(reading, "ISO"));
        // exiftool's composite location is signed, as ours.
        expectNear(m.latitude, toolNumber(reading, "GPSLatitude"), "latitude");
        ASSERT_TRUE(m.latitude);
        // Checks against the value worked out by hand as well, so that a mistake shared with
        // exiftool would still show.
        EXPECT_NEAR(*m.latitude, -(35 + 30 / 60.0 + 36 / 3600.0), 1e-9);
        expectNear(m.longitude, toolNumber(reading, "GPSLongitude"), "longitude");
        EXPECT_EQ(m.formattedShutterSpeed(), "1/250 s");
        // Only the beginning is compared, because the HEIF has no focal length while the other
        // summaries continue with one.
        EXPECT_TRUE(m.exposureSummary().starts_with("1/250 s \u00b7 f/2.8 \u00b7 ISO 400")) << m.exposureSummary();
        // Width and height as exiftool reports the main image.
        const auto size = toolText(reading, "ImageSize");
        ASSERT_TRUE(size);
        // The size may be printed as "96x64" or as "96 64", so either separator is accepted.
        const auto separator = size->find_first_of("x ");
        EXPECT_EQ(m.pixelWidth, std::stoll(size->substr(0, separator)));
        EXPECT_EQ(m.pixelHeight, std::stoll(size->substr(separator + 1)));
        EXPECT_EQ(m.colorModel, "RGB");
        // The checks below need tags that the HEIF was not given.
        if (heif) continue;

        EXPECT_EQ(m.software, toolText(reading, "Software"));
        EXPECT_EQ(m.lensModel, toolText(reading, "LensModel"));
        expectNear(m.focalLength, toolNumber(reading, "FocalLength"), "FocalLength");
        expectNear(m.focalLength35mm, toolNumber(reading, "FocalLengthIn35mmFormat"), "FocalLengthIn35mmFormat");
        expectNear(m.exposureCompensation, toolNumber(reading, "ExposureCompensation"), "ExposureCompensation");
        EXPECT_EQ(m.orientation, toolNumber(reading, "Orientation"));
        expectNear(m.altitude, toolNumber(reading, "GPSAltitude"), "altitude");
        ASSERT_TRUE(m.captureDate);
        // 10:00 at +02:00, hence two hours earlier in UTC.
        EXPECT_EQ(utcText(*m.captureDate), "2024-05-01 08:00:00");
        EXPECT_EQ(toolText(reading, "OffsetTimeOriginal"), "+02:00");
        EXPECT_EQ(m.iptcCaption, toolText(reading, "Caption-Abstract"));
        EXPECT_EQ(m.iptcCreator, toolText(reading, "By-line"));
        EXPECT_EQ(m.iptcCopyright, toolText(reading, "CopyrightNotice"));
        EXPECT_EQ(m.iptcKeywords, (std::vector<std::string>{"sea", "waves", "Grüße"}));
        const auto keywords = tool(reading, "Keywords");
        ASSERT_TRUE(keywords && keywords->is_array());
        EXPECT_EQ(m.iptcKeywords, keywords->get<std::vector<std::string>>());
        // The Display P3 option goes only to the bitmap writer, so the DNG is left out.
        if (!name.ends_with(".dng")) {
            EXPECT_EQ(m.colorProfile, toolText(reading, "ProfileDescription"));
        }
    }
}

TEST(MetadataRead, FilesThatAreNoPhotos) {
    fixtures::TemporaryFolder folder;
    EXPECT_EQ(MetadataReader::read(folder / "missing.jpg"), std::nullopt);
    EXPECT_EQ(MetadataReader::read(folder.path()), std::nullopt);
    exportfixtures::touch(folder / "empty.jpg");
    EXPECT_EQ(MetadataReader::read(folder / "empty.jpg"), std::nullopt);
    fixtures::writeFile(folder / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(MetadataReader::read(folder / "notes.txt"), std::nullopt);
    // The ending promises a DNG, but 4096 equal bytes contain no TIFF header, so the content has
    // to decide.
    fixtures::writeFile(folder / "fake.dng", std::vector<std::uint8_t>(4096, 0x41));
    EXPECT_EQ(MetadataReader::read(folder / "fake.dng"), std::nullopt);
    // An ASSERT, because if the pipe could not be created the reader would return nothing for a
    // missing file and the next check would prove little. Opening a pipe for reading waits until
    // someone opens it for writing.
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_EQ(MetadataReader::read(folder / "pipe.jpg"), std::nullopt); // would block if opened

    // A plain photo without Exif: only what the image itself says.
    const auto plain = folder / "plain.png";
    fixtures::writeBitmap(plain, fixtures::patchScene(40, 30), fixtures::BitmapFormat::png8, {});
    const auto m = MetadataReader::read(plain);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->pixelWidth, 40);
    EXPECT_EQ(m->pixelHeight, 30);
    EXPECT_EQ(m->exposureSummary(), "");
    EXPECT_EQ(m->aperture, std::nullopt);
    EXPECT_EQ(m->captureDate, std::nullopt);
}

// The fixture DNG keeps its exposure facts in the first directory, as TIFF/EP files do.
TEST(MetadataRead, RAWExposureFactsInTheFirstDirectory) {
    fixtures::TemporaryFolder folder;
    fixtures::DNGOptions options;
    // These values are later compared with exact equality, so what the file stores must come back
    // as the very same doubles.
    options.exposureTime = 0.01;
    options.fNumber = 4;
    options.iso = 100;
    options.exposureBias = 0.5;
    options.focalLength = 50;
    options.lens = "Fixture 50mm";
    options.orientation = 8;
    fixtures::writeFile(folder / "a.dng", fixtures::makeDNG(fixtures::patchScene(60, 40), options));
    const auto m = MetadataReader::read(folder / "a.dng");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->exposureTime, 0.01);
    EXPECT_EQ(m->aperture, 4);
    EXPECT_EQ(m->iso, 100);
    EXPECT_EQ(m->exposureCompensation, 0.5);
    EXPECT_EQ(m->focalLength, 50);
    EXPECT_EQ(m->lensModel, "Fixture 50mm");
    EXPECT_EQ(m->orientation, 8);
    // Orientation 8 includes a quarter turn, so the 60 by 40 picture becomes 40 by 60.
    EXPECT_EQ(m->orientedPixelSize(), (platform::image::Size{40, 60}));
    // No option above sets the camera; the name comes from what makeDNG writes by itself.
    EXPECT_EQ(m->camera(), "Vodaz Fixture");
}

// Random damage anywhere in the file: an answer or nothing, never a crash or a throw.
TEST(MetadataRead, DamagedFiles) {
    fixtures::TemporaryFolder folder;
    // The fixed seed repeats the same damage on every run. One generator serves all four formats
    // in turn, so changing the rounds or the order also changes the damage done to the later
    // files.
    std::mt19937 random(22);
    for (const std::string name : {"photo.jpg", "photo.tif", "photo.dng", "photo.heic"}) {
        const auto original = writeTaggedPhoto(folder, name);
        std::ifstream in(original, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        for (int round = 0; round < 40; ++round) {
            // Keeps the original ending, so a reader that goes by the name takes the same path as
            // for the intact file. Each round overwrites the file of the last.
            const auto damaged = folder / ("damaged-" + name);
            auto copy = fixtures::randomlyDamaged(bytes, random, 2000);
            // Every fourth round also truncates the file: round % 8 is then 3 or 7, which keeps
            // 4/10 or 8/10 of the bytes, so 1000 bytes become 400 or 800.
            if (round % 4 == 3) copy.resize(copy.size() * (round % 8 + 1) / 10);
            fixtures::writeFile(damaged, copy);
            EXPECT_NO_THROW((void)MetadataReader::read(damaged)) << name << " round " << round;
        }
    }
}

// The writer's property model reads a HEIF's Exif too, also where exiv2's own reader misses it.
TEST(MetadataRead, HEIFExifReachesTheWritersPropertyModel) {
    fixtures::TemporaryFolder folder;
    exportfixtures::writeHEIF(folder / "a.heic", {{"Exif.Image.Make", "Fixture Optics"}, {"Exif.Photo.FNumber", "28/10"}});
    const auto properties = ImageProperties::read(folder / "a.heic");
    // Looks the tags up by exiv2 key in ImageProperties, a separate route from the MetadataReader
    // used by the other tests.
    EXPECT_EQ(properties.text("Exif.Image.Make"), "Fixture Optics");
    EXPECT_TRUE(properties.contains("Exif.Photo.FNumber"));
}

// The library reads the details of many photos at once.
TEST(MetadataRead, ManyThreadsAtOnce) {
    fixtures::TemporaryFolder folder;
    std::vector<fs::path> paths;
    for (const std::string name : {"photo.jpg", "photo.tif", "photo.dng", "photo.heic"}) paths.push_back(writeTaggedPhoto(folder, name));
    std::vector<std::optional<PhotoMetadata>> expected;
    // The expected results are read before any thread starts; afterwards paths and expected are
    // only read, so they need no lock.
    for (const auto& path : paths) expected.push_back(MetadataReader::read(path));
    std::atomic<int> mismatches{0};
    {
        // The inner scope makes the jthreads join in their destructors, so every count is in
        // before mismatches is checked and nothing captured by reference dies early.
        std::vector<std::jthread> threads;
        // t is captured by value because the loop changes it while earlier threads are already
        // running.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10; ++round) {
                    // Staggers the threads over the four files: in round 0, thread 1 reads the
                    // second photo, and thread 5 reads it too. Different formats and the same file
                    // are thus both read in parallel, and ten rounds take each thread through all
                    // four.
                    const std::size_t i = std::size_t(t + round) % paths.size();
                    if (MetadataReader::read(paths[i]) != expected[i]) ++mismatches;
                }
            });
    }
    EXPECT_EQ(mismatches, 0);
}
