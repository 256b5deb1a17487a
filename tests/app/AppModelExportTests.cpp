// Export and quick conversion through the application model, with the real processor and
// generated photos; the questions are answered by a script.

#include <algorithm>
#include <filesystem>

#include <QPromise>
#include <QSettings>

#include "Tessaly/export/CoreImageWatermark.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/bookmarks/Bookmark.h"
#include "tests/app/OutputTestSupport.h"

namespace {

using namespace app_tests;
using vodaz::AppModel;
using vodaz::AppMode;
using vodaz::BatchController;
using Answer = vodaz::OutputPanels::ConflictAnswer;
using tessaly::ExportLook;
using tessaly::SaveAsJPEG::Conflict;
using tessaly::SaveAsJPEG::Job;
namespace fs = std::filesystem;

// Runs exports and quick conversions of generated photos into one output folder and checks the
// titles, the questions asked, the mattes requested and the files written. An export first settles
// name clashes through the panels, whose answers are queued beforehand, and then runs as the
// model's batch. Tests therefore wait for the flow and the batch before reading results.
// Segmentation is a counting double that can be held, which shows when a sky or subject matte is
// really asked for. Rendering is judged by the mean brightness of the written files.
class AppModelExportTest : public OutputTest {
protected:
    tessaly::ExportSettings settingsInto(const Path& folder) {
        tessaly::ExportSettings settings;
        settings.outputDirectory = folder;
        return settings;
    }
    // Each call writes into the same out() folder, so exporting the same photos twice in one test
    // is how a name clash is produced. The batch and the folder can be read as soon as this
    // returns.
    void exportPhotos(std::vector<Path> urls, ExportLook look = ExportLook::edits, bool quick = false) {
        const auto settings = settingsInto(out());
        finish(model->export_(std::move(urls), settings, look, settings, quick));
    }
    Path out() const { return photos() / "out"; }
};

TEST_F(AppModelExportTest, progressTitlesFollowTheRunAndTheCount) {
    const auto a = photo("IMG_1.jpg"), b = photo("IMG_2.jpg"), c = photo("IMG_3.jpg");
    struct Case {
        std::vector<Path> urls;
        bool quick;
        QString title;
        BatchController::Completion completion;
    };
    // One exported photo gets a plain title, one quickly converted photo is named, and several
    // photos are counted in both kinds of run.
    const Case cases[] = {
        {{a}, false, "Exporting", BatchController::Completion::exported},
        {{a}, true, QString::fromUtf8("Converting “IMG_1.jpg”"), BatchController::Completion::converted},
        {{a, b, c}, false, "Exporting 3 photos", BatchController::Completion::exported},
        {{a, b, c}, true, "Converting 3 photos", BatchController::Completion::converted},
    };
    // Inside the loop c is the case and hides the photo c above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The folder still holds the files of earlier cases, so IMG_1.jpg clashes from the second
        // export on. One answer applied to all covers however many clashes a case meets, and it is
        // queued afresh for each case.
        panels->conflictAnswers = {Answer{Conflict::keepBoth, true}};
        exportPhotos(c.urls, ExportLook::edits, c.quick);
        EXPECT_EQ(model->batch()->title(), c.title);
        EXPECT_EQ(model->batch()->completion(), c.completion);
        EXPECT_EQ(model->batch()->total(), int(c.urls.size()));
        EXPECT_TRUE(model->batch()->failures().empty());
    }
}

TEST_F(AppModelExportTest, replaceWithApplyToAllReplacesBothClashesAfterOneAlert) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    exportPhotos({a, b});
    ASSERT_EQ(namesIn(out()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    // Replacing leaves the same names behind, so the write time is what shows that the file was
    // really written again.
    const auto before = fs::last_write_time(out() / "a.jpg");
    EXPECT_TRUE(panels->conflictsAsked.empty());

    panels->conflictAnswers = {Answer{Conflict::replace, true}};
    exportPhotos({a, b});
    ASSERT_EQ(panels->conflictsAsked.size(), 1u);
    // The question carries the first clashing path and the number of clashes, here 2. The answer
    // applies to all, so b.jpg is not asked about.
    EXPECT_EQ(panels->conflictsAsked[0], std::make_pair(out() / "a.jpg", 2));
    EXPECT_EQ(namesIn(out()), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_NE(fs::last_write_time(out() / "a.jpg"), before);
    EXPECT_EQ(model->batch()->outputs().size(), 2u);
    EXPECT_EQ(model->batch()->skippedCount(), 0);
}

TEST_F(AppModelExportTest, keepBothAndASingleClashWithoutApplyToAll) {
    const auto a = photo("a.jpg");
    exportPhotos({a});
    panels->conflictAnswers = {Answer{Conflict::keepBoth, false}};
    exportPhotos({a});
    ASSERT_EQ(panels->conflictsAsked.size(), 1u);
    EXPECT_EQ(panels->conflictsAsked[0].second, 1) << "a single clash offers no Apply to All";
    // The new file gets the suffix -2 and the old one keeps its name. The hyphen sorts before the
    // dot, so a-2.jpg comes first.
    EXPECT_EQ(namesIn(out()), (std::vector<std::string>{"a-2.jpg", "a.jpg"}));
}

TEST_F(AppModelExportTest, cancelAtTheSecondOfThreeClashesWritesNothing) {
    const auto a = photo("a.jpg"), b = photo("b.jpg"), c = photo("c.jpg");
    exportPhotos({a, b, c});
    // Clears the first export's batch. Its total of 3 would otherwise remain, and the check for 0
    // below could not show that no new batch started.
    model->batch()->dismiss();
    // The first answer replaces a.jpg only, and the empty one cancels at b.jpg, so c.jpg is never
    // asked about. All questions come before any writing, so the replacement already agreed to is
    // not carried out either.
    panels->conflictAnswers = {Answer{Conflict::replace, false}, std::nullopt};
    const auto settings = settingsInto(out());
    const auto flow = model->export_({a, b, c}, settings, ExportLook::edits, settings, false);
    finish(flow);
    EXPECT_EQ(panels->conflictsAsked.size(), 2u);
    EXPECT_EQ(model->batch()->total(), 0) << "no batch started";
    EXPECT_EQ(namesIn(out()), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(AppModelExportTest, aMissingWatermarkImageStopsTheExportButTheSettingsAreRemembered) {
    const auto a = photo("a.jpg");
    const auto mark = photo("mark.jpg");
    auto settings = settingsInto(out());
    settings.watermark = tessaly::Watermark(
        tessaly::Watermark::Image{platform::bookmarks::bookmarkData(mark), "mark.jpg"}, std::nullopt,
        tessaly::Watermark::Color::white(), tessaly::Watermark::Position::bottomRight, 10, 2, 1);
    // The bookmark was made while the image still existed. Removing the file afterwards leaves
    // settings that look complete but whose image can no longer be opened.
    fs::remove(mark);

    const auto flow = model->export_({a}, settings, ExportLook::original, settings, false);
    finish(flow);
    ASSERT_TRUE(model->errorMessage().has_value());
    EXPECT_EQ(*model->errorMessage(),
              QString::fromUtf8("The watermark image “mark.jpg” can’t be opened. Choose it again."));
    EXPECT_EQ(model->errorTitle(), QString::fromUtf8("Couldn’t Complete the Action"));
    // The output folder is missing too, so the export stops before it prepares anything on disk.
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(QSettings().contains("ExportSheet"));
    // This reads the stored settings back, while the next check looks at the model's own copy.
    // Both have to be updated although the export was stopped.
    EXPECT_EQ(AppModel::loadExportSettings().look, ExportLook::original);
    EXPECT_EQ(model->exportSettings(), settings);
}

TEST_F(AppModelExportTest, theOriginalLookOrAPhotoWithoutAdjustmentsIsWrittenAsShotWithoutSegmentation) {
    const auto edited = photo("edited.jpg");
    const auto plain = photo("plain.jpg");
    edit(edited, editedRecipe(true));
    edit(plain, veldra::EditRecipe());

    exportPhotos({edited, plain}, ExportLook::original);
    // The edited photo has a sky mask, yet the original look does not use its recipe, so no matte
    // is needed.
    EXPECT_EQ(segmentation->skyCalls, 0);
    const double asShot = meanBrightness(out() / "edited.jpg");
    // The tolerance of 0.03 leaves room for the small shifts of encoding the JPEG again.
    EXPECT_NEAR(asShot, meanBrightness(edited), 0.03);

    panels->conflictAnswers = {Answer{Conflict::replace, true}};
    exportPhotos({edited, plain}, ExportLook::edits);
    EXPECT_EQ(segmentation->skyCalls, 1) << "only the edited photo's sky mask is segmented";
    // The required gain of 0.1 is well above the 0.03 tolerance, so encoding differences cannot
    // pass for rendered edits.
    EXPECT_GT(meanBrightness(out() / "edited.jpg"), asShot + 0.1) << "the edits are rendered";
    EXPECT_NEAR(meanBrightness(out() / "plain.jpg"), meanBrightness(plain), 0.03);
    EXPECT_TRUE(model->batch()->failures().empty());
}

TEST_F(AppModelExportTest, theOpenPhotoUsesTheEditorsMattesAnotherIsSegmentedAt1024) {
    // Both photos are longer than 1024 pixels, so the source size checked below shows a limit and
    // not just the photo's own size.
    const auto open = photo("open.jpg", 1500, 1000);
    const auto other = photo("other.jpg", 1500, 1000);
    auto editor = vodaz::EditorSession::make(open, model->processor(), model->sidecars(), model->segmentation(),
                                             std::nullopt, nullptr);
    // Two by two pixels with four channels take 16 floats, all of them 1, so the matte marks the
    // whole picture as sky. Being a distinct image, it also shows by equality that the editor's
    // own matte is handed on.
    const auto sky = platform::image::Image::fromRGBAFloat(2, 2, std::vector<float>(16, 1.0f));
    editor->setMattes(tessaly::SegmentationMattes(sky));
    model->setEditor(editor);

    const auto fromEditor = QCoro::waitFor(model->exportMattes(open, editedRecipe(true, true)));
    EXPECT_EQ(fromEditor.sky, sky);
    EXPECT_TRUE(fromEditor.subject) << "the editor has none yet: made for the output";
    EXPECT_EQ(segmentation->skyCalls, 0);
    EXPECT_EQ(segmentation->subjectCalls, 1);
    // Reset so that the subject counts below belong to the other photo alone. The sky count is
    // still 0 and needs no reset.
    segmentation->subjectCalls = 0;

    const auto skyOnly = QCoro::waitFor(model->exportMattes(other, editedRecipe(true, false)));
    EXPECT_TRUE(skyOnly.sky.has_value());
    EXPECT_FALSE(skyOnly.subject.has_value());
    EXPECT_EQ(segmentation->skyCalls, 1);
    EXPECT_EQ(segmentation->subjectCalls, 0) << "no subject matte unless a mask uses the subject";
    EXPECT_EQ(segmentation->sourceLongEdge, 1024);

    const auto both = QCoro::waitFor(model->exportMattes(other, editedRecipe(true, true)));
    EXPECT_TRUE(both.sky && both.subject);
    const auto none = QCoro::waitFor(model->exportMattes(other, editedRecipe()));
    EXPECT_FALSE(none.sky || none.subject);
    // The sky-only request made one sky call and the request for both made another, although the
    // photo was the same. The recipe without masks adds none, so the totals are 2 for sky and 1
    // for subject.
    EXPECT_EQ(segmentation->skyCalls, 2);
    EXPECT_EQ(segmentation->subjectCalls, 1);
}

TEST_F(AppModelExportTest, theOpenPhotoWhoseSkyIsStillBeingFoundIsExportedWithItsSkyMask) {
    // The sky mask darkens the whole picture, since the matte says all of it is sky.
    auto recipe = editedRecipe(true);
    recipe.masks[0].adjustments.exposure = -4;
    const auto open = photo("open.jpg");
    const auto closed = photo("closed.jpg");
    edit(open, recipe);
    edit(closed, recipe);
    // The same recipe exported with no editor involved gives the brightness that the open photo
    // must match.
    exportPhotos({closed});
    // Later counts are relative to this value, since the reference export has already asked for a
    // sky matte.
    const int callsBefore = segmentation->skyCalls;

    // From here on segmentation requests are counted but do not complete until release(), which
    // keeps the editor in the state of still looking for the sky.
    segmentation->hold();
    vodaz::EditorSession::Services services;
    services.clock = clock;
    auto editor = vodaz::EditorSession::make(open, model->processor(), model->sidecars(), model->segmentation(),
                                             std::nullopt, nullptr, services);
    model->setEditor(editor);
    auto canvas = editor->canvas();
    canvas.viewportSize = {1, 1};
    editor->setCanvas(canvas);
    auto loading = editor->load();
    // The export must not start until the editor's own request is under way, or the test would not
    // cover the overlap.
    ASSERT_TRUE(waitUntil([&] { return segmentation->skyCalls == callsBefore + 1; })) << "the editor looks for the sky";

    const auto settings = settingsInto(out());
    const auto flow = model->export_({open}, settings, ExportLook::edits, settings, false);
    // Either the export looks for the sky too, or it is done without it.
    waitUntil([&] {
        // Either outcome ends the wait, and its result is not checked: the export has made a
        // second request, or it has finished with only the editor's. The brightness checks at the
        // end decide whether the sky mask was used.
        return segmentation->skyCalls == callsBefore + 2 || (flow.isFinished() && !model->batch()->isRunning());
    });
    // Released before finish(), because an export waiting for its held matte could not complete
    // otherwise.
    segmentation->release();
    finish(flow);
    // The editor's load is also waited for, so it is not still running when the test ends.
    QCoro::waitFor(loading);

    ASSERT_TRUE(model->batch()->failures().empty());
    // An export that left the mask out would be clearly brighter than the reference, because the
    // mask darkens the whole picture.
    EXPECT_NEAR(meanBrightness(out() / "open.jpg"), meanBrightness(out() / "closed.jpg"), 0.02);
    EXPECT_LT(meanBrightness(out() / "open.jpg"), meanBrightness(open) - 0.1) << "the sky mask is rendered";
}

TEST_F(AppModelExportTest, exportSheetIsOnCardOnlyInTheLibraryWithACardPresent) {
    const auto a = photo("a.jpg");
    auto card = std::make_shared<vodaz::DeviceGalleryModel>(
        tessaly::MediaVolume("/media/CARD", "CARD", true, true, false, true), std::nullopt);
    // Reads the sheet presented last, so presentExport has to be called again after each change of
    // state. std::get throws if another kind of sheet is shown.
    const auto onCard = [&] {
        const auto& sheet = model->presentedSheet();
        EXPECT_TRUE(sheet.has_value());
        const auto& exportSheet = std::get<AppModel::PresentedSheet::Export>(sheet->value);
        EXPECT_EQ(exportSheet.urls, std::vector<Path>{a});
        return exportSheet.onCard;
    };
    model->presentExport(std::vector<Path>{a});
    EXPECT_FALSE(onCard()) << "no card shown";
    model->setDevice(card);
    model->presentExport(std::vector<Path>{a});
    EXPECT_TRUE(onCard()) << "the URLs given do not matter";
    model->setMode(AppMode::develop);
    model->presentExport(std::vector<Path>{a});
    EXPECT_FALSE(onCard());
    // Back in the library, so that the card being gone is the only thing left that can make the
    // answer false.
    model->setMode(AppMode::library);
    card->setIsGone(true);
    model->presentExport(std::vector<Path>{a});
    EXPECT_FALSE(onCard());
}

TEST_F(AppModelExportTest, withoutPhotosTheSheetTakesTheExportSources) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    // The photos are written before the folder is opened and the opening is waited for, so the
    // library already lists both when the sheet asks for its sources.
    QCoro::waitFor(model->library().openFolder(photos(), false));
    model->presentExport();
    ASSERT_TRUE(model->presentedSheet().has_value());
    const auto& sheet = std::get<AppModel::PresentedSheet::Export>(model->presentedSheet()->value);
    EXPECT_EQ(sheet.urls, (std::vector<Path>{a, b})) << "nothing selected: every visible photo";
    EXPECT_FALSE(sheet.onCard);
}

TEST_F(AppModelExportTest, aRepeatedSourceIsOneItemAndWritesOneFile) {
    const auto a = photo("a.jpg");
    fs::create_directories(out());
    // Ready-made jobs go straight to the batch, so no question about clashes comes in between.
    // Both have the same source and target, and the total of 1 shows that they are merged before
    // the run and not skipped during it.
    model->runExportBatch({Job(a, out() / "a.jpg", false), Job(a, out() / "a.jpg", false)}, {},
                          settingsInto(out()), ExportLook::edits, false);
    finishBatch();
    EXPECT_EQ(model->batch()->total(), 1);
    EXPECT_EQ(namesIn(out()), std::vector<std::string>{"a.jpg"});
}

TEST_F(AppModelExportTest, anAgentSkipCountsTheExistingFileAsASkippedOutput) {
    const auto a = photo("a.jpg"), b = photo("b.jpg");
    fs::create_directories(out());
    fs::copy_file(b, out() / "a.jpg");
    const auto size = fs::file_size(out() / "a.jpg");
    // The clash rule is passed as an argument here, so the panels are not needed.
    QCoro::waitFor(model->startExportJobs({a, b}, settingsInto(out()), ExportLook::edits, Conflict::skip));
    finishBatch();
    EXPECT_EQ(model->batch()->total(), 2);
    // A skipped photo counts as completed and its existing file as an output: 2 completed, 1 of
    // them skipped, 2 outputs.
    EXPECT_EQ(model->batch()->completed(), 2);
    EXPECT_EQ(model->batch()->skippedCount(), 1);
    auto outputs = model->batch()->outputs();
    // Sorted so that the comparison does not depend on the order in which the photos finish.
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<Path>{out() / "a.jpg", out() / "b.jpg"}));
    EXPECT_EQ(fs::file_size(out() / "a.jpg"), size) << "the skipped file is left alone";
    EXPECT_TRUE(panels->conflictsAsked.empty());
    EXPECT_FALSE(QSettings().contains("ExportSheet")) << "the agent entry remembers nothing";
}

TEST_F(AppModelExportTest, whileABatchRunsTheSheetStartsNothingButRemembers) {
    const auto a = photo("a.jpg");
    // The future stays unfinished until gate.finish(), which keeps the batch running for as long
    // as the test needs.
    QPromise<void> gate;
    gate.start();
    auto held = gate.future();
    model->batch()->start("Copying 4 files", {a}, model.get(), BatchController::Completion::copied,
                          [held](const Path&, AppModel*, platform::dispatch::CancellationToken) -> QCoro::Task<> {
                              // Copies the future into the coroutine's own frame. Captures belong
                              // to the lambda object, which may be gone by the time the coroutine
                              // resumes.
                              auto wait = held;
                              co_await wait;
                          });
    const auto settings = settingsInto(out());
    const auto flow = model->export_({a}, settings, ExportLook::original, settings, false);
    // The flow ends at once while the other batch is still running, so the export does not wait
    // for its turn.
    EXPECT_TRUE(flow.isFinished());
    EXPECT_EQ(model->batch()->title(), "Copying 4 files");
    EXPECT_FALSE(model->errorMessage().has_value());
    EXPECT_EQ(AppModel::loadExportSettings().look, ExportLook::original);
    gate.finish();
    finishBatch();
    // Checked after the first batch has ended, which also shows that the export was not queued to
    // run later.
    EXPECT_FALSE(fs::exists(out()));
}

} // namespace
