// The window's own toolbar items over a real model in a real toolbar: the mode picker's rules,
// the share button and the inspector toggle.

#include <QAbstractButton>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/MainToolbarItems.h"
#include "platform/settings/SettingsStore.h"
#include "tests/window/WindowTestSupport.h"

namespace window_tests {
namespace {

using vodaz::AppMode;

class Toolbar : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
        auto& window = shownMainWindow();
        toolbar = window.addToolBar("toolbar");
        items = new vodaz::MainToolbarItems(*model, *toolbar);
        settle();
    }
    void click(AppMode mode) {
        QTest::mouseClick(items->modeButton(static_cast<int>(mode)), Qt::LeftButton);
        settle();
    }
    Path openLibrary() {
        const Path photos = folder.path() / "photos";
        std::filesystem::create_directories(photos);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) writePhoto(photos / name);
        QCoro::waitFor(model->library().openFolder(photos, false));
        return photos;
    }

    QToolBar* toolbar = nullptr;
    vodaz::MainToolbarItems* items = nullptr;
};

TEST_F(Toolbar, EditWithNothingToOpenStaysInLibrary) {
    click(AppMode::develop);
    EXPECT_EQ(model->mode(), AppMode::library);
    EXPECT_FALSE(model->editor());
    EXPECT_TRUE(items->modeButton(static_cast<int>(AppMode::library))->isChecked());
    EXPECT_FALSE(items->inspectorButton()->isVisible());
    saveScreenshot(toolbar, "toolbar-library");
}

TEST_F(Toolbar, EditOpensTheFirstSelectedInVisibleOrderAndLibraryRecordsThePlace) {
    const auto photos = openLibrary();
    model->library().setSelection({photos / "c.jpg", photos / "b.jpg"});
    const auto first = model->library().selectedURLs().front();
    click(AppMode::develop);
    ASSERT_TRUE(waitUntil([&] { return model->editor() != nullptr; }));
    EXPECT_EQ(model->mode(), AppMode::develop);
    EXPECT_EQ(model->editor()->url(), first);
    EXPECT_TRUE(items->modeButton(static_cast<int>(AppMode::develop))->isChecked());
    EXPECT_TRUE(items->inspectorButton()->isVisible());
    EXPECT_EQ(items->inspectorButton()->toolTip(), "Hide Inspector (Ctrl+Alt+I)");
    saveScreenshot(toolbar, "toolbar-develop");

    const auto before = model->history().entries().size();
    click(AppMode::library);
    EXPECT_EQ(model->mode(), AppMode::library);
    EXPECT_EQ(model->history().entries().size(), before + 1) << "the place shown was not recorded";
    // The session stays with the model: Edit with nothing selected reopens its photo.
    model->library().setSelection({});
    model->library().setFocusedURL(std::nullopt);
    click(AppMode::develop);
    EXPECT_EQ(model->mode(), AppMode::develop);
    EXPECT_EQ(model->editor()->url(), first);

    QTest::mouseClick(items->inspectorButton(), Qt::LeftButton);
    EXPECT_FALSE(platform::settings::SettingsStore::shared().boolValue("ShowInspector", true));
    EXPECT_EQ(items->inspectorButton()->toolTip(), "Show Inspector (Ctrl+Alt+I)");
}

TEST_F(Toolbar, ShareButtonExportsAndItsMenuSavesOnlyWithPhotos) {
    auto* share = items->shareButton();
    EXPECT_EQ(share->popupMode(), QToolButton::MenuButtonPopup);
    Q_EMIT share->menu()->aboutToShow();
    EXPECT_FALSE(share->menu()->actions().front()->isEnabled());
    EXPECT_TRUE(share->menu()->actions().back()->isEnabled());
    share->click();
    settle();
    EXPECT_TRUE(model->presentedSheet().has_value());
}

} // namespace
} // namespace window_tests
