#pragma once

// The sheets that name presets and choose setting groups. Each hands its result to the action
// it was given, or to the application model, then closes; a failure is reported by the model's
// error alert after the sheet has gone.

#include <functional>

#include <QString>

#include "VodazVivo/window/SheetFrame.h"
#include "recipe/EditCategory.h"

class QLineEdit;

namespace vodaz {

class AppModel;
class CategoryChecklist;

// A new name for something: the confirm button is disabled while the trimmed name is empty.
class RenameSheet final : public SheetFrame {
    Q_OBJECT

public:
    using OnRename = std::function<void(const QString& name)>;

    RenameSheet(const QString& title, const QString& name, OnRename onRename, QWidget* parent);

private:
    QLineEdit* name_;
    OnRename onRename_;
};

// A name and the groups of a new preset made from the open photo's recipe.
class NewPresetSheet final : public SheetFrame {
    Q_OBJECT

public:
    NewPresetSheet(AppModel& model, QWidget* parent);

    // The groups the open photo differs in from neutral, less raw, geometry and masks; only
    // light when that leaves none (or no photo is open).
    static veldra::EditCategorySet startingSelection(const AppModel& model);

private:
    void updateConfirm();
    void create();

    AppModel& model_;
    QLineEdit* name_;
    CategoryChecklist* checklist_;
};

// Which setting groups to copy or paste.
class CategorySelectionSheet final : public SheetFrame {
    Q_OBJECT

public:
    using OnConfirm = std::function<void(const veldra::EditCategorySet& selection)>;

    CategorySelectionSheet(const QString& title, const QString& confirmTitle, veldra::EditCategorySet selection,
                           OnConfirm onConfirm, QWidget* parent);

private:
    CategoryChecklist* checklist_;
    OnConfirm onConfirm_;
};

} // namespace vodaz
