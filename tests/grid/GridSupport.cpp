/*
 * Builds rows whose id and shown name are one string, answers whether a row is selected from a
 * plain set of ids, and paints each cell in the colours of the state the view passes in.
 */
#include "tests/grid/GridSupport.h"

#include <QPainter>

namespace grid_tests {

NamedModel::NamedModel(const QStringList& names) {
    for (const QString& name : names) {
        auto* item = new QStandardItem(name);
        item->setData(name, Qt::UserRole);
        // The model takes ownership of the item.
        appendRow(item);
    }
}

QVariant NamedModel::data(const QModelIndex& index, int role) const {
    if (role == vodaz::ThumbnailGrid::SelectedRole)
        return selection.contains(QStandardItemModel::data(index, Qt::UserRole).toString());
    return QStandardItemModel::data(index, role);
}

void NamedModel::selectionDidChange() {
    // An empty model has no valid corner indexes, so it emits nothing; otherwise one signal spans
    // the first to the last row.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0), {vodaz::ThumbnailGrid::SelectedRole});
}

void StandInDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    painter->fillRect(option.rect, selected ? QColor(40, 90, 200) : QColor(200, 200, 200));
    painter->setPen(selected ? Qt::white : Qt::black);
    painter->drawText(option.rect, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
}

QStringList names(int count, const QString& prefix) {
    QStringList result;
    for (int i = 0; i < count; ++i) result << prefix + QString::number(i);
    return result;
}

} // namespace grid_tests
