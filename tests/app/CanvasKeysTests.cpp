// The editor canvas's keys through the real application model: flags, ratings and the next
// photo reach the open photo with the undo names the menus show.

#include <QCoro/QCoroTask>

#include "VodazVivo/canvas/views/CanvasController.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "tests/app/AppModelSupport.h"
#include "tests/app/AppTestSupport.h"

namespace app_tests {
namespace {

using veldra::PhotoFlag;

// Gives each test a model that registers its changes with the fixture's own undo manager, and
// takes it down in steps, since an arrow key can leave a photo loading.
class CanvasKeys : public AppModelTest {
protected:
    void SetUp() override {
        // Runs first, as it sets the home and data folders before a model is made.
        AppModelTest::SetUp();
        model = makeModel();
        model->setUndoManager(&undo);
    }
    void TearDown() override {
        clock->advance(std::chrono::milliseconds(0));
        // The next photo's load must not still run when the process ends.
        if (auto editor = model->editor()) waitUntil([&] { return editor->isLoaded() || editor->loadError(); });
        settle();
        // Destroyed before the base class clears the settings, so no model is left to use them.
        model.reset();
        AppModelTest::TearDown();
    }

    // Declared before the model, which is handed its address, so it is destroyed after it.
    platform::undo::UndoManager undo;
    std::unique_ptr<vodaz::AppModel> model;
};

TEST_F(CanvasKeys, FlagsRatingsAndArrowsGoThroughTheApplicationModel) {
    const Path a = photos() / "a.jpg", b = photos() / "b.jpg";
    writePhoto(a);
    writePhoto(b);
    QCoro::waitFor(model->library().openFolder(photos(), false));
    model->openPhoto(a);
    auto editor = model->editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(waitUntil([&] { return editor->isLoaded(); }));
    vodaz::CanvasController canvas(editor, vodaz::CanvasCommands::of(*model));
    const auto press = [&](int key, const QString& text, Qt::KeyboardModifiers modifiers = {}) {
        const bool handled = canvas.keyPressed(key, text, modifiers, false, Qt::LeftToRight);
        // Lets anything the key queued run before the caller checks the result.
        endPass();
        return handled;
    };

    struct Case {
        int key;
        const char* text;
        Qt::KeyboardModifiers modifiers;
        PhotoFlag flag;
        std::int64_t rating;
        const char* undoName;
    };
    // The rows build on each other and their order matters: U removes the flag that P set, and the
    // rating in the last row leaves the reject flag from X in place. Shift and the keypad modifier
    // do not stop a key from working.
    const Case cases[] = {
        {Qt::Key_P, "P", Qt::ShiftModifier, PhotoFlag::pick, 0, "Set Flag"},
        {Qt::Key_U, "u", {}, PhotoFlag::none, 0, "Unflag"},
        {Qt::Key_X, "x", {}, PhotoFlag::reject, 0, "Set Flag"},
        {Qt::Key_3, "3", Qt::KeypadModifier, PhotoFlag::reject, 3, "Set Rating"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(press(c.key, c.text, c.modifiers));
        EXPECT_EQ(editor->annotations().flag, c.flag);
        EXPECT_EQ(editor->annotations().rating, c.rating);
        EXPECT_EQ(undo.undoActionName(), c.undoName);
    }

    EXPECT_TRUE(press(Qt::Key_Right, {}));
    // The switch to b is not immediate, so it is waited for. The model is asked for its editor
    // each time, because `editor` still refers to a's session.
    ASSERT_TRUE(waitUntil([&] { return model->editor() && model->editor()->url() == b; }));
}

} // namespace
} // namespace app_tests
