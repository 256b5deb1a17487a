#pragma once

// The content of the menus that sort and filter the open folder (the grid's toolbar menu and the
// menu bar's submenu): a picker for the sort order, one for each field of the filter, and "Clear
// Filter". It keeps no state: the description is read from the library model each time, and
// every choice writes the model. fillSortFilterMenu (VodazVivo/libraryviews) shows it in a menu.
//
// Main thread only.

#include <functional>
#include <vector>

#include <QString>

#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

class LibrarySortFilterMenu {
public:
    struct Choice {
        QString title;
        bool checked = false;
        std::function<void()> choose;
    };
    // A submenu titled with `label`; exactly one choice is checked.
    struct Picker {
        QString label;
        std::vector<Choice> choices;
    };

    // `library` must outlive the menu and every choice taken from it.
    explicit LibrarySortFilterMenu(LibraryModel& library) : library_(library) {}

    LibraryModel& library() const { return library_; }

    // "Sort By", "Rating", "Flag" and "File Type", in that order; a separator follows the first.
    std::vector<Picker> pickers() const;

    static QString clearFilterTitle();
    // Disabled while the filter is already empty, whatever the sort order.
    bool canClearFilter() const { return library_.filter().isActive(); }
    // The empty filter; the sort order stays.
    void clearFilter() const { library_.setFilter(LibraryFilter{}); }

private:
    LibraryModel& library_;
};

} // namespace vodaz
