// Ratings, flags and colour labels through the application model, and its undo commands. Real
// photos in a real folder, the real sidecar store, library model, editor sessions and undo manager.

#include <fstream>


#include <QCoro/QCoroTask>

#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppModelSupport.h"
#include "tests/app/AppTestSupport.h"

namespace app_tests {
namespace {

using vodaz::AppModel;
using Change = AppModel::AnnotationChange;
using veldra::ColorLabel;
using veldra::PhotoAnnotations;
using veldra::PhotoFlag;

// Gives each test a model connected to its own undo manager. A change goes in through the model
// and is then checked where it should show: in the library's list, in the open session and in the
// document on disk. The tests call endPass() after a change before they look at the names or the
// presence of undo steps.
class AppModelAnnotations : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        model = makeModel();
        model->setUndoManager(&undo);
    }
    void TearDown() override {
        // A photo still open may have a save waiting. It is run while the model and its clock
        // exist; tests that open no editor skip this.
        if (auto editor = model->editor()) waitForSave(*editor);
        model.reset();
        AppModelTest::TearDown();
    }

    std::vector<Path> makePhotos(std::initializer_list<const char*> names) {
        std::vector<Path> urls;
        for (const auto* name : names) {
            urls.push_back(photos() / name);
            writePhoto(urls.back());
        }
        return urls;
    }

    // Blocks until the folder has been read, so the library's assets can be checked right after
    // it.
    void openLibrary() { QCoro::waitFor(model->library().openFolder(photos(), false)); }

    // Reads what the library holds in memory, which can differ from the document on disk. A photo
    // that is not listed fails the test, and the default annotations returned then only let it run
    // on.
    PhotoAnnotations shownInLibrary(const Path& url) const {
        for (const auto& asset : model->library().assets())
            if (asset.url == url) return asset.annotations;
        ADD_FAILURE() << url << " is not in the library";
        return {};
    }

    // A photo without a document reads as one with default annotations. Tests that must tell the
    // two apart call load() themselves.
    PhotoAnnotations stored(const Path& url) const {
        const auto document = model->sidecars().load(url);
        return document ? document->annotations : PhotoAnnotations();
    }

    // Writes through the store and not through the model, so no undo step is made. Tests that open
    // the library do this first, so that it reads the rating from disk.
    void storeRating(const Path& url, std::int64_t rating) {
        veldra::RecipeDocument document(model->sidecars().sourceReference(url), veldra::EditRecipe::neutral(),
                                        PhotoAnnotations(rating, PhotoFlag::none, ColorLabel::none));
        model->sidecars().save(document, url, true);
    }

    // Runs the session's save that was asked for at once.
    void waitForSave(vodaz::EditorSession& editor) {
        // Moving on by zero runs what is already due without letting any other time pass.
        clock->advance(std::chrono::milliseconds(0));
        EXPECT_NE(editor.saveStatus().state, brenlo::EditSaveStatus::State::pending);
    }

    // A document beside the photo that is no document.
    static void damageSidecar(const Path& photo) {
        // The stream is a temporary, so the file is closed and its text written out by the end of
        // the statement.
        std::ofstream(brenlo::SidecarStore::besidePhotoURL(photo)) << "{ not a document";
    }

    // Declared before the model and so destroyed after it, because the model is given a pointer to
    // it.
    platform::undo::UndoManager undo;
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelAnnotations, RatingSeveralPhotosOneOpenIsOneStepThatUndoesAndRedoesAll) {
    // The photos start at 1, 2 and no document, so an undo that gave them one common value would
    // be noticed. The second is open in an editor and takes its change through the session, while
    // the others are written directly.
    const auto urls = makePhotos({"a.jpg", "b.jpg", "c.jpg"});
    storeRating(urls[0], 1);
    storeRating(urls[1], 2);
    openLibrary();
    auto editor = openEditor(*model, urls[1], true, clock);
    ASSERT_TRUE(editor->isLoaded());

    model->setRating(Change::rating, urls, 4);
    endPass();
    EXPECT_EQ(shownInLibrary(urls[0]).rating, 4);
    EXPECT_EQ(shownInLibrary(urls[2]).rating, 4);
    EXPECT_EQ(editor->annotations().rating, 4);
    // The open photo's document is written by its session, so its save has to run before the files
    // are compared.
    waitForSave(*editor);
    for (const auto& url : urls) EXPECT_EQ(stored(url).rating, 4) << url;
    EXPECT_EQ(undo.undoActionName(), "Set Rating");

    ASSERT_TRUE(model->performUndo(false));
    waitForSave(*editor);
    EXPECT_EQ(stored(urls[0]).rating, 1);
    EXPECT_EQ(stored(urls[1]).rating, 2);
    // This photo had no document before the change, so undo takes it back to the default rating.
    EXPECT_EQ(stored(urls[2]).rating, 0);
    EXPECT_EQ(editor->annotations().rating, 2);
    EXPECT_EQ(shownInLibrary(urls[0]).rating, 1);
    // One undo used up everything: the open photo and the closed ones share a single step.
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(undo.redoActionName(), "Set Rating");

    ASSERT_TRUE(model->performUndo(true));
    waitForSave(*editor);
    for (const auto& url : urls) EXPECT_EQ(stored(url).rating, 4) << url;
    EXPECT_EQ(undo.undoActionName(), "Set Rating");
    // The two snapshots keep alternating.
    ASSERT_TRUE(model->performUndo(false));
    // No save has to be run for this check, since the first photo is not open in the editor.
    EXPECT_EQ(stored(urls[0]).rating, 1);
    EXPECT_FALSE(model->performUndo(false));
}

TEST_F(AppModelAnnotations, APhotoNamedTwiceIsUndoneToItsStateBeforeTheChange) {
    const auto urls = makePhotos({"a.jpg", "b.jpg"});
    storeRating(urls[0], 1);
    storeRating(urls[1], 2);
    openLibrary();
    auto editor = openEditor(*model, urls[0], true, clock);
    ASSERT_TRUE(editor->isLoaded());

    // Each photo is listed twice. If its state were recorded again at the second mention, undo
    // would find 4 there and not the 1 or 2 from before the change.
    model->setRating(Change::rating, {urls[0], urls[1], urls[0], urls[1]}, 4);
    endPass();
    waitForSave(*editor);
    for (const auto& url : urls) EXPECT_EQ(stored(url).rating, 4) << url;

    ASSERT_TRUE(model->performUndo(false));
    waitForSave(*editor);
    EXPECT_EQ(editor->annotations().rating, 1);
    EXPECT_EQ(stored(urls[0]).rating, 1);
    EXPECT_EQ(stored(urls[1]).rating, 2);
    ASSERT_TRUE(model->performUndo(true));
    waitForSave(*editor);
    for (const auto& url : urls) EXPECT_EQ(stored(url).rating, 4) << url;
}

TEST_F(AppModelAnnotations, EachChangeNamesItsStepAndWritesOnlyItsField) {
    const auto urls = makePhotos({"a.jpg"});
    struct Case {
        std::function<void()> change;
        const char* name;
        PhotoAnnotations after;
    };
    // The cases build on each other: each expected result carries the fields set by the ones
    // before, so a change that touched another field would show. The rating 9 is clamped to 5.
    // Unflagging sets the flag to none like any flag change, but its step has its own name.
    const Case cases[] = {
        {[&] { model->setRating(Change::rating, urls, 9); }, "Set Rating", {5, PhotoFlag::none, ColorLabel::none}},
        {[&] { model->setFlag(Change::setFlag, urls, PhotoFlag::pick); }, "Set Flag", {5, PhotoFlag::pick, ColorLabel::none}},
        {[&] { model->setColorLabel(Change::colorLabel, urls, ColorLabel::purple); }, "Set Color Label",
         {5, PhotoFlag::pick, ColorLabel::purple}},
        {[&] { model->setFlag(Change::unflag, urls, PhotoFlag::none); }, "Unflag", {5, PhotoFlag::none, ColorLabel::purple}},
    };
    for (const auto& c : cases) {
        c.change();
        endPass();
        EXPECT_EQ(undo.undoActionName(), c.name);
        EXPECT_EQ(stored(urls[0]), c.after) << c.name;
    }
}

TEST_F(AppModelAnnotations, APhotoWithoutADocumentGetsOneAndUndoWritesTheDefaultsBack) {
    const auto urls = makePhotos({"a.jpg"});
    model->setColorLabel(Change::colorLabel, urls, ColorLabel::red);
    const auto written = model->sidecars().load(urls[0]);
    ASSERT_TRUE(written);
    // The new document holds no edit, only the annotations and the reference to its photo.
    EXPECT_EQ(written->recipe, veldra::EditRecipe::neutral());
    EXPECT_EQ(written->annotations, PhotoAnnotations(0, PhotoFlag::none, ColorLabel::red));
    EXPECT_EQ(written->source.fileName, "a.jpg");

    ASSERT_TRUE(model->performUndo(false));
    const auto restored = model->sidecars().load(urls[0]);
    // Undo writes default annotations into the document and does not delete it. stored() could not
    // show this, so the document is loaded directly.
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->annotations, PhotoAnnotations());
}

TEST_F(AppModelAnnotations, NothingToChangeOrNoManagerRegistersNothing) {
    // An empty list of photos must not leave a step that would undo nothing.
    model->setRating(Change::rating, {}, 3);
    endPass();
    EXPECT_FALSE(undo.canUndo());

    // Without a manager the change is still written.
    const auto urls = makePhotos({"a.jpg"});
    model->setUndoManager(nullptr);
    model->setRating(Change::rating, urls, 3);
    EXPECT_EQ(stored(urls[0]).rating, 3);
    EXPECT_FALSE(model->performUndo(false));
    // Connecting the manager afterwards does not bring in the change made without it.
    model->setUndoManager(&undo);
    endPass();
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(AppModelAnnotations, AnUnreadableDocumentIsLeftAloneAndOutOfTheStep) {
    const auto urls = makePhotos({"a.jpg", "b.jpg"});
    damageSidecar(urls[0]);
    model->setRating(Change::rating, urls, 2);
    EXPECT_EQ(model->errorTitle(), "Couldn’t Save Rating");
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->contains("a.jpg.vodaz.json")) << model->errorMessage()->toStdString();
    // Reads the raw bytes, because the store cannot make a document of them. The failed change
    // must not have replaced the file.
    std::ifstream damaged(brenlo::SidecarStore::besidePhotoURL(urls[0]));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(damaged), {}), "{ not a document");
    EXPECT_EQ(stored(urls[1]).rating, 2);

    // The first message is cleared so that the last check sees just what the undo raises.
    model->dismissError();
    ASSERT_TRUE(model->performUndo(false));
    EXPECT_EQ(stored(urls[1]).rating, 0);
    // Had the damaged photo been part of the step, undo would have tried to write it and raised
    // the alert again.
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(AppModelAnnotations, AKeptUnsavedDocumentIsChangedAndSavedWithItsEdit) {
    const auto urls = makePhotos({"a.jpg"});
    storeRating(urls[0], 1);
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 1.25;
    // The kept document differs from the one on disk in each part: rating 3 against 1, a reject
    // flag and an exposure of 1.25. The results below therefore show which of the two the change
    // started from.
    model->setUnsavedDocument(
        veldra::RecipeDocument(model->sidecars().sourceReference(urls[0]), recipe, PhotoAnnotations(3, PhotoFlag::reject, ColorLabel::none)),
        urls[0]);

    model->setRating(Change::rating, urls, 5);
    const auto saved = model->sidecars().load(urls[0]);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->recipe, recipe);
    EXPECT_EQ(saved->annotations, PhotoAnnotations(5, PhotoFlag::reject, ColorLabel::none));
    // Once its content is on disk, the kept copy is dropped.
    EXPECT_TRUE(model->unsavedDocuments().empty());

    ASSERT_TRUE(model->performUndo(false));
    // Undo goes back to the rating 3 of the kept document, not to the 1 that was on disk, and the
    // edit saved along with it stays.
    EXPECT_EQ(model->sidecars().load(urls[0])->annotations, PhotoAnnotations(3, PhotoFlag::reject, ColorLabel::none));
    EXPECT_EQ(model->sidecars().load(urls[0])->recipe, recipe);
}

TEST_F(AppModelAnnotations, AFailedSaveRaisesTheAlertAndKeepsTheUnsavedDocument) {
    const auto urls = makePhotos({"a.jpg", "b.jpg"});
    const veldra::RecipeDocument kept(model->sidecars().sourceReference(urls[0]), veldra::EditRecipe::neutral(), {});
    model->setUnsavedDocument(kept, urls[0]);
    damageSidecar(urls[0]);  // the save there must not replace it

    model->setFlag(Change::setFlag, urls, PhotoFlag::reject);
    EXPECT_EQ(model->errorTitle(), "Couldn’t Save Flag");
    // The kept document is still the same, without the new flag, since the flag could not be saved
    // with it.
    EXPECT_EQ(model->unsavedDocuments().at(urls[0]), kept);
    // The failure at the first photo does not stop the second from being written.
    EXPECT_EQ(stored(urls[1]).flag, PhotoFlag::reject);
}

// Many photos are written together; one whose write stops part-way fails alone, and every
// other photo's document is whole, with no temporary left in the folder.
TEST_F(AppModelAnnotations, AWriteFailingPartWayThroughAManyPhotoChangeFailsOnlyItsPhoto) {
    std::vector<Path> urls;
    // The names run from IMG_1000 to IMG_1089, so index 70 below is IMG_1070, the name expected in
    // the error message.
    for (int i = 0; i < 90; ++i) {
        urls.push_back(photos() / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
        writePhoto(urls.back());
    }
    openLibrary();
    // A kept edit too large for the file-size limit below.
    const Path& large = urls[70];
    auto recipe = veldra::EditRecipe::neutral();
    veldra::LocalMask mask;
    // The name alone takes 64 KiB, twice the limit of 32 KiB, so this document cannot be written
    // whole.
    mask.name = std::string(64 * 1024, 'm');
    recipe.masks.push_back(mask);
    const veldra::RecipeDocument kept(model->sidecars().sourceReference(large), recipe, PhotoAnnotations());
    model->setUnsavedDocument(kept, large);

    {
        // The limit holds just for this block. The undo further down has to write the large
        // document and would fail under it.
        const fixtures::FileSizeLimit limit(32 * 1024);
        model->setRating(Change::rating, urls, 4);
    }

    EXPECT_EQ(model->errorTitle(), "Couldn’t Save Rating");
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->contains("IMG_1070.jpg.vodaz.json")) << model->errorMessage()->toStdString();
    EXPECT_EQ(model->unsavedDocuments().at(large), kept);
    // Nothing may be left where the document would go, not even the part written before the limit
    // was reached. The library goes on showing the old rating.
    EXPECT_FALSE(model->sidecars().storedURL(large));
    EXPECT_EQ(shownInLibrary(large).rating, 0);
    for (const auto& url : urls) {
        if (url == large) continue;
        EXPECT_EQ(stored(url).rating, 4) << url;
        EXPECT_EQ(shownInLibrary(url).rating, 4) << url;
    }
    // A leftover temporary would show as a file whose name begins with a dot.
    for (const auto& entry : std::filesystem::directory_iterator(photos()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

    model->dismissError();
    ASSERT_TRUE(model->performUndo(false));
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(stored(urls[0]).rating, 0);
    EXPECT_EQ(stored(urls[89]).rating, 0);
    // Without the limit the kept edit can be written, and after the undo it is on disk.
    EXPECT_EQ(model->sidecars().load(large)->recipe, recipe);
}

TEST_F(AppModelAnnotations, AnUndoWhoseSaveFailsRaisesTheAlertAndTheLibraryKeepsWhatIsOnDisk) {
    const auto urls = makePhotos({"a.jpg"});
    openLibrary();
    model->setColorLabel(Change::colorLabel, urls, ColorLabel::green);
    EXPECT_EQ(shownInLibrary(urls[0]).colorLabel, ColorLabel::green);

    // The photo's edit could not be written since; its document can no longer be replaced.
    const veldra::RecipeDocument kept(model->sidecars().sourceReference(urls[0]), veldra::EditRecipe::neutral(),
                                      PhotoAnnotations(0, PhotoFlag::none, ColorLabel::green));
    // From here on the photo has a kept document as well as a damaged file, so the save made by
    // the undo cannot succeed.
    model->setUnsavedDocument(kept, urls[0]);
    damageSidecar(urls[0]);

    // The result says that a step was run, not that its save worked; the failure shows in the
    // alert.
    ASSERT_TRUE(model->performUndo(false));
    EXPECT_EQ(model->errorTitle(), "Couldn’t Save Color Label");
    // Green is the last label that was saved, so the library must not go back to none when the
    // undo could not be written.
    EXPECT_EQ(shownInLibrary(urls[0]).colorLabel, ColorLabel::green);
    EXPECT_EQ(model->unsavedDocuments().at(urls[0]), kept);
    // The step stays, to be tried again.
    EXPECT_TRUE(undo.canRedo());
    EXPECT_EQ(undo.redoActionName(), "Set Color Label");
}

TEST_F(AppModelAnnotations, PerformUndoClosesOpenGroupsAndUndoesTheWholeGroup) {
    const auto urls = makePhotos({"a.jpg", "b.jpg"});
    // Two nested groups are left open on purpose. Undo cannot run inside an open group, so
    // performUndo() has to close both first, which the grouping level of 0 confirms.
    undo.beginUndoGrouping();
    undo.beginUndoGrouping();
    model->setRating(Change::rating, {urls[0]}, 3);
    model->setRating(Change::rating, {urls[1]}, 4);
    ASSERT_TRUE(model->performUndo(false));
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_EQ(stored(urls[0]).rating, 0);
    EXPECT_EQ(stored(urls[1]).rating, 0);
    // Both ratings were set inside the same group, so one undo took them back together and nothing
    // remains.
    EXPECT_FALSE(model->performUndo(false));
    EXPECT_TRUE(model->performUndo(true));
    EXPECT_EQ(stored(urls[0]).rating, 3);
    EXPECT_EQ(stored(urls[1]).rating, 4);
    // The one redo brought back both ratings, 3 and 4, and leaves no further step.
    EXPECT_FALSE(model->performUndo(true));
}

} // namespace
} // namespace app_tests
