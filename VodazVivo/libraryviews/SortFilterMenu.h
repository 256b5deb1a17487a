#pragma once

// Shows the library's sort and filter menu in a host menu (the toolbar's "Sort and Filter" menu
// or the View menu's submenu). Main thread only.

#include <QMenu>

#include "VodazVivo/library/LibrarySortFilterMenu.h"

namespace vodaz {

// Replaces the menu's content with the pickers and "Clear Filter", and keeps check marks and
// the enabled state in step with the library until the menu is filled again or destroyed.
// `library` must outlive the menu.
void fillSortFilterMenu(QMenu& menu, LibraryModel& library);

} // namespace vodaz
