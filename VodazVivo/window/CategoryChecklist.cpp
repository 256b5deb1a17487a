/*
 * Keeps a set of categories and its tick boxes in step. A click changes the set and then announces
 * it; setSelection changes the set first, then the boxes, and announces once.
 */
#include "VodazVivo/window/CategoryChecklist.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace vodaz {

CategoryChecklist::CategoryChecklist(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const auto category : veldra::allCases<veldra::EditCategory>()) {
        // Shown verbatim: "&" is no mnemonic here.
        auto* box = new QCheckBox(QString::fromStdString(veldra::title(category)).replace(u'&', QStringLiteral("&&")), this);
        box->setObjectName(QString::fromStdString(veldra::id(category)));
        connect(box, &QCheckBox::toggled, this, [this, category](bool ticked) {
            // Signals only when the set really changed: insert and erase report whether they did
            // anything.
            if (ticked ? selection_.insert(category).second : selection_.erase(category) > 0)
                Q_EMIT selectionChanged();
        });
        column->addWidget(box);
        boxes_[category] = box;
    }
}

void CategoryChecklist::setSelection(veldra::EditCategorySet selection) {
    if (selection == selection_) return;
    selection_ = std::move(selection);
    for (const auto& [category, box] : boxes_) {
        // The set is already the new one, so the boxes just follow it silently; the one signal
        // comes after the loop.
        const QSignalBlocker blocker(box);
        box->setChecked(selection_.contains(category));
    }
    Q_EMIT selectionChanged();
}

} // namespace vodaz
