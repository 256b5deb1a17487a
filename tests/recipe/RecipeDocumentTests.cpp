/*
 * Checks how recipe documents turn into JSON text and back, from a single date up to a whole
 * document, and how old versions are lifted on the way. The usual path is text through
 * RecipeDocument::decode, with the result compared to defaultDocument() after a few fields are
 * changed, so a stray change to another field also fails. Failing reads go through readFailure,
 * which turns the thrown error into a short string for the tables. Writing fails with
 * EncodingError when a value has no form that could be read back. The tests share no mutable state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>

#include "HostileJSON.h"
#include "recipe/JSONCoding.h"
#include "recipe/RecipeDocument.h"

using namespace veldra;
using namespace std::chrono;
using namespace veldra::testing;

namespace {

// The sum is a time point in whole seconds that converts to Date, so tests needing a fraction add
// it to the result.
Date utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

// Equals what decoding yields when a document holds nothing but its version, which is why the
// tests build their expected values from it.
RecipeDocument defaultDocument() { return RecipeDocument(SourceReference(""), EditRecipe(), PhotoAnnotations()); }

// The failure of reading `text`, as a description to compare; empty when it reads.
std::string readFailure(const std::string& text) {
    // The "document: " prefix keeps the two error families apart. Decoding errors collapse into
    // one word, so the tables pin which family was thrown but not its message. An exception of
    // another type escapes and fails the test.
    try {
        RecipeDocument::decode(text);
        return {};
    } catch (const RecipeDocumentError& error) {
        return std::string("document: ") + error.what();
    } catch (const DecodingError&) {
        return "decoding";
    }
}

} // namespace

// Dates are written and read at whole-second precision, for years 1 to 9999. Among the dates
// refused at the end, the one 65536 years after 2024 would look like 2024 again if its year were
// cut to 16 bits, so the range has to be checked on the full value.
TEST(DateTest, WholeSecondUTCTextBothWays) {
    struct Case {
        Date date;
        const char* text;
    };
    const Case cases[] = {
        {utc(2024, 3, 5, 7, 8, 9), "2024-03-05T07:08:09Z"},
        {utc(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00Z"},
        {utc(1969, 12, 31, 23, 59, 59), "1969-12-31T23:59:59Z"},
        {utc(2000, 2, 29, 23, 59, 59), "2000-02-29T23:59:59Z"},
        // The whole four-digit range, far beyond a nanosecond clock's 1677-2262.
        {utc(1, 1, 1, 0, 0, 0), "0001-01-01T00:00:00Z"},
        {utc(1677, 9, 21, 0, 12, 43), "1677-09-21T00:12:43Z"},
        {utc(2261, 6, 1, 12, 0, 0), "2261-06-01T12:00:00Z"},
        {utc(2262, 4, 12, 0, 0, 0), "2262-04-12T00:00:00Z"},
        {utc(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59Z"},
    };
    // Each row is checked in both directions, so a mistake made alike by writer and reader still
    // shows against the literal text.
    for (const auto& c : cases) {
        EXPECT_EQ(iso8601String(c.date), c.text);
        EXPECT_EQ(dateFromISO8601(c.text), c.date) << c.text;
    }
    // Fractions are cut towards the past, also before 1970.
    EXPECT_EQ(iso8601String(utc(2024, 3, 5, 7, 8, 9) + milliseconds{999}), "2024-03-05T07:08:09Z");
    // Half a second before the epoch is -0.5 s, which must floor to -1 s. Truncating towards zero
    // would give 0 and print 1970-01-01T00:00:00Z.
    EXPECT_EQ(iso8601String(utc(1970, 1, 1, 0, 0, 0) - milliseconds{500}), "1969-12-31T23:59:59Z");

    // The near misses each break one rule: a missing Z, a fraction, an offset, a space for the T,
    // a one-digit month, 29 February in a common year, fields past their range, lower-case
    // letters, a sign, year 0 and a five-digit year. Reading reports them as nullopt and does not
    // throw.
    for (const char* bad : {"", "2024-03-05T07:08:09", "2024-03-05T07:08:09.5Z", "2024-03-05T07:08:09+01:00",
                            "2024-03-05 07:08:09Z", "2024-3-05T07:08:09Z", "2023-02-29T07:08:09Z",
                            "2024-13-05T07:08:09Z", "2024-03-05T24:00:00Z", "2024-03-05T07:60:09Z",
                            "2024-03-05T07:08:60Z", "2024-03-05t07:08:09z", "+024-03-05T07:08:09Z",
                            "0000-01-01T00:00:00Z", "10000-01-01T00:00:00Z"})
        EXPECT_EQ(dateFromISO8601(bad), std::nullopt) << bad;

    // What cannot be read back is not written either.
    for (const Date date : {utc(1, 1, 1, 0, 0, 0) - seconds{1}, utc(9999, 12, 31, 23, 59, 59) + seconds{1},
                            utc(2024, 6, 1, 0, 0, 0) + duration_cast<microseconds>(years{65536}), Date::max(),
                            Date::min()})
        EXPECT_THROW(iso8601String(date), EncodingError) << date.time_since_epoch().count();
}

// Ties the date rules to the document: the extremes of the writable range survive a full round
// trip.
TEST(RecipeDocumentTest, EveryWrittenDateReadsBack) {
    for (const Date date : {utc(2261, 1, 1, 0, 0, 0), utc(1, 1, 1, 0, 0, 0), utc(9999, 12, 31, 23, 59, 59)}) {
        const RecipeDocument document(SourceReference("a.dng", 7, date), EditRecipe(), PhotoAnnotations());
        EXPECT_EQ(RecipeDocument::decode(document.encoded()), document) << iso8601String(date);
    }
    // Building a document with year 10000 succeeds; the range is enforced when it is encoded.
    const RecipeDocument unwritable(SourceReference("a.dng", 7, utc(10000, 1, 1, 0, 0, 0)), EditRecipe(),
                                    PhotoAnnotations());
    EXPECT_THROW(unwritable.encoded(), EncodingError);
}

// Ratings are limited to 0 to 5 when built from arguments, while decoding keeps the number it
// finds.
TEST(RecipeDocumentTest, AnnotationsClampOnlyInTheInitialiser) {
    EXPECT_EQ(PhotoAnnotations(-1, PhotoFlag::pick, ColorLabel::red).rating, 0);
    EXPECT_EQ(PhotoAnnotations(9, PhotoFlag::pick, ColorLabel::red).rating, 5);
    EXPECT_EQ(PhotoAnnotations(3, PhotoFlag::pick, ColorLabel::red).rating, 3);
    // The 9 must come back as 9. If reading clamped it, loading and saving a document would
    // silently change its rating.
    const auto read = RecipeDocument::decode(R"({"version": 2, "annotations": {"rating": 9}})");
    EXPECT_EQ(read.annotations.rating, 9);

    // These pin the order and number of the enum cases as well as their text, so adding or
    // reordering a case shows up here.
    EXPECT_EQ(rawValue(allCases<PhotoFlag>().back()), "reject");
    EXPECT_EQ(allCases<ColorLabel>().size(), 6u);
    EXPECT_EQ(fromRawValue<ColorLabel>("purple"), ColorLabel::purple);
    // The two references are built separately, so equal hashes must come from their contents and
    // not from identity.
    EXPECT_EQ(std::hash<SourceReference>{}(SourceReference("a.dng", 1, utc(2024, 1, 1, 0, 0, 0))),
              std::hash<SourceReference>{}(SourceReference("a.dng", 1, utc(2024, 1, 1, 0, 0, 0))));
}

TEST(RecipeDocumentTest, WritesSortedVersionTwoAndReadsItBack) {
    EditRecipe recipe;
    recipe.light.exposure = 0.5;
    recipe.raw.decoderVersion = "8";
    recipe.whiteBalance = WhiteBalance(WhiteBalance::Mode::auto_, 4800, 7);
    // The file size of 25'000'000'000 does not fit in 32 bits (the unsigned limit is
    // 4'294'967'295), so a narrowed size would fail the round trip.
    const RecipeDocument document(SourceReference("IMG_0001.CR3", 25'000'000'000, utc(2024, 3, 5, 7, 8, 9)), recipe,
                                  PhotoAnnotations(4, PhotoFlag::pick, ColorLabel::green));
    const auto text = document.encoded();
    EXPECT_EQ(RecipeDocument::decode(text), document);

    // Gives the offset of the first occurrence of a key. The quotes are part of the search, so a
    // longer key that merely contains the name does not match.
    const auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
    EXPECT_LT(at("annotations"), at("recipe"));
    EXPECT_LT(at("recipe"), at("source"));
    EXPECT_LT(at("source"), at("version"));
    // Sorting applies inside nested objects too, not just to the top-level keys.
    EXPECT_LT(at("blacks"), at("contrast"));
    EXPECT_LT(at("baseCurve"), at("decoderVersion"));
    EXPECT_NE(text.find("\"modificationDate\": \"2024-03-05T07:08:09Z\""), std::string::npos);
    EXPECT_NE(text.find("\"fileSize\": 25000000000"), std::string::npos);
    EXPECT_NE(text.find("\"version\": 2"), std::string::npos);
    // A line break in the text shows that the output is spread over several lines.
    EXPECT_NE(text.find('\n'), std::string::npos);

    // Optional values that are not set are left out altogether and not written as null.
    const auto bare = defaultDocument().encoded();
    EXPECT_EQ(bare.find("fileSize"), std::string::npos);
    EXPECT_EQ(bare.find("modificationDate"), std::string::npos);

    // A fractional second comes back cut to the whole second.
    auto fractional = document;
    // Adding 750 ms moves the date off the whole second. Encoding cuts it back to 07:08:09, so the
    // decoded copy equals the original document and not the fractional one.
    fractional.source.modificationDate = *fractional.source.modificationDate + milliseconds{750};
    EXPECT_EQ(RecipeDocument::decode(fractional.encoded()), document);

    auto broken = document;
    // JSON has no NaN, so encoding has to refuse it; the field itself accepts the value.
    broken.recipe.optics.distortion = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(broken.encoded(), EncodingError);
    auto foreignName = document;
    // The byte 0xff cannot occur in valid UTF-8, so the name has no JSON string form. The hex
    // escape ends at the dot, which is not a hex digit.
    foreignName.source.fileName = "IMG_\xff.CR3";
    EXPECT_THROW(foreignName.encoded(), EncodingError);
}

// Missing sections and fields take their defaults, unknown keys are skipped at the levels tried
// here, and a null file size reads as absent. The version may be written 2.0, as its value is
// whole.
TEST(RecipeDocumentTest, PartialDocumentsReadWithDefaults) {
    EXPECT_EQ(RecipeDocument::decode(R"({"version": 2})"), defaultDocument());
    EXPECT_EQ(RecipeDocument::decode(R"({"version": 2.0})"), defaultDocument());

    const auto read = RecipeDocument::decode(R"({
        "version": 2,
        "source": {"fileName": "a.jpg", "fileSize": null},
        "recipe": {"light": {"shadows": 20}, "optics": {}, "unknown": true,
                   "toneCurve": {"green": [{"x": 0.5, "y": 0.6}]}},
        "annotations": {"colorLabel": "blue"},
        "extra": [1, 2]
    })");
    auto expected = defaultDocument();
    expected.source.fileName = "a.jpg";
    expected.recipe.light.shadows = 20;
    // A list that is present replaces the default one entirely: green ends up with the single
    // point and keeps no default end points.
    expected.recipe.toneCurve.green = {{0.5, 0.6}};
    expected.annotations.colorLabel = ColorLabel::blue;
    EXPECT_EQ(read, expected);
}

// Pins which error wins. Text that does not parse, or a bare number, is a decoding error; an array
// is notAnObject; then the version is judged before the other content.
TEST(RecipeDocumentTest, EveryReadingFailure) {
    struct Case {
        const char* text;
        std::string failure;
    };
    // A version must be a whole number that fits: 3.0 counts as 3, while 1.5, "2" and 1e300 count
    // as missing. Version 3 is refused before its malformed recipe is read. Null is refused for a
    // whole section such as source or recipe, although a null fileSize is accepted.
    const Case cases[] = {
        {"not json", "decoding"},
        {"42", "decoding"},
        {R"({"version": 2)", "decoding"},
        {"[]", "document: notAnObject"},
        {R"([{"version": 2}])", "document: notAnObject"},
        {"{}", "document: missingVersion"},
        {R"({"version": "2"})", "document: missingVersion"},
        {R"({"version": 1.5})", "document: missingVersion"},
        {R"({"version": null})", "document: missingVersion"},
        {R"({"version": true})", "document: missingVersion"},
        {R"({"version": 1e300})", "document: missingVersion"},
        {R"({"recipe": {}})", "document: missingVersion"},
        {R"({"version": 3, "recipe": "not looked at"})", "document: unsupportedFutureVersion(3)"},
        {R"({"version": 3.0})", "document: unsupportedFutureVersion(3)"},
        {R"({"version": 2, "annotations": {"flag": "starred"}})", "decoding"},
        {R"({"version": 2, "annotations": {"colorLabel": "Red"}})", "decoding"},
        {R"({"version": 2, "annotations": {"rating": 2.5}})", "decoding"},
        {R"({"version": 2, "annotations": []})", "decoding"},
        {R"({"version": 2, "source": null})", "decoding"},
        {R"({"version": 2, "source": {"fileName": 7}})", "decoding"},
        {R"({"version": 2, "source": {"fileName": "a", "modificationDate": "2024-03-05T07:08:09.250Z"}})", "decoding"},
        {R"({"version": 2, "source": {"fileName": "a", "modificationDate": 731000000}})", "decoding"},
        {R"({"version": 2, "recipe": {"light": {"exposure": "1"}}})", "decoding"},
        {R"({"version": 2, "recipe": {"whiteBalance": {"mode": "daylight"}}})", "decoding"},
        {R"({"version": 2, "recipe": null})", "decoding"},
        {R"({"version": 1, "source": 12})", "decoding"},
        {R"({"version": 1, "adjustments": {"exposure": "bright"}})", "decoding"},
    };
    for (const auto& c : cases) EXPECT_EQ(readFailure(c.text), c.failure) << c.text;

    try {
        RecipeDocument::decode(R"({"version": 7})");
        ADD_FAILURE();
    } catch (const RecipeDocumentError& error) {
        // Equality compares the version number as well as the kind, so version 7 differs from
        // version 3 of the same error.
        EXPECT_EQ(error, RecipeDocumentError::unsupportedFutureVersion(7));
        EXPECT_EQ(error.version(), 7);
        EXPECT_FALSE(error == RecipeDocumentError::unsupportedFutureVersion(3));
        EXPECT_FALSE(error == RecipeDocumentError::missingVersion());
    }
}

// Nesting must be refused wherever it sits: at the root, inside a section, under a key that is
// otherwise ignored such as masks, and in version 1 input before it is migrated.
TEST(RecipeDocumentTest, DeepNestingIsRefusedAsJSON) {
    // Opens a version 2 object, appends the given members and closes it, so the callers pass the
    // members without outer braces.
    const auto document = [](const std::string& members) { return R"({"version": 2, )" + members + "}"; };
    // The depths asked for run from 600 to 100000, so the limit has to lie low enough to catch
    // 600.
    for (const std::string& bytes : {
             nestedArrays(100000),
             nestedObjects(100000),
             document(R"("recipe": {"masks": )" + nestedArrays(100000) + "}"),
             document(R"("recipe": {"light": )" + nestedObjects(5000) + "}"),
             document(R"("source": )" + nestedObjects(600)),
             R"({"version": 1, "adjustments": {"exposure": )" + nestedArrays(5000) + "}}",
             R"({"version": 1, "source": )" + nestedObjects(5000) + "}",
         })
        expectTooDeep([&] { RecipeDocument::decode(bytes); });
}

// Old documents keep their values in a flat "adjustments" object. Migration spreads these over
// light, color and white balance, and cuts the source path to its last component.
TEST(RecipeDocumentTest, VersionOneDocumentsMigrate) {
    const auto read = RecipeDocument::decode(R"({
        "version": 1,
        "source": "/Users/someone/Pictures/trip/IMG_0042.NEF",
        "rating": 4,
        "flag": "pick",
        "recipe": {"light": {"contrast": 99}},
        "adjustments": {"exposure": 0.7, "blacks": -10, "temperature": 5200, "tint": 12, "vibrance": 30,
                        "clarity": 50}
    })");
    // What is absent here matters too: the old flag, the clarity and the version 1 "recipe" object
    // with contrast 99 are all dropped.
    auto expected = defaultDocument();
    expected.source.fileName = "IMG_0042.NEF";
    expected.annotations.rating = 4;
    expected.recipe.light.exposure = 0.7;
    expected.recipe.light.blacks = -10;
    expected.recipe.whiteBalance = WhiteBalance(WhiteBalance::Mode::custom, 5200, 12);
    expected.recipe.color.vibrance = 30;
    EXPECT_EQ(read, expected);

    // Each function turns a default document into the one expected for its text; an empty function
    // means nothing was carried over.
    struct Case {
        const char* text;
        std::function<void(RecipeDocument&)> expected;
    };
    // White balance hangs on the temperature: with a number there, a missing or unreadable tint
    // becomes 0, and without one the tint of 30 is dropped as well. Versions 0 and -4 migrate like
    // 1. A rating of 3.0 is taken, 2.5 is ignored. A trailing slash on the path is skipped, giving
    // "DCIM".
    const Case cases[] = {
        {R"({"version": 1, "adjustments": {"temperature": 5200}})",
         [](RecipeDocument& d) { d.recipe.whiteBalance = WhiteBalance(WhiteBalance::Mode::custom, 5200, 0); }},
        {R"({"version": 1, "adjustments": {"temperature": 5200, "tint": "warm"}})",
         [](RecipeDocument& d) { d.recipe.whiteBalance = WhiteBalance(WhiteBalance::Mode::custom, 5200, 0); }},
        {R"({"version": 1, "adjustments": {"tint": 30, "temperature": "5200"}})", [](RecipeDocument&) {}},
        {R"({"version": 0, "adjustments": {"saturation": -20}})",
         [](RecipeDocument& d) { d.recipe.color.saturation = -20; }},
        {R"({"version": -4, "adjustments": [1, 2], "rating": 3.0})",
         [](RecipeDocument& d) { d.annotations.rating = 3; }},
        {R"({"version": 1, "rating": 2.5, "source": "photo.jpg"})",
         [](RecipeDocument& d) { d.source.fileName = "photo.jpg"; }},
        {R"({"version": 1, "source": "/Volumes/Card/DCIM/"})", [](RecipeDocument& d) { d.source.fileName = "DCIM"; }},
        {R"({"version": 1, "source": {"fileName": "kept.tif", "fileSize": 5}})",
         [](RecipeDocument& d) { d.source = SourceReference("kept.tif", 5); }},
    };
    for (const auto& c : cases) {
        auto document = defaultDocument();
        c.expected(document);
        EXPECT_EQ(RecipeDocument::decode(c.text), document) << c.text;
    }
}

// Calls the migrator directly, with the version passed as an argument, to see the JSON it hands on
// before it is decoded.
TEST(RecipeDocumentTest, MigratorLiftsOnlyOldVersions) {
    const auto current = parseJSON(R"({"version": 2, "annotations": {"flag": "reject"}, "extra": 1})");
    // Current documents pass through untouched, unknown keys included.
    EXPECT_EQ(RecipeMigrator::migrate(current, 2), current);

    const auto lifted = RecipeMigrator::migrate(parseJSON(R"({"version": 1, "flag": "reject", "extra": 1})"), 1);
    // Lifting builds a new object, so "extra" and the old flag are gone, and empty light and color
    // groups are present even without adjustments.
    EXPECT_EQ(lifted, parseJSON(R"({"version": 2, "recipe": {"light": {}, "color": {}}})"));
    EXPECT_EQ(RecipeMigrator::migrate(parseJSON(R"({"source": null})"), 1)["source"], nullptr);
    // Input that is not an object becomes a bare version 2 object.
    EXPECT_EQ(RecipeMigrator::migrate(parseJSON("[1]"), 2), parseJSON(R"({"version": 2})"));
}
