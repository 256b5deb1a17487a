#include "VodazVivo/grid/ThumbnailGridAccessible.h"

#include "VodazVivo/grid/ThumbnailGrid.h"

namespace vodaz {

namespace {

class CellAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CellAccessible(ThumbnailGrid* grid, int row) : grid_(grid), row_(row) {}

    bool isValid() const override { return grid_ && grid_->model() && row_ < grid_->model()->rowCount(grid_->rootIndex()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent() ? parent()->window() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(grid_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text type) const override {
        if (type != QAccessible::Name || !isValid()) return {};
        const QModelIndex cell = index();
        const QString label = cell.data(Qt::AccessibleTextRole).toString();
        return label.isEmpty() ? cell.data(Qt::DisplayRole).toString() : label;
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect cell = grid_->visualRect(index());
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
        state.offscreen = !grid_->visualRect(index()).intersects(grid_->viewport()->rect());
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return isValid() ? grid_->accessibleActionNames(index()) : QStringList(); }
    void doAction(const QString& name) override {
        if (isValid()) grid_->performAccessibleAction(index(), name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QModelIndex index() const { return grid_->model()->index(row_, 0, grid_->rootIndex()); }

    QPointer<ThumbnailGrid> grid_;
    int row_;
};

} // namespace

ThumbnailGridAccessible::ThumbnailGridAccessible(ThumbnailGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}

ThumbnailGridAccessible::~ThumbnailGridAccessible() {
    for (QAccessible::Id id : cells_)
        if (id) QAccessible::deleteAccessibleInterface(id);
}

ThumbnailGrid* ThumbnailGridAccessible::grid() const { return static_cast<ThumbnailGrid*>(widget()); }

int ThumbnailGridAccessible::childCount() const {
    return grid()->model() ? grid()->model()->rowCount(grid()->rootIndex()) : 0;
}

QAccessibleInterface* ThumbnailGridAccessible::child(int index) const {
    if (index < 0 || index >= childCount()) return nullptr;
    if (std::size_t(index) >= cells_.size()) cells_.resize(std::size_t(childCount()), 0);
    QAccessible::Id& id = cells_[std::size_t(index)];
    if (!id) id = QAccessible::registerAccessibleInterface(new CellAccessible(grid(), index));
    return QAccessible::accessibleInterface(id);
}

int ThumbnailGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (std::size_t row = 0; row < cells_.size(); ++row)
        if (cells_[row] && QAccessible::accessibleInterface(cells_[row]) == child) return int(row);
    return -1;
}

QAccessibleInterface* ThumbnailGridAccessible::childAt(int x, int y) const {
    const QModelIndex index = grid()->indexAt(grid()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
}

QAccessibleInterface* ThumbnailGridAccessible::factory(const QString& className, QObject* object) {
    if (className == QLatin1String(ThumbnailGrid::staticMetaObject.className()) && object->isWidgetType())
        return new ThumbnailGridAccessible(static_cast<ThumbnailGrid*>(object));
    return nullptr;
}

} // namespace vodaz
