// The export tools' arguments as settings and a look: each rule on its own, without a job.

#include <filesystem>
#include <functional>

#include "VodazVivo/export-sheet/ExportSheet.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using tessaly::ExportSettings;
using tessaly::ExportSize;
using tessaly::MetadataPolicy;
using tessaly::OutputSharpening;
using tessaly::Watermark;
using Choice = AgentToolbox::ExportChoice;

// Calls the toolbox's two static argument readers directly and waits for their tasks. exported()
// and converted() are for arguments that are accepted; anything expected to fail goes through
// refusal(), which turns the exception into text.
class ExportArguments : public ToolboxTest {
protected:
    static Choice exported(Object arguments) { return QCoro::waitFor(AgentToolbox::exportChoice(std::move(arguments))); }
    // Quick conversion also takes the settings remembered from an earlier use. Left out, they are
    // a freshly made state, so only the arguments and the defaults count.
    static Choice converted(Object arguments, tessaly::ExportSheetState remembered = {}) {
        return QCoro::waitFor(AgentToolbox::quickConvertChoice(std::move(arguments), std::move(remembered)));
    }
    // The message the export sequence fails with; empty when it succeeds.
    static std::string refusal(Object arguments) {
        // Caught inside a task: waiting on one that throws would not return.
        const auto failing = [](Object given) -> QCoro::Task<std::string> {
            // The arguments are a by-value parameter of a lambda without captures, so they live in
            // the coroutine's own frame and stay valid across the co_await.
            try {
                co_await AgentToolbox::exportChoice(std::move(given));
            } catch (const std::exception& error) {
                co_return error.what();
            }
            co_return std::string();
        };
        return QCoro::waitFor(failing(std::move(arguments)));
    }
};

TEST_F(ExportArguments, UnusableArgumentsFailWithTheirMessage) {
    // An absolute path to a file that must not exist, so that the complete message, path included,
    // can be compared.
    const auto missingImage = (std::filesystem::current_path() / "no-such-mark.png").string();
    // Blank text counts as missing, and so does a size of 0 or a fit_within with only one side.
    // The colours "+FFFFF" and " FFFFF" have six characters and would get past a lenient number
    // parser, so the digits themselves must be checked. A bad sharpening_amount is refused even
    // when no output_sharpening is given, although a good one would have no effect there.
    const std::vector<std::pair<Object, std::string>> cases{
        {{{"watermark", Object{{"type", "text"}}}}, "Missing watermark text."},
        {{{"watermark", Object{{"type", "text"}, {"text", " \n\t "}}}}, "Missing watermark text."},
        {{{"watermark", Object{{"text", "x"}}}}, "watermark type must be none, text or image."},
        {{{"watermark", Object{{"type", "image"}}}}, "Missing watermark image."},
        {{{"watermark", Object{{"type", "image"}, {"image", missingImage}}}},
         "The watermark image " + missingImage + " doesn't exist."},
        {{{"watermark", Object{{"type", "text"}, {"text", "x"}, {"color", "#FFF"}}}}, "Unknown color #FFF; use #RRGGBB."},
        {{{"watermark", Object{{"type", "text"}, {"text", "x"}, {"color", "+FFFFF"}}}},
         "Unknown color +FFFFF; use #RRGGBB."},
        {{{"watermark", Object{{"type", "text"}, {"text", "x"}, {"color", " FFFFF"}}}},
         "Unknown color  FFFFF; use #RRGGBB."},
        {{{"watermark", Object{{"type", "text"}, {"text", "x"}, {"font", "No Such Font"}}}},
         "Unknown font family No Such Font."},
        {{{"watermark", Object{{"type", "text"}, {"text", "x"}, {"position", "middle"}}}},
         "Unknown watermark position middle."},
        {{{"size", "long_edge"}, {"long_edge", 0}}, "Missing long_edge"},
        {{{"size", "fit_within"}, {"width", 100}}, "Missing height"},
        {{{"size", "megapixels"}, {"megapixels", 0}}, "Missing megapixels"},
        {{{"metadata", "gps"}}, "Unknown metadata gps."},
        {{{"output_sharpening", "paper"}}, "Unknown output_sharpening paper."},
        {{{"sharpening_amount", "max"}}, "Unknown sharpening_amount max."},
    };
    // The arguments are printed with a mismatch, since several cases share the same message.
    for (const auto& [arguments, message] : cases) EXPECT_EQ(refusal(arguments), message) << JSONValue(arguments).jsonString();
}

TEST_F(ExportArguments, SizeQualityAndMetadataFollowTheExportSequence) {
    // Each case checks only the setting it is about, so a default changed elsewhere doesn't break
    // it.
    struct Case {
        Object arguments;
        std::function<void(const ExportSettings&)> check;
    };
    const std::vector<Case> cases{
        {{{"long_edge", 2048}}, [](const auto& s) { EXPECT_EQ(s.size, ExportSize::longEdge(2048)); }},
        {{{"size", "original"}, {"long_edge", 2048}}, [](const auto& s) { EXPECT_EQ(s.size, ExportSize::original()); }},
        {{{"size", "percentage"}}, [](const auto& s) { EXPECT_EQ(s.size, ExportSize::percentage(100)); }},
        {{{"size", "percentage"}, {"percentage", 0.5}}, [](const auto& s) { EXPECT_EQ(s.size, ExportSize::percentage(1)); }},
        {{{"quality", 1.5}}, [](const auto& s) { EXPECT_EQ(s.quality, 1.0); }},
        {{{"include_metadata", false}, {"metadata", "all"}}, [](const auto& s) { EXPECT_EQ(s.metadata, MetadataPolicy::all); }},
        {{{"include_metadata", false}}, [](const auto& s) { EXPECT_EQ(s.metadata, MetadataPolicy::none); }},
        {{{"resolution_ppi", 1e300}}, [](const auto& s) { EXPECT_EQ(s.resolutionPPI, 65535); }},
        {{{"resolution_ppi", 0}}, [](const auto& s) { EXPECT_EQ(s.resolutionPPI, std::nullopt); }},
        {{{"copyright", ""}}, [](const auto& s) { EXPECT_EQ(s.copyright, std::nullopt); }},
        {{{"output_sharpening", "matte"}},
         [](const auto& s) {
             // A medium without an amount gets the standard one. The reverse, an amount without a
             // medium, turns no sharpening on.
             EXPECT_EQ(s.outputSharpening, OutputSharpening(OutputSharpening::Medium::matte, OutputSharpening::Amount::standard));
         }},
        {{{"sharpening_amount", "high"}}, [](const auto& s) { EXPECT_EQ(s.outputSharpening, std::nullopt); }},
        {{{"subfolder", "none"}}, [](const auto& s) { EXPECT_EQ(s.subfolder, tessaly::SubfolderRule::none()); }},
        {{{"subfolder", "yyyy/MM"}},
         [](const auto& s) { EXPECT_EQ(s.subfolder, tessaly::SubfolderRule::captureDate("yyyy/MM")); }},
        {{{"preset", "small"}},
         [](const auto& s) { EXPECT_EQ(s.size, tessaly::QuickConvertPreset::email().size); }},
        {{{"preset", "share"}, {"format", "png"}}, [](const auto& s) { EXPECT_EQ(s.format, tessaly::ExportFormat::png); }},
        {{{"file_name", ""}}, [](const auto& s) { EXPECT_EQ(s.fileNameTemplate, "{name}"); }},
    };
    for (const auto& [arguments, check] : cases) {
        // The checks run inside lambdas that don't know their case; the trace adds the arguments
        // to a failure there.
        SCOPED_TRACE(JSONValue(arguments).jsonString());
        check(exported(arguments).settings);
    }
    EXPECT_EQ(exported({{"look", "original"}}).look, tessaly::ExportLook::original);
    EXPECT_EQ(exported({}).settings, ExportSettings()) << "the defaults without arguments";
}

TEST_F(ExportArguments, QuickConversionStartsFromTheRememberedSettingsAndNeverGoesBelowSixteenPixels) {
    tessaly::ExportSheetState remembered;
    // The values differ from the defaults of an export, 42, 7 and 0.5 against 20, 3 and 0.7, so it
    // is visible which of the two a field came from.
    remembered.settings.watermark =
        Watermark(Watermark::Text{"old"}, std::string("Some Family"), Watermark::Color{0, 0, 1}, Watermark::Position::top, 42, 7, 0.5);
    remembered.settings.cropAspect = veldra::AspectRatio::ratio(4, 3);
    remembered.look = tessaly::ExportLook::original;
    // Names only text and position. The leading spaces are there to show that the text isn't
    // trimmed, though text of nothing but blanks would be refused.
    const Object mark{{"type", "text"}, {"text", "  new"}, {"position", "left"}};

    // A long edge of 8 is raised to 16 and a quality of 0.1 to 0.3. The braces in the suffix are
    // dropped, so "-{web}" is added to the file name as "-web" and can't act as a placeholder like
    // {name}.
    const auto quick = converted({{"watermark", mark}, {"size", "long_edge"}, {"long_edge", 8}, {"quality", 0.1},
                                  {"suffix", "-{web}"}},
                                 remembered);
    EXPECT_EQ(quick.settings.size, ExportSize::longEdge(16));
    EXPECT_EQ(quick.settings.quality, 0.3);
    EXPECT_EQ(quick.settings.fileNameTemplate, "{name}-web");
    // Crop and look weren't passed, so they come from the remembered state.
    EXPECT_EQ(quick.settings.cropAspect, veldra::AspectRatio::ratio(4, 3));
    EXPECT_EQ(quick.look, tessaly::ExportLook::original);
    EXPECT_EQ(*quick.settings.watermark,
              Watermark(Watermark::Text{"  new"}, std::string("Some Family"), Watermark::Color{0, 0, 1},
                        Watermark::Position::left, 42, 7, 0.5))
        << "text kept as given; the rest of the remembered mark stays";

    // The same mark without a remembered state: font, colour and the three numbers fall back to
    // the defaults.
    EXPECT_EQ(*exported({{"watermark", mark}}).settings.watermark,
              Watermark(Watermark::Text{"  new"}, std::nullopt, Watermark::Color::white(), Watermark::Position::left, 20,
                        3, 0.7))
        << "export starts from the defaults";
    // Type none removes the remembered watermark, which leaving the argument out would have kept.
    EXPECT_FALSE(converted({{"crop", "none"}, {"watermark", Object{{"type", "none"}}}}, remembered).settings.watermark);
    // The sides are limited separately: 1 becomes 16 while 2000 stays, so the proportions of the
    // box aren't preserved.
    EXPECT_EQ(converted({{"size", "fit_within"}, {"width", 1}, {"height", 2000}}).settings.size,
              ExportSize::dimensions(16, 2000));
}

TEST_F(ExportArguments, WatermarkValuesAreClampedAndColoursReadWithOrWithoutTheSign) {
    // Type and text are filled in because a watermark without them is refused; a case passes only
    // the values it is about.
    const auto mark = [](Object extra) {
        Object watermark{{"type", "text"}, {"text", "©"}};
        watermark.insert(extra.begin(), extra.end());
        return *exported({{"watermark", watermark}}).settings.watermark;
    };
    // An opacity of 0 ends at 0.01, so a mark can't become fully invisible, while a margin may be
    // 0.
    const auto clamped = mark({{"size", 500}, {"opacity", 0}, {"margin", -3}});
    EXPECT_EQ(clamped.size, 100);
    EXPECT_EQ(clamped.opacity, 0.01);
    EXPECT_EQ(clamped.margin, 0);
    // Each pair of digits is divided by 255: FF gives 1, 80 is 128 and gives 128/255, and 00 gives
    // 0.
    EXPECT_EQ(mark({{"color", "#FF8000"}}).color, (Watermark::Color{1, 128.0 / 255, 0}));
    EXPECT_EQ(mark({{"color", "ff8000"}}).color, mark({{"color", "#FF8000"}}).color);

    const auto& families = vodaz::ExportSheet::watermarkFontFamilies();
    // The remaining checks need a real font name. Skipping here, after the others, keeps their
    // results on a machine without fonts.
    if (families.isEmpty()) GTEST_SKIP() << "no font families are installed";
    const auto family = families.front().toStdString();
    EXPECT_EQ(mark({{"font", family}}).fontFamily, family);
    EXPECT_EQ(mark({{"font", ""}}).fontFamily, std::nullopt);
    // Makes a spelling that differs only in case: upper case, or lower case if the name is already
    // all upper.
    const auto other = families.front().toUpper() == families.front() ? families.front().toLower() : families.front().toUpper();
    // The other spelling may itself be installed, or be identical when the name has no letters
    // with case; then there is nothing to refuse.
    if (!families.contains(other)) {
        EXPECT_EQ(refusal({{"watermark", Object{{"type", "text"}, {"text", "x"}, {"font", other.toStdString()}}}}),
                  "Unknown font family " + other.toStdString() + ".")
            << "the match is exact";
    }
}

TEST_F(ExportArguments, AnImageWatermarkKeepsABookmarkOfTheFileAndAnUnreadableOneFails) {
    const auto picture = png("mark.png");
    // std::get throws if the content is text, so this line also checks that an image was stored.
    const auto image = std::get<Watermark::Image>(
        exported({{"watermark", Object{{"type", "image"}, {"image", picture.string()}}}}).settings.watermark->content);
    EXPECT_EQ(image.name, "mark.png");
    EXPECT_FALSE(image.bookmark.empty());

    const auto broken = photos() / "broken.png";
    // The file exists but its two bytes aren't an image. It gets past the check for a missing file
    // and must fail when it is read, with the library's own message.
    fixtures::writeFile(broken, {'n', 'o'});
    EXPECT_EQ(refusal({{"watermark", Object{{"type", "image"}, {"image", broken.string()}}}}),
              tessaly::WatermarkError::imageUnavailable("broken.png").errorDescription());
}

TEST_F(ExportArguments, TheDirectoryIsMadeWithItsParentsOnlyOnceEverythingElseIsRead) {
    // None of the three levels exists yet, so making only the last one would not be enough.
    const auto target = folder.path() / "out" / "nested" / "deeper";
    EXPECT_EQ(exported({{"directory", target.string()}}).settings.outputDirectory, target);
    EXPECT_TRUE(std::filesystem::is_directory(target));

    const auto later = folder.path() / "later";
    // The directory is usable and the metadata is not. Were the directory made as soon as its
    // argument was read, it would be left behind by the failed call.
    EXPECT_EQ(refusal({{"directory", later.string()}, {"metadata", "gps"}}), "Unknown metadata gps.");
    EXPECT_FALSE(std::filesystem::exists(later)) << "nothing is made for a call that fails";

    tessaly::ExportSheetState remembered;
    remembered.settings.outputDirectory = target;
    // Without the argument the remembered directory is kept; an empty string is different and
    // clears it.
    EXPECT_EQ(converted({}, remembered).settings.outputDirectory, target);
    EXPECT_EQ(converted({{"directory", ""}}, remembered).settings.outputDirectory, std::nullopt);
}

} // namespace
} // namespace toolbox_tests
