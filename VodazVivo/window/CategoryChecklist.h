#pragma once

// One tick box per edit category, in display order, over a set the showing sheet owns.

#include <map>

#include <QWidget>

#include "recipe/EditCategory.h"

class QCheckBox;

namespace vodaz {

class CategoryChecklist final : public QWidget {
    Q_OBJECT

public:
    explicit CategoryChecklist(QWidget* parent = nullptr);

    const veldra::EditCategorySet& selection() const { return selection_; }
    void setSelection(veldra::EditCategorySet selection);
    QCheckBox* box(veldra::EditCategory category) const { return boxes_.at(category); }

Q_SIGNALS:
    void selectionChanged();

private:
    veldra::EditCategorySet selection_;
    std::map<veldra::EditCategory, QCheckBox*> boxes_;
};

} // namespace vodaz
