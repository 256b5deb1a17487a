#pragma once

// The menu bar's content as plain data: every menu, item, key, enabled and checked state,
// computed afresh from the model `VodazCommands` resolves. The widgets only draw it. Triggering
// goes through `trigger`, which computes the table again and runs the item only while it is
// still enabled, so a stale menu never acts on a condition that has turned false.
//
// Main thread only.

#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace vodaz {

class AppModel;
enum class AppMode;
class EditorSession;
class ZoomLevel;
class VodazCommands;

struct CommandItem {
    QString id;  // unique in the table; empty for a separator
    QString title;
    QString key;  // portable key text ("Ctrl+Shift+S"), empty for none
    bool enabled = true;
    std::optional<bool> checked;
    std::function<void()> action;
    std::vector<CommandItem> children;  // a submenu when not empty or when `isSubmenu`
    bool isSubmenu = false;

    bool isSeparator() const { return id.isEmpty() && title.isEmpty(); }
    static CommandItem separator() { return {}; }
};

struct CommandMenu {
    QString title;
    std::vector<CommandItem> items;
};

class CommandTable {
public:
    // What the table cannot do without the window: each may be empty.
    struct Hooks {
        std::function<void()> quit;
        std::function<void()> openSettings;
        std::function<void()> about;
        std::function<void()> checkForUpdates;
        // Cut, copy, paste and select all in the focused widget.
        std::function<void(const QString& id)> editFocused;
        // Where the photo operations with fixed arguments go; the model's own when empty.
        std::function<void(std::vector<std::filesystem::path> urls, bool align, double deghosting)> mergeToHDR;
        std::function<void(double strength)> recoverDynamicRange;
        // Selects the files in the file manager; the desktop's when empty.
        std::function<void(std::vector<std::filesystem::path> files)> showFiles;
    };

    CommandTable(VodazCommands& commands, Hooks hooks);

    std::vector<CommandMenu> menus() const;
    // Runs the item when the freshly computed table still enables it; false otherwise.
    bool trigger(const QString& id) const;

    // The mode picker and the "Library" item: develop opens the focused photo, else the first
    // selected in visible order, else the session still held; none leaves the mode alone.
    // Library records the place shown, then closes the editor.
    static void chooseMode(AppModel& model, AppMode mode);

    // A zoom level of the menus for the photo's laid-out size, centre kept, then a final preview.
    static void applyZoomLevel(EditorSession& editor, const ZoomLevel& level);
    // Off turns to split; any comparison turns off.
    static void toggleCompare(EditorSession& editor);

    // The zoom constants of the View menu.
    static double zoomStep(double percent, bool in);
    static double thumbnailStep(double size, bool in);
    // A user value as a menu title: "&" is shown, not a mnemonic.
    static QString plainTitle(QString text);

private:
    // What several menus read, computed once per table: the selection walks every photo.
    struct Selection {
        bool hasActionPhotos = false;
        bool hasFiles = false;
        std::size_t librarySelected = 0;  // the folder library's, in library mode
    };

    Selection selection() const;
    CommandMenu fileMenu(const Selection& selection) const;
    CommandMenu editMenu(const Selection& selection) const;
    CommandMenu viewMenu() const;
    CommandMenu helpMenu() const;
    CommandMenu photoMenu(const Selection& selection) const;
    CommandMenu toolsMenu() const;
    void zoom(bool in) const;

    VodazCommands& commands_;
    Hooks hooks_;
};

// The first item with the id, searched depth first; none when absent.
const CommandItem* findCommand(const std::vector<CommandMenu>& menus, const QString& id);

} // namespace vodaz
