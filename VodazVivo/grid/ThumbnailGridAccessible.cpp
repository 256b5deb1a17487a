/*
 * Presents the grid to assistive technology as one list whose child indexes run over the model's
 * rows first, then over the header buttons now on screen. Elements are made when first asked for,
 * registered with QAccessible and remembered by id, so a row or section keeps its element until
 * the list interface is destroyed. An element stores only a grid pointer and a row or section
 * number, and reads the rest from the grid, its model and the host at the moment of the call. The
 * number can outlast what it stood for, so text, rectangle, state and actions are guarded by
 * isValid().
 */
#include "VodazVivo/grid/ThumbnailGridAccessible.h"

#include <algorithm>

#include "VodazVivo/grid/ThumbnailGrid.h"

namespace vodaz {

namespace {

// An element drawn by the grid, with no object or children of its own, that offers actions.
class GridElementAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    explicit GridElementAccessible(ThumbnailGrid* grid) : grid_(grid) {}

    // With no QObject behind it, Qt cannot find the element by object, so the list interface
    // registers it by hand and hands it out by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // Looked up through the QPointer at call time, so it turns null once the grid is destroyed.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: with two bases the action part lies at another address than the
        // element, and the caller reads the void pointer as exactly this type.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

protected:
    QPointer<ThumbnailGrid> grid_;
};

// Bound to a row number, not to an item: after an insertion or removal the same element speaks for
// whatever item now sits at its row, and it is invalid while that row is past the end.
class CellAccessible final : public GridElementAccessible {
public:
    CellAccessible(ThumbnailGrid* grid, int row) : GridElementAccessible(grid), row_(row) {}

    bool isValid() const override { return grid_ && grid_->model() && row_ < grid_->model()->rowCount(grid_->rootIndex()); }

    QString text(QAccessible::Text type) const override {
        if (type != QAccessible::Name || !isValid()) return {};
        const QModelIndex cell = index();
        const QString label = cell.data(Qt::AccessibleTextRole).toString();
        return label.isEmpty() ? cell.data(Qt::DisplayRole).toString() : label;
    }
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect cell = grid_->visualRect(index());
        // Accessibility wants screen coordinates, while visualRect() answers in the viewport's;
        // only the corner needs mapping.
        return QRect(grid_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = index().data(ThumbnailGrid::SelectedRole).toBool();
        state.focusable = true;
        state.focused = grid_->hasFocus() && grid_->currentIndex() == index();
        // A row scrolled out of view keeps its place in the list and is only marked offscreen, so
        // a reader can walk every row.
        state.offscreen = !grid_->visualRect(index()).intersects(grid_->viewport()->rect());
        return state;
    }

    QStringList actionNames() const override { return isValid() ? grid_->accessibleActionNames(index()) : QStringList(); }
    void doAction(const QString& name) override {
        if (isValid()) grid_->performAccessibleAction(index(), name);
    }

private:
    // Call only after isValid(): the grid and its model are dereferenced unchecked.
    QModelIndex index() const { return grid_->model()->index(row_, 0, grid_->rootIndex()); }

    int row_;
};

// The button of one section's header, wherever that header is drawn now (pinned or in place).
class HeaderButtonAccessible final : public GridElementAccessible {
public:
    HeaderButtonAccessible(ThumbnailGrid* grid, int section) : GridElementAccessible(grid), section_(section) {}

    bool isValid() const override {
        // Measured at the viewport's width, not on a visible header, so the button stays valid
        // while its header is scrolled away.
        return grid_ && grid_->headerButtons() && section_ < grid_->geometry().sectionCount() &&
               !grid_->headerButtons()->headerButtonRect(section_, grid_->viewport()->width()).isEmpty();
    }

    QString text(QAccessible::Text type) const override {
        return type == QAccessible::Name && isValid() ? grid_->headerButtons()->headerButtonName(section_) : QString();
    }
    QRect rect() const override {
        const QRect button = viewportRect();
        return button.isEmpty() ? QRect() : QRect(grid_->viewport()->mapToGlobal(button.topLeft()), button.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.offscreen = viewportRect().isEmpty();
        return state;
    }

    QStringList actionNames() const override {
        return isValid() ? QStringList{QAccessibleActionInterface::pressAction()} : QStringList();
    }
    // Goes straight to the host, without a simulated click, so the header need not be on screen.
    void doAction(const QString& name) override {
        if (isValid() && name == QAccessibleActionInterface::pressAction())
            grid_->headerButtons()->pressHeaderButton(section_);
    }

private:
    // Empty while the header is off screen.
    QRect viewportRect() const {
        if (!isValid()) return {};
        // The host's rectangle is relative to the header: a button at (180, 4) in a header now
        // drawn at (0, 120) comes out at (180, 124) in the viewport.
        for (const auto& [section, header] : grid_->visibleHeaders())
            if (section == section_)
                return grid_->headerButtons()->headerButtonRect(section_, header.width()).translated(header.topLeft());
        return {};
    }

    int section_;
};

} // namespace

ThumbnailGridAccessible::ThumbnailGridAccessible(ThumbnailGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}

// Registering handed the elements to QAccessible's cache, so they are deleted by id. An id of 0
// marks a row nobody asked for; buttons_ needs no such test because button() fills an entry as
// soon as it adds it.
ThumbnailGridAccessible::~ThumbnailGridAccessible() {
    for (QAccessible::Id id : cells_)
        if (id) QAccessible::deleteAccessibleInterface(id);
    for (const auto& [section, id] : buttons_) QAccessible::deleteAccessibleInterface(id);
}

ThumbnailGrid* ThumbnailGridAccessible::grid() const { return static_cast<ThumbnailGrid*>(widget()); }

int ThumbnailGridAccessible::rowCount() const {
    return grid()->model() ? grid()->model()->rowCount(grid()->rootIndex()) : 0;
}

std::vector<int> ThumbnailGridAccessible::buttonSections() const {
    std::vector<int> sections;
    SectionHeaderButtons* buttons = grid()->headerButtons();
    if (!buttons) return sections;
    for (const auto& [section, header] : grid()->visibleHeaders())
        if (!buttons->headerButtonRect(section, header.width()).isEmpty()) sections.push_back(section);
    // The pinned header comes last in painting order; sorting restores section order, on which the
    // buttons' child indexes rest.
    std::sort(sections.begin(), sections.end());
    return sections;
}

QAccessibleInterface* ThumbnailGridAccessible::button(int section) const {
    QAccessible::Id& id = buttons_[section];
    if (!id) id = QAccessible::registerAccessibleInterface(new HeaderButtonAccessible(grid(), section));
    return QAccessible::accessibleInterface(id);
}

// Changes with scrolling too, as headers with buttons come and go.
int ThumbnailGridAccessible::childCount() const { return rowCount() + int(buttonSections().size()); }

// With 100 rows and buttons on screen for sections 2 and 5, index 99 is the last cell, 100 the
// button of section 2, 101 that of section 5, and 102 gives null.
QAccessibleInterface* ThumbnailGridAccessible::child(int index) const {
    const int rows = rowCount();
    if (index < 0) return nullptr;
    if (index >= rows) {
        const auto sections = buttonSections();
        return std::size_t(index - rows) < sections.size() ? button(sections[std::size_t(index - rows)]) : nullptr;
    }
    // Grows to the full row count in one step and never shrinks: elements of removed rows stay
    // registered and report invalid until the model has that many rows again.
    if (std::size_t(index) >= cells_.size()) cells_.resize(std::size_t(rows), 0);
    QAccessible::Id& id = cells_[std::size_t(index)];
    if (!id) id = QAccessible::registerAccessibleInterface(new CellAccessible(grid(), index));
    return QAccessible::accessibleInterface(id);
}

int ThumbnailGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // Compares only elements already made, and creates none while searching.
    for (std::size_t row = 0; row < cells_.size(); ++row)
        if (cells_[row] && QAccessible::accessibleInterface(cells_[row]) == child) return int(row);
    for (const auto& [section, id] : buttons_) {
        if (QAccessible::accessibleInterface(id) != child) continue;
        const auto sections = buttonSections();
        const auto at = std::find(sections.begin(), sections.end(), section);
        // A button's index is its rank among the buttons on screen, not its section number, so it
        // has none while its header is scrolled away.
        return at == sections.end() ? -1 : rowCount() + int(at - sections.begin());
    }
    return -1;
}

QAccessibleInterface* ThumbnailGridAccessible::childAt(int x, int y) const {
    // Buttons are tried before cells because a pinned header is painted over the cells scrolling
    // under it.
    for (int section : buttonSections()) {
        QAccessibleInterface* element = button(section);
        if (element->rect().contains(x, y)) return element;
    }
    const QModelIndex index = grid()->indexAt(grid()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

// Qt offers an object's class names one by one up the inheritance chain, so matching this single
// name serves subclasses too. Null leaves the object to other factories.
QAccessibleInterface* ThumbnailGridAccessible::factory(const QString& className, QObject* object) {
    if (className == QLatin1String(ThumbnailGrid::staticMetaObject.className()) && object->isWidgetType())
        return new ThumbnailGridAccessible(static_cast<ThumbnailGrid*>(object));
    return nullptr;
}

} // namespace vodaz
