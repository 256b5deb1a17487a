/*
 * Fills a QMenu from the library's sort and filter description and keeps it current. Each filling
 * creates one binder object, a child of the menu, that serves as context for the connections and
 * whose end also disposes of the submenus. Choosing an entry goes to the description, and the
 * library's change signals come back through `refresh`.
 */
#include "VodazVivo/libraryviews/SortFilterMenu.h"

#include <memory>
#include <vector>

#include <QActionGroup>

namespace vodaz {

namespace {

constexpr const char* binderName = "sortFilterMenuBinder";

} // namespace

void fillSortFilterMenu(QMenu& menu, LibraryModel& library) {
    // The binder owns the submenus and the connections of one filling.
    delete menu.findChild<QObject*>(binderName, Qt::FindDirectChildrenOnly);
    // Runs after the old binder is gone, so no handler can reach the actions deleted here.
    // Clearing does not delete the submenus, since their menu actions belong to them; the binder's
    // end takes care of those.
    menu.clear();
    auto* binder = new QObject(&menu);
    binder->setObjectName(binderName);

    const auto description = std::make_shared<const LibrarySortFilterMenu>(library);
    const auto pickers = description->pickers();
    // Indexed by picker, then choice, like pickers(). `refresh` uses those indices unchecked, so
    // pickers() must keep its shape between fillings.
    auto actions = std::make_shared<std::vector<std::vector<QAction*>>>();
    for (std::size_t p = 0; p < pickers.size(); ++p) {
        auto* submenu = new QMenu(pickers[p].label, &menu);
        // deleteLater waits for the event loop, so a submenu still delivering a signal is not
        // destroyed under it.
        QObject::connect(binder, &QObject::destroyed, submenu, &QObject::deleteLater);
        menu.addMenu(submenu);
        // An action group is exclusive by default: checking one choice unchecks the others.
        auto* group = new QActionGroup(submenu);
        // Valid for this round only, as the next emplace_back may move the rows.
        auto& row = actions->emplace_back();
        for (std::size_t c = 0; c < pickers[p].choices.size(); ++c) {
            QAction* action = submenu->addAction(pickers[p].choices[c].title);
            action->setCheckable(true);
            action->setChecked(pickers[p].choices[c].checked);
            group->addAction(action);
            row.push_back(action);
            // Chosen from a fresh description: the filter may have changed since the filling.
            QObject::connect(action, &QAction::triggered, binder,
                             [description, p, c] { description->pickers()[p].choices[c].choose(); });
        }
        if (p == 0) menu.addSeparator();
    }
    menu.addSeparator();
    QAction* clear = menu.addAction(LibrarySortFilterMenu::clearFilterTitle());
    clear->setEnabled(description->canClearFilter());
    QObject::connect(clear, &QAction::triggered, binder, [description] { description->clearFilter(); });

    // setChecked does not emit `triggered`, so updating the marks cannot choose an entry again.
    const auto refresh = [description, actions, clear] {
        const auto pickers = description->pickers();
        for (std::size_t p = 0; p < pickers.size(); ++p)
            for (std::size_t c = 0; c < pickers[p].choices.size(); ++c)
                (*actions)[p][c]->setChecked(pickers[p].choices[c].checked);
        clear->setEnabled(description->canClearFilter());
    };
    QObject::connect(&library, &LibraryModel::sortChanged, binder, refresh);
    QObject::connect(&library, &LibraryModel::filterChanged, binder, refresh);
}

} // namespace vodaz
