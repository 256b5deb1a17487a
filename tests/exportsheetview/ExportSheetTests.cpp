// The export sheet's rules without widgets: texts, drops, the file and destination choices, the
// options' states, the estimate's lines, the restarted checks and the run.

#include <QCollator>
#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include <fstream>

#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/export-sheet/WatermarkPreview.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "platform/settings/SettingsStore.h"
#include "tests/exportsheetview/SheetSupport.h"
#include "tests/media/MediaSupport.h"

namespace sheet_tests {
namespace {

using vodaz::ExportSheet;
using vodaz::ExportSheetModel;
using namespace std::chrono_literals;

// Exercises the sheet and its model by direct calls, with no dialog. The first group checks static
// text functions on fixed values; the rest build a sheet with makeSheet, change its model and read
// back states, signals or files. start() begins the source, watermark and estimate checks, which
// later react to changed input until close(). Choosers take their answers from the queues in
// panels, the estimate's delay runs on the fixture's clock, and results from background work are
// awaited with waitUntil or settle. This helper joins entries into a dropped URI list, ending each
// with CRLF.
QByteArray uriList(const std::vector<QString>& entries) {
    QByteArray list;
    for (const auto& entry : entries) list += entry.toUtf8() + "\r\n";
    return list;
}

// The URL is percent-encoded, as it would be in a real drop, so paths with spaces or other special
// characters survive the list.
QString fileURL(const Path& path) { return QString::fromUtf8(QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded()); }

TEST(ExportSheetTexts, TitlesSummariesAndRunTitles) {
    std::vector<Path> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("/p/IMG_" + std::to_string(i) + ".jpg");
    // No source gives the invitation to drop, one gives its file name with extension, and more
    // give a count.
    EXPECT_EQ(ExportSheet::summary({}), "Drop photos or folders here");
    EXPECT_EQ(ExportSheet::summary({"/p/IMG_0001.CR3"}), "IMG_0001.CR3");
    EXPECT_EQ(ExportSheet::summary(twelve), "12 photos");

    struct Case {
        bool onCard;
        std::size_t count;
        const char* title;
    };
    // The count appears from two photos on. For zero and one the title is the bare verb, and the
    // card flag changes only which verb that is.
    for (const Case& c : {Case{true, 0, "Convert"}, Case{true, 1, "Convert"}, Case{true, 2, "Convert 2 Photos"},
                          Case{false, 0, "Export"}, Case{false, 1, "Export"}, Case{false, 12, "Export 12 Photos"}})
        EXPECT_EQ(ExportSheet::runTitle(c.onCard, c.count), QString::fromLatin1(c.title)) << c.onCard << " " << c.count;
}

TEST(ExportSheetTexts, EstimateLines) {
    // A fixed locale keeps the decimal point and the unit the same on machines with other regional
    // settings.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // One photo has equal smallest and largest sizes, so a single size is shown. The bytes are
    // counted in decimal megabytes: 40,500,000 reads 40.5 MB.
    ExportSheetModel::Estimate one{1, {6000, 4000}, {6000, 4000}, 40'500'000};
    EXPECT_EQ(ExportSheet::pixelSizeLine(one), QString::fromUtf8("6000 × 4000 px"));
    EXPECT_EQ(ExportSheet::sizeText(one, english), "About 40.5 MB");
    ExportSheetModel::Estimate three{3, {4000, 3000}, {6000, 4000}, 40'500'000};
    EXPECT_EQ(ExportSheet::pixelSizeLine(three), QString::fromUtf8("4000 × 3000 – 6000 × 4000 px"));
    // The stored figure is the total; the size per photo is derived from it, 40.5 / 3 = 13.5 MB.
    EXPECT_EQ(ExportSheet::sizeText(three, english), "About 13.5 MB each, 40.5 MB total");
    // Sizes of the same area but another shape are a range too.
    EXPECT_EQ(ExportSheet::pixelSizeLine({2, {4000, 6000}, {6000, 4000}, std::nullopt}),
              QString::fromUtf8("4000 × 6000 – 6000 × 4000 px"));
}

TEST(ExportSheetTexts, SizeFieldsByExportSize) {
    using tessaly::ExportSize;
    using Field = ExportSheet::SizeField;
    // Each row is reduced to its field and title, so that whole lists can be compared, including
    // their order.
    const auto fields = [](const ExportSize& size) {
        std::vector<std::pair<Field, QString>> result;
        for (const auto& row : ExportSheet::sizeFields(size)) result.emplace_back(row.field, row.title);
        return result;
    };
    using Rows = std::vector<std::pair<Field, QString>>;
    // The original size and the 50 and 25 percent sizes need no number. Another percentage such as
    // 30 has no entry of its own and is shown through the long edge field.
    EXPECT_EQ(fields(ExportSize::original()), Rows{});
    EXPECT_EQ(fields(ExportSize::percentage(50)), Rows{});
    EXPECT_EQ(fields(ExportSize::percentage(25)), Rows{});
    EXPECT_EQ(fields(ExportSize::percentage(30)), (Rows{{Field::longEdge, "Long Edge (px)"}}));
    EXPECT_EQ(fields(ExportSize::longEdge(2048)), (Rows{{Field::longEdge, "Long Edge (px)"}}));
    EXPECT_EQ(fields(ExportSize::shortEdge(1080)), (Rows{{Field::shortEdge, "Short Edge (px)"}}));
    // Only a bounding box needs two numbers, with the width listed before the height.
    EXPECT_EQ(fields(ExportSize::dimensions(1920, 1080)),
              (Rows{{Field::fitWidth, "Max Width (px)"}, {Field::fitHeight, "Max Height (px)"}}));
    EXPECT_EQ(fields(ExportSize::megapixels(12)), (Rows{{Field::megapixels, "Megapixels (MP)"}}));
}

TEST(ExportSheetTexts, QualityPercent) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Whole percentages are expected, without decimals, even where a value such as 0.85 has no
    // exact binary form.
    EXPECT_EQ(ExportSheet::percentText(0.85, english), "85%");
    EXPECT_EQ(ExportSheet::percentText(0.3, english), "30%");
    EXPECT_EQ(ExportSheet::percentText(1.0, english), "100%");
}

using ExportSheetRules = SheetTest;

TEST_F(ExportSheetRules, DropsTakeLocalImagesAndFoldersInOrder) {
    const Path jpeg = photo("a.jpg");
    const Path notes = photos() / "notes.txt";
    std::ofstream(notes) << "not a photo";
    const Path sub = photos() / "more";
    // The subfolder has to exist before the photo is written into it.
    std::filesystem::create_directories(sub);
    photo("more/b.jpg");

    EXPECT_TRUE(ExportSheet::droppedSources(uriList({fileURL(notes)})).empty());
    // The comment line, the text file and the web address are dropped. The image and the folder
    // stay in the order they were given, and the folder loses its trailing slash. The folder is
    // not opened at this point; it is returned as it is.
    const auto selected = ExportSheet::droppedSources(
        uriList({QStringLiteral("# a comment"), fileURL(notes), fileURL(jpeg), fileURL(sub) + "/",
                 QStringLiteral("https://example.com/c.jpg")}));
    EXPECT_EQ(selected, (std::vector<Path>{jpeg, sub}));

    auto sheet = makeSheet({});
    // The return value tells whether anything could be taken, which is known at once. The files
    // themselves are added later, hence the wait below.
    EXPECT_FALSE(sheet->drop(uriList({fileURL(notes)})));
    EXPECT_TRUE(sheet->drop(uriList({fileURL(notes), fileURL(jpeg), fileURL(sub)})));
    ASSERT_TRUE(waitUntil([&] { return sheet->model().urls().size() == 2; }));
    // The folder is replaced by the photo inside it, at the folder's place in the order.
    EXPECT_EQ(sheet->model().urls(), (std::vector<Path>{jpeg, sub / "b.jpg"}));
}

TEST_F(ExportSheetRules, ChooserAddsItemsAndRemoveAllEmpties) {
    const Path a = photo("a.jpg");
    auto sheet = makeSheet({});
    sheet->chooseSources();  // cancelled
    // Time is given for a late addition to show up; without it the empty list would prove little.
    settle();
    EXPECT_TRUE(sheet->model().urls().empty());
    // A cancelled chooser is still recorded, so its name filters can be inspected. They must cover
    // upper-case extensions too, for systems where filters are case sensitive.
    ASSERT_EQ(panels->itemRequests.size(), 1u);
    for (const char* filter : {"*.jpg", "*.JPG", "*.heic", "*.png", "*.tif", "*.dng", "*.CR3"})
        EXPECT_TRUE(panels->itemRequests[0].nameFilters.contains(filter)) << filter;
    // The photo is chosen together with the folder that contains it, so it is found twice and must
    // be listed once.
    panels->items.push_back(std::vector<Path>{a, photos()});
    sheet->chooseSources();
    ASSERT_TRUE(waitUntil([&] { return !sheet->model().urls().empty(); }));
    EXPECT_EQ(sheet->model().urls(), std::vector<Path>{a});
    EXPECT_EQ(sheet->summary(), "a.jpg");

    // The flag is set by hand to show that removing the photos clears it too. Otherwise an empty
    // sheet would go on treating its sources as protected.
    sheet->model().setHasProtectedSources(true);
    sheet->removeAll();
    EXPECT_TRUE(sheet->model().urls().empty());
    EXPECT_FALSE(sheet->model().hasProtectedSources());
    EXPECT_FALSE(sheet->canRun());
}

TEST_F(ExportSheetRules, QualityStepsAndSizeFields) {
    auto sheet = makeSheet({photo("a.jpg")});
    auto& model = sheet->model();
    model.updateSettings([](auto& settings) { settings.quality = 0.85; });
    // The step is the quality times 20: 0.85 gives 17.
    EXPECT_EQ(sheet->qualityStep(), 17);
    // Steps outside 6 to 20 are clamped: 3 becomes 6 and gives 0.3, 25 becomes 20 and gives 1.0.
    // Step 13 is in range and gives 0.65.
    for (const auto& [step, quality] : {std::pair{3, 0.3}, {6, 0.3}, {13, 0.65}, {25, 1.0}}) {
        sheet->setQualityStep(step);
        EXPECT_DOUBLE_EQ(model.settings().quality, quality) << step;
    }

    const QLocale english(QLocale::English, QLocale::UnitedStates);
    model.setSizeChoice(ExportSheetModel::SizeChoice::longEdge);
    // True means the text was a usable number, not that it was kept as typed: 8 is accepted and
    // raised to the minimum of 16.
    EXPECT_TRUE(sheet->setSizeFieldText(ExportSheet::SizeField::longEdge, "8", english));
    EXPECT_EQ(sheet->sizeFieldText(ExportSheet::SizeField::longEdge, english), "16");
    EXPECT_EQ(model.settings().size, tessaly::ExportSize::longEdge(16));
    EXPECT_TRUE(sheet->setSizeFieldText(ExportSheet::SizeField::longEdge, "3,000", english));
    EXPECT_EQ(model.settings().size, tessaly::ExportSize::longEdge(3000));
    // Pixels are whole numbers, so 12.5 is refused and the 3000 from before stays.
    EXPECT_FALSE(sheet->setSizeFieldText(ExportSheet::SizeField::longEdge, "12.5", english));
    EXPECT_EQ(model.longEdge(), 3000);
    const QLocale german(QLocale::German, QLocale::Germany);
    // In German the dot separates thousands, so "2.048" means 2048 and not a fraction, which would
    // be refused like 12.5 above.
    EXPECT_TRUE(sheet->setSizeFieldText(ExportSheet::SizeField::longEdge, "2.048", german));
    EXPECT_EQ(model.settings().size, tessaly::ExportSize::longEdge(2048));

    model.setSizeChoice(ExportSheetModel::SizeChoice::megapixels);
    EXPECT_EQ(sheet->sizeFieldText(ExportSheet::SizeField::megapixels, english), "12");
    // "nan" and "inf" can be parsed as floating-point numbers but are of no use as a size, so they
    // are refused along with empty text and words.
    for (const char* bad : {"nan", "inf", "", "twelve"})
        EXPECT_FALSE(sheet->setSizeFieldText(ExportSheet::SizeField::megapixels, bad, english)) << bad;
    EXPECT_EQ(model.megapixels(), 12);
    // Megapixels are rounded to one decimal, and the rounded 8.5 is what the settings hold, so the
    // field and the export agree.
    EXPECT_TRUE(sheet->setSizeFieldText(ExportSheet::SizeField::megapixels, "8.46", english));
    EXPECT_EQ(sheet->sizeFieldText(ExportSheet::SizeField::megapixels, english), "8.5");
    EXPECT_EQ(model.settings().size, tessaly::ExportSize::megapixels(8.5));
    // Values below the minimum are raised, here from 0.01 to 0.1.
    EXPECT_TRUE(sheet->setSizeFieldText(ExportSheet::SizeField::megapixels, "0.01", english));
    EXPECT_EQ(model.settings().size, tessaly::ExportSize::megapixels(0.1));
}

TEST_F(ExportSheetRules, DestinationFolderChoices) {
    // This has to come before the sheet is made, which is already expected to show the warning.
    vodaz::AppModel::setExportDestinationUnavailable(true);
    auto sheet = makeSheet({photo("a.jpg")});
    EXPECT_FALSE(sheet->destinationIsFolder());
    EXPECT_EQ(sheet->destinationHelp(), "Each file is saved in its original folder.");
    EXPECT_TRUE(sheet->showsStaleFolderWarning());

    // With no answer queued the chooser counts as cancelled. The request is recorded all the same,
    // so its texts can be checked, and the destination stays with the originals.
    EXPECT_EQ(sheet->chooseFolder(), ExportSheet::FolderChoice::cancelled);
    ASSERT_EQ(panels->folderRequests.size(), 1u);
    EXPECT_EQ(panels->folderRequests[0].prompt, "Choose");
    EXPECT_EQ(panels->folderRequests[0].message, "Choose where the files are saved.");
    EXPECT_FALSE(sheet->destinationIsFolder());

    const Path out = folder.path() / "Web Out";
    std::filesystem::create_directories(out);
    panels->folders.push_back(out);
    EXPECT_EQ(sheet->chooseFolder(), ExportSheet::FolderChoice::chosen);
    EXPECT_TRUE(sheet->destinationIsFolder());
    // The title is only the last part of the path; the help text gives it in full.
    EXPECT_EQ(sheet->folderTitle(), "Web Out");
    EXPECT_EQ(sheet->destinationHelp(), QString::fromStdString(out.string()));
    EXPECT_FALSE(sheet->showsStaleFolderWarning());
    // The next chooser starts at the chosen folder.
    sheet->chooseFolder();
    // No answer is queued for this chooser either, so it is cancelled and the chosen folder stays.
    // Only the start folder it asked for matters here.
    EXPECT_EQ(panels->folderRequests.back().startFolder, out);

    // Returning to the originals is stored as having no output folder at all.
    sheet->chooseOriginals();
    EXPECT_FALSE(sheet->model().settings().outputDirectory);
}

TEST_F(ExportSheetRules, FolderOnMemoryCardIsRefused) {
    media_tests::CardImage card(true);
    if (!card.mounted()) GTEST_SKIP() << "no card image: " << card.problem();
    const Path kept = folder.path() / "kept";
    std::filesystem::create_directories(kept);
    auto sheet = makeSheet({photo("a.jpg")});
    panels->folders.push_back(kept);
    sheet->chooseFolder();
    // The spy is attached after the accepted choice, so the single alert it counts comes from the
    // card folder.
    QSignalSpy alerts(sheet.get(), &ExportSheet::cardAlertRequested);
    panels->folders.push_back(card.mountPoint() / "DCIM");
    EXPECT_EQ(sheet->chooseFolder(), ExportSheet::FolderChoice::onMemoryCard);
    EXPECT_EQ(alerts.count(), 1);
    // A refusal leaves the earlier folder in the settings.
    EXPECT_EQ(sheet->model().settings().outputDirectory, kept);

    // Sources on the card: the test when shown disables "Next to Originals" and shows the note.
    const Path onCard = card.mountPoint() / "DCIM" / "IMG_0001.jpg";
    fixtures::writeBitmap(onCard, fixtures::patchScene(16, 12), fixtures::BitmapFormat::jpeg, {});
    auto conversion = makeSheet({onCard}, true);
    // The sheet doesn't know yet that its photo lies on a card, because that check begins with
    // start() and finishes in the background. Until then the originals stay selectable.
    EXPECT_TRUE(conversion->originalsEnabled());
    conversion->start();
    ASSERT_TRUE(waitUntil([&] { return conversion->model().hasProtectedSources(); }));
    EXPECT_FALSE(conversion->originalsEnabled());
    EXPECT_TRUE(conversion->showsCardNote());
    // With the originals ruled out, the destination shown is a separate folder named "Vodaz
    // Converted".
    EXPECT_EQ(conversion->folderTitle(), "Vodaz Converted");
    // Without sources nothing is protected any more, so the restriction and its note must both go.
    conversion->removeAll();
    EXPECT_TRUE(conversion->originalsEnabled());
    EXPECT_FALSE(conversion->showsCardNote());
}

TEST_F(ExportSheetRules, OptionStatesAndSubfolderTitles) {
    auto sheet = makeSheet({photo("a.jpg")});
    auto& model = sheet->model();
    // The subfolder titles contain an example date, so the wall clock is fixed to keep them the
    // same on whatever day the test runs.
    model.setWallClock(march14);
    model.setCopyright("© Ana");
    model.setCreator("Ana");
    using tessaly::MetadataPolicy;
    struct Case {
        MetadataPolicy policy;
        bool copyright;
        bool creator;
    };
    for (const Case& c : {Case{MetadataPolicy::all, true, true}, Case{MetadataPolicy::copyrightOnly, true, false},
                          Case{MetadataPolicy::none, false, false}}) {
        model.updateSettings([&](auto& settings) { settings.metadata = c.policy; });
        EXPECT_EQ(sheet->copyrightEnabled(), c.copyright) << int(c.policy);
        EXPECT_EQ(sheet->creatorEnabled(), c.creator) << int(c.policy);
    }
    // Disabled fields keep their text in the settings.
    EXPECT_EQ(model.settings().copyright, "© Ana");
    EXPECT_EQ(model.settings().creator, "Ana");

    QStringList titles;
    for (const auto& item : sheet->subfolderItems()) titles << item.title;
    // The three date patterns are shown with the fixed day filled in, so the user sees real folder
    // names and not placeholders.
    EXPECT_EQ(titles, (QStringList{"None", "By Capture Date (2026-03-14)", "By Capture Date (2026/03)",
                                   "By Capture Date (2026/2026-03-14)"}));

    // A number is stored, other text is refused and leaves the 300 in place, and empty text is
    // accepted as a wish for no resolution.
    EXPECT_TRUE(sheet->setResolutionText("300"));
    EXPECT_EQ(model.settings().resolutionPPI, 300);
    EXPECT_FALSE(sheet->setResolutionText("high"));
    EXPECT_EQ(model.settings().resolutionPPI, 300);
    EXPECT_TRUE(sheet->setResolutionText(""));
    EXPECT_FALSE(model.settings().resolutionPPI);

    model.setLook(tessaly::ExportLook::original);
    EXPECT_EQ(sheet->lookCaption(), "Every photo is converted as shot, ignoring edits.");
}

TEST_F(ExportSheetRules, FontFamiliesAreSortedWithoutHiddenNames) {
    const auto& families = ExportSheet::watermarkFontFamilies();
    EXPECT_FALSE(families.isEmpty());
    // A leading dot marks a family as hidden, so none of these may reach the list.
    for (const auto& family : families) EXPECT_FALSE(family.startsWith('.')) << family.toStdString();
    QCollator collator;
    // The collator has to ignore case as the list's own order does; a case-sensitive comparison
    // could report a correctly sorted list as unsorted.
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    EXPECT_TRUE(std::is_sorted(families.begin(), families.end(), collator));
    // Both calls must return the same object, so the list is built once and shared. Callers can
    // hold the reference without copying it.
    EXPECT_EQ(&families, &ExportSheet::watermarkFontFamilies());
}

TEST_F(ExportSheetRules, MoreOptionsStatePersists) {
    // Every call builds a fresh sheet that is destroyed at the end of its statement. The state can
    // therefore only pass from one to the next through what is stored outside the sheet.
    EXPECT_FALSE(makeSheet({})->showsMoreOptions());
    makeSheet({})->setShowsMoreOptions(true);
    EXPECT_TRUE(makeSheet({})->showsMoreOptions());
    EXPECT_TRUE(QSettings().value("ExportSheetShowsMoreOptions").toBool());
    makeSheet({})->setShowsMoreOptions(false);
    EXPECT_FALSE(makeSheet({})->showsMoreOptions());
}

TEST_F(ExportSheetRules, EstimateRestartsOnItsInputAndStopsAtClose) {
    auto sheet = makeSheet({photo("a.jpg", 96, 64), photo("b.jpg", 64, 48)});
    auto& model = sheet->model();
    // Before start() there is no estimate and none under way, so the line is empty.
    EXPECT_EQ(sheet->fileSizeLine(), "");
    sheet->start();
    // Waiting out the delay already counts as estimating; nothing is measured until the clock
    // moves.
    EXPECT_TRUE(model.isEstimating());
    clock->advance(ExportSheetModel::estimateDelay);
    ASSERT_TRUE(waitUntil([&] { return model.estimate() && !model.isEstimating(); }));
    // These figures come from real files: the smaller photo gives 64 × 48 and the larger 96 × 64.
    EXPECT_EQ(ExportSheet::pixelSizeLine(*model.estimate()), QString::fromUtf8("64 × 48 – 96 × 64 px"));
    ASSERT_TRUE(model.estimate()->totalBytes);
    EXPECT_TRUE(sheet->fileSizeLine().startsWith("About ")) << sheet->fileSizeLine().toStdString();

    // A quality change is new input: a new estimate waits for its delay.
    sheet->setQualityStep(8);
    EXPECT_TRUE(model.isEstimating());
    // Exactly one timer is waiting. The same count after the repeated step below shows that equal
    // input doesn't add another.
    EXPECT_EQ(clock->pendingCount(), 1u);
    // The same quality again is no change and starts nothing.
    sheet->setQualityStep(8);
    EXPECT_EQ(clock->pendingCount(), 1u);

    sheet->close();
    // Closing cancels the waiting estimate, and a change made afterwards must not schedule a new
    // one.
    EXPECT_EQ(clock->pendingCount(), 0u);
    sheet->setQualityStep(12);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(ExportSheetRules, WatermarkCheckFollowsOnlyTheWatermark) {
    const Path logo = folder.path() / "logo.png";
    fixtures::writeBitmap(logo, fixtures::patchScene(8, 6), fixtures::BitmapFormat::png8, {});
    auto sheet = makeSheet({photo("a.jpg")});
    auto& model = sheet->model();
    // The call is a coroutine; waitFor runs the event loop until it has finished, so the watermark
    // is set on the next line.
    QCoro::waitFor(model.useWatermarkImage(logo));
    ASSERT_TRUE(model.settings().watermark);
    // The first check runs while the image still exists and finds no problem.
    sheet->start();
    settle();
    EXPECT_FALSE(model.watermarkProblem());

    std::filesystem::remove(logo);
    sheet->setQualityStep(10);  // not the watermark: no new check
    settle();
    // The file is already gone, so the missing problem shows that a change of quality didn't look
    // at the image again.
    EXPECT_FALSE(model.watermarkProblem());

    // A copy is changed and set as a whole. The new opacity makes the input differ, so the check
    // runs again and now notices the missing file.
    auto watermark = model.watermark();
    watermark.opacity = 0.5;
    model.setWatermark(watermark);
    ASSERT_TRUE(waitUntil([&] { return model.watermarkProblem().has_value(); }));
    EXPECT_FALSE(sheet->canRun());
}

TEST_F(ExportSheetRules, RunHandsEverythingToTheApplicationAndCloses) {
    const Path out = folder.path() / "out";
    std::filesystem::create_directories(out);
    auto sheet = makeSheet({photo("a.jpg")});
    sheet->model().updateSettings([&](auto& settings) {
        settings.outputDirectory = out;
        settings.quality = 0.7;
    });
    sheet->model().setLook(tessaly::ExportLook::original);
    QSignalSpy closed(sheet.get(), &ExportSheet::closeRequested);
    sheet->start();
    sheet->run();
    // The sheet asks to be closed within run(), after handing over settings and look, and doesn't
    // wait for the export.
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(app->exportSettings().quality, 0.7);
    EXPECT_EQ(app->exportLook(), tessaly::ExportLook::original);
    // The file can exist before the batch has finished, so both are awaited; otherwise the test
    // could end while the batch still works in its folder.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out / "a.jpg") && !app->batch()->isRunning(); }));
}

TEST_F(ExportSheetRules, RunDuringABatchRemembersAndStartsNothing) {
    const Path out = folder.path() / "out";
    std::filesystem::create_directories(out);
    std::vector<Path> many;
    // Six larger photos give the first batch enough work to be still running when the second sheet
    // is run.
    for (int i = 0; i < 6; ++i) many.push_back(photo("m" + std::to_string(i) + ".jpg", 640, 480));
    tessaly::ExportSettings first;
    first.outputDirectory = out;
    (void)app->export_(many, first, tessaly::ExportLook::edits, first, false);
    // The batch starts asynchronously. Without this wait the sheet below might run first and start
    // a batch of its own.
    ASSERT_TRUE(waitUntil([&] { return app->batch()->isRunning(); }));

    const Path other = folder.path() / "other";
    std::filesystem::create_directories(other);
    auto sheet = makeSheet({photo("b.jpg")}, true);
    sheet->model().updateSettings([&](auto& settings) {
        settings.outputDirectory = other;
        settings.format = tessaly::ExportFormat::png;
    });
    QSignalSpy closed(sheet.get(), &ExportSheet::closeRequested);
    // The settings are remembered and the sheet closes as usual, but the running batch goes on and
    // no second one begins.
    sheet->run();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(app->exportSettings().format, tessaly::ExportFormat::png);
    ASSERT_TRUE(waitUntil([&] { return !app->batch()->isRunning(); }));
    // Waiting past the end of the batch would reveal an export that had been queued instead of
    // dropped. The empty folder then proves that there was none.
    settle();
    EXPECT_TRUE(std::filesystem::is_empty(other));
}

TEST_F(ExportSheetRules, RunWithoutSourcesDoesNothing) {
    auto sheet = makeSheet({}, true);
    QSignalSpy closed(sheet.get(), &ExportSheet::closeRequested);
    const auto before = app->exportSettings();
    // The quality is changed so that a run which stored its settings anyway would be noticed.
    sheet->model().updateSettings([](auto& settings) { settings.quality = 0.5; });
    sheet->run();
    // Nothing happens at all: the sheet stays open and the application keeps its settings.
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(app->exportSettings(), before);
}

TEST_F(ExportSheetRules, WatermarkPreviewShowsOnlyTheLatestInput) {
    const Path a = photo("a.jpg", 480, 320);
    const auto& loader = app->thumbnails();
    vodaz::WatermarkPreview preview(loader);
    QSignalSpy changes(&preview, &vodaz::WatermarkPreview::pictureChanged);
    const tessaly::Watermark mark(tessaly::Watermark::Text{"MARK"}, std::nullopt, tessaly::Watermark::Color{1, 0, 0},
                                  tessaly::Watermark::Position::center, 50, 0, 1);
    // Both inputs are set without returning to the event loop, so the first can't have been
    // delivered when the second replaces it.
    preview.setInput({a, mark});
    preview.setInput({a, std::nullopt});  // replaces the first before it is drawn
    ASSERT_TRUE(waitUntil([&] { return changes.count() > 0; }));
    settle();
    // Settling first gives a late result of the replaced input time to appear. A count of one
    // means that it was discarded.
    EXPECT_EQ(changes.count(), 1);
    const auto plain = loader.thumbnailNow(a, vodaz::WatermarkPreview::thumbnailSize);
    ASSERT_TRUE(plain && preview.picture());
    // Without a watermark the preview is the thumbnail itself, byte for byte.
    EXPECT_EQ(preview.picture()->bytes, plain->bytes);

    // A mark changes the picture, in 8-bit sRGB at the thumbnail's size.
    preview.setInput({a, mark});
    ASSERT_TRUE(waitUntil([&] { return changes.count() == 2; }));
    const auto& marked = *preview.picture();
    EXPECT_EQ(marked.format, platform::image::PixelFormat::RGBA8);
    // The mark is drawn onto the thumbnail, so the size must not change while the bytes must.
    EXPECT_EQ(std::pair(marked.width, marked.height), std::pair(plain->width, plain->height));
    EXPECT_NE(marked.bytes, plain->bytes);
    // The same input again draws nothing.
    preview.setInput({a, mark});
    settle();
    // The count stays at 2 because an input equal to the current one is ignored.
    EXPECT_EQ(changes.count(), 2);
}

} // namespace
} // namespace sheet_tests
