// The quit check: the last save attempt, the warning's texts, and the alert itself as a real
// modal message box.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fstream>

#include "Brenlo/SidecarStore.h"
#include "VodazVivo/window/AppDelegate.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using namespace window_tests;
using vodaz::AppDelegate;
using vodaz::QuitWarning;

// An empty list yields no warning, so a caller must test the result before reading it, as the
// ASSERT lines do. One name is quoted in the message, extension included; with three, the message
// names none of them.
TEST(QuitWarning, NamesOnePhotoAndCountsNoneOfMany) {
    EXPECT_FALSE(vodaz::quitWarning({}));
    const auto one = vodaz::quitWarning({"IMG_1.CR3"});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->message, "Edits to “IMG_1.CR3” couldn’t be saved.");
    EXPECT_EQ(one->informativeText, "If you quit now, these edits are lost. The originals are unchanged.");
    const auto three = vodaz::quitWarning({"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_TRUE(three);
    EXPECT_EQ(three->message, "Edits to some photos couldn’t be saved.");
}

// `shown` gathers the alerts' messages over a whole test, across several confirmQuit() calls, and
// `quitAnyway` is the answer the next alert gives.
class QuitCheck : public WindowTest {
protected:
    // The delegate with an alert that records what it was shown and answers `quitAnyway`.
    std::unique_ptr<AppDelegate> makeDelegate() {
        // The lambda holds `this`, so `quitAnyway` is read when the alert runs, and a test may set
        // it after making the delegate. The delegate must not outlive the fixture.
        return std::make_unique<AppDelegate>([this](const QuitWarning& warning) {
            shown.push_back(warning.message);
            return quitAnyway;
        });
    }
    // A kept edit of a photo whose document cannot be written: the file beside it is no document.
    Path keepUnsavableEdit(vodaz::AppModel& model, const std::string& name) {
        const Path photo = photos() / name;
        writePhoto(photo);
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before a save is tried. Deleting this file is what later lets the save go through.
        std::ofstream(brenlo::SidecarStore::besidePhotoURL(photo)) << "{ not a document";
        auto recipe = veldra::EditRecipe::neutral();
        recipe.light.exposure = 1;
        model.setUnsavedDocument(veldra::RecipeDocument(model.sidecars().sourceReference(photo), recipe, {}), photo);
        return photo;
    }

    std::vector<QString> shown;
    bool quitAnyway = false;
};

// The delegate has no model here, so confirmQuit() can't know of the kept edit: it agrees without
// an alert, and the edit stays in the model's list.
TEST_F(QuitCheck, WithoutAModelQuitsAtOnceAndSavesNothing) {
    auto model = makeModel();
    const Path photo = keepUnsavableEdit(*model, "a.jpg");
    auto delegate = makeDelegate();
    EXPECT_TRUE(delegate->confirmQuit());
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(model->unsavedDocuments().count(photo), 1u);
}

TEST_F(QuitCheck, NothingUnsavedQuitsWithoutAnAlert) {
    auto model = makeModel();
    auto delegate = makeDelegate();
    delegate->setModel(model.get());
    EXPECT_TRUE(delegate->confirmQuit());
    EXPECT_TRUE(shown.empty());
}

TEST_F(QuitCheck, CancelKeepsTheEditsAndTheNextQuitAfterAFixIsSilent) {
    auto model = makeModel();
    const Path photo = keepUnsavableEdit(*model, "IMG_1.jpg");
    auto delegate = makeDelegate();
    delegate->setModel(model.get());

    EXPECT_FALSE(delegate->confirmQuit());
    EXPECT_EQ(shown, std::vector<QString>{"Edits to “IMG_1.jpg” couldn’t be saved."});
    EXPECT_EQ(model->unsavedDocuments().count(photo), 1u);

    // With the blocking file gone, the save attempt inside the second confirmQuit() succeeds and
    // empties the list. `shown` still holds the one message from the first call, hence the size of
    // 1.
    std::filesystem::remove(brenlo::SidecarStore::besidePhotoURL(photo));
    EXPECT_TRUE(delegate->confirmQuit());
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(model->unsavedDocuments().empty());
}

TEST_F(QuitCheck, QuitAnywayQuitsWithManyUnsaved) {
    auto model = makeModel();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) keepUnsavableEdit(*model, name);
    auto delegate = makeDelegate();
    delegate->setModel(model.get());
    quitAnyway = true;
    EXPECT_TRUE(delegate->confirmQuit());
    EXPECT_EQ(shown, std::vector<QString>{"Edits to some photos couldn’t be saved."});
}

// Runs the real alert; `act` gets the shown box once it is up and must end it.
bool runAlert(const std::function<void(QMessageBox&)>& act) {
    // Must be queued before the alert opens, because runQuitAlert() doesn't return until the box
    // is closed; the timer then fires from the box's own event loop.
    QTimer::singleShot(0, [act] {
        for (auto* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return act(*box);
        ADD_FAILURE() << "no alert shown";
    });
    return AppDelegate::runQuitAlert(*vodaz::quitWarning({"IMG_1.CR3"}));
}

TEST(QuitAlert, ReturnChoosesNothingEscapeCancelsAndQuitAnywayQuits) {
    EXPECT_FALSE(runAlert([](QMessageBox& box) {
        // In a Qt dialog Return presses the default button, and an autoDefault button becomes the
        // default once it has the focus. Both must be off for Return to choose nothing.
        for (auto* button : box.findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->text().toStdString();
            EXPECT_FALSE(button->autoDefault()) << button->text().toStdString();
        }
        EXPECT_EQ(box.text(), "Edits to “IMG_1.CR3” couldn’t be saved.");
        EXPECT_EQ(box.icon(), QMessageBox::Warning);
        saveScreenshot(box, "quit-alert");
        QTest::keyClick(&box, Qt::Key_Return);
        // Still open after Return, so nothing was chosen; Escape then ends the box and makes
        // runAlert() return false.
        EXPECT_TRUE(box.isVisible());
        QTest::keyClick(&box, Qt::Key_Escape);
    }));
    EXPECT_TRUE(runAlert([](QMessageBox& box) {
        auto* quit = box.findChild<QPushButton*>("quitAnyway");
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->text(), "Quit Anyway");
        QTest::mouseClick(quit, Qt::LeftButton);
    }));
    EXPECT_FALSE(runAlert([](QMessageBox& box) {
        QTest::mouseClick(box.findChild<QPushButton*>("cancel"), Qt::LeftButton);
    }));
}

} // namespace
