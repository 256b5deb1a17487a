/*
 * Checks which entries the context menu of a clicked photo offers and what running them does to
 * the library. The tests share the Menu fixture: they set a selection in a library of five photos,
 * build the menu for one photo with on(), read its entries and run actions found by their path of
 * titles. The actions leave text lines in the recorder, and the library itself shows how the
 * selection and focus moved. The selection and the recorder's flags are set before on() is called,
 * since the expected entries depend on them.
 */
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/libraryviews/PhotoContextMenu.h"
#include "tests/libraryviews/LibraryGridTestSupport.h"
#include "tests/libraryviews/LibraryViewsSupport.h"

#include <gtest/gtest.h>

using namespace libraryviews_tests;
using vodaz::MenuEntry;
using vodaz::PhotoContextMenu;

namespace {

struct Menu {
    Menu() : open({{"a.jpg", {}}, {"b.jpg", {}}, {"c.jpg", {}}, {"d.jpg", {}}, {"e.jpg", {}}}) {}
    vodaz::LibraryModel& library() { return *open.library; }
    std::filesystem::path url(const std::string& name) const { return open.url(name); }
    // The names pass through a std::set, so the order they are written in is lost: selecting d
    // before b still gives calls that list b.jpg,d.jpg.
    void select(std::initializer_list<const char*> names) {
        std::set<std::filesystem::path> set;
        for (const char* name : names) set.insert(url(name));
        library().setSelection(set);
    }
    PhotoContextMenu on(const char* name) { return PhotoContextMenu(library(), recorded.actions(library()), url(name)); }
    // Descends one level of children per title. The result points into the vector passed in, so
    // callers keep the entries in a local while they use it. The path needs at least one title.
    static const MenuEntry& at(const std::vector<MenuEntry>& entries, std::initializer_list<const char*> path) {
        const std::vector<MenuEntry>* level = &entries;
        const MenuEntry* entry = nullptr;
        for (const char* title : path) {
            entry = MenuEntry::find(*level, QString::fromUtf8(title));
            EXPECT_TRUE(entry) << title;
            // EXPECT_TRUE only records the failure, and a function returning a reference cannot
            // use ASSERT, so the throw ends the test before a null entry is read.
            if (!entry) throw std::runtime_error(title);
            level = &entry->children;
        }
        return *entry;
    }
    static QStringList titles(const std::vector<MenuEntry>& entries) {
        QStringList list;
        // Separators become "-", so one list comparison checks the grouping as well as the order.
        for (const auto& entry : entries) list << (entry.kind == MenuEntry::Kind::separator ? "-" : entry.title);
        return list;
    }

    OpenLibrary open;
    RecordedActions recorded;
};

} // namespace

TEST(PhotoContextMenu, EntriesInOrder) {
    Menu menu;
    menu.select({"a.jpg", "b.jpg"});
    const auto context = menu.on("a.jpg");
    const auto entries = context.entries();
    EXPECT_EQ(Menu::titles(entries),
              (QStringList{"Edit Photo", "-", "Rating", "Flag", "Color Label", "-", "Apply Preset", "Paste Settings",
                           "Auto Adjust", "Recover Dynamic Range", "Auto Landscape", "Merge to HDR", "-",
                           "Save as JPEG", "Export…", "Show in File Manager"}));
    EXPECT_EQ(Menu::titles(Menu::at(entries, {"Rating"}).children),
              (QStringList{"None", "★", "★★", "★★★", "★★★★", "★★★★★"}));
    EXPECT_EQ(Menu::titles(Menu::at(entries, {"Flag"}).children), (QStringList{"Pick", "Reject", "Unflag"}));
    EXPECT_EQ(Menu::titles(Menu::at(entries, {"Color Label"}).children),
              (QStringList{"None", "Red", "Yellow", "Green", "Blue", "Purple"}));
    // The entry stays in the menu even when it has no children to show.
    EXPECT_TRUE(Menu::at(entries, {"Apply Preset"}).children.empty());
}

TEST(PhotoContextMenu, AnUnselectedPhotoBecomesTheSelectionBeforeItsAction) {
    Menu menu;
    menu.select({"a.jpg", "b.jpg", "c.jpg"});
    menu.library().setFocusedURL(menu.url("a.jpg"));
    const auto context = menu.on("e.jpg");
    const auto entries = context.entries();
    EXPECT_FALSE(MenuEntry::find(entries, "Merge to HDR")) << "the clicked photo is outside the selection";
    // The target is e.jpg alone, though three other photos were selected when the menu was built.
    // The recorded call, the selection and the focus must all name e.jpg afterwards.
    Menu::at(entries, {"Rating", "★★"}).action();
    EXPECT_EQ(menu.recorded.calls, std::vector<std::string>{"setRating rating 2 e.jpg"});
    EXPECT_EQ(menu.library().selection(), std::set{menu.url("e.jpg")});
    EXPECT_EQ(menu.library().focusedURL(), menu.url("e.jpg"));

    // Inside a selection every selected photo is acted on, in visible order.
    menu.recorded.calls.clear();
    menu.select({"d.jpg", "b.jpg"});
    const auto inside = menu.on("d.jpg");
    const auto insideEntries = inside.entries();
    Menu::at(insideEntries, {"Flag", "Unflag"}).action();
    // The 4 in the recorded call is the place in the submenu counted from None as 0: Red 1, Yellow
    // 2, Green 3, Blue 4.
    Menu::at(insideEntries, {"Color Label", "Blue"}).action();
    Menu::at(insideEntries, {"Recover Dynamic Range"}).action();
    Menu::at(insideEntries, {"Auto Landscape"}).action();
    Menu::at(insideEntries, {"Merge to HDR"}).action();
    Menu::at(insideEntries, {"Export…"}).action();
    EXPECT_EQ(menu.recorded.calls,
              (std::vector<std::string>{"setFlag unflag 0 b.jpg,d.jpg", "setColorLabel colorLabel 4 b.jpg,d.jpg",
                                        "recoverDynamicRange 60", "autoAdjust landscape",
                                        "mergeToHDR b.jpg,d.jpg aligned 0.500000", "presentExport b.jpg,d.jpg"}));
}

TEST(PhotoContextMenu, PresenceFollowsSelectionBatchAndClipboard) {
    Menu menu;
    menu.select({"a.jpg"});
    {
        const auto context = menu.on("a.jpg");
        const auto entries = context.entries();
        EXPECT_FALSE(MenuEntry::find(entries, "Merge to HDR")) << "one selected photo";
        // Two kinds of unavailability are told apart: Merge to HDR is absent, while Paste Settings
        // stays in place but is disabled as long as the clipboard flag is off.
        EXPECT_FALSE(Menu::at(entries, {"Paste Settings"}).enabled);
        EXPECT_TRUE(MenuEntry::find(entries, "Save as JPEG"));
    }
    menu.select({"a.jpg", "b.jpg", "c.jpg"});
    // Both flags are raised before on() asks the recorder for its actions. The batch removes Save
    // as JPEG but leaves Export… and Auto Adjust.
    menu.recorded.batchRunning = true;
    menu.recorded.clipboard = true;
    const auto context = menu.on("b.jpg");
    const auto entries = context.entries();
    EXPECT_TRUE(MenuEntry::find(entries, "Merge to HDR"));
    EXPECT_FALSE(MenuEntry::find(entries, "Save as JPEG")) << "a batch runs";
    EXPECT_TRUE(MenuEntry::find(entries, "Export…"));
    EXPECT_TRUE(MenuEntry::find(entries, "Auto Adjust"));
    EXPECT_TRUE(Menu::at(entries, {"Paste Settings"}).enabled);
}

TEST(PhotoContextMenu, OpeningAndShowingLeaveTheSelectionAlone) {
    Menu menu;
    menu.select({"a.jpg", "b.jpg"});
    const auto context = menu.on("d.jpg");
    const auto entries = context.entries();
    // These two act on the clicked d.jpg although it is outside the selection, and unlike a rating
    // they do not make it the selection.
    Menu::at(entries, {"Show in File Manager"}).action();
    Menu::at(entries, {"Edit Photo"}).action();
    EXPECT_EQ(menu.recorded.calls, (std::vector<std::string>{"showInFileManager d.jpg", "openPhoto d.jpg"}));
    EXPECT_EQ(menu.library().selection(), (std::set{menu.url("a.jpg"), menu.url("b.jpg")}));
}
