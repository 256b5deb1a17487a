// What a session does with changes that come before its load has succeeded, after it failed or
// after its owner retired it, and with a stored document that someone else wrote meanwhile.

#include "SessionTestSupport.h"

#include <QCoro/QCoroTask>

#include "recipe/Preset.h"
#include "tests/support/EventLoop.h"
#include "tests/support/SampleEdits.h"

namespace session_tests {
namespace {

using namespace std::chrono_literals;
using vodaz::EditorSession;
using veldra::EditRecipe;
using veldra::PhotoAnnotations;
using veldra::PhotoFlag;

// Returns the raw bytes, so a rewrite shows even where the parsed document would look the same. A
// file that cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using test_support::bright;
using test_support::storedAnnotations;
using test_support::storedRecipe;

// Holds a load open at a chosen point. The metadata read waits on the gate, so a test can act
// between the reading of the document and the end of the load, then let the load finish with
// release().
class LoadRace : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        // Stored before a session exists, so a load finds an edit on disk that a stray save would
        // overwrite.
        store().save(document(storedRecipe(), storedAnnotations), photo, true);
        sidecar = brenlo::SidecarStore::besidePhotoURL(photo);
    }
    void TearDown() override {
        // A test that stops at a failed assertion may leave a read waiting on the gate, and
        // finishReads() would then never return. The flag is needed because setting a promise
        // twice throws.
        if (!released) gate.set_value();
        finishReads();
        SessionTest::TearDown();
    }

    // A session whose load waits, after reading the document, until release().
    std::shared_ptr<EditorSession> heldSession(EditorSession::Services services = {}) {
        // A shared future, because the function object may be copied and a plain future can only
        // be moved. A promise gives out its future once, so a test that holds a second session
        // must first replace the gate and clear the flag.
        services.readMetadata = [held = gate.get_future().share()](const std::filesystem::path&) {
            held.wait();
            return std::optional<tessaly::PhotoMetadata>();
        };
        auto session = makeSession(bitmapCapabilities(), std::nullopt, nullptr, std::move(services));
        auto canvas = session->canvas();
        canvas.viewportSize = {100, 80};
        session->setCanvas(canvas);
        // The task is kept rather than awaited, since it cannot end before release() opens the
        // gate.
        loading = session->load();
        // Every read but the held one has ended: the document was read before what follows.
        EXPECT_TRUE(test_support::waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() <= 1; }));
        QCoreApplication::processEvents();
        return session;
    }
    // Opens the gate before waiting, as the load cannot end otherwise. Waiting uses up the task,
    // so this is called once for a held session.
    void release(EditorSession& session) {
        released = true;
        gate.set_value();
        QCoro::waitFor(std::move(loading));
        finishRenders(session);
        finishReads();
    }

    std::filesystem::path sidecar;
    std::promise<void> gate;
    bool released = false;
    QCoro::Task<> loading;
};

// Every way the editor changes a photo, as the menus and the application model call them.
void changeEverything(EditorSession& session) {
    // Used while a load is under way, after one has failed and after retirement. The explicit
    // saves come last, when there would be changes to write, so a missing check in any of these
    // states would reach the disk.
    session.applyPreset(bright());
    auto pasted = EditRecipe::neutral();
    pasted.color.vibrance = 40;
    session.pasteSettings(pasted, {veldra::EditCategory::color});
    auto recipe = session.recipe();
    recipe.light.highlights = -50;
    session.applyEdit(recipe, "Highlights -50");
    session.setRecipe(recipe);
    session.commit("Highlights -50");
    session.undo();
    session.setAnnotations(PhotoAnnotations(5, PhotoFlag::none, veldra::ColorLabel::none));
    session.scheduleSave(true);
    session.save();
}

TEST_F(LoadRace, NothingIsSavedOrCommittedBeforeTheLoadSucceeds) {
    const auto before = contents(sidecar);
    {
        SCOPED_TRACE("a load under way");
        auto session = heldSession();
        changeEverything(*session);
        // Longer than the save delay, so a save that had been scheduled would run now.
        clock->advance(1s);
        EXPECT_EQ(contents(sidecar), before);
        EXPECT_EQ(session->saveStatus(), brenlo::EditSaveStatus::unedited());

        release(*session);
        ASSERT_TRUE(session->isLoaded());
        // The edits made while loading are gone: the session shows the stored recipe and its
        // history has only the opening entry.
        EXPECT_EQ(session->recipe(), storedRecipe());
        EXPECT_EQ(session->annotations(), storedAnnotations);
        EXPECT_EQ(session->history().entries().size(), 1u);
        // Catches a save that was asked for before the load ended and merely put off until after
        // it.
        clock->advance(1s);
        EXPECT_EQ(contents(sidecar), before);
    }
    {
        SCOPED_TRACE("a failed load");
        undecodable = true;
        auto session = makeSession(bitmapCapabilities());
        load(*session);
        ASSERT_TRUE(session->loadError());
        changeEverything(*session);
        clock->advance(1s);
        EXPECT_EQ(contents(sidecar), before);
        EXPECT_EQ(session->saveStatus(), brenlo::EditSaveStatus::unedited());
    }
}

TEST_F(LoadRace, TheLoadTakesTheEditAsItIsWhenItEnds) {
    // Written by someone else after the session read the document.
    auto newer = storedRecipe();
    newer.light.exposure = 0.5;
    const PhotoAnnotations rated(4, PhotoFlag::pick, veldra::ColorLabel::none);
    {
        SCOPED_TRACE("the stored document changed");
        auto session = heldSession();
        // The session has already read the older document, so it can only show this one if it
        // looks at the disk again when the load ends.
        store().save(document(newer, rated), photo, true);
        release(*session);
        EXPECT_EQ(session->recipe(), newer);
        EXPECT_EQ(session->annotations(), rated);
        EXPECT_EQ(session->history().entries()[0].recipe, newer);
    }
    {
        SCOPED_TRACE("the owner's kept edit, asked for at the end");
        auto kept = newer;
        kept.light.contrast = 15;
        int asked = 0;
        EditorSession::Services services;
        services.takeUnsavedDocument = [&] {
            ++asked;
            return std::optional(document(kept, rated));
        };
        // The first part has used up the gate, and the flag still says released, so both are
        // renewed before another session is held.
        gate = {};
        released = false;
        auto session = heldSession(services);
        // Asking this early could miss an edit that the owner receives while the load is still
        // running.
        EXPECT_EQ(asked, 0);
        release(*session);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(session->recipe(), kept);
        // The edit counts as unsaved until it is on disk, where the document still has no contrast
        // of 15.
        ASSERT_TRUE(session->unsavedDocument());
        clock->advance(0ms); // written again at once
        EXPECT_EQ(store().load(photo)->recipe, kept);
    }
}

TEST_F(LoadRace, ARetiredSessionNeverSavesNorTakesAKeptEdit) {
    const auto before = contents(sidecar);
    {
        SCOPED_TRACE("retired while a save is pending");
        auto session = makeSession(bitmapCapabilities());
        load(*session);
        auto recipe = session->recipe();
        recipe.light.exposure = -1;
        session->applyEdit(recipe, "Exposure -1.00");
        // The save asked for by the edit is still waiting on the clock. Retiring has to stop that
        // one as well as the direct save() below.
        session->retire();
        clock->advance(1s);
        session->save();
        EXPECT_EQ(contents(sidecar), before);
        changeEverything(*session);
        clock->advance(1s);
        EXPECT_EQ(contents(sidecar), before);
        finishRenders(*session);
    }
    {
        SCOPED_TRACE("retired while loading");
        int asked = 0;
        EditorSession::Services services;
        services.takeUnsavedDocument = [&] {
            ++asked;
            return std::optional(document(EditRecipe::neutral()));
        };
        auto session = heldSession(services);
        session->retire();
        release(*session);
        EXPECT_FALSE(session->isLoaded());
        // An edit taken by a session that never saves would be lost, so it has to stay with the
        // owner.
        EXPECT_EQ(asked, 0);
        clock->advance(1s);
        EXPECT_EQ(contents(sidecar), before);
    }
}

TEST_F(LoadRace, AutoAndRecoveryWaitForTheLoad) {
    for (const bool recover : {false, true}) {
        SCOPED_TRACE(recover ? "Recover Dynamic Range" : "Auto");
        gate = {};
        released = false;
        auto session = heldSession();
        // Started while the load is held. The task must wait for the loaded recipe, or its result
        // would be computed from the unloaded one and then replaced.
        auto task = recover ? session->recoverDynamicRange() : session->autoAdjust(false);
        release(*session);
        EXPECT_TRUE(QCoro::waitFor(std::move(task)));
        finishRenders(*session);
        ASSERT_EQ(session->history().entries().size(), 2u) << "one step on the loaded edit";
        EXPECT_EQ(session->history().entries()[0].recipe, storedRecipe());
        EXPECT_EQ(session->recipe().geometry.angle, 2);
        clock->advance(1s);
        EXPECT_EQ(store().load(photo)->recipe, session->recipe());
        // The step just made was saved, so the stored document is put back for the second round,
        // which expects to open the same edit.
        store().save(document(storedRecipe(), storedAnnotations), photo, true);
    }
    undecodable = true;
    auto failed = makeSession(bitmapCapabilities());
    load(*failed);
    // After a failed load there is nothing to wait for, so both tasks end with false instead of
    // hanging.
    EXPECT_FALSE(QCoro::waitFor(failed->autoAdjust(false)));
    EXPECT_FALSE(QCoro::waitFor(failed->recoverDynamicRange()));
}

TEST_F(LoadRace, AnotherWritersChangeIsTakenWhereTheSessionChangedNothing) {
    auto session = makeSession(bitmapCapabilities());
    load(*session);
    // This session: exposure 1 and a red label.
    auto recipe = session->recipe();
    // Both sides change exposure, so this is the real conflict; the session's own value wins.
    recipe.light.exposure = 1;
    session->applyEdit(recipe, "Exposure +1.00");
    session->setAnnotations(PhotoAnnotations(2, PhotoFlag::pick, veldra::ColorLabel::red));

    // Another program, from the same document: exposure -1, vibrance 25, rated 4.
    auto theirs = storedRecipe();
    theirs.light.exposure = -1;
    theirs.color.vibrance = 25;
    store().save(document(theirs, PhotoAnnotations(4, PhotoFlag::pick, veldra::ColorLabel::none)), photo, true);

    clock->advance(1s);
    // Merged value by value against the document the session loaded: exposure 1 and the red label
    // are the session's changes, vibrance 25 and the rating 4 are the other program's. The
    // session's rating of 2 counts as unchanged and so gives way.
    auto expected = storedRecipe();
    expected.light.exposure = 1;
    expected.color.vibrance = 25;
    const PhotoAnnotations expectedAnnotations(4, PhotoFlag::pick, veldra::ColorLabel::red);
    ASSERT_EQ(session->saveStatus(), brenlo::EditSaveStatus::saved(brenlo::SidecarLocation::besidePhoto));
    EXPECT_EQ(store().load(photo)->recipe, expected);
    EXPECT_EQ(store().load(photo)->annotations, expectedAnnotations);
    EXPECT_EQ(session->recipe(), expected) << "shown as stored";
    EXPECT_EQ(session->annotations(), expectedAnnotations);

    // The session's own save is no change by someone else; a later one is taken again.
    session->scheduleSave(true);
    clock->advance(0ms);
    EXPECT_EQ(store().load(photo)->recipe, expected);
    theirs = expected;
    theirs.color.saturation = 10;
    store().save(document(theirs, PhotoAnnotations(1, PhotoFlag::pick, veldra::ColorLabel::red)), photo, true);
    // Only the flag differs from the last save. The rating 4 is the base value by now, so the
    // other program's 1 replaces it, while reject stays.
    session->setAnnotations(PhotoAnnotations(4, PhotoFlag::reject, veldra::ColorLabel::red));
    session->scheduleSave(true);
    clock->advance(0ms);
    EXPECT_EQ(store().load(photo)->recipe.color.saturation, 10);
    EXPECT_EQ(store().load(photo)->annotations, PhotoAnnotations(1, PhotoFlag::reject, veldra::ColorLabel::red));
    finishRenders(*session);
}

} // namespace
} // namespace session_tests
