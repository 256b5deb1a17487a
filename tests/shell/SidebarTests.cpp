// The sidebar: each device row's texts, the highlighted row following the model, and what a
// click on a row does, with real clicks on the offscreen widget.

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/SidebarView.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using namespace window_tests;
using tessaly::MediaVolume;
using vodaz::AppMode;
using vodaz::SidebarItem;
using vodaz::SidebarModel;

// `removable` fills two of the volume's flags, so test volumes can't have them differ. An empty
// `available` means that the free space is unknown, which is not the same as 0.
MediaVolume volume(const Path& url, std::string name, bool removable, bool dcim, std::optional<std::int64_t> available) {
    return MediaVolume(url, std::move(name), removable, removable, false, std::nullopt, available, dcim);
}

TEST(SidebarTexts, KindFreeSpaceAndHelpOfEachVolume) {
    // A fixed locale keeps the expected texts, such as the decimal point in “2.5 MB”, independent
    // of the machine's language.
    const QLocale english(QLocale::English);
    struct Case {
        MediaVolume volume;
        QString subtitle;
        QString help;
        const char* symbol;
    };
    // Removable without DCIM is a memory card, DCIM on a fixed volume a camera card, and neither
    // an external drive. Sizes count in powers of 1000: 2'500'000 bytes read “2.5 MB”. Zero bytes
    // still get a text, while an unknown size drops the “free” part altogether.
    const Case cases[] = {
        {volume("/media/u/CARD", "CARD", true, false, 12'000'000'000), "Memory card · 12 GB free",
         "Browse the photos on “CARD”", "sdcard"},
        {volume("/media/u/CAM", "CAM", false, true, 2'500'000), "Camera card · 2.5 MB free",
         "Browse the photos on “CAM”", "sdcard"},
        {volume("/media/u/Disk", "Disk", false, false, 0), "External drive · Zero KB free",
         "Browse photos on the drive “Disk”", "externaldrive"},
        {volume("/media/u/Disk", "Disk", false, false, std::nullopt), "External drive",
         "Browse photos on the drive “Disk”", "externaldrive"},
    };
    // Inside the loop `volume` is the case's MediaVolume and hides the helper function of the same
    // name.
    for (const auto& [volume, subtitle, help, symbol] : cases) {
        EXPECT_EQ(SidebarModel::volumeSubtitle(volume, english), subtitle);
        EXPECT_EQ(SidebarModel::volumeHelp(volume), help);
        EXPECT_STREQ(SidebarModel::symbol(volume), symbol);
    }
    EXPECT_EQ(SidebarModel::ejectHelp(cases[0].volume), "Eject “CARD”");
}

// A shown sidebar on a real model with two photo folders, “trip” and “home”. The card's volume is
// mounted at the “home” folder, so a folder row and a device row can share one path and differ by
// their kind alone.
class Sidebar : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
        for (const char* name : {"trip", "home"}) {
            std::filesystem::create_directories(photos() / name);
            writePhoto(photos() / name / "a.jpg");
        }
        view = std::make_unique<vodaz::SidebarView>(*model);
        view->resize(240, 500);
        view->show();
        // The clicks below go to positions on the widget, so the tests wait until it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override {
        // The view was built on a reference to the model and must go first. Both go before the
        // base class discards the clock's pending work and drains the pool.
        view.reset();
        model.reset();
        WindowTest::TearDown();
    }

    void openFolder(const Path& folder) {
        QCoro::waitFor(model->openFolder(folder, true, vodaz::HistoryRecording::visit));
        // The row can turn up after openFolder() has finished, so its arrival is waited for
        // separately.
        ASSERT_TRUE(waitUntil([&] { return view->row({SidebarItem::Kind::folder, folder}) != nullptr; }));
    }
    void click(const SidebarItem& item) {
        auto* row = view->row(item);
        ASSERT_NE(row, nullptr);
        // An item view takes its mouse events on the viewport, and visualItemRect() gives viewport
        // coordinates, so the two fit together without mapping.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(row).center());
    }
    // Gives nothing when no row or more than one is selected, and also when the selected row is
    // none of the three the tests know.
    std::optional<SidebarItem> highlighted() const {
        const auto rows = view->selectedItems();
        if (rows.size() != 1) return std::nullopt;
        for (const auto& item : {folder(photos() / "trip"), folder(photos() / "home"), card()})
            if (view->row(item) == rows.front()) return item;
        return std::nullopt;
    }
    static SidebarItem folder(const Path& url) { return {SidebarItem::Kind::folder, url}; }
    SidebarItem card() const { return {SidebarItem::Kind::device, photos() / "home"}; }
    MediaVolume cardVolume() const { return volume(photos() / "home", "EOS_DIGITAL", true, true, 12'000'000'000); }

    std::unique_ptr<vodaz::AppModel> model;
    std::unique_ptr<vodaz::SidebarView> view;
};

TEST_F(Sidebar, TheHighlightFollowsTheModelAndTheCardWinsInEitherMode) {
    EXPECT_EQ(highlighted(), std::nullopt);
    EXPECT_NE(view->openFolderButton(), nullptr);
    EXPECT_EQ(view->devicesSection(), nullptr);

    openFolder(photos() / "trip");
    EXPECT_EQ(highlighted(), folder(photos() / "trip"));

    // No scan for volumes is needed: the list is set by hand, and the section must exist right
    // after the call.
    model->devices().setVolumes({cardVolume()});
    ASSERT_NE(view->devicesSection(), nullptr);
    click(card());
    ASSERT_TRUE(model->device());
    EXPECT_EQ(model->device()->volume().url, photos() / "home");
    EXPECT_EQ(highlighted(), card());
    // With the card open, the change to the editor must not move the highlight back to the “trip”
    // folder opened before.
    model->setMode(AppMode::develop);
    EXPECT_EQ(highlighted(), card());
    saveScreenshot(*view, "sidebar-card-row");

    // Unmounted: the section goes at once, though the gallery is still shown.
    model->devices().setVolumes({});
    EXPECT_EQ(view->devicesSection(), nullptr);
    EXPECT_TRUE(model->device());
}

TEST_F(Sidebar, ClickingTheOpenFolderReturnsFromTheEditorAndInTheLibraryDoesNothing) {
    openFolder(photos() / "home");
    openFolder(photos() / "trip");
    model->openPhoto(photos() / "trip" / "a.jpg");
    ASSERT_EQ(model->mode(), AppMode::develop);
    // Counted after the photo was opened, so the difference below is what the clicks alone add to
    // the history.
    const auto places = model->history().entries().size();

    click(folder(photos() / "trip"));
    EXPECT_EQ(model->mode(), AppMode::library);
    // Leaving the editor by the row is one new place. The second click, with the library already
    // showing that folder, adds none, so the count stays at places + 1.
    EXPECT_EQ(model->history().entries().size(), places + 1);
    EXPECT_EQ(highlighted(), folder(photos() / "trip"));

    click(folder(photos() / "trip"));
    EXPECT_EQ(model->history().entries().size(), places + 1);

    click(folder(photos() / "home"));
    // A click can't be awaited like openFolder(), so the test polls until the library shows the
    // other folder.
    ASSERT_TRUE(waitUntil([&] { return model->library().folder() == photos() / "home"; }));
    EXPECT_EQ(highlighted(), folder(photos() / "home"));
}

TEST_F(Sidebar, ACardRowHasItsTextsEjectAndContextMenu) {
    // The card is removable and has DCIM as well; its “Memory card” text below shows that
    // removable decides when both hold.
    model->devices().setVolumes({cardVolume(), volume(photos() / "trip", "Backup", false, false, std::nullopt)});
    auto* cardRow = view->itemWidget(view->row(card()), 0);
    ASSERT_NE(cardRow, nullptr);
    EXPECT_EQ(cardRow->findChild<QLabel*>("detail")->text(), "Memory card · 12 GB free");
    EXPECT_EQ(cardRow->toolTip(), "Browse the photos on “EOS_DIGITAL”");
    auto* eject = cardRow->findChild<QToolButton*>("eject");
    ASSERT_NE(eject, nullptr);
    EXPECT_EQ(eject->toolTip(), "Eject “EOS_DIGITAL”");
    // A fixed drive without DCIM can be neither ejected nor called a card.
    auto* driveRow = view->itemWidget(view->row({SidebarItem::Kind::device, photos() / "trip"}), 0);
    EXPECT_EQ(driveRow->findChild<QToolButton*>("eject"), nullptr);
    EXPECT_EQ(driveRow->findChild<QLabel*>("detail")->text(), "External drive");

    QStringList titles;
    // Separators carry no text of their own, so “-” stands for them and the comparison also checks
    // where they sit.
    for (auto* action : view->contextActions(view->row(card())))
        titles << (action->isSeparator() ? QString("-") : action->text());
    EXPECT_EQ(titles, (QStringList{"Show Photos", "Show in File Manager", "-", "Eject “EOS_DIGITAL”"}));
}

} // namespace
