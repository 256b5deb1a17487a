// The settings window and its General pane over the real settings store and a real denoiser
// whose model folder is the test's own data folder.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabBar>
#include <QTest>

#include "Tessaly/render/CoreMLDenoiser.h"
#include "VodazVivo/window/GeneralSettingsModel.h"
#include "VodazVivo/window/GeneralSettingsView.h"
#include "VodazVivo/window/SettingsView.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "platform/settings/SettingsStore.h"
#include "tests/vision/OnnxTestModel.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using vodaz::GeneralSettingsModel;
using vodaz::GeneralSettingsView;
using vodaz::SettingsView;

// The window, its panes and these tests meet in this one shared store: a test can click in a pane
// and read the result here, or write a key here and expect an open pane to follow.
platform::settings::SettingsStore& store() { return platform::settings::SettingsStore::shared(); }

// Fixture that keeps its own hold on the denoiser given to the dialogs, so what a click in the
// pane installs or removes can be checked on the same object and on disk.
class Settings : public DialogsTest {
protected:
    void SetUp() override {
        DialogsTest::SetUp();
        // Made after XDG_DATA_HOME points at this test's folder: no model installed.
        denoiser = std::make_shared<tessaly::CoreMLDenoiser>();
        // Has to come before open(): the pane's install and remove work on this denoiser, and the
        // tests ask this very object whether a model is available.
        dialogs->setDenoiser(denoiser);
    }
    SettingsView* open() {
        dialogs->openSettings();
        settle();
        return dialogs->settingsWindow();
    }
    // Looks a widget up by type and object name together; a name that is missing or belongs to
    // another type gives null. Callers use the result unchecked, so the object names in the pane
    // are part of what these tests rely on.
    template <typename T>
    static T* child(QWidget* view, const char* name) {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    // Chooses the file in the pane's model panel and waits for the install to end.
    static void install(GeneralSettingsView* pane, const Path& file) {
        // The click has to return with the panel still open, because the lines below drive the
        // panel from here. A panel that ran its own nested event loop would hold the test on this
        // line.
        QTest::mouseClick(child<QPushButton>(pane, "chooseModel"), Qt::LeftButton);
        auto* panel = pane->modelPanel();
        // A failed ASSERT leaves only this helper; the calling test goes on to its own
        // expectations.
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->nameFilters(), QStringList{"*.onnx"});
        // The directory goes first, since selectFile() gets a bare file name that is looked up in
        // the dialog's current directory.
        panel->setDirectory(QString::fromStdString(file.parent_path().string()));
        panel->selectFile(QString::fromStdString(file.filename().string()));
        // accept() is protected in QFileDialog but public in QDialog. The cast makes it callable,
        // and as it is virtual the file dialog's own version still runs and reports the chosen
        // file.
        static_cast<QDialog*>(panel)->accept();
        ASSERT_TRUE(waitUntil([&] { return !pane->model().isInstalling(); }));
        settle();
    }

    std::shared_ptr<tessaly::CoreMLDenoiser> denoiser;
};

TEST_F(Settings, AFreshPaneShowsTheDefaultsAndStoresAChoice) {
    auto* window = open();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "General");
    auto* pane = window->general();
    auto* threshold = child<QComboBox>(pane, "threshold");
    EXPECT_EQ(threshold->currentText(), "100%");
    EXPECT_FALSE(child<QCheckBox>(pane, "extendedRange")->isChecked());
    EXPECT_EQ(child<QLabel>(pane, "status")->text(), "None");
    EXPECT_FALSE(child<QPushButton>(pane, "removeModel")->isEnabled());
    EXPECT_FALSE(child<QLabel>(pane, "modelError")->isVisible());
    saveScreenshot(window, "settings-general");

    threshold->setFocus();
    // Each Up moves one entry towards the start of the list, so two presses from 100% land two
    // entries earlier, on 95%.
    QTest::keyClick(threshold, Qt::Key_Up);
    QTest::keyClick(threshold, Qt::Key_Up);
    EXPECT_EQ(threshold->currentText(), "95%");
    // The store holds a fraction, not the percentage shown: 95% is kept as 0.95.
    EXPECT_EQ(store().number("DefaultHighlightThreshold"), 0.95);
    QTest::mouseClick(child<QCheckBox>(pane, "extendedRange"), Qt::LeftButton);
    EXPECT_TRUE(store().boolValue("DefaultExtendedRange", false));

    // A value the pane does not offer, written elsewhere, selects nothing.
    store().setValue("DefaultHighlightThreshold", 0.9);
    EXPECT_EQ(threshold->currentIndex(), -1);
    EXPECT_EQ(pane->model().thresholdChoice(), std::nullopt);
    // The quotient of 98 and 100 rounds to the same double as the literal 0.98, so even a choice
    // matched by exact value is found.
    store().setValue("DefaultHighlightThreshold", 98.0 / 100);
    EXPECT_EQ(threshold->currentText(), "98%");
}

TEST_F(Settings, AModelInstallsAndRemovesAndABadFileSaysSo) {
    auto* pane = open()->general();
    const auto bad = folder.path() / "notes.onnx";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the install reads it. Its name passes the panel's *.onnx filter, so the refusal has
    // to come from the content.
    std::ofstream(bad) << "not a model";
    install(pane, bad);
    EXPECT_EQ(child<QLabel>(pane, "modelError")->text(), "“notes.onnx” is not a usable ONNX model.");
    EXPECT_TRUE(child<QLabel>(pane, "modelError")->isVisible());
    EXPECT_EQ(child<QLabel>(pane, "status")->text(), "None");
    // Compared as a QVariant so that a false must really be stored; boolValue() with a default of
    // false would also pass if nothing had been written.
    EXPECT_EQ(store().value("NeuralModelInstalled"), QVariant(false));
    saveScreenshot(pane->window(), "settings-model-error");

    const auto good = folder.path() / "denoise.onnx";
    vodaz::testing::writeFile(good, vodaz::testing::affineModel(1, 0));
    install(pane, good);
    EXPECT_FALSE(child<QLabel>(pane, "modelError")->isVisible());
    EXPECT_EQ(child<QLabel>(pane, "status")->text(), "Installed");
    EXPECT_TRUE(child<QPushButton>(pane, "removeModel")->isEnabled());
    EXPECT_TRUE(denoiser->isAvailable());
    EXPECT_TRUE(std::filesystem::exists(tessaly::CoreMLDenoiser::modelURL()));
    EXPECT_EQ(store().value("NeuralModelInstalled"), QVariant(true));
    saveScreenshot(pane->window(), "settings-model-installed");

    // There is no wait after this click: the file, the setting and the labels must all be up to
    // date by the time it returns.
    QTest::mouseClick(child<QPushButton>(pane, "removeModel"), Qt::LeftButton);
    EXPECT_EQ(child<QLabel>(pane, "status")->text(), "None");
    EXPECT_FALSE(child<QPushButton>(pane, "removeModel")->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(tessaly::CoreMLDenoiser::modelURL()));
    EXPECT_EQ(store().value("NeuralModelInstalled"), QVariant(false));
}

TEST_F(Settings, WhileAnInstallRunsNeitherButtonCanStartAnother) {
    const auto good = folder.path() / "denoise.onnx";
    vodaz::testing::writeFile(good, vodaz::testing::affineModel(1, 0));
    GeneralSettingsView pane(denoiser);
    // No events are processed between this call and the checks below, so they see the pane while
    // the install is still running.
    auto task = pane.model().install(good);
    EXPECT_TRUE(pane.model().isInstalling());
    EXPECT_FALSE(child<QPushButton>(&pane, "chooseModel")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&pane, "removeModel")->isEnabled());
    // Called on the model because a disabled button ignores clicks. It must have no effect during
    // an install: the model is still available once the install has ended.
    pane.model().remove();
    ASSERT_TRUE(waitUntil([&] { return !pane.model().isInstalling(); }));
    EXPECT_TRUE(denoiser->isAvailable());
    EXPECT_EQ(pane.model().modelStatus(), "Installed");
}

TEST_F(Settings, APaneClosedDuringAnInstallLetsTheInstallFinish) {
    const auto good = folder.path() / "denoise.onnx";
    vodaz::testing::writeFile(good, vodaz::testing::affineModel(1, 0));
    auto* pane = new GeneralSettingsView(denoiser);
    auto task = pane->model().install(good);
    // The pane goes while its install may still be under way. The install must neither be
    // cancelled nor depend on the pane; the denoiser lives on because the fixture shares it.
    delete pane;
    settle();
    EXPECT_TRUE(denoiser->isAvailable());
}

TEST_F(Settings, TheStoredPanePicksTheTabAndTheTabIsStored) {
    struct Case {
        const char* stored;
        int tab;
        const char* title;
    };
    // The agents case runs first, so that general has to bring the tab back from 1 to 0. A stored
    // name that matches no pane counts as General.
    const Case cases[] = {{"agents", 1, "AI Agents"}, {"general", 0, "General"}, {"nonsense", 0, "General"}};
    for (const auto& c : cases) {
        store().setValue("SettingsPane", QString::fromLatin1(c.stored));
        auto* window = open();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->tabs()->currentIndex(), c.tab) << c.stored;
        EXPECT_EQ(window->windowTitle(), c.title);
        if (c.tab == 1) {
            EXPECT_EQ(window->currentPane()->size(), QSize(560, 640));
            saveScreenshot(window, "settings-agents");
        }
    }
    auto* window = dialogs->settingsWindow();
    EXPECT_EQ(window->currentPane(), window->general());
    // The last case left the window on General, so this click is a real change of tab and has to
    // write the key.
    QTest::mouseClick(window->tabs(), Qt::LeftButton, {}, window->tabs()->tabRect(1).center());
    EXPECT_EQ(store().text("SettingsPane"), "agents");
    EXPECT_EQ(window->windowTitle(), "AI Agents");
    // Opening again raises the same window.
    dialogs->openSettings();
    EXPECT_EQ(dialogs->settingsWindow(), window);
}

} // namespace
} // namespace window_tests
