// jump_to_history, reset_all_edits, undo, redo and set_rating.

#include <filesystem>

#include "recipe/EditRecipe.h"
#include "tests/agenthistory/HistoryToolSupport.h"

namespace toolbox_tests {
namespace {

// Arguments for update_recipe that set the exposure alone, as a history step with the given label.
Object edit(const Path& photo, double exposure, const std::string& label) {
    return {{"path", photo.string()}, {"label", label}, {"changes", Object{{"light", Object{{"exposure", exposure}}}}}};
}

TEST_F(BackgroundHistoryToolTest, UndoOfAnUntouchedPhotoLoadsNothing) {
    for (const char* verb : {"undo", "redo"}) {
        EXPECT_EQ(failure(verb, {{"path", photo.string()}}),
                  "Nothing to " + std::string(verb) + " for " + photo.string() + ": it has no edits in this app session.");
    }
    // Asking for an undo must not cost a load: no background session is left behind, and no
    // sidecar file is written next to the photo.
    EXPECT_TRUE(toolbox->headless().empty()) << "a session was opened";
    EXPECT_FALSE(std::filesystem::exists(photo.string() + ".vodaz.json"));
    EXPECT_TRUE(model->unsavedDocuments().empty());

    // Shown in the editor but not loaded yet: nothing to step, and the call does not wait.
    editor = app_tests::openEditor(*model, photo, false, clock);
    // The reply is shorter than above because the photo now has a session, only without a step to
    // take back.
    EXPECT_EQ(failure("undo", {{"path", photo.string()}}), "Nothing to undo for " + photo.string() + ".");
    EXPECT_FALSE(editor->isLoaded());
}

TEST_P(HistoryToolTest, UndoAndRedoStepThePhotosOwnHistory) {
    call("update_recipe", edit(photo, 0.4, "Warmer"));
    // The history holds “Open” and then “Warmer”. The reply names the step taken back and the
    // entry the history now stands on.
    EXPECT_EQ(call("undo", {{"path", photo.string()}}),
              photo.string() + ": Undid “Warmer”. History is now at “Open”.");
    EXPECT_EQ(session()->recipe().light.exposure, 0.0);
    EXPECT_EQ(failure("undo", {{"path", photo.string()}}), "Nothing to undo for " + photo.string() + ".");
    EXPECT_EQ(call("redo", {{"path", photo.string()}}),
              photo.string() + ": Redid “Warmer”. History is now at “Warmer”.");
    EXPECT_EQ(session()->recipe().light.exposure, 0.4);
    // Stepping through the history is saved like an edit, after the editor's delay, so the clock
    // must move on before the stored value is read.
    settle();
    EXPECT_EQ(storedExposure(photo), 0.4);

    // A new edit after an undo drops the step that could be redone.
    call("undo", {{"path", photo.string()}});
    call("update_recipe", edit(photo, -0.2, "Cooler"));
    // Without the dropped step this would bring back 0.4; instead redo is refused and -0.2 is what
    // gets stored.
    EXPECT_EQ(failure("redo", {{"path", photo.string()}}), "Nothing to redo for " + photo.string() + ".");
    settle();
    EXPECT_EQ(storedExposure(photo), -0.2);
}

TEST_F(EditorHistoryToolTest, AnAgentsUndoIsOneWindowStepThatTheWindowTakesBack) {
    // dispatch goes through the server and its undo grouping, which a plain call would leave out.
    dispatch("update_recipe", edit(photo, 0.4, "Warmer"));
    // Left open by some other event of this pass: the agent's step must not join it.
    undo.registerUndo(this, [] {});
    undo.setActionName("Other");
    // Makes sure the setup holds: the group opened by registerUndo is still open when the agent's
    // call arrives.
    ASSERT_EQ(undo.groupingLevel(), 1);

    EXPECT_EQ(dispatch("undo", {{"path", photo.string()}}),
              photo.string() + ": Undid “Warmer”. History is now at “Open”.");
    // No group is left open after the call, and grouping by event is on, so later window actions
    // are grouped as usual.
    EXPECT_EQ(undo.groupingLevel(), 0);
    EXPECT_TRUE(undo.groupsByEvent());
    EXPECT_EQ(undo.undoActionName(), "Warmer");
    EXPECT_EQ(editor->history().currentIndex(), 0);

    undo.undo();
    EXPECT_EQ(editor->history().currentIndex(), 1) << "the window's Undo takes the agent's undo back";
    EXPECT_EQ(editor->recipe().light.exposure, 0.4);
    // “Other” is next in line, so it was not taken back together with the agent's step: the two
    // were separate groups.
    EXPECT_EQ(undo.undoActionName(), "Other");
}

TEST_P(HistoryToolTest, JumpToHistoryKeepsEveryStep) {
    for (const double exposure : {0.1, 0.2, 0.3}) call("update_recipe", edit(photo, exposure, "Step"));
    // The entry “Open” and three edits. Jumping back to index 0 must leave all four in place.
    ASSERT_EQ(session()->history().entries().size(), 4u);
    EXPECT_EQ(call("jump_to_history", {{"path", photo.string()}, {"index", 0.0}}),
              photo.string() + ": Returned to “Open”.");
    EXPECT_EQ(session()->history().entries().size(), 4u);
    EXPECT_EQ(session()->recipe().light.exposure, 0.0);
    EXPECT_EQ(call("jump_to_history", {{"path", photo.string()}, {"index", 0.0}}),
              photo.string() + ": Already at “Open”.");
    // Undo and redo step from the entry jumped to.
    EXPECT_EQ(call("redo", {{"path", photo.string()}}), photo.string() + ": Redid “Step”. History is now at “Step”.");
    // Redo went from index 0 to index 1, whose exposure is 0.1, and not to the newest entry with
    // 0.3.
    EXPECT_EQ(session()->recipe().light.exposure, 0.1);

    // With four entries the valid indexes are 0 to 3, both included.
    const std::string refused = "index must be 0...3 for " + photo.string() + " (see get_photo_info history).";
    // One past the end, one below zero, two numbers too large for any integer type, a number
    // written as text, and null. All get the same refusal, as does a missing index.
    for (const JSONValue& index : {JSONValue(4.0), JSONValue(-1.0), JSONValue(1e300), JSONValue(-1e300),
                                   JSONValue("1"), JSONValue(nullptr)})
        EXPECT_EQ(failure("jump_to_history", {{"path", photo.string()}, {"index", index}}), refused) << index.jsonString();
    EXPECT_EQ(failure("jump_to_history", {{"path", photo.string()}}), refused);
    EXPECT_EQ(session()->recipe().light.exposure, 0.1);
}

TEST_P(HistoryToolTest, ResetAllEditsOnlyWhenThereIsSomethingToReset) {
    const auto steps = session()->history().entries().size();
    EXPECT_EQ(call("reset_all_edits", {{"path", photo.string()}}),
              photo.string() + ": Nothing to reset: the photo has its default settings.");
    EXPECT_EQ(session()->history().entries().size(), steps);

    const auto defaults = session()->recipe();
    // The two edits touch different parts of the recipe, light and geometry, so the comparison
    // below shows that the reset covers both.
    call("update_recipe", edit(photo, 0.8, "Brighter"));
    call("transform", {{"path", photo.string()}, {"rotate", "left"}});
    EXPECT_EQ(call("reset_all_edits", {{"path", photo.string()}}), photo.string() + ": Reset all edits.");
    EXPECT_EQ(session()->recipe(), defaults);
    // The reset is itself a step at the end of the history, so the edits before it are not thrown
    // away.
    EXPECT_EQ(session()->history().entries().back().label, "Reset All Edits");
}

// HistoryToolTest needs its own instantiation; the one for EditToolTest does not reach it.
INSTANTIATE_TEST_SUITE_P(Sessions, HistoryToolTest, ::testing::Values(Where::editor, Where::background),
                         [](const auto& info) { return info.param == Where::editor ? "Editor" : "Background"; });

// --- set_rating ---

class RatingToolTest : public HistoryToolFixture {
protected:
    // Takes the place of prepare(): three photos, and no editor. A test that wants one opens it
    // itself.
    void SetUp() override {
        HistoryToolFixture::SetUp();
        photo = jpeg("a.jpg");
        second = jpeg("b.jpg");
        third = jpeg("c.jpg");
        openLibrary();
        attachUndo();
    }
    // For the photo in the editor the session's own values are read, since its save is delayed.
    // Other photos are read from the model's current document, and one without a document counts
    // as having default annotations.
    veldra::PhotoAnnotations annotations(const Path& url) const {
        if (editor && editor->url() == url) return editor->annotations();
        const auto document = model->currentDocument(url);
        return document ? document->annotations : veldra::PhotoAnnotations();
    }

    Path second, third;
};

TEST_F(RatingToolTest, RatingIsClampedAndTheReplyListsWhatWasSet) {
    struct Case {
        Object arguments;
        std::int64_t rating;
        const char* reply;
    };
    // Ratings are cut to 0 to 5, and 3.7 becomes 3, not 4, so fractions are dropped rather than
    // rounded. 1e300 fits no integer type and still gives 5. Keep the case with pick and red last:
    // the checks after the loop read what it leaves behind.
    const Case cases[] = {
        {{{"rating", 9.0}}, 5, "Set rating 5 on "},
        {{{"rating", -2.0}}, 0, "Set rating 0 on "},
        {{{"rating", 3.7}}, 3, "Set rating 3 on "},
        {{{"rating", 1e300}}, 5, "Set rating 5 on "},
        {{{"rating", 0.0}, {"flag", "none"}}, 0, "Set rating 0, flag none on "},
        {{{"rating", 4.0}, {"flag", "pick"}, {"color_label", "red"}}, 4, "Set rating 4, flag pick, color label red on "},
    };
    for (const auto& c : cases) {
        auto arguments = c.arguments;
        // The first photo is listed twice but appears once in the reply, in the place where it was
        // first named.
        arguments["paths"] = JSONValue::Array{photo.string(), second.string(), photo.string()};
        EXPECT_EQ(call("set_rating", arguments), c.reply + photo.string() + ", " + second.string() + ".");
        EXPECT_EQ(annotations(photo).rating, c.rating);
        EXPECT_EQ(annotations(second).rating, c.rating);
    }
    EXPECT_EQ(annotations(photo).flag, veldra::PhotoFlag::pick);
    EXPECT_EQ(annotations(second).colorLabel, veldra::ColorLabel::red);
    // Stored, not only held.
    EXPECT_EQ(model->sidecars().load(second)->annotations.rating, 4);

    // An unknown flag or color label counts as not passed, so alone it gets the same refusal as no
    // field at all.
    for (const Object& nothing : {Object{}, Object{{"flag", "maybe"}}, Object{{"color_label", "teal"}}}) {
        auto arguments = nothing;
        arguments["paths"] = JSONValue::Array{photo.string()};
        EXPECT_EQ(failure("set_rating", arguments), "Pass rating, flag and/or color_label.");
    }
}

TEST_F(RatingToolTest, ThreePhotosOneInTheEditorAreOneWindowUndoStep) {
    editor = openInEditor(second);
    // The editor was opened after SetUp attached the manager, so it is attached again to reach the
    // new session.
    attachUndo();
    // Gives the photos a rating of 2, so that the undo below has a value to return to that differs
    // from the default of 0.
    call("set_rating", {{"paths", JSONValue::Array{photo.string(), second.string(), third.string()}}, {"rating", 2.0}});
    settle();

    EXPECT_EQ(dispatch("set_rating", {{"paths", JSONValue::Array{photo.string(), second.string(), third.string()}},
                                      {"rating", 5.0},
                                      {"flag", "reject"}}),
              "Set rating 5, flag reject on " + photo.string() + ", " + second.string() + ", " + third.string() + ".");
    for (const auto& url : {photo, second, third}) {
        EXPECT_EQ(annotations(url).rating, 5) << url;
        EXPECT_EQ(annotations(url).flag, veldra::PhotoFlag::reject) << url;
    }
    // A call that sets both rating and flag is named after the flag; the later one with a rating
    // alone is named “Set Rating”.
    EXPECT_EQ(undo.undoActionName(), "Set Flag");
    undo.undo();
    for (const auto& url : {photo, second, third}) {
        EXPECT_EQ(annotations(url).rating, 2) << url << ": one Undo restores every photo";
        EXPECT_EQ(annotations(url).flag, veldra::PhotoFlag::none) << url;
    }

    dispatch("set_rating", {{"paths", JSONValue::Array{photo.string(), second.string(), third.string()}}, {"rating", 4.0}});
    EXPECT_EQ(undo.undoActionName(), "Set Rating");
    undo.undo();
    for (const auto& url : {photo, second, third}) EXPECT_EQ(annotations(url).rating, 2) << url;
    // The undo also reaches the sidecar of the editor's photo, but only once the delayed save has
    // run.
    settle();
    EXPECT_EQ(model->sidecars().load(second)->annotations.rating, 2) << "the editor's photo is saved too";
}

TEST_F(RatingToolTest, APhotoOnReadOnlyMediaStopsTheCallBeforeAnyChange) {
    const Path card = folder.path() / "card";
    std::filesystem::create_directories(card);
    const Path onCard = card / "d.jpg";
    // The photo has to be written before the mount, since afterwards the folder takes no new
    // files.
    app_tests::writePhoto(onCard);
    ReadOnlyFolder readOnly;
    // Without root, or where the mount is refused, the test is skipped with the reason. The local
    // object unmounts when the test body ends, before TearDown.
    if (const auto reason = readOnly.mount(card)) GTEST_SKIP() << *reason;

    // The writable photo comes first in the list and must still stay unrated, so the paths are
    // checked before the first one is changed.
    EXPECT_EQ(failure("set_rating", {{"paths", JSONValue::Array{photo.string(), onCard.string()}}, {"rating", 3.0}}),
              onCard.string() + " is on a memory card or read-only drive; copy it to a folder first (copy_from_device).");
    EXPECT_EQ(annotations(photo).rating, 0);
    EXPECT_FALSE(std::filesystem::exists(photo.string() + ".vodaz.json"));
    EXPECT_FALSE(undo.canUndo());

    // The photo the editor shows passes.
    editor = openInEditor(onCard);
    // The same folder is still read-only here; the rating is accepted because the editor holds the
    // photo, and it is read back from that session, not from disk.
    EXPECT_EQ(call("set_rating", {{"paths", JSONValue::Array{onCard.string()}}, {"rating", 3.0}}),
              "Set rating 3 on " + onCard.string() + ".");
    EXPECT_EQ(editor->annotations().rating, 3);
}

} // namespace
} // namespace toolbox_tests
