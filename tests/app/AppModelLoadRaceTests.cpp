// Changes of the open photo raced against its editor session's load: a load held back, a load
// that fails, and a session replaced before its load ends. Real photos decoded by the real
// engine, which the tests can hold per photo; the real sidecar store, library, batch runner and
// undo manager; the manual clock.

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include <QCoro/QCoroTask>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppModelSupport.h"
#include "tests/support/SampleEdits.h"

namespace app_tests {
namespace {

using namespace std::chrono_literals;
using vodaz::AppMode;
using vodaz::AppModel;
using vodaz::EditorSession;
using Change = AppModel::AnnotationChange;
using veldra::EditCategory;
using veldra::EditRecipe;
using veldra::PhotoAnnotations;
using veldra::PhotoFlag;

// The real engine; reading a held photo's capabilities (which every load does) or decoding it
// waits until the photo is let go.
class HoldingEngine final : public tessaly::RAWProcessing {
public:
    explicit HoldingEngine(std::shared_ptr<tessaly::RAWProcessing> engine) : engine_(std::move(engine)) {}

    // A hold stops one kind of read only. Both decode and decodeForPreview count as decode, so a
    // photo held there still gets through the capabilities step.
    enum class Step { capabilities, decode };
    // How many reads wait now.
    std::atomic<int> waiting{0};

    // The key is the file name without its folder, so photos of the same name in different folders
    // are held together. A hold stops reads that reach wait() afterwards; one already past it runs
    // on.
    void hold(const Path& photo, Step step) {
        std::lock_guard lock(mutex_);
        held_.insert({photo.filename().string(), step});
    }
    // Releases every photo and both steps at once. The set is emptied under the mutex, so a reader
    // cannot miss the change between its check and its sleep. The lock ends before the notify, so
    // woken readers can take the mutex straight away.
    void letGo() {
        {
            std::lock_guard lock(mutex_);
            held_.clear();
        }
        changed_.notify_all();
    }

    // The wait comes before the call to the real engine, so a held load has read nothing of the
    // file yet. What the test does to the photo or its sidecar meanwhile is there before the read
    // begins.
    tessaly::SourceCapabilities capabilities(const std::filesystem::path& url) override {
        wait(url, Step::capabilities);
        return engine_->capabilities(url);
    }
    tessaly::DecodedImage decode(const std::filesystem::path& url, const EditRecipe& recipe, double scale,
                                 tessaly::RenderQuality quality) override {
        wait(url, Step::decode);
        return engine_->decode(url, recipe, scale, quality);
    }
    tessaly::DecodedImage decodeForPreview(const std::filesystem::path& url, const EditRecipe& recipe, double scale,
                                           tessaly::RenderQuality quality) override {
        wait(url, Step::decode);
        return engine_->decodeForPreview(url, recipe, scale, quality);
    }
    // This query and neutralWhiteBalance pass straight through, so they never block on a hold.
    bool canDecode(const std::filesystem::path& url) override { return engine_->canDecode(url); }
    std::optional<tessaly::NeutralWhiteBalance> neutralWhiteBalance(const std::filesystem::path& url,
                                                                    platform::image::Point point,
                                                                    const EditRecipe& recipe) override {
        return engine_->neutralWhiteBalance(url, point, recipe);
    }

private:
    // Blocks the calling thread until its photo and step are no longer held, or returns at once
    // when they are not. It must not be reached on the test's own thread with a hold in place,
    // since that thread is the one that calls letGo().
    void wait(const Path& url, Step step) {
        std::unique_lock lock(mutex_);
        const auto isHeld = [&] { return held_.contains({url.filename().string(), step}); };
        if (!isHeld()) return;
        // Counted under the mutex and only for reads that really block, so a test that sees
        // waiting above zero knows a read has arrived at the hold and cannot go on by itself.
        ++waiting;
        // The predicate is tested again at each wake-up, so a spurious wake-up, or a new hold on
        // the same photo and step, keeps the reader here.
        changed_.wait(lock, [&] { return !isHeld(); });
        --waiting;
    }

    std::shared_ptr<tessaly::RAWProcessing> engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::pair<std::string, Step>> held_;
};

using test_support::bright;
using test_support::storedAnnotations;
using test_support::storedRecipe;

// Vibrance 40, pasted as the colour category.
EditRecipe pastedSource() {
    auto recipe = EditRecipe::neutral();
    recipe.color.vibrance = 40;
    return recipe;
}
// The value the paste tests expect: the recipe with the colour category taken from pastedSource(),
// so its exposure or angle stays while vibrance becomes 40.
EditRecipe pasted(const EditRecipe& recipe) { return veldra::applying(recipe, pastedSource(), {EditCategory::color}); }

class LoadRace : public AppModelTest {
protected:
    // The stored edit of a is written before the folder is opened, so the library never lists the
    // photo without it. Photo b gets no sidecar, which a later test needs when it puts a directory
    // in that place.
    void SetUp() override {
        AppModelTest::SetUp();
        AppModel::Services services;
        services.clock = clock;
        // The lambda copies the outer pointer, so it and the fixture share one slot. Assigning
        // through it is how the engine made inside the model's factory becomes reachable from the
        // test.
        services.makeProcessor = [engine = engine] {
            auto processor = tessaly::makeApplicationPhotoProcessor();
            *engine = std::make_shared<HoldingEngine>(processor.engine);
            processor.engine = *engine;
            return processor;
        };
        model = makeModel(std::move(services));
        model->setUndoManager(&undo);
        a = photos() / "a.jpg";
        b = photos() / "b.jpg";
        writePhoto(a);
        writePhoto(b);
        store(a, storedRecipe(), storedAnnotations);
        QCoro::waitFor(model->library().openFolder(photos(), false));
        settle();
    }
    // Letting go comes first: a test stopped by a failed assertion can leave a read waiting, and
    // that thread would never end. Then the event loop and the timers run out while the model
    // still exists, and the model goes before the base fixture does.
    void TearDown() override {
        holding().letGo();
        settle();
        clock->advance(1s);
        model.reset();
        AppModelTest::TearDown();
    }

    // Valid only once the factory has filled the slot; before that the inner pointer is null. The
    // static cast holds because the factory stores nothing but a HoldingEngine there.
    HoldingEngine& holding() { return static_cast<HoldingEngine&>(**engine); }

    // Writes through the sidecar store directly, past the editor, the undo manager and the kept
    // documents, so it sets what is on disk without counting as a change by the user.
    void store(const Path& url, const EditRecipe& recipe, const PhotoAnnotations& annotations) {
        model->sidecars().save(veldra::RecipeDocument(model->sidecars().sourceReference(url), recipe, annotations),
                               url, true);
    }
    // Reads what is on disk now, not what the model or a session has in memory. A missing document
    // fails the test but still returns a neutral one, so the caller goes on to its own checks
    // instead of reading an empty optional.
    veldra::RecipeDocument stored(const Path& url) const {
        auto document = model->sidecars().load(url);
        EXPECT_TRUE(document) << url;
        return document.value_or(veldra::RecipeDocument(veldra::SourceReference(""), EditRecipe::neutral(), {}));
    }
    // Builds a document without writing it, for tests that hand the model an edit that is not on
    // disk.
    veldra::RecipeDocument kept(const Path& url, const EditRecipe& recipe, const PhotoAnnotations& annotations) const {
        return veldra::RecipeDocument(model->sidecars().sourceReference(url), recipe, annotations);
    }

    // Opens the photo in the editor with its load held at the capabilities.
    std::shared_ptr<EditorSession> openHeld(const Path& url) {
        // The hold has to be in place before the photo is opened, or the load could pass the
        // capabilities step first and the race would be gone. The shared pointer returned keeps
        // the session alive for the test even after another photo replaces it.
        holding().hold(url, HoldingEngine::Step::capabilities);
        model->openPhoto(url);
        return model->editor();
    }
    // Lets every held photo go and waits for the session's load to end.
    void finishLoad(const std::shared_ptr<EditorSession>& session) {
        // A load can end in three ways: loaded, failed, or retired because the session was
        // replaced. The assertion leaves only this helper, not the test, so callers check for
        // themselves which end they got.
        holding().letGo();
        ASSERT_TRUE(waitUntil([&] { return session->isLoaded() || session->loadError() || session->isRetired(); }));
        settle();
    }
    // Waits on the event loop alone: a held read keeps the pool busy.
    void finishJob() { ASSERT_TRUE(waitUntil([&] { return !model->batch()->isRunning(); })); }

    std::shared_ptr<std::shared_ptr<tessaly::RAWProcessing>> engine =
        std::make_shared<std::shared_ptr<tessaly::RAWProcessing>>();
    // Declared before the model, so it is destroyed after it; the model holds its address.
    platform::undo::UndoManager undo;
    std::unique_ptr<AppModel> model;
    Path a, b;
};

TEST_F(LoadRace, APhotoWhoseLoadFailedHasItsDocumentChanged) {
    // Truncating replaces the picture with text, so the load fails, while the sidecar written in
    // SetUp stays as it was.
    std::ofstream(a, std::ios::trunc) << "not a picture";
    model->openPhoto(a);
    const auto session = model->editor();
    finishLoad(session);
    ASSERT_TRUE(session->loadError());

    model->setRating(Change::rating, {a}, 5);
    model->applyPreset(bright());
    model->setClipboard(vodaz::SettingsClipboard{pastedSource(), {EditCategory::color}});
    model->pasteSettings();
    settle();
    clock->advance(1s);
    // Follows the order of the calls: the preset is applied to the stored recipe and the paste
    // goes on top, so vibrance ends at 40 whatever the preset set.
    const auto expected = pasted(bright().apply(storedRecipe()));
    EXPECT_EQ(stored(a).recipe, expected);
    EXPECT_EQ(stored(a).annotations, PhotoAnnotations(5, PhotoFlag::pick, veldra::ColorLabel::none));

    // From the library, while the failed session stays the editor.
    model->closeEditor();
    // Only the flag may change here: the rating of 5 given before has to survive in the same
    // document.
    model->setFlag(Change::unflag, {a}, PhotoFlag::none);
    clock->advance(1s);
    EXPECT_EQ(stored(a).annotations, PhotoAnnotations(5, PhotoFlag::none, veldra::ColorLabel::none));
    // The first undo takes back the flag and is read from disk without moving the clock. The
    // second takes back the rating, from 5 to the stored 2. The recipe keeps the preset and the
    // paste, so these undos touch annotations only.
    ASSERT_TRUE(model->performUndo(false));
    EXPECT_EQ(stored(a).annotations, PhotoAnnotations(5, PhotoFlag::pick, veldra::ColorLabel::none));
    ASSERT_TRUE(model->performUndo(false));
    clock->advance(1s);
    EXPECT_EQ(stored(a).annotations, storedAnnotations);
    EXPECT_EQ(stored(a).recipe, expected);
    // The changes went into the document, not through the failed session, which therefore still
    // counts as unedited.
    EXPECT_EQ(session->saveStatus(), brenlo::EditSaveStatus::unedited());
}

TEST_F(LoadRace, EveryChangeMadeWhileThePhotoLoadsReachesItsEdit) {
    struct Case {
        const char* name;
        std::function<void()> change;
        // Maps the stored recipe to the one expected after the change; cases that touch only
        // annotations use the identity.
        std::function<EditRecipe(const EditRecipe&)> recipe;
        std::int64_t rating;
        // The step the session shows, when the change is one.
        std::optional<std::string> step;
    };
    const auto same = [](const EditRecipe& recipe) { return recipe; };
    const Case cases[] = {
        {"rating", [&] { model->setRating(Change::rating, {a}, 5); }, same, 5, std::nullopt},
        {"rating undone",
         [&] {
             // The rating goes from 2 to 5 and back to 2 before the load has read anything, so the
             // session must come up with 2.
             model->setRating(Change::rating, {a}, 5);
             ASSERT_TRUE(model->performUndo(false));
         },
         same, 2, std::nullopt},
        {"preset", [&] { model->applyPreset(bright()); },
         [](const EditRecipe& recipe) { return bright().apply(recipe); }, 2, "Preset: Bright"},
        {"paste", [&] { model->pasteSettings(); }, pasted, 2, "Paste Settings"},
        {"preset from the library",
         [&] {
             // The job runs to its end while the load of a is still held. The session then has to
             // come up with the changed recipe, and the change is no undo step of its own.
             model->setMode(AppMode::library);
             model->library().setSelection({a, b});
             model->applyPreset(bright());
             finishJob();
         },
         [](const EditRecipe& recipe) { return bright().apply(recipe); }, 2, std::nullopt},
        {"paste from the library",
         [&] {
             model->setMode(AppMode::library);
             model->library().setSelection({a, b});
             model->pasteSettings();
             finishJob();
         },
         pasted, 2, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(a, storedRecipe(), storedAnnotations);
        // Opening b replaces the session of a left by the round before. Without it, opening a
        // again would return that loaded session and there would be no load to race.
        model->openPhoto(b);
        finishLoad(model->editor());
        model->setClipboard(vodaz::SettingsClipboard{pastedSource(), {EditCategory::color}});

        const auto session = openHeld(a);
        c.change();
        finishLoad(session);
        ASSERT_TRUE(session->isLoaded());
        // Saves that wait on a timer fall due only when the manual clock moves, so it is advanced
        // before the sidecar is read.
        clock->advance(1s);
        const auto expected = c.recipe(storedRecipe());
        EXPECT_EQ(session->recipe(), expected);
        EXPECT_EQ(session->annotations(), PhotoAnnotations(c.rating, PhotoFlag::pick, veldra::ColorLabel::none));
        EXPECT_EQ(stored(a).recipe, expected);
        EXPECT_EQ(stored(a).annotations, session->annotations());
        EXPECT_EQ(session->history().undoLabel(), c.step);
        // The library cases leave the model in library mode; the next round starts from the editor
        // again.
        model->setMode(AppMode::develop);
    }
}

TEST_F(LoadRace, AutoAndRecoveryInTheEditorWaitForTheLoad) {
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "Recover Dynamic Range" : "Auto");
        store(a, storedRecipe(), storedAnnotations);
        model->openPhoto(b);
        finishLoad(model->editor());
        const auto session = openHeld(a);
        if (recover)
            model->recoverDynamicRange(60);
        else
            model->autoAdjust(false);
        finishLoad(session);
        // The loaded recipe is the first entry and the adjustment the second. The analysis can end
        // after the load does, so the test waits for the second entry.
        ASSERT_TRUE(waitUntil([&] { return session->history().entries().size() == 2; }));
        EXPECT_EQ(session->history().entries()[0].recipe, storedRecipe());
        // The adjustment has to build on the stored edit: one computed from a neutral recipe while
        // the load was held would have lost the angle of 2.
        EXPECT_EQ(session->recipe().geometry.angle, 2);
        clock->advance(1s);
        EXPECT_EQ(stored(a).recipe, session->recipe());
        EXPECT_EQ(stored(a).annotations, storedAnnotations);
    }
}

TEST_F(LoadRace, AKeptEditIsTheModelsUntilTheSessionHasLoadedIt) {
    auto keptRecipe = storedRecipe();
    keptRecipe.light.exposure = 0.5;
    const PhotoAnnotations keptAnnotations(3, PhotoFlag::pick, veldra::ColorLabel::none);
    // Kept in memory only: the sidecar still holds the stored recipe and rating 2, so exposure 0.5
    // and rating 3 show which of the two was used.
    model->setUnsavedDocument(kept(a, keptRecipe, keptAnnotations), a);

    const auto session = openHeld(a);
    ASSERT_TRUE(model->currentDocument(a));
    EXPECT_EQ(model->currentDocument(a)->recipe, keptRecipe) << "what exports and batch edits use";
    EXPECT_EQ(model->recipeForCopying(), keptRecipe);

    // Replaced before its load ends, then rated from the library.
    model->openPhoto(b);
    model->closeEditor();
    // With the session replaced and the editor closed, the rating is applied to the kept document
    // and written with it. Disk then has exposure 0.5 and rating 5, where a rating put on the old
    // sidecar would have lost the exposure.
    model->setRating(Change::rating, {a}, 5);
    EXPECT_EQ(stored(a).recipe, keptRecipe);
    EXPECT_EQ(stored(a).annotations.rating, 5);
    // The replaced session's load ends only now. It must neither count as loaded nor save over the
    // rating, even after the clock has moved.
    finishLoad(session);
    settle();
    clock->advance(1s);
    EXPECT_FALSE(session->isLoaded());
    EXPECT_EQ(stored(a).recipe, keptRecipe);
    EXPECT_EQ(stored(a).annotations.rating, 5);
    EXPECT_TRUE(model->unsavedDocuments().empty());

    // Loaded: the session takes the kept edit over.
    model->setUnsavedDocument(kept(a, keptRecipe, keptAnnotations), a);
    model->openPhoto(a);
    finishLoad(model->editor());
    EXPECT_TRUE(model->unsavedDocuments().empty());
    EXPECT_EQ(model->editor()->recipe(), keptRecipe);
    // A step of zero runs only what is already due, so the edit taken over has to be saved without
    // the delay an ordinary edit may have. Rating 3 then replaces the 5 on disk.
    clock->advance(0ms);
    EXPECT_EQ(stored(a).annotations, keptAnnotations);
}

TEST_F(LoadRace, CopySettingsWhileThePhotoLoadsCopiesItsEdit) {
    const auto session = openHeld(a);
    // The session has no recipe of its own yet, so the answer has to come from the stored document
    // and must not be the neutral recipe.
    EXPECT_EQ(model->recipeForCopying(), storedRecipe());
    finishLoad(session);
    EXPECT_EQ(model->recipeForCopying(), storedRecipe());
}

TEST_F(LoadRace, QuitWritesOrNamesAKeptEditWhoseSessionStillLoads) {
    auto keptRecipe = storedRecipe();
    keptRecipe.light.exposure = 0.5;
    const auto document = kept(a, keptRecipe, storedAnnotations);
    model->setUnsavedDocument(document, a);
    auto session = openHeld(a);
    // An empty result means nothing was left unwritten. The load is still held, so the kept edit
    // belongs to the model and the flush has to write it without the session.
    EXPECT_TRUE(model->flushUnsavedEdits().empty());
    EXPECT_EQ(stored(a).recipe, keptRecipe);
    finishLoad(session);

    // Now a save that fails: the photo is named.
    model->setUnsavedDocument(document, b);
    // A directory where the sidecar belongs makes the write fail, so the flush has to report the
    // photo by its file name.
    std::filesystem::create_directory(brenlo::SidecarStore::besidePhotoURL(b));
    session = openHeld(b);
    EXPECT_EQ(model->flushUnsavedEdits(), std::vector<std::string>{"b.jpg"});
    finishLoad(session);
}

TEST_F(LoadRace, AReplacedSessionsLateAutoNeverSaves) {
    model->openPhoto(a);
    finishLoad(model->editor());
    const auto session = model->editor();
    session->setAnalysis(std::nullopt); // Auto analyses afresh, which the test holds
    // The session is already loaded, so the hold is on the decode that the fresh analysis needs.
    holding().hold(a, HoldingEngine::Step::decode);
    model->autoAdjust(false);
    model->openPhoto(b);
    model->closeEditor();
    // The rating goes into the document of a while Auto is still under way. A late save by the old
    // session would change the recipe or put the rating back to 2.
    model->setRating(Change::rating, {a}, 5);
    holding().letGo();
    settle();
    clock->advance(1s);
    EXPECT_EQ(stored(a).recipe, storedRecipe());
    EXPECT_EQ(stored(a).annotations.rating, 5);
}

TEST_F(LoadRace, ABatchAutoOrRecoveryKeepsAnEditMadeMeanwhile) {
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "Recover Dynamic Range" : "Auto");
        store(a, storedRecipe(), storedAnnotations);
        // The editor keeps the photo while the library shows.
        model->openPhoto(a);
        finishLoad(model->editor());
        const auto session = model->editor();
        // Closing the editor only shows the library: the session of a stays the model's editor, so
        // the batch job works on a photo that has a live session.
        model->closeEditor();
        model->library().setSelection({a});
        // A new version of the file: the job decodes afresh instead of reusing the editor's decode.
        std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) + 1s);

        holding().hold(a, HoldingEngine::Step::decode);
        if (recover)
            model->recoverDynamicRange(60);
        else
            model->autoAdjust(false);
        // The job has read the photo's recipe and analyses it.
        ASSERT_TRUE(waitUntil([&] { return holding().waiting > 0; }));
        // The edit falls between the job's reading of the recipe and its writing of the result.
        // Angle -3 differs from the stored 2, so a job that wrote back its old copy would show.
        auto meanwhile = session->recipe();
        meanwhile.geometry.angle = -3;
        session->applyEdit(meanwhile, "Straighten");
        holding().letGo();
        finishJob();
        ASSERT_TRUE(model->batch()->failures().empty());
        EXPECT_EQ(session->recipe().geometry.angle, -3);
        // The job's result is a step of its own on top of the straightening, so undoing it would
        // leave the user's edit in place.
        EXPECT_EQ(session->history().undoLabel(), "Batch Edit");
        clock->advance(1s);
        EXPECT_EQ(stored(a).recipe, session->recipe());
        // Leaves the editor on b, so the next round opens a in a new session with the freshly
        // stored edit.
        model->setMode(AppMode::develop);
        model->openPhoto(b);
        finishLoad(model->editor());
    }
}

} // namespace
} // namespace app_tests
