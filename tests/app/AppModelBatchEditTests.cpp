// Batch edits and the settings clipboard through the application model: presets and pasted
// settings over the library's selection or the open photo. Real photos in a real folder, the
// real sidecar store, library model, batch runner and editor sessions.

#include <fstream>

#include <QCoro/QCoroTask>

#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/processing/DynamicRangeRecovery.h"
#include "Tessaly/processing/StatisticalAutoAdjuster.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppModelSupport.h"
#include "tests/media/MediaSupport.h"

namespace app_tests {
namespace {

using vodaz::AppMode;
using vodaz::AppModel;
using veldra::EditCategory;
using veldra::EditRecipe;

// Each test builds a fresh model, fills a real folder through selectPhotos, calls one entry point
// of the model and then reads the result back from the sidecar store or the open editor. In
// library mode the work runs as a batch job, so finishJob has to stand between the call and the
// checks on its results. In develop mode the open editor changes instead and no batch runs. The
// clock is shared with the editors, so a test advances it when their delayed saves should run.
class AppModelBatchEdits : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        model = makeModel();
    }
    void TearDown() override {
        clock->advance(std::chrono::seconds(1));  // the editor's pending saves
        // The model goes before the base fixture is torn down, because it was built on what that
        // fixture set up.
        model.reset();
        AppModelTest::TearDown();
    }

    // The photos, listed in the library and all selected.
    std::vector<Path> selectPhotos(int count) {
        std::vector<Path> urls;
        for (int i = 0; i < count; ++i) {
            // The name follows the index, so selectPhotos(2) gives p0.jpg and p1.jpg. The failure
            // tests compare against these names.
            urls.push_back(photos() / ("p" + std::to_string(i) + ".jpg"));
            writePhoto(urls.back());
        }
        // The files have to exist before the folder is opened, and the listing has to be complete
        // before the selection below refers to it.
        QCoro::waitFor(model->library().openFolder(photos(), false));
        model->library().setSelection({urls.begin(), urls.end()});
        return urls;
    }

    // A timeout is fatal only inside this helper: ASSERT_TRUE returns from finishJob, and the test
    // body still goes on to its next check.
    void finishJob() { ASSERT_TRUE(waitUntil([&] { return !model->batch()->isRunning(); })); }

    // Reads through the sidecar store, so an editor's live recipe or a document the model only
    // keeps in memory does not show up here. An empty result means no document was loaded, which
    // is different from a stored neutral recipe.
    std::optional<EditRecipe> stored(const Path& url) const {
        const auto document = model->sidecars().load(url);
        return document ? std::optional(document->recipe) : std::nullopt;
    }

    static EditRecipe exposed(double exposure) {
        auto recipe = EditRecipe::neutral();
        recipe.light.exposure = exposure;
        return recipe;
    }

    // Exposure 1.0 and contrast 20, limited to the light category. Tests work out what they expect
    // with bright().apply(base), so changing these values also means changing the literal 20
    // checked in the develop test.
    static veldra::Preset bright() {
        auto recipe = exposed(1.0);
        recipe.light.contrast = 20;
        return veldra::Preset(veldra::UUID(), "Bright", {EditCategory::light}, recipe, false);
    }

    std::unique_ptr<AppModel> model;
};

// All ten photos stay selected, so the test shows that develop mode, not the selection, decides
// which photo is edited.
TEST_F(AppModelBatchEdits, InDevelopOnlyTheOpenPhotoChangesAsOneStep) {
    const auto urls = selectPhotos(10);
    auto editor = openEditor(*model, urls[3], true, clock);
    model->setMode(AppMode::develop);
    // The clipboard's 0.5 differs from the preset's exposure of 1.0, so the exposure check after
    // pasting can only pass if the paste replaced the preset's value.
    model->setClipboard(vodaz::SettingsClipboard{exposed(0.5), {EditCategory::light}});

    model->applyPreset(bright());
    EXPECT_EQ(editor->history().undoLabel(), "Preset: Bright");
    EXPECT_EQ(editor->recipe().light.contrast, 20);
    model->pasteSettings();
    EXPECT_EQ(editor->history().undoLabel(), "Paste Settings");
    EXPECT_EQ(editor->recipe().light.exposure, 0.5);

    EXPECT_FALSE(model->batch()->isRunning());
    // Gives delayed saves the chance to run first; otherwise a missing document might only mean
    // that it had not been written yet. The open photo is left out of the loop because its own
    // edit may be saved.
    clock->advance(std::chrono::seconds(1));
    for (const auto& url : urls)
        if (url != urls[3]) {
            EXPECT_EQ(stored(url), std::nullopt) << url;
        }
}

// The three photos cover three sources for the base recipe: p0 has no document, p1 is open in an
// editor and p2 has a document kept unsaved in the model.
TEST_F(AppModelBatchEdits, InTheLibraryTheKeptSessionsPhotoGetsASavedStepAndTheOthersAreWritten) {
    const auto urls = selectPhotos(3);
    auto editor = openEditor(*model, urls[1], true, clock);
    // Taken before the job, because the expected result is the preset applied to the recipe as it
    // was then.
    const auto before = editor->recipe();
    auto kept = veldra::RecipeDocument(model->sidecars().sourceReference(urls[2]), exposed(-1.0),
                                       veldra::PhotoAnnotations(4, veldra::PhotoFlag::pick, veldra::ColorLabel::blue));
    model->setUnsavedDocument(kept, urls[2]);
    // Read before the job so that the later check can show the thumbnail was marked as changed.
    // Only growth is checked, not a particular number.
    const auto revision = model->library().thumbnailRevision(urls[0]);

    model->applyPreset(bright());
    EXPECT_EQ(model->batch()->title(), "Applying “Bright”");
    finishJob();

    EXPECT_TRUE(model->batch()->failures().empty());
    // A batch leaves its own label on the step, unlike the "Preset: Bright" that the same preset
    // leaves in develop mode.
    EXPECT_EQ(editor->history().undoLabel(), "Batch Edit");
    EXPECT_EQ(editor->recipe(), bright().apply(before));
    // The test has not advanced the clock since the edit, so the save is expected as part of the
    // job and not from the editor's delayed saving.
    EXPECT_FALSE(editor->saveStatus().hasUnsavedChanges);
    EXPECT_EQ(stored(urls[1]), editor->recipe());

    const auto written = model->sidecars().load(urls[0]);
    ASSERT_TRUE(written);
    // A photo without a document starts from the neutral recipe and gets default annotations.
    EXPECT_EQ(written->recipe, bright().apply(EditRecipe::neutral()));
    EXPECT_EQ(written->annotations, veldra::PhotoAnnotations());
    EXPECT_GT(model->library().thumbnailRevision(urls[0]), revision);
    // The kept document was the base, and now it is written it is no longer kept.
    const auto fromKept = model->sidecars().load(urls[2]);
    ASSERT_TRUE(fromKept);
    EXPECT_EQ(fromKept->recipe, bright().apply(kept.recipe));
    // The rating of 4, the pick flag and the blue label have to survive, since a preset changes
    // the recipe alone.
    EXPECT_EQ(fromKept->annotations, kept.annotations);
    EXPECT_TRUE(model->unsavedDocuments().empty());
}

TEST_F(AppModelBatchEdits, APresetThatChangesNothingMakesNoStepButStillWritesTheOthers) {
    const auto urls = selectPhotos(2);
    auto editor = openEditor(*model, urls[0], true, clock);
    // This is a copy, so a step added to the editor's history by the job would make the two
    // differ.
    const auto history = editor->history();
    // The recipe carries exposure 2, but the set of categories is empty, so none of it may reach a
    // photo.
    const veldra::Preset nothing(veldra::UUID(), "Nothing", {}, exposed(2), false);

    model->applyPreset(nothing);
    finishJob();
    EXPECT_EQ(editor->history(), history);
    // An optional equals a plain value only when it holds one, so this also proves that a document
    // was written for the unchanged photo.
    EXPECT_EQ(stored(urls[1]), EditRecipe::neutral());
}

TEST_F(AppModelBatchEdits, APhotoThatFailsIsReportedAndKeepsItsDocuments) {
    const auto urls = selectPhotos(2);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the model gets to read it.
    std::ofstream(brenlo::SidecarStore::besidePhotoURL(urls[0])) << "{ not a document";
    // p1 has both a kept document and an unreadable file beside it, so the test can tell whether a
    // failed write throws the kept one away.
    model->setUnsavedDocument(veldra::RecipeDocument(model->sidecars().sourceReference(urls[1]), exposed(1), {}), urls[1]);
    std::ofstream(brenlo::SidecarStore::besidePhotoURL(urls[1])) << "{ not a document either";

    model->applyPreset(bright());
    finishJob();
    // The count is asserted because the lines below index into the list.
    ASSERT_EQ(model->batch()->failures().size(), 2u);
    EXPECT_EQ(model->batch()->failures()[0].fileName, "p0.jpg");
    EXPECT_TRUE(model->batch()->failures()[0].message.contains("p0.jpg.vodaz.json"));
    // The kept document still has its exposure of 1, without the preset: it is given up only once
    // its photo has been written.
    EXPECT_EQ(model->unsavedDocuments().at(urls[1]).recipe, exposed(1));
}

TEST_F(AppModelBatchEdits, AnEmptySelectionKeepsTheLastReport) {
    const auto urls = selectPhotos(1);
    std::ofstream(brenlo::SidecarStore::besidePhotoURL(urls[0])) << "{ not a document";
    model->applyPreset(bright());
    finishJob();
    ASSERT_TRUE(model->batch()->showsReport());

    model->library().setSelection({});
    // With something on the clipboard, the empty selection is the only reason left for the paste
    // to start no job.
    model->setClipboard(vodaz::SettingsClipboard{exposed(1), {EditCategory::light}});
    model->applyPreset(bright());
    model->pasteSettings();
    EXPECT_FALSE(model->batch()->isRunning());
    EXPECT_TRUE(model->batch()->showsReport());
    // Still the one failure from the first job, so the two calls neither cleared the report nor
    // added to it.
    EXPECT_EQ(model->batch()->failures().size(), 1u);
}

TEST_F(AppModelBatchEdits, PasteTakesTheChosenCategoriesCapturedWhenTheJobStarts) {
    const auto urls = selectPhotos(2);
    auto clipboardRecipe = exposed(1.5);
    clipboardRecipe.color.saturation = 30;
    struct Case {
        std::optional<veldra::EditCategorySet> categories;
        double exposure;
        double saturation;
    };
    // The clipboard holds exposure 1.5 and saturation 30. Pasting light onto a neutral recipe
    // gives 1.5 and 0, pasting color gives 0 and 30.
    const Case cases[] = {
        {std::nullopt, 1.5, 0},                     // the clipboard's own: light
        {veldra::EditCategorySet{EditCategory::color}, 0, 30},  // explicit ones win
    };
    for (const auto& c : cases) {
        // Set again in each round, because the round before ended with an empty clipboard.
        model->setClipboard(vodaz::SettingsClipboard{clipboardRecipe, {EditCategory::light}});
        // Puts both photos back to neutral. Without this the second case would still find the
        // exposure of 1.5 written by the first and not the expected 0.
        for (const auto& url : urls)
            model->sidecars().save(veldra::RecipeDocument(model->sidecars().sourceReference(url), EditRecipe::neutral(), {}),
                                   url, true);
        model->pasteSettings(c.categories);
        EXPECT_EQ(model->batch()->title(), "Pasting settings");
        model->setClipboard(std::nullopt);  // too late to change the running job
        finishJob();
        for (const auto& url : urls) {
            const auto recipe = stored(url);
            ASSERT_TRUE(recipe);
            EXPECT_EQ(recipe->light.exposure, c.exposure);
            EXPECT_EQ(recipe->color.saturation, c.saturation);
        }
    }
    // Nothing to paste.
    model->pasteSettings();
    // The photos are still selected here; it is the clipboard, emptied in the last round, that
    // stops the job.
    EXPECT_FALSE(model->batch()->isRunning());
}

TEST_F(AppModelBatchEdits, CopyTakesTheOpenPhotoOrTheFocusedOrFirstSelectedOne) {
    const auto urls = selectPhotos(3);
    model->library().setSelection({});
    EXPECT_EQ(model->recipeForCopying(), std::nullopt);

    model->library().setSelection({urls[1], urls[2]});
    EXPECT_EQ(model->recipeForCopying(), EditRecipe::neutral());  // no document
    // A document that is only kept in memory counts as the photo's current recipe, here for the
    // first of the two selected photos.
    model->setUnsavedDocument(veldra::RecipeDocument(model->sidecars().sourceReference(urls[1]), exposed(1), {}), urls[1]);
    EXPECT_EQ(model->recipeForCopying(), exposed(1));
    model->sidecars().save(veldra::RecipeDocument(model->sidecars().sourceReference(urls[2]), exposed(2), {}), urls[2], true);
    // Focus beats selection order: p1 comes first in the selection, but the recipe now comes from
    // p2, read from its saved document.
    model->library().setFocusedURL(urls[2]);
    EXPECT_EQ(model->recipeForCopying(), exposed(2));

    model->setMode(AppMode::develop);
    // In develop mode with no photo open there is nothing to copy, and the library's selection is
    // not used as a substitute.
    EXPECT_EQ(model->recipeForCopying(), std::nullopt);
    auto editor = openEditor(*model, urls[0], true, clock);
    editor->setRecipe(exposed(3));
    // The editor's live recipe is taken, without waiting for it to be saved.
    EXPECT_EQ(model->recipeForCopying(), exposed(3));
}

TEST_F(AppModelBatchEdits, PhotosOnAMemoryCardGetTheirDocumentsInTheApplicationsStorage) {
    media_tests::FakeSystem system;
    const Path card = system.systemDiskAndCard("EOS DIGITAL");
    const Path photo = card / "DCIM/100TEST/IMG_0001.JPG";
    std::filesystem::create_directories(photo.parent_path());
    writePhoto(photo);

    // The rating is stored before the batch runs, so the batch has to find that document again and
    // keep the 3 while it changes the recipe.
    model->setRating(AppModel::AnnotationChange::rating, {photo}, 3);
    QCoro::waitFor(model->library().openFolder(photo.parent_path(), false));
    model->library().setSelection({photo});
    model->applyPreset(bright());
    finishJob();
    EXPECT_TRUE(model->batch()->failures().empty());

    const auto document = model->sidecars().load(photo);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->annotations.rating, 3);
    EXPECT_EQ(document->recipe, bright().apply(EditRecipe::neutral()));
    EXPECT_EQ(model->sidecars().storedURL(photo), model->sidecars().applicationStorageURL(photo));
    // The iterator counts each entry in the folder. One entry means the photo alone, with no
    // document written beside it on the card.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(photo.parent_path()), {}), 1);
}

TEST_F(AppModelBatchEdits, RecoveryAnalysesEachPhotosCurrentRecipeAtTheGivenStrength) {
    const auto urls = selectPhotos(2);
    auto kept = exposed(0.5);
    kept.color.saturation = 25;
    model->setUnsavedDocument(veldra::RecipeDocument(model->sidecars().sourceReference(urls[1]), kept, {}), urls[1]);

    model->recoverDynamicRange(60);
    EXPECT_EQ(model->batch()->title(), "Recovering dynamic range");
    finishJob();
    // The streamed text is evaluated only when the assertion fails, so indexing the first failure
    // is not attempted on an empty list.
    ASSERT_TRUE(model->batch()->failures().empty()) << model->batch()->failures()[0].message.toStdString();
    // Each photo is paired with the recipe the analysis should start from: neutral for p0, which
    // has no document, and the kept one for p1.
    for (const auto& [url, base] : {std::pair{urls[0], EditRecipe::neutral()}, std::pair{urls[1], kept}}) {
        const auto metadata = tessaly::MetadataReader::read(url);
        // Repeats the job's own steps, analysis at size 640 and then the ISO adjustment, so a
        // change to either in the job has to be made here too.
        const auto analysis = model->processor()->analyze(url, base, 640).adjustedForISO(metadata ? metadata->iso : std::nullopt);
        EXPECT_EQ(stored(url), tessaly::DynamicRangeRecovery::recipe(analysis, base, 60)) << url;
    }
    // Recovery builds on the base recipe, so the saturation of 25 has to come through untouched.
    EXPECT_EQ(stored(urls[1])->color.saturation, 25);
    EXPECT_TRUE(model->unsavedDocuments().empty());
}

TEST_F(AppModelBatchEdits, AutoAdjustOfTheKeptSessionsPhotoAnalysesItsLiveRecipe) {
    const auto urls = selectPhotos(2);
    auto editor = openEditor(*model, urls[0], true, clock);
    auto live = editor->recipe();
    live.color.saturation = 35;
    // The saturation of 35 exists only in the editor when the job starts. An analysis based on the
    // saved state would lose it.
    editor->setRecipe(live);
    std::ofstream(brenlo::SidecarStore::besidePhotoURL(urls[1])) << "{ not a document";

    model->autoAdjust(true);
    EXPECT_EQ(model->batch()->title(), "Auto adjusting");
    finishJob();
    const auto capabilities = model->processor()->engine->capabilities(urls[0]);
    const auto metadata = tessaly::MetadataReader::read(urls[0]);
    const auto analysis = model->processor()->analyze(urls[0], live, 640).adjustedForISO(metadata ? metadata->iso : std::nullopt);
    // Passing true to autoAdjust corresponds to the landscape mode used here for the expected
    // result.
    const auto expected = tessaly::StatisticalAutoAdjuster(tessaly::StatisticalAutoAdjuster::Mode::landscape)
                              .adjustments(analysis, live,
                                           {capabilities.asShotTemperature, capabilities.asShotTint,
                                            capabilities.kind == tessaly::SourceKind::raw});
    EXPECT_EQ(editor->recipe(), expected);
    EXPECT_EQ(editor->recipe().color.saturation, 35);
    EXPECT_EQ(editor->history().undoLabel(), "Batch Edit");
    // The unreadable one is analysed from the neutral recipe, then fails when it is stored.
    ASSERT_EQ(model->batch()->failures().size(), 1u);
    EXPECT_EQ(model->batch()->failures()[0].fileName, "p1.jpg");
    EXPECT_TRUE(model->batch()->failures()[0].message.contains("p1.jpg.vodaz.json"));
}

TEST_F(AppModelBatchEdits, InDevelopAutoAndRecoveryActOnTheOpenPhotoAlone) {
    const auto urls = selectPhotos(3);
    auto editor = openEditor(*model, urls[0], true, clock);
    model->setMode(AppMode::develop);
    // Both edits arrive some time after their calls, so the test waits for the history index to
    // move: past n for the first, past n + 1 for the second.
    const auto steps = editor->history().currentIndex();
    model->autoAdjust(false);
    EXPECT_FALSE(model->batch()->isRunning());
    ASSERT_TRUE(waitUntil([&] { return editor->history().currentIndex() > steps; }));
    // Called only after the first step has landed, so that the second wait cannot be satisfied by
    // a late auto adjustment.
    model->recoverDynamicRange(60);
    EXPECT_FALSE(model->batch()->isRunning());
    ASSERT_TRUE(waitUntil([&] { return editor->history().currentIndex() > steps + 1; }));
    EXPECT_EQ(stored(urls[1]), std::nullopt);
}

TEST_F(AppModelBatchEdits, AnEqualClipboardNotifiesNobody) {
    const auto count = countSignal(model.get(), &AppModel::clipboardChanged);
    model->setClipboard(vodaz::SettingsClipboard{exposed(1), {EditCategory::light}});
    model->setClipboard(vodaz::SettingsClipboard{exposed(1), {EditCategory::light}});
    EXPECT_EQ(*count, 1);
    model->setClipboard(vodaz::SettingsClipboard{exposed(1), {EditCategory::light, EditCategory::color}});
    model->setClipboard(std::nullopt);
    model->setClipboard(std::nullopt);
    // The first clipboard, the added color category and the clearing make three. The repeated
    // equal clipboard and the second clearing add nothing.
    EXPECT_EQ(*count, 3);
}

} // namespace
} // namespace app_tests
