/*
 * Pins down how export settings, watermarks and file URLs are written and read back, together with
 * the small tables and error texts around them. Settings are read leniently, each bad key alone
 * returning to its default, whereas the size, subfolder and watermark readers refuse bad input by
 * throwing; the settings reader turns such a refusal into a default. Two builders supply the data:
 * everyFieldSet() for round trips, hashing and equality, and textWatermark() as the base that the
 * watermark tests alter. Comparisons are exact, so a changed key name, default or message shows up
 * here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "Tessaly/export/ExportSettings.h"
#include "Tessaly/export/FileURL.h"
#include "recipe/JSONCoding.h"

using namespace tessaly;
using veldra::JSON;

namespace {

// Throws when the JSON is not an object; inside an object, unreadable keys are replaced by
// defaults instead.
ExportSettings read(const JSON& json) { return json.get<ExportSettings>(); }
// Malformed text already fails in the parser, so test texts must be valid JSON even where their
// content is wrong.
ExportSettings read(const char* text) { return read(JSON::parse(text)); }

// Has no font family, the one part of a watermark that may be absent. Each call builds a new equal
// value, so a test can alter its copy and compare it with a fresh one.
Watermark textWatermark() {
    return Watermark(Watermark::Text{"\u00a9 Ana"}, std::nullopt, Watermark::Color::white(),
                     Watermark::Position::bottomRight, 4, 2, 0.6);
}

// Settings different from the defaults in every field.
ExportSettings everyFieldSet() {
    // A field added to ExportSettings needs a value here and a variant in
    // EqualityAndHashTakeEveryField, or the round-trip and equality tests pass without covering
    // it.
    ExportSettings s;
    s.format = ExportFormat::tiff;
    s.quality = 0.1 + 0.2; // not exactly representable: must still read back exactly
    s.size = ExportSize::dimensions(1920, 1080);
    s.cropAspect = veldra::AspectRatio::ratio(4, 5);
    s.colorSpace = OutputColorSpace::displayP3;
    s.metadata = MetadataPolicy::copyrightOnly;
    s.copyright = "\u00a9 2024 Ana";
    s.creator = "Ana";
    s.resolutionPPI = 300;
    s.outputSharpening = OutputSharpening(OutputSharpening::Medium::matte, OutputSharpening::Amount::high);
    s.fileNameTemplate = "{date}_{seq:4}";
    s.subfolder = SubfolderRule::captureDate("yyyy/MM");
    // The space, the percent sign and the accented letter all need escaping in the file URL that
    // the folder is stored as.
    s.outputDirectory = "/home/ana/Pictures/Out 100%/caf\u00e9";
    // Bytes such as 0 and 255 show that the bookmark is treated as binary data and not as text.
    s.watermark = Watermark(Watermark::Image{{0, 1, 2, 250, 255}, "logo.png"}, std::string("DejaVu Sans"),
                            {0.1, 0.2, 0.3}, Watermark::Position::topLeft, 20, 3, 0.005);
    return s;
}

} // namespace

// Optional fields that are unset are left out rather than written as null, which leaves seven
// keys; in return, an empty object reads as the defaults.
TEST(ExportSettingsTest, DefaultsWriteExactlyTheSevenAlwaysPresentKeys) {
    const JSON json = ExportSettings();
    EXPECT_EQ(json, JSON::parse(R"({"format": "jpeg", "quality": 0.9, "size": {"original": {}}, "colorSpace": "sRGB",
                                   "metadata": "all", "fileNameTemplate": "{name}", "subfolder": {"none": {}}})"));
    EXPECT_EQ(read("{}"), ExportSettings());
}

TEST(ExportSettingsTest, EveryFieldRoundTripsExactly) {
    const auto settings = everyFieldSet();
    const JSON json = settings;
    // Goes through text and not just the JSON tree, so the printed digits of 0.1 + 0.2 must give
    // back the very same double.
    EXPECT_EQ(read(JSON::parse(json.dump())), settings);
    // Read from the tree this time: equal settings must have equal hashes, or lookups in hashed
    // containers would miss.
    EXPECT_EQ(std::hash<ExportSettings>{}(read(json)), std::hash<ExportSettings>{}(settings));
    // Takes the size cases that everyFieldSet() does not use. The -3 shows that reading and
    // writing keep values without judging their range.
    for (const auto& size : {ExportSize::original(), ExportSize::longEdge(2048), ExportSize::shortEdge(-3),
                             ExportSize::percentage(33.3), ExportSize::megapixels(12.5)}) {
        ExportSettings s;
        s.size = size;
        EXPECT_EQ(read(JSON::parse(JSON(s).dump())).size, size);
    }
}

// One damaged entry must not cost the user the other settings, so every case names the exact
// result and not merely that reading succeeded.
TEST(ExportSettingsTest, EachUnreadableKeyFallsBackAloneToItsDefault) {
    struct Case {
        const char* json;
        ExportSettings expected;
    };
    // Starts from the defaults and applies one change, so each expectation spells out just what
    // survived.
    const auto with = [](auto change) {
        ExportSettings s;
        change(s);
        return s;
    };
    // Type and shape decide, not range: quality 5, 150 percent and 0 PPI are kept, while 2048.5
    // for a whole-number edge falls back. In a size, an unknown key beside a known one is ignored,
    // but two known ones are ambiguous and give the default. An empty template is a valid value,
    // whereas null is not. The output folder must be a file URL, so a plain path, a web address or
    // an escaped zero byte leaves it unset.
    const Case cases[] = {
        {R"({"format": "PNG"})", ExportSettings()},
        {R"({"format": "tiff", "quality": "high"})", with([](auto& s) { s.format = ExportFormat::tiff; })},
        {R"({"quality": 5})", with([](auto& s) { s.quality = 5; })},
        {R"({"size": {"longEdge": {"_0": 2048}}})", with([](auto& s) { s.size = ExportSize::longEdge(2048); })},
        {R"({"size": {"longEdge": {"_0": 2048}, "original": {}}})", ExportSettings()},
        {R"({"size": {"longEdge": {"_0": 2048}, "huge": {}}})", with([](auto& s) { s.size = ExportSize::longEdge(2048); })},
        {R"({"size": {"longEdge": {"_0": 2048.5}}})", ExportSettings()},
        {R"({"size": {"dimensions": {"width": 10}}})", ExportSettings()},
        {R"({"size": {"percentage": {"_0": 150}}})", with([](auto& s) { s.size = ExportSize::percentage(150); })},
        {R"({"size": {}})", ExportSettings()},
        {R"({"outputSharpening": {"medium": "matte"}})", ExportSettings()},
        {R"({"outputSharpening": {"medium": "matte", "amount": "high"}})", with([](auto& s) {
             // Both halves are required; with the medium alone, as in the case before, the whole
             // sharpening is dropped.
             s.outputSharpening = OutputSharpening(OutputSharpening::Medium::matte, OutputSharpening::Amount::high);
         })},
        {R"({"fileNameTemplate": ""})", with([](auto& s) { s.fileNameTemplate = ""; })},
        {R"({"fileNameTemplate": null, "metadata": "none"})", with([](auto& s) { s.metadata = MetadataPolicy::none; })},
        {R"({"resolutionPPI": 0})", with([](auto& s) { s.resolutionPPI = 0; })},
        {R"({"resolutionPPI": 72.5})", ExportSettings()},
        {R"({"subfolder": {"captureDate": {"format": "yyyy/MM"}}})",
         with([](auto& s) { s.subfolder = SubfolderRule::captureDate("yyyy/MM"); })},
        {R"({"subfolder": {"captureDate": {}}})", ExportSettings()},
        {R"({"colorSpace": "displayP3", "cropAspect": {"kind": "ratio", "width": 4}})",
         with([](auto& s) { s.colorSpace = OutputColorSpace::displayP3; })},
        {R"({"outputDirectory": "file:///tmp/out/"})", with([](auto& s) { s.outputDirectory = "/tmp/out"; })},
        {R"({"outputDirectory": "/tmp/out"})", ExportSettings()},
        {R"({"outputDirectory": "file:///tmp/a%00b/"})", ExportSettings()},
        {R"({"outputDirectory": "https://example.com/out/"})", ExportSettings()},
        {R"({"watermark": {"content": {"text": {"_0": "x"}}}})", ExportSettings()},
        {R"({"unknown": [1, 2], "copyright": 7, "creator": "Ana"})", with([](auto& s) { s.creator = "Ana"; })},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

// Without an object there are no keys that could fall back one by one, so the reader throws, even
// for null.
TEST(ExportSettingsTest, OnlyAnObjectCanBeRead) {
    for (const char* text : {"[]", "\"settings\"", "null", "5"})
        EXPECT_THROW(read(JSON::parse(text)), veldra::DecodingError) << text;
}

// JSON has no notation for NaN or infinity, and the library would print null in their place,
// losing the value silently; encoding therefore has to throw.
TEST(ExportSettingsTest, NonFiniteNumbersCannotBeWritten) {
    ExportSettings nanQuality;
    nanQuality.quality = std::nan("");
    EXPECT_THROW(veldra::coding::encode(nanQuality), veldra::EncodingError);
    // The number sits inside the size here, so the check must reach nested values as well as
    // top-level fields.
    ExportSettings infinitePercent;
    infinitePercent.size = ExportSize::percentage(std::numeric_limits<double>::infinity());
    EXPECT_THROW(veldra::coding::encode(infinitePercent), veldra::EncodingError);
}

// Read directly, these types are strict. The lenient results for the same inputs elsewhere come
// from the settings reader.
TEST(ExportSettingsTest, SizeAndSubfolderReadersRefuseNoneOrSeveralCases) {
    // Covers no key at all, two known cases, and a single unknown key, which counts as no case.
    for (const char* text : {R"({})", R"({"original": {}, "longEdge": {"_0": 1}})", R"({"big": {}})"}) {
        // Caught by hand because EXPECT_THROW would check the type alone, and the kind and the
        // text matter here too.
        try {
            (void)JSON::parse(text).get<ExportSize>();
            ADD_FAILURE() << text;
        } catch (const veldra::DecodingError& error) {
            EXPECT_EQ(error.kind(), veldra::DecodingError::Kind::typeMismatch);
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    // The first case takes no values and could easily win unnoticed, so the second known key must
    // still make the reader refuse.
    EXPECT_THROW((void)JSON::parse(R"({"none": {}, "captureDate": {"format": "y"}})").get<SubfolderRule>(),
                 veldra::DecodingError);
}

// The two on/off views are derived from the single metadata policy, so setting one may change what
// the other reports.
TEST(ExportSettingsTest, MetadataViews) {
    struct Case {
        MetadataPolicy from;
        bool includes;
        bool removes;
        MetadataPolicy afterIncludesTrue, afterIncludesFalse, afterRemovesTrue, afterRemovesFalse;
    };
    using P = MetadataPolicy;
    // Switching metadata on changes just the policy none, to all; switching it off gives none from
    // anywhere. Removing the location turns all into allExceptLocation, and undoing it turns that
    // back into all. The stricter policies and none are left alone by both location switches, so
    // toggling never brings back data that a stricter choice had removed.
    const Case cases[] = {
        {P::all, true, false, P::all, P::none, P::allExceptLocation, P::all},
        {P::allExceptLocation, true, true, P::allExceptLocation, P::none, P::allExceptLocation, P::all},
        {P::allExceptCameraAndLocation, true, true, P::allExceptCameraAndLocation, P::none,
         P::allExceptCameraAndLocation, P::allExceptCameraAndLocation},
        {P::copyrightOnly, true, true, P::copyrightOnly, P::none, P::copyrightOnly, P::copyrightOnly},
        {P::none, false, true, P::all, P::none, P::none, P::none},
    };
    for (const auto& c : cases) {
        ExportSettings s;
        s.metadata = c.from;
        EXPECT_EQ(s.includesMetadata(), c.includes) << veldra::rawValue(c.from);
        EXPECT_EQ(s.removesLocation(), c.removes) << veldra::rawValue(c.from);
        // Each setter starts from a fresh copy of s, because a second call on the same object
        // would test a chain of changes instead of one.
        auto t = s;
        t.setIncludesMetadata(true);
        EXPECT_EQ(t.metadata, c.afterIncludesTrue);
        t = s;
        t.setIncludesMetadata(false);
        EXPECT_EQ(t.metadata, c.afterIncludesFalse);
        t = s;
        t.setRemovesLocation(true);
        EXPECT_EQ(t.metadata, c.afterRemovesTrue);
        t = s;
        t.setRemovesLocation(false);
        EXPECT_EQ(t.metadata, c.afterRemovesFalse);
    }
    EXPECT_TRUE(keepsLocation(P::all));
    EXPECT_FALSE(keepsLocation(P::allExceptLocation));
}

TEST(ExportSettingsTest, FormatsAndSharpeningTables) {
    // The order is part of the check, not just the set of formats.
    EXPECT_EQ(veldra::allCases<ExportFormat>(),
              (std::array{ExportFormat::jpeg, ExportFormat::heif, ExportFormat::png, ExportFormat::tiff}));
    // Extensions differ from the format names, so they can't be derived from the raw values: heif
    // becomes heic and tiff becomes tif.
    EXPECT_EQ(fileExtension(ExportFormat::jpeg), "jpg");
    EXPECT_EQ(fileExtension(ExportFormat::heif), "heic");
    EXPECT_EQ(fileExtension(ExportFormat::tiff), "tif");
    EXPECT_EQ(title(ExportFormat::tiff), "TIFF (16-bit)");
    EXPECT_TRUE(supportsQuality(ExportFormat::heif));
    EXPECT_FALSE(supportsQuality(ExportFormat::png));
    // Raw values match by case, which is also why a stored PNG in capitals falls back to the
    // default format.
    EXPECT_FALSE(veldra::fromRawValue<ExportFormat>("JPEG"));

    using M = OutputSharpening::Medium;
    using A = OutputSharpening::Amount;
    // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, so a calculated value
    // need not match the literal bit for bit.
    EXPECT_DOUBLE_EQ(OutputSharpening(M::matte, A::high).radius(), 1.3);
    EXPECT_DOUBLE_EQ(OutputSharpening(M::matte, A::high).intensity(), 1.105);
    EXPECT_DOUBLE_EQ(OutputSharpening(M::screen, A::low).radius(), 0.6);
    EXPECT_DOUBLE_EQ(OutputSharpening(M::glossy, A::standard).intensity(), 0.5);
}

TEST(ExportSettingsTest, ErrorTextsNameTheFile) {
    // The message shows the last path component in curly quotes and leaves out the folder.
    EXPECT_STREQ(ExportError::destinationCreationFailed("/out/IMG_1.jpg").what(), "Could not create \u201cIMG_1.jpg\u201d.");
    EXPECT_STREQ(ExportError::writeFailed("/out/IMG_1.jpg").what(), "Could not write \u201cIMG_1.jpg\u201d.");
    EXPECT_STREQ(ExportError::renderFailed().what(), "The image could not be rendered.");
}

TEST(ExportSettingsTest, EqualityAndHashTakeEveryField) {
    const auto base = everyFieldSet();
    std::unordered_set<ExportSettings> seen{base};
    // Fourteen copies of one base, each changed in a single field below, so an unequal result can
    // be traced to that field by its index.
    std::vector<ExportSettings> variants(14, base);
    variants[0].format = ExportFormat::png;
    variants[1].quality = 0.5;
    // Width and height are swapped and not replaced, so a comparison that ignores their order
    // would be caught.
    variants[2].size = ExportSize::dimensions(1080, 1920);
    variants[3].cropAspect.reset();
    variants[4].colorSpace = OutputColorSpace::sRGB;
    variants[5].metadata = MetadataPolicy::none;
    variants[6].copyright.reset();
    variants[7].creator = "Bo";
    variants[8].resolutionPPI = 301;
    // Changes one half of the sharpening, so equality has to look inside the optional value and
    // not just at its presence.
    variants[9].outputSharpening->amount = OutputSharpening::Amount::low;
    variants[10].fileNameTemplate += " ";
    variants[11].subfolder = SubfolderRule::captureDate("yyyy/MM/dd");
    variants[12].outputDirectory = "/home/ana";
    // Likewise reaches into the watermark, whose other parts stay equal to the base.
    variants[13].watermark->opacity = 0.5;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << i;
        seen.insert(variants[i]);
    }
    // The base plus fourteen variants. The set merges two entries when they compare equal, so this
    // also shows that the variants differ from one another and not just from the base.
    EXPECT_EQ(seen.size(), 15u);
}

TEST(FileURLTest, PathsSurviveTheirURLs) {
    // Paths on Linux are bytes: the list has non-ASCII names, an invalid UTF-8 byte, a control
    // character and signs that have a meaning in URLs.
    for (const std::string path : {"/", "/tmp/a b/c%d", "/tmp/folder", "/tmp/caf\u00e9/\u65e5\u672c", "/tmp/odd\xff\x01name",
                                   "/tmp/#?;=@:x"}) {
        const auto url = fileURLString(path, false);
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        // A raw # or ? would end the path part of the URL, and the text would read back as a
        // shorter path.
        EXPECT_EQ(url.find_first_of(" #?\x01\xff"), std::string::npos) << url;
        EXPECT_EQ(pathFromFileURL(url), std::filesystem::path(path)) << url;
    }
    // The flag marks a folder and adds the closing slash; reading such a URL gives the path
    // without it.
    EXPECT_EQ(fileURLString("/tmp/out", true), "file:///tmp/out/");
    // The host localhost means this machine, just as an empty host does, while the other host name
    // in the list below is refused.
    EXPECT_EQ(pathFromFileURL("file://localhost/tmp/x"), std::filesystem::path("/tmp/x"));
    // Refused are a foreign host, a missing root slash, a cut-off or non-hex escape, an escaped
    // zero byte, a raw space, a query, a bare path, another scheme and empty text.
    for (const char* text : {"file://server/tmp/x", "file:relative", "file:///a%0", "file:///a%zz", "file:///a%00",
                             "file:///a b", "file:///a?b", "/tmp/x", "ftp:///x", ""})
        EXPECT_FALSE(pathFromFileURL(text)) << text;
}

TEST(WatermarkTest, JSONFormAndStrictReading) {
    const auto text = textWatermark();
    const JSON json = text;
    EXPECT_EQ(json["content"], JSON::parse(R"({"text": {"_0": "\u00a9 Ana"}})"));
    // A missing font is left out and not written as null.
    EXPECT_FALSE(json.contains("fontFamily"));
    EXPECT_EQ(json["position"], "bottomRight");
    EXPECT_EQ(decodeWatermark(json), text);

    const auto picture = everyFieldSet().watermark.value();
    const JSON pictureJSON = picture;
    // The five bytes go in groups of three: 0, 1, 2 give AAEC, and the remaining 250, 255 give +v8
    // with one = as padding.
    EXPECT_EQ(pictureJSON["content"]["image"]["bookmark"], "AAEC+v8=");
    EXPECT_EQ(decodeWatermark(JSON::parse(pictureJSON.dump())), picture);

    // Erases from a copy, so each key is tested against an otherwise complete watermark.
    const auto without = [&](const char* key) {
        JSON copy = json;
        copy.erase(key);
        return copy;
    };
    EXPECT_EQ(decodeWatermark(without("fontFamily")).fontFamily, std::nullopt);
    // Unlike the settings, a watermark takes no defaults: one missing key refuses the whole, and
    // the settings reader then leaves the watermark unset.
    for (const char* key : {"content", "color", "position", "size", "margin", "opacity"})
        EXPECT_THROW(decodeWatermark(without(key)), veldra::DecodingError) << key;

    // Text and image together are as wrong as neither, since the content must be exactly one of
    // them.
    for (const char* content : {R"({"text": {"_0": "a"}, "image": {"bookmark": "", "name": "n"}})", R"({})"}) {
        JSON bad = json;
        bad["content"] = JSON::parse(content);
        try {
            decodeWatermark(bad);
            ADD_FAILURE() << content;
        } catch (const veldra::DecodingError& error) {
            // Searches for the sentence instead of comparing the whole text, so the message may
            // carry more around it.
            EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
        }
    }
    JSON badPosition = json;
    badPosition["position"] = "middle";
    EXPECT_THROW(decodeWatermark(badPosition), veldra::DecodingError);
    JSON badBookmark = pictureJSON;
    // Eight characters is a valid length, so what has to be noticed is the padding in the middle
    // of the text.
    badBookmark["content"]["image"]["bookmark"] = "AAE=C+v8";
    EXPECT_THROW(decodeWatermark(badBookmark), veldra::DecodingError);
}

TEST(WatermarkTest, RangesEqualityAndBase64) {
    EXPECT_EQ(Watermark::sizeRange.lowerBound, 1);
    EXPECT_EQ(Watermark::marginRange.upperBound, 25);
    EXPECT_EQ(Watermark::opacityRange.lowerBound, 0.01);
    auto other = textWatermark();
    EXPECT_EQ(other, textWatermark());
    // An empty font name is a value of its own and must not compare equal to having no font.
    other.fontFamily = "";
    EXPECT_NE(other, textWatermark());
    other = textWatermark();
    // The image is named exactly like the text, so nothing but the kind of content tells the two
    // watermarks apart.
    other.content = Watermark::Image{{}, "\u00a9 Ana"};
    EXPECT_NE(other, textWatermark());
    EXPECT_STREQ(WatermarkError::imageUnavailable("logo.png").what(),
                 "The watermark image \u201clogo.png\u201d can\u2019t be opened. Choose it again.");

    // Lengths 0 to 4 cover all remainders of a division by three, and with them no, one and two
    // padding characters.
    for (const std::vector<std::uint8_t>& bytes : {std::vector<std::uint8_t>{}, {1}, {1, 2}, {1, 2, 3}, {0, 255, 128, 7}})
        EXPECT_EQ(base64Decoded(base64Encoded(bytes)), bytes);
    // Refused are one lone character, data after padding, too much padding, a line break, and the
    // dash of the URL-safe alphabet.
    for (const char* text : {"A", "AB=C", "A===", "AB\nC", "ABC-"}) EXPECT_FALSE(base64Decoded(text)) << text;
}
