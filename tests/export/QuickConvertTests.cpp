/*
 * Checks the quick export presets, the saved state of the export sheet and the file size estimate.
 * A preset is applied over settings filled with unusual values and then looked up again from the
 * result alone, so a lookup that compared fields the preset leaves alone would fail. Saved state
 * goes through JSON both ways, with damaged input as well. The estimate scales a sample's byte
 * count up to the full image.
 */
#include <gtest/gtest.h>

#include "Tessaly/export/QuickConvertPreset.h"
#include "recipe/JSONCoding.h"

using namespace tessaly;
using veldra::JSON;

namespace {

// Settings far from the defaults in the fields presets leave alone.
ExportSettings unusual() {
    ExportSettings s;
    s.colorSpace = OutputColorSpace::displayP3;
    s.metadata = MetadataPolicy::none;
    s.outputDirectory = "/out";
    s.subfolder = SubfolderRule::captureDate("yyyy");
    s.watermark = Watermark(Watermark::Text{"x"}, std::nullopt, {}, Watermark::Position::center, 5, 1, 1);
    return s;
}

} // namespace

TEST(QuickConvertTest, BuiltInPresets) {
    const auto& all = QuickConvertPreset::all();
    ASSERT_EQ(all.size(), 5u);
    std::vector<std::string> ids;
    for (const auto& p : all) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"full_jpeg", "web", "share", "email", "lossless"}));
    EXPECT_EQ(QuickConvertPreset::fullJPEG().summary, "JPEG \u00b7 full size \u00b7 90%");
    EXPECT_EQ(QuickConvertPreset::share().summary, "HEIF \u00b7 50% size \u00b7 75%");
    EXPECT_EQ(QuickConvertPreset::lossless().summary, "PNG \u00b7 full size");
    EXPECT_EQ(QuickConvertPreset::email().title, "Small");
    EXPECT_EQ(QuickConvertPreset::web().size, ExportSize::longEdge(2048));
}

TEST(QuickConvertTest, ApplyAndMatchBack) {
    for (const auto& preset : QuickConvertPreset::all()) {
        const auto applied = preset.apply(unusual());
        EXPECT_EQ(QuickConvertPreset::matching(applied), preset) << preset.id;
        EXPECT_EQ(applied.watermark, unusual().watermark);
        EXPECT_EQ(applied.outputDirectory, unusual().outputDirectory);
        EXPECT_EQ(applied.colorSpace, OutputColorSpace::displayP3);
    }
    EXPECT_EQ(QuickConvertPreset::web().apply({}).fileNameTemplate, "{name}-web");

    struct Case {
        ExportFormat format;
        double quality;
        ExportSize size;
        const char* templateText;
        std::optional<std::string> expected;
    };
    // The template has to match exactly: the trailing space in the last row leaves no match.
    // Quality has some slack: 0.904 still counts as the 90% preset, 0.906 no longer does.
    const Case cases[] = {
        {ExportFormat::heif, 0.75, ExportSize::percentage(50), "{name}-share", "share"},
        {ExportFormat::jpeg, 0.904, ExportSize::original(), "{name}", "full_jpeg"},
        {ExportFormat::jpeg, 0.906, ExportSize::original(), "{name}", std::nullopt},
        {ExportFormat::png, 0.8, ExportSize::longEdge(2048), "{name}-web", std::nullopt},
        {ExportFormat::png, 1.0, ExportSize::original(), "{name}", "lossless"},
        {ExportFormat::jpeg, 0.7, ExportSize::longEdge(1280), "{name}-small ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = unusual();
        s.format = c.format;
        s.quality = c.quality;
        s.size = c.size;
        s.fileNameTemplate = c.templateText;
        const auto found = QuickConvertPreset::matching(s);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected) << c.templateText << c.quality;
    }

    QuickConvertPreset braces = QuickConvertPreset::web();
    braces.suffix = "{x}";
    // Braces are dropped from the suffix, so it can't add a placeholder of its own beside {name}.
    EXPECT_EQ(braces.apply({}).fileNameTemplate, "{name}x");
}

TEST(QuickConvertTest, SheetStateReadsTolerantly) {
    ExportSheetState state{unusual(), ExportLook::original};
    const JSON json = state;
    EXPECT_EQ(json.get<ExportSheetState>(), state);
    EXPECT_EQ(json["look"], "original");

    struct Case {
        const char* json;
        ExportLook look;
        bool defaultSettings;
    };
    // A missing, null or unknown look falls back to edits, and settings that are not an object
    // fall back to the defaults. One bad key does not spoil the other: the last row loses its look
    // but keeps PNG.
    for (const auto& c : {Case{"{}", ExportLook::edits, true}, Case{R"({"look": "original"})", ExportLook::original, true},
                          Case{R"({"look": "raw", "settings": 5})", ExportLook::edits, true},
                          Case{R"({"look": null, "settings": {"format": "png"}})", ExportLook::edits, false}}) {
        const auto read = JSON::parse(c.json).get<ExportSheetState>();
        EXPECT_EQ(read.look, c.look) << c.json;
        EXPECT_EQ(read.settings == ExportSettings(), c.defaultSettings) << c.json;
    }
    // Tolerance stops at the root: a value that is not an object throws.
    for (const char* text : {"[]", "null", "\"x\""})
        EXPECT_THROW((void)JSON::parse(text).get<ExportSheetState>(), veldra::DecodingError) << text;
}

TEST(QuickConvertTest, FileSizeExtrapolation) {
    using FileSizeEstimate::extrapolate;
    // The byte count grows by the pixel ratio raised to a power that depends on the format. The
    // ratio here is 4: JPEG and HEIF give 4^0.85 = 3.24901, PNG gives 4^0.92 = 3.5801, and TIFF
    // grows in proportion.
    EXPECT_EQ(extrapolate(100000, 1e6, 4e6, ExportFormat::jpeg), 324901);
    EXPECT_EQ(extrapolate(100000, 1e6, 4e6, ExportFormat::heif), 324901);
    EXPECT_EQ(extrapolate(100000, 1e6, 4e6, ExportFormat::png), 358010);
    EXPECT_EQ(extrapolate(100000, 1e6, 4e6, ExportFormat::tiff), 400000);
    // The first entry spells out the tuple type so that the braced ones can convert to it.
    for (const auto& [bytes, sample, target] : {std::tuple{0LL, 1e6, 4e6}, {-1LL, 1e6, 4e6}, {100LL, 0.0, 4e6},
                                                {100LL, 1e6, -4.0}, {100LL, std::nan(""), 4e6}})
        EXPECT_EQ(extrapolate(bytes, sample, target, ExportFormat::jpeg), 0);
    // The product is far beyond 64 bits and is held at the maximum; converting so large a double
    // to an integer is undefined behaviour.
    EXPECT_EQ(extrapolate(INT64_MAX, 1, 1e12, ExportFormat::tiff), INT64_MAX);
}
