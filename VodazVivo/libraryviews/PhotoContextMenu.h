#pragma once

// The menu of one photo's tile as entries: titles, presence, enabled state and what each does.
// Built afresh each time the menu opens, so presence follows the selection, the clipboard and
// the batch runner at that moment; a widget turns the entries into a menu.
//
// Main thread only.

#include <filesystem>
#include <functional>
#include <vector>

#include <QString>

#include "VodazVivo/libraryviews/PhotoActions.h"

namespace vodaz {

class LibraryModel;

struct MenuEntry {
    enum class Kind { action, separator, submenu };

    Kind kind = Kind::action;
    QString title;
    bool enabled = true;
    std::function<void()> action;
    std::vector<MenuEntry> children;

    static MenuEntry separator() { return {Kind::separator, {}, true, {}, {}}; }
    // The entry titled `title` among `entries`, else null.
    static const MenuEntry* find(const std::vector<MenuEntry>& entries, const QString& title);
};

class PhotoContextMenu {
public:
    // `library` and the actions' targets must outlive the entries.
    PhotoContextMenu(LibraryModel& library, PhotoActions actions, std::filesystem::path url);

    // The entries act through this object, which must outlive them.
    std::vector<MenuEntry> entries() const;
    // A photo outside the selection becomes the only selected and focused one.
    void selectIfNeeded() const;

private:
    // An entry that first brings the clicked photo into the selection.
    MenuEntry onSelection(QString title, std::function<void()> action) const;

    LibraryModel& library_;
    PhotoActions actions_;
    std::filesystem::path url_;
};

} // namespace vodaz
