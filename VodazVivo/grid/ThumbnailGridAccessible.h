#pragma once

// Accessibility of the thumbnail grid: Qt gives a custom item view no elements for its items,
// so the grid is a list whose children are one element per row, labelled and marked selected
// from the model's roles. Pressing an element presses its cell, as a click would. After the
// cells come the buttons of the section headers on screen, when the host offers any.

#include <map>
#include <vector>

#include <QAccessibleWidget>
#include <QPointer>

namespace vodaz {

class ThumbnailGrid;

// The grid's interface; Qt makes it through the factory the grid installs.
class ThumbnailGridAccessible final : public QAccessibleWidget {
public:
    explicit ThumbnailGridAccessible(ThumbnailGrid* grid);
    ~ThumbnailGridAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    static QAccessibleInterface* factory(const QString& className, QObject* object);

private:
    ThumbnailGrid* grid() const;
    int rowCount() const;
    // Sections whose header is on screen with a button, top to bottom.
    std::vector<int> buttonSections() const;
    QAccessibleInterface* button(int section) const;

    mutable std::vector<QAccessible::Id> cells_;  // by row, 0 until made
    mutable std::map<int, QAccessible::Id> buttons_;  // by section
};

} // namespace vodaz
