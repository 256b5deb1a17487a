/*
 * Follows a session's edits to disk: when a save runs, which status it leaves, which notice it
 * shows and how a failure is worded. scheduleSave only queues work; the save happens when the
 * manual clock reaches its time, and then the status, the saved callback and the notice change.
 * Tests step to one millisecond before a deadline and then onto it, to pin both sides. The store
 * is the real one in a temporary folder, so results can also be read back from disk.
 */
#include "SessionTestSupport.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace session_tests {
namespace {

using namespace std::chrono_literals;
using brenlo::EditSaveStatus;
using brenlo::SidecarLocation;
using vodaz::EditorSession;

// Shown for the first save beside a photo and then not again, in other sessions either, because
// the SidecarTipShown setting remembers it.
const std::string tipText =
    "Edits are saved automatically in a small file next to the photo. The original is never changed.";
// Unlike the tip, this one returns whenever a scheduled save reaches the application's storage.
const std::string cardText = "Nothing is written to the card. Edits are saved in Vodaz on this computer.";

// Counts the documents the session reports saved.
struct SavedDocuments {
    std::vector<veldra::RecipeDocument> documents;
    void watch(EditorSession& session) {
        // The callback holds a pointer to this object, so it must stay where it is and outlive the
        // last save of the watched session.
        session.setOnSaved([this](const std::filesystem::path&, const veldra::RecipeDocument& document) {
            documents.push_back(document);
        });
    }
};

TEST_F(SessionTest, SavesComeOnceTheCommitsPauseAndTheTipShowsOnce) {
    auto session = makeSession(bitmapCapabilities());
    SavedDocuments saved;
    saved.watch(*session);
    load(*session);

    auto recipe = session->recipe();
    for (int i = 0; i < 3; ++i) {
        recipe.light.exposure = 0.25 * (i + 1);
        session->setRecipe(recipe);
        session->scheduleSave(false);
        EXPECT_EQ(session->saveStatus(), EditSaveStatus::pending());
        clock->advance(200ms);
    }
    // The calls come at 0, 200 and 400 ms, and the loop leaves the clock at 600 ms. Each call
    // restarts the delay, so the save is due at 400 + 600 = 1000 ms; this stops at 999.
    clock->advance(399ms);
    EXPECT_TRUE(saved.documents.empty()) << "0.6 s after the third, not before";
    clock->advance(1ms);
    ASSERT_EQ(saved.documents.size(), 1u);
    EXPECT_EQ(saved.documents[0].recipe, recipe);
    // Read back through a separate store object, which shows that the recipe reached the disk and
    // not just the callback.
    EXPECT_EQ(store().load(photo)->recipe, recipe);
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::saved(SidecarLocation::besidePhoto));
    EXPECT_EQ(session->notice(), tipText);
    EXPECT_TRUE(QSettings().value("SidecarTipShown").toBool());
    clock->advance(EditorSession::saveNoticeDuration - 1ms);
    EXPECT_EQ(session->notice(), tipText);
    clock->advance(1ms);
    EXPECT_EQ(session->notice(), std::nullopt);

    // Later saves, in this session or another, show no tip.
    session->scheduleSave(false);
    clock->advance(1s);
    auto other = makeSession(bitmapCapabilities());
    load(*other);
    other->scheduleSave(true);
    clock->advance(0ms);
    // Only the first session is watched: its two saves count, the other session's does not.
    EXPECT_EQ(saved.documents.size(), 2u);
    EXPECT_EQ(other->saveStatus(), EditSaveStatus::saved(SidecarLocation::besidePhoto));
    EXPECT_EQ(session->notice(), std::nullopt);
    EXPECT_EQ(other->notice(), std::nullopt);
    finishRenders(*session);
    finishRenders(*other);
}

TEST_F(SessionTest, AnImmediateSaveReplacesTheDelayedOneAndRunsOnTheNextTurn) {
    auto session = makeSession(bitmapCapabilities());
    SavedDocuments saved;
    saved.watch(*session);
    load(*session);

    session->scheduleSave(false);
    session->scheduleSave(true);
    EXPECT_TRUE(saved.documents.empty()) << "not inside the call";
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::pending());
    // Advancing by nothing runs the tasks that are already due, which stands for the next turn of
    // the loop.
    clock->advance(0ms);
    EXPECT_EQ(saved.documents.size(), 1u);
    clock->advance(5s);
    EXPECT_EQ(saved.documents.size(), 1u) << "the delayed save was cancelled";
    finishRenders(*session);
}

TEST_F(SessionTest, AnUnsavedDocumentEqualToTheStoredOneIsSavedRightAfterLoading) {
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 0.5;
    const auto stored = document(recipe);
    store().save(stored, photo, true);

    // Passing the document as unsaved is enough to make the load queue a save. It equals the
    // stored one, and it is written all the same.
    auto session = makeSession(bitmapCapabilities(), stored);
    SavedDocuments saved;
    saved.watch(*session);
    load(*session);
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::pending());
    clock->advance(0ms);
    ASSERT_EQ(saved.documents.size(), 1u);
    EXPECT_EQ(saved.documents[0], stored);
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::saved(SidecarLocation::besidePhoto));
}

TEST(SaveFailureReason, NamesPermissionFullAndReadOnlyDisksElseTheErrorsOwnText) {
    const std::string permission =
        "Vodaz doesn\u2019t have permission to write the edits, next to the photo or in its own storage.";
    // The text given here should come back only for a code without a sentence of its own, such as
    // EIO.
    const auto storeError = [](int code) {
        return std::make_exception_ptr(brenlo::SidecarStoreError(brenlo::SidecarStoreError::Kind::writeFailed,
                                                                 "/photos/a.vodaz.json",
                                                                 std::error_code(code, std::generic_category()),
                                                                 "couldn\u2019t write /photos/a.vodaz.json"));
    };
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string reason;
    };
    // An errno value has its meaning only in the generic and system categories. The last case has
    // the number of EROFS in the future category, so it must not be reported as a read-only disk.
    const Case cases[] = {
        {"EACCES", storeError(EACCES), permission},
        {"EPERM", storeError(EPERM), permission},
        {"ENOSPC", storeError(ENOSPC), "The disk is full."},
        {"EDQUOT", storeError(EDQUOT), "The disk is full."},
        {"EROFS", storeError(EROFS), "The disk is read-only."},
        {"EROFS as a system error", std::make_exception_ptr(std::system_error(EROFS, std::system_category(), "x")),
         "The disk is read-only."},
        {"EIO", storeError(EIO), "couldn\u2019t write /photos/a.vodaz.json"},
        {"no errno", std::make_exception_ptr(std::runtime_error("The recipe can\u2019t be encoded.")),
         "The recipe can\u2019t be encoded."},
        {"an errno of another category",
         std::make_exception_ptr(std::system_error(EROFS, std::future_category(), "future")),
         std::system_error(EROFS, std::future_category(), "future").what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditorSession::saveFailureReason(c.error), c.reason);
    }
}

TEST_F(SessionTest, AFailedSaveShowsItsReasonUntilASaveSucceeds) {
    // The photo is on a card, so every save goes to the store's root, which is a plain file.
    const auto root = std::filesystem::path(folder.path().toStdString()) / "Sidecars";
    // The temporary stream is closed at the end of this statement, so the file is in place before
    // the store tries to use its path as a folder.
    std::ofstream(root) << "not a folder";
    EditorSession::Services services;
    services.isOnProtectedMedia = [](const std::filesystem::path&) { return true; };
    std::vector<std::string> announced;
    services.announce = [&announced](const std::string& text) { announced.push_back(text); };
    auto session = makeSession(bitmapCapabilities(), std::nullopt, nullptr, services);
    SavedDocuments saved;
    saved.watch(*session);
    load(*session);

    std::string expected;
    try {
        // The wording for a file in a folder's place comes from the platform, so the expected
        // reason is taken from a real failure of the same store instead of being written out.
        store().save(document(session->recipe()), photo, false);
        FAIL() << "the store wrote into a plain file";
    } catch (...) {
        expected = EditorSession::saveFailureReason(std::current_exception());
    }

    session->scheduleSave(false);
    clock->advance(EditorSession::saveDelay);
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::failed(expected));
    EXPECT_TRUE(session->saveStatus().hasUnsavedChanges);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(saved.documents.empty()) << "no callback";
    EXPECT_EQ(session->notice(), std::nullopt) << "no notice";
    EXPECT_TRUE(announced.empty());

    // Scheduling normally shows pending, but after a failure the reason stays until a save gets
    // through.
    session->scheduleSave(false);
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::failed(expected)) << "a failure stays visible";

    // The root can be made now: the next attempt lands in the application's storage, with the
    // card notice for its full time, and nothing beside the photo.
    std::filesystem::remove(root);
    // This runs the save scheduled above, while the root was still a file. Only the state of the
    // disk at the moment of writing matters.
    clock->advance(EditorSession::saveDelay);
    EXPECT_EQ(session->saveStatus(), EditSaveStatus::saved(SidecarLocation::applicationStorage));
    EXPECT_EQ(saved.documents.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(brenlo::SidecarStore::besidePhotoURL(photo)));
    EXPECT_EQ(session->notice(), cardText);
    EXPECT_EQ(announced, std::vector<std::string>{cardText});
    clock->advance(EditorSession::saveNoticeDuration);
    EXPECT_EQ(session->notice(), std::nullopt);

    // A direct save over a saved state shows nothing; a scheduled one passes through pending
    // and shows the notice again.
    session->save();
    EXPECT_EQ(session->notice(), std::nullopt);
    session->scheduleSave(true);
    clock->advance(0ms);
    EXPECT_EQ(session->notice(), cardText);
    // The retry, the direct save and the scheduled one; the failed attempt never reached the
    // callback.
    EXPECT_EQ(saved.documents.size(), 3u);
    finishRenders(*session);
}

TEST_F(SessionTest, ANewerNoticeReplacesTheShownOneAndKeepsItsFullTime) {
    EditorSession::Services services;
    std::vector<std::string> announced;
    services.announce = [&announced](const std::string& text) { announced.push_back(text); };
    auto session = makeSession(bitmapCapabilities(), std::nullopt, nullptr, services);
    int changes = 0;
    QObject::connect(session.get(), &EditorSession::noticeChanged, [&changes] { ++changes; });

    session->showNotice("first", EditorSession::noticeDuration);
    clock->advance(1s);
    session->showNotice("second", EditorSession::noticeDuration);
    EXPECT_EQ(session->notice(), "second");
    // The clock is now at 3.5 s. The first notice's 3 s ended at 3 s, while the second, shown at 1
    // s, lasts until 4 s.
    clock->advance(2s + 500ms);
    EXPECT_EQ(session->notice(), "second") << "the first one's timer does not clear it";

    // The same text again: no change, but announced again and timed again.
    session->showNotice("second", EditorSession::noticeDuration);
    // The two changes are the first text and the second. Repeating a text emits no signal, though
    // it starts a new 3 s that end at 6.5 s.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(announced, (std::vector<std::string>{"first", "second", "second"}));
    clock->advance(3s - 1ms);
    EXPECT_EQ(session->notice(), "second");
    clock->advance(1ms);
    EXPECT_EQ(session->notice(), std::nullopt);
    // The third change is the clearing of the notice.
    EXPECT_EQ(changes, 3);
}

} // namespace
} // namespace session_tests
