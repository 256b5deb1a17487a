// The texts the sheet shows beside its options: the summary of the extra options and the
// example file name.

#include <gtest/gtest.h>

#include "tests/exportsheet/ExportSheetSupport.h"

namespace exportsheet_tests {
namespace {

using tessaly::ExportSettings;

// Mid-month and mid-day: the same month in every time zone.
veldra::Date fixedNow() {
    using namespace std::chrono;
    return time_point_cast<microseconds>(sys_days{year{2026} / March / 15} + hours{12});
}

// The entries follow a fixed order that differs from the order of the assignments. "Original"
// comes from the look passed to Harness and not from the settings, and sharpening is shown by its
// medium alone, without the amount.
TEST(ExportSheetTexts, TheSummaryListsEveryOptionAwayFromItsDefault) {
    ExportSettings settings;
    settings.cropAspect = veldra::AspectRatio::threeTwo();
    settings.colorSpace = tessaly::OutputColorSpace::displayP3;
    settings.metadata = tessaly::MetadataPolicy::none;
    settings.outputSharpening =
        tessaly::OutputSharpening(tessaly::OutputSharpening::Medium::matte, tessaly::OutputSharpening::Amount::low);
    settings.resolutionPPI = 300;
    settings.subfolder = tessaly::SubfolderRule::captureDate("yyyy/MM");
    settings.watermark = tessaly::Watermark(tessaly::Watermark::Text{"© Ana"}, std::nullopt,
                                            tessaly::Watermark::Color::white(),
                                            tessaly::Watermark::Position::bottomRight, 20, 3, 0.7);
    Harness h({}, settings, tessaly::ExportLook::original);
    // The subfolder pattern is filled in from this clock, which turns "yyyy/MM" into 2026/03. With
    // the real time the expected text would be wrong in any other month.
    h.model->setWallClock(fixedNow);
    EXPECT_EQ(h.model->optionsSummary(),
              QString::fromUtf8("3:2 · Original · Display P3 · None · Matte Paper · 300 ppi · 2026/03 · Watermark"));

    // Default settings with the edits look leave nothing to list, and the result is an empty
    // string rather than a text that says so.
    Harness plain;
    EXPECT_EQ(plain.model->optionsSummary(), "");
}

TEST(ExportSheetTexts, TheExampleNameIsTheFirstSourcesOutputName) {
    struct Case {
        std::string fileNameTemplate;
        std::optional<std::string> subfolder;
        tessaly::ExportFormat format;
        QString expected;
    };
    // The cases cover a plain suffix, a date with a counter padded to two digits (the first source
    // gives 01), and a subfolder placed before the name. The extension follows the chosen format
    // and not the source's CR3.
    for (const auto& c : {
             Case{"{name}-web", std::nullopt, tessaly::ExportFormat::jpeg, "IMG_0001-web.jpg"},
             Case{"{date} {seq:2}", std::nullopt, tessaly::ExportFormat::png, "2026-03-15 01.png"},
             Case{"{name}", "yyyy/MM", tessaly::ExportFormat::tiff, "2026/03/IMG_0001.tif"},
         }) {
        ExportSettings settings;
        settings.fileNameTemplate = c.fileNameTemplate;
        settings.format = c.format;
        if (c.subfolder) settings.subfolder = tessaly::SubfolderRule::captureDate(*c.subfolder);
        // These files do not exist, so the preview has to work from the path, the settings and the
        // clock. The second source must have no influence on the example.
        Harness h({"/home/ana/Shoot/IMG_0001.CR3", "/home/ana/Shoot/IMG_0002.CR3"}, settings);
        h.model->setWallClock(fixedNow);
        EXPECT_EQ(h.model->fileNamePreview(), c.expected);
    }
}

TEST(ExportSheetTexts, WithoutSourcesThereIsNoExampleAndNoExport) {
    Harness h;
    // The preview is absent here rather than empty, so a caller has to check for a value before
    // showing it.
    EXPECT_EQ(h.model->fileNamePreview(), std::nullopt);
    EXPECT_FALSE(h.model->canExport());
}

TEST(ExportSheetTexts, TitlesOfTheChoices) {
    EXPECT_EQ(Model::title(Model::SizeChoice::half), "50%");
    EXPECT_EQ(Model::title(Model::SizeChoice::fitWithin), "Fit Within");
    EXPECT_EQ(Model::title(Model::SharpeningChoice::none), "None");
    EXPECT_EQ(Model::title(Model::WatermarkKind::image), "Image");
    EXPECT_EQ(vodaz::title(tessaly::Watermark::Position::left), "Center Left");
    EXPECT_EQ(vodaz::title(tessaly::MetadataPolicy::allExceptCameraAndLocation), "All Except Camera and Location");
    // Guards the number of size choices: adding or removing one has to be matched here.
    EXPECT_EQ(veldra::allCases<Model::SizeChoice>().size(), 7u);
}

} // namespace
} // namespace exportsheet_tests
