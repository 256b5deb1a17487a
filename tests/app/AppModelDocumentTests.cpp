// Edit documents through the application model: the freshest document of a photo, the kept
// unsaved documents, the flush at quit and showing the edits file. Real photos, the real
// sidecar store and real editor sessions.

#include <fstream>

#include <QCoro/QCoroTask>

#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppModelSupport.h"

namespace app_tests {
namespace {

using vodaz::AppModel;
using vodaz::EditorSession;

// Checks which edit document the model treats as current for a photo, and how kept and pending
// edits reach the sidecar file beside it. A document can come from three places: a loaded editor,
// the model's kept unsaved documents, or the store. The tests fill these in turn and then ask the
// model, flush it or have it reveal the file. Failed saves are produced by putting unreadable text
// where the sidecar belongs. Signals are counted to show that assignments are announced even when
// the value stays the same.
class AppModelDocuments : public AppModelTest {
protected:
    // The base fixture is set up before the model is made, and TearDown goes in reverse, so the
    // model never outlives what the base provides.
    void SetUp() override {
        AppModelTest::SetUp();
        model = makeModel();
    }
    void TearDown() override {
        model.reset();
        AppModelTest::TearDown();
    }

    // The source reference comes from the photo on disk, so the photo must be written first. Two
    // calls with the same photo and exposure give equal documents, which the tests use to compare
    // by value.
    veldra::RecipeDocument document(const Path& photo, double exposure) const {
        auto recipe = veldra::EditRecipe::neutral();
        recipe.light.exposure = exposure;
        return veldra::RecipeDocument(model->sidecars().sourceReference(photo), recipe, {});
    }

    std::shared_ptr<EditorSession> openEditor(const Path& photo, bool load) {
        // The qualified name is needed because this method hides the free function of the same
        // name.
        return app_tests::openEditor(*model, photo, load, clock);
    }

    // A document beside the photo that is no document: saving there fails and keeps it.
    static void damageSidecar(const Path& photo) {
        // The stream is a temporary, so it is flushed and closed at the end of the statement,
        // before the model can look at the file.
        std::ofstream(brenlo::SidecarStore::besidePhotoURL(photo)) << "{ not a document";
    }

    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelDocuments, CurrentDocumentIsTheLoadedEditorsElseTheKeptElseTheStoredOne) {
    const Path photo = photos() / "a.jpg";
    writePhoto(photo);
    EXPECT_EQ(model->currentDocument(photo), std::nullopt);

    model->sidecars().save(document(photo, 0.5), photo, true);
    // The comparison uses the document as the store returns it, so any change made by writing and
    // reading does not count as a difference.
    const auto stored = model->sidecars().load(photo);  // as read back
    EXPECT_EQ(model->currentDocument(photo), stored);

    const auto kept = document(photo, 1.0);
    model->setUnsavedDocument(kept, photo);
    EXPECT_EQ(model->currentDocument(photo), kept);

    // Before the editor has loaded, its recipe is not the photo's yet.
    auto editor = openEditor(photo, false);
    EXPECT_EQ(model->currentDocument(photo), kept);

    auto loaded = openEditor(photo, true);
    ASSERT_TRUE(loaded->isLoaded());
    auto recipe = veldra::EditRecipe::neutral();
    // Each source has its own exposure, 0.5 stored, 1.0 kept and 2.0 in the editor, so the recipe
    // returned tells which one was chosen.
    recipe.light.exposure = 2.0;
    loaded->setRecipe(recipe);
    const auto current = model->currentDocument(photo);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->recipe, recipe);
    EXPECT_EQ(current->source, model->sidecars().sourceReference(photo));
    // Another photo is not the editor's.
    EXPECT_EQ(model->currentDocument(photos() / "b.jpg"), std::nullopt);
}

TEST_F(AppModelDocuments, AStoredDocumentThatCannotBeReadGivesNone) {
    const Path photo = photos() / "a.jpg";
    writePhoto(photo);
    damageSidecar(photo);
    EXPECT_EQ(model->currentDocument(photo), std::nullopt);
}

TEST_F(AppModelDocuments, TakingAndSettingKeptDocumentsAlwaysSignals) {
    const Path photo = photos() / "a.jpg";
    const auto count = countSignal(model.get(), &AppModel::unsavedDocumentsChanged);
    model->setUnsavedDocument(document(photo, 1), photo);
    model->setUnsavedDocument(document(photo, 1), photo);
    EXPECT_EQ(model->takeUnsavedDocument(photo), document(photo, 1));
    EXPECT_EQ(model->takeUnsavedDocument(photo), std::nullopt);
    model->setUnsavedDocument(std::nullopt, photo);
    // Three sets and two takes make 5. Setting an equal document, taking when none is kept and
    // clearing when nothing is there all signal too.
    EXPECT_EQ(*count, 5);
    EXPECT_TRUE(model->unsavedDocuments().empty());
}

TEST_F(AppModelDocuments, FlushSavesWhatItCanAndNamesTheRest) {
    const Path good = photos() / "good.jpg";
    const Path bad = photos() / "bad.jpg";
    writePhoto(good);
    writePhoto(bad);
    damageSidecar(bad);
    model->setUnsavedDocument(document(good, 1), good);
    model->setUnsavedDocument(document(bad, 1), bad);

    // The result holds bare file names, not paths, and only of the photos that could not be saved.
    EXPECT_EQ(model->flushUnsavedEdits(), std::vector<std::string>{"bad.jpg"});
    EXPECT_EQ(model->unsavedDocuments().size(), 1u);
    // The failed document stays kept, so the edit is not lost and a later flush can try again.
    EXPECT_TRUE(model->unsavedDocuments().contains(bad));
    const auto saved = model->sidecars().load(good);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->recipe, document(good, 1).recipe);
    EXPECT_EQ(model->sidecars().storedURL(good), brenlo::SidecarStore::besidePhotoURL(good));
}

TEST_F(AppModelDocuments, FlushNamesKeptPhotosInOrderAndTheEditorsPhotoLast) {
    const Path a = photos() / "a.dng";
    const Path b = photos() / "b.dng";
    const Path c = photos() / "c.dng";
    fixtures::writeFile(a, fixtures::makeDNG(fixtures::patchScene(48, 32), {}));
    for (const auto& photo : {b, c}) {
        fixtures::writeFile(photo, fixtures::makeDNG(fixtures::patchScene(48, 32), {}));
        damageSidecar(photo);
    }
    // Kept in the order c, b so that the expected b, c cannot simply be the order of insertion.
    model->setUnsavedDocument(document(c, 1), c);
    model->setUnsavedDocument(document(b, 1), b);
    auto editor = openEditor(a, true);
    ASSERT_TRUE(editor->isLoaded()) << editor->loadError().value_or("");
    editor->setSaveStatus(brenlo::EditSaveStatus::pending());
    // Damaged only after the editor has loaded, so that loading succeeds and it is the save during
    // the flush that fails.
    damageSidecar(a);

    EXPECT_EQ(model->flushUnsavedEdits(), (std::vector<std::string>{"b.dng", "c.dng", "a.dng"}));
    EXPECT_EQ(editor->saveStatus().state, brenlo::EditSaveStatus::State::failed);
}

TEST_F(AppModelDocuments, FlushSavesTheEditorsPendingEdit) {
    const Path photo = photos() / "a.jpg";
    writePhoto(photo);
    auto editor = openEditor(photo, true);
    auto recipe = editor->recipe();
    recipe.light.exposure = 1.5;
    editor->setRecipe(recipe);
    // The status is set by hand to mark the new recipe as unsaved. The flush has to write it and
    // clear the flag.
    editor->setSaveStatus(brenlo::EditSaveStatus::pending());

    EXPECT_TRUE(model->flushUnsavedEdits().empty());
    EXPECT_FALSE(editor->saveStatus().hasUnsavedChanges);
    const auto saved = model->sidecars().load(photo);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->recipe, recipe);
}

TEST_F(AppModelDocuments, RevealShowsExactlyTheStoredEditsFile) {
    std::vector<Path> shown;
    model->setShowInFileManager([&](const Path& file) { shown.push_back(file); });

    model->revealEditFile();  // no editor
    // Quotes, spaces and shell syntax in the name show that the path reaches the callback as it
    // is, without being split, escaped or expanded.
    const Path photo = photos() / "it's a \"quoted\" $(touch x) name.jpg";
    writePhoto(photo);
    auto editor = openEditor(photo, false);
    model->revealEditFile();  // nothing stored yet
    EXPECT_TRUE(shown.empty());

    model->sidecars().save(document(photo, 1), photo, true);
    model->revealEditFile();
    EXPECT_EQ(shown, std::vector<Path>{brenlo::SidecarStore::besidePhotoURL(photo)});
}

TEST_F(AppModelDocuments, EditorGetsTheUndoManagerOnEveryAssignment) {
    const Path photo = photos() / "a.jpg";
    writePhoto(photo);
    auto editor = openEditor(photo, false);
    platform::undo::UndoManager manager;
    model->setUndoManager(&manager);
    EXPECT_EQ(editor->undoManager(), &manager);
    // Cleared behind the model's back. Assigning the same manager to the model again must still
    // reach the editor, so the setter cannot return early on an equal value.
    editor->setUndoManager(nullptr);
    model->setUndoManager(&manager);
    EXPECT_EQ(editor->undoManager(), &manager);
    // The manager is a local, while the model lives until TearDown, so the pointer is cleared
    // before the manager goes out of scope.
    model->setUndoManager(nullptr);
    EXPECT_EQ(editor->undoManager(), nullptr);
}

TEST_F(AppModelDocuments, EveryEditorAssignmentSignals) {
    const Path photo = photos() / "a.jpg";
    writePhoto(photo);
    auto editor = openEditor(photo, false);
    // Counting starts after openEditor, so only the two assignments below are counted, both with
    // the session that is already set.
    const auto count = countSignal(model.get(), &AppModel::editorChanged);
    model->setEditor(editor);
    model->setEditor(editor);
    EXPECT_EQ(*count, 2);
}

} // namespace
} // namespace app_tests
