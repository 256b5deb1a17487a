#pragma once

// Shared pieces of the grid suites: the widgets' application, a plain item model standing in for
// a host's, a stand-in cell delegate and where screenshots go.

#include <set>

#include <QApplication>
#include <QStandardItemModel>
#include <QString>
#include <QStyledItemDelegate>

#include "VodazVivo/grid/GridMarquee.h"
#include "VodazVivo/grid/ThumbnailGrid.h"
#include "tests/support/WidgetApplication.h"

namespace grid_tests {

inline QApplication& application() { return test_support::widgetApplication(); }
using test_support::saveScreenshot;

// Rows named by `names`, ids in Qt::UserRole, selected from `selection`.
class NamedModel : public QStandardItemModel {
public:
    explicit NamedModel(const QStringList& names);
    QVariant data(const QModelIndex& index, int role) const override;
    std::set<QString> selection;
    // Tells the grid every row's selected state may have changed.
    void selectionDidChange();
};

// Draws a cell as a filled box, darker when selected, with its name.
class StandInDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

QStringList names(int count, const QString& prefix = "p");

} // namespace grid_tests
