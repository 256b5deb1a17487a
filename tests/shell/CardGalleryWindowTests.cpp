// A shown card in the assembled window: its gallery fills the main area with its toolbar group,
// another card gets a fresh area, and the group's Copy to Folder opens the copy sheet over the
// window, which copies, refuses a folder on a card and remembers its options.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/devicegallery/DeviceGalleryArea.h"
#include "VodazVivo/devicegallery/DeviceToolbarGroup.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/ImportSheet.h"
#include "VodazVivo/window/AppDelegate.h"
#include "VodazVivo/window/ContentView.h"
#include "VodazVivo/window/ImportSheetDialog.h"
#include "VodazVivo/window/WindowAssembly.h"
#include "VodazVivo/window/WindowDialogs.h"
#include "platform/workspace/FilePanels.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using namespace window_tests;
using tessaly::MediaFilter;
using tessaly::MediaItem;
using vodaz::DeviceGalleryArea;
using vodaz::ImportSheetDialog;

// Answers every folder panel with the next folder of the list; cancels once it runs out.
class ListedFolders final : public platform::workspace::FilePanels {
public:
    // The request is not looked at, so the order in which a test fills the list decides each
    // outcome. An entry that is itself nullopt also reads as a cancel, but it uses up its place in
    // the list.
    std::optional<Path> chooseFolder(const FolderRequest&) override {
        if (answers.empty()) return std::nullopt;
        // A copy, not a reference: the erase below destroys the front element before the return.
        auto answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    std::vector<std::optional<Path>> answers;
};

// Builds the assembled window around a fresh model for each test and shows it. showCard puts a
// card into the model, and shownArea and sheet then look up what the window made of it, so the
// tests hold no widgets of their own creation.
class CardGalleryWindow : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
        // The list starts empty, so a folder panel opened before a test fills panels->answers is
        // cancelled.
        model->setFilePanels(panels);
        delegate = std::make_unique<vodaz::AppDelegate>([](const vodaz::QuitWarning&) { return false; });
        view = std::make_unique<vodaz::ContentView>(*model, *delegate, vodaz::WindowStartup{});
        // The view is passed as the parent, so TearDown has no delete for it, and the pointer must
        // not be used once the view is reset.
        dialogs = new vodaz::WindowDialogs(*model, view.get());
        vodaz::installViews(*view, *model, *dialogs);
        view->resize(1200, 760);
        view->show();
        // A fatal failure here skips the test's body, but TearDown still runs, so it has to cope
        // with a window that was never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override {
        // The window was built on *model, so it goes first. With the two resets swapped, the view
        // would be torn down over a destroyed model.
        view.reset();
        settle();
        model.reset();
        settle();
        WindowTest::TearDown();
    }

    // A card of `count` shots found already, shown in the window.
    std::shared_ptr<vodaz::DeviceGalleryModel> showCard(const std::string& name, int count) {
        // The card is an ordinary folder: "EOS_DIGITAL" with a count of 3 gives
        // EOS_DIGITAL/DCIM/IMG_0.JPG to IMG_2.JPG under the test's folder.
        const Path root = folder.path() / name;
        std::vector<MediaItem> items;
        for (int i = 0; i < count; ++i) {
            const Path file = root / "DCIM" / ("IMG_" + std::to_string(i) + ".JPG");
            std::filesystem::create_directories(file.parent_path());
            writePhoto(file);
            // The id is the card's name plus the index, so the second shot is EOS_DIGITAL1 and ids
            // of differently named cards do not clash. The size is read from disk, which needs the
            // photo written first: file_size throws for a missing file.
            items.push_back({name + std::to_string(i), {tessaly::MediaFile{file, false, std::nullopt,
                                                                            std::int64_t(std::filesystem::file_size(file))}}});
        }
        auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(
            tessaly::MediaVolume(root, name, true, true, false, true), std::nullopt);
        // The shots are in the gallery before the model gets it, so the area made for the card
        // finds its rows complete without a scan.
        gallery->setItems(items);
        model->setDevice(gallery);
        settle();
        return gallery;
    }
    // Searches just the page on top, so an area left on a hidden page is not taken for the shown
    // one. Null when the stack is empty or the page holds no area.
    DeviceGalleryArea* shownArea() const {
        auto* page = view->detailStack()->currentWidget();
        return page ? page->findChild<DeviceGalleryArea*>() : nullptr;
    }
    // A dialog that is closed but not yet deleted is still found, so a caller that means "open"
    // has to check isVisible() as well.
    ImportSheetDialog* sheet() const { return view->findChild<ImportSheetDialog*>(); }

    std::unique_ptr<vodaz::AppModel> model;
    // Shared with the model, so a test can fill in answers after the window is up.
    std::shared_ptr<ListedFolders> panels = std::make_shared<ListedFolders>();
    std::unique_ptr<vodaz::AppDelegate> delegate;
    std::unique_ptr<vodaz::ContentView> view;
    vodaz::WindowDialogs* dialogs = nullptr;
};

TEST_F(CardGalleryWindow, AShownCardFillsTheMainAreaAndAnotherCardGetsAFreshOne) {
    auto first = showCard("EOS_DIGITAL", 3);
    DeviceGalleryArea* area = shownArea();
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->isVisible());
    // The window is 1200 wide, so this asks for more than half of it without fixing the exact
    // layout.
    EXPECT_GT(area->width(), 600) << "the gallery fills the main area";
    EXPECT_EQ(area->rows().rowCount(), 3);
    EXPECT_TRUE(area->toolbarGroup().isVisible()) << "its toolbar group is in the window's toolbar";
    saveScreenshot(*view, "card-gallery");

    first->setSelection({"EOS_DIGITAL1"});
    // A QPointer turns null when its object is destroyed. Comparing plain addresses could mislead,
    // as the new area may be given the old one's memory.
    const QPointer<DeviceGalleryArea> before = area;
    showCard("NIKON", 2);
    EXPECT_FALSE(before) << "another card gets a fresh area";
    ASSERT_TRUE(shownArea());
    EXPECT_EQ(shownArea()->rows().rowCount(), 2);
    // findChildren returns hidden widgets too, so a count of one means the first card's group is
    // gone and not merely hidden.
    EXPECT_EQ(view->toolbar()->findChildren<vodaz::DeviceToolbarGroup*>().size(), 1u);

    model->leaveDevice();
    settle();
    // Either outcome passes: a group kept but hidden, or no group left, in which case the loop
    // does not run.
    for (auto* group : view->toolbar()->findChildren<vodaz::DeviceToolbarGroup*>())
        EXPECT_FALSE(group->isVisible()) << "the group leaves with the card";
}

// One sheet is followed from the toolbar click to the finished copy, and the steps build on each
// other: the folder picked after the alert is where the photos are looked for at the end.
TEST_F(CardGalleryWindow, CopyToFolderOpensTheWindowModalSheetThatCopiesAndRefusesACard) {
    auto gallery = showCard("EOS_DIGITAL", 2);
    ASSERT_TRUE(shownArea());
    QTest::mouseClick(shownArea()->toolbarGroup().copyButton(), Qt::LeftButton);
    settle();
    ImportSheetDialog* dialog = sheet();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->width(), 460);
    // No shot was selected, and the sheet holds both shots of the card.
    EXPECT_EQ(dialog->sheet().items().size(), 2u);
    EXPECT_TRUE(dialog->byDate()->isChecked());
    EXPECT_TRUE(dialog->skipExisting()->isChecked());
    EXPECT_EQ(dialog->findChild<QLabel*>("footer")->text(),
              "RAW + JPEG pairs are copied together. Files on the card are never changed or deleted.");
    saveScreenshot(*dialog, "copy-to-folder-sheet");

    // The sheet's model refuses a folder on a card (its own suite mounts one); the dialog shows
    // the alert and the destination stays.
    const Path before = dialog->sheet().destination();
    // Raising the flag by hand covers the dialog's half: it has to show an alert whenever the
    // model's flag goes up.
    dialog->sheet().setShowsCardAlert(true);
    settle();
    ASSERT_TRUE(dialog->cardAlert());
    EXPECT_TRUE(dialog->cardAlert()->isVisible());
    EXPECT_EQ(dialog->cardAlert()->text(), "Can’t Copy to a Memory Card");
    EXPECT_EQ(dialog->cardAlert()->informativeText(),
              "Vodaz never writes to camera cards. Choose a folder on your computer or another drive.");
    saveScreenshot(*dialog->cardAlert(), "copy-to-folder-card-alert");
    // Dismissing the alert must also lower the flag in the sheet's model, or model and screen
    // would disagree.
    dialog->cardAlert()->reject();
    settle();
    EXPECT_FALSE(dialog->sheet().showsCardAlert());
    EXPECT_EQ(dialog->sheet().destination(), before);
    EXPECT_TRUE(dialog->isVisible()) << "closing the alert leaves the sheet";

    const Path target = folder.path() / "copies";
    std::filesystem::create_directories(target);
    // Must be in place before the click, since an empty list cancels the panel. The label shows
    // the folder's last part and the tooltip its full path.
    panels->answers = {target};
    QTest::mouseClick(dialog->chooseButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->folderName()->text(), "copies");
    EXPECT_EQ(dialog->folderName()->toolTip(), QString::fromStdString(target.string()));
    // Without folders by date the copies land directly in the target, as copies/IMG_0.JPG, which
    // is where the last checks look.
    dialog->byDate()->setChecked(false);
    EXPECT_FALSE(vodaz::ImportSheet::byDate()) << "the option is stored as it changes";
    EXPECT_TRUE(dialog->confirmButton()->isEnabled());
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    settle();
    // Passes whether the closed dialog is already deleted or just hidden.
    EXPECT_FALSE(sheet() && sheet()->isVisible()) << "Copy closes the sheet";
    // The copy goes on after the sheet has closed, so the files are checked once the batch has
    // stopped. Requiring a batch at all makes a copy that never started fail here.
    ASSERT_TRUE(waitUntil([&] { return model->batch() && !model->batch()->isRunning(); }));
    EXPECT_TRUE(std::filesystem::exists(target / "IMG_0.JPG"));
    EXPECT_TRUE(std::filesystem::exists(target / "IMG_1.JPG"));
}

} // namespace
