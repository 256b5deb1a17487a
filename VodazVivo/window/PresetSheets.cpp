/*
 * Builds three sheets on one pattern: the constructor fills the frame's column, and a check of the
 * current input enables or disables the confirm button, once at the start and again after each
 * change. The confirm handler repeats that check, hands over the result and closes the sheet with
 * accept(). Names are judged and passed on in trimmed form.
 */
#include "VodazVivo/window/PresetSheets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "VodazVivo/window/CategoryChecklist.h"

namespace vodaz {

namespace {

// The placeholder is translated in SheetFrame's context, so the sheets that use this field share
// one translation.
QLineEdit* addNameField(SheetFrame* sheet, QVBoxLayout* column, const QString& text) {
    auto* field = new QLineEdit(text, sheet);
    field->setObjectName(QStringLiteral("name"));
    field->setPlaceholderText(SheetFrame::tr("Name"));
    column->addWidget(field);
    return field;
}

} // namespace

RenameSheet::RenameSheet(const QString& title, const QString& name, OnRename onRename, QWidget* parent)
    : SheetFrame(parent, 320), onRename_(std::move(onRename)) {
    addHeading(title);
    name_ = addNameField(this, column(), name);
    addButtonRow(tr("Rename"));
    // Captures nothing but `this`, so the copy kept by the connection stays usable after the
    // constructor returns.
    auto update = [this] { confirmButton()->setEnabled(!trimmedName(name_->text()).isEmpty()); };
    connect(name_, &QLineEdit::textChanged, this, update);
    // The initial text was set before the connection and emitted nothing to it, so the button's
    // first state is set by hand.
    update();
    connect(confirmButton(), &QPushButton::clicked, this, [this] {
        const auto name = trimmedName(name_->text());
        if (name.isEmpty()) return;
        // The action runs before the sheet closes; when none was given, the sheet just closes.
        if (onRename_) onRename_(name);
        accept();
    });
}

// Edits in light, raw and masks give light alone; edits in raw only leave nothing, and light is
// put in. The result is therefore never empty, and the checklist starts with a usable choice.
veldra::EditCategorySet NewPresetSheet::startingSelection(const AppModel& model) {
    veldra::EditCategorySet selection;
    if (const auto& editor = model.editor()) selection = veldra::editedCategories(editor->recipe());
    for (const auto left : {veldra::EditCategory::raw, veldra::EditCategory::geometry, veldra::EditCategory::masks})
        selection.erase(left);
    if (selection.empty()) selection = {veldra::EditCategory::light};
    return selection;
}

NewPresetSheet::NewPresetSheet(AppModel& model, QWidget* parent) : SheetFrame(parent, 380), model_(model) {
    addHeading(tr("New Preset"));
    name_ = addNameField(this, column(), {});
    auto* include = new QLabel(tr("Include"), this);
    column()->addWidget(include);
    checklist_ = new CategoryChecklist(this);
    checklist_->setSelection(startingSelection(model));
    column()->addWidget(checklist_);
    addButtonRow(tr("Create"));
    connect(name_, &QLineEdit::textChanged, this, &NewPresetSheet::updateConfirm);
    connect(checklist_, &CategoryChecklist::selectionChanged, this, &NewPresetSheet::updateConfirm);
    connect(confirmButton(), &QPushButton::clicked, this, &NewPresetSheet::create);
    updateConfirm();
}

// Both inputs lead here because either one can make the preset incomplete: a name of spaces counts
// as empty, and so does a checklist with nothing ticked.
void NewPresetSheet::updateConfirm() {
    confirmButton()->setEnabled(!trimmedName(name_->text()).isEmpty() && !checklist_->selection().empty());
}

void NewPresetSheet::create() {
    const auto name = trimmedName(name_->text());
    if (name.isEmpty() || checklist_->selection().empty()) return;
    // The recipe is read at this moment and not when the sheet opened. With no photo open there is
    // no recipe to store, and the sheet closes without a preset.
    if (const auto editor = model_.editor())
        model_.savePreset(name.toStdString(), checklist_->selection(), editor->recipe());
    accept();
}

CategorySelectionSheet::CategorySelectionSheet(const QString& title, const QString& confirmTitle,
                                               veldra::EditCategorySet selection, OnConfirm onConfirm,
                                               QWidget* parent)
    : SheetFrame(parent, 380), onConfirm_(std::move(onConfirm)) {
    addHeading(title);
    checklist_ = new CategoryChecklist(this);
    checklist_->setSelection(std::move(selection));
    column()->addWidget(checklist_);
    auto* selectAll = new QPushButton(tr("Select All"), this);
    selectAll->setObjectName(QStringLiteral("selectAll"));
    auto* selectNone = new QPushButton(tr("Select None"), this);
    selectNone->setObjectName(QStringLiteral("selectNone"));
    addButtonRow(confirmTitle, {selectAll, selectNone});
    // The two selection buttons change only the checklist and leave the sheet open; the confirm
    // button's state is left to selectionChanged.
    connect(selectAll, &QPushButton::clicked, this, [this] {
        const auto all = veldra::allCases<veldra::EditCategory>();
        checklist_->setSelection(veldra::EditCategorySet(all.begin(), all.end()));
    });
    connect(selectNone, &QPushButton::clicked, this, [this] { checklist_->setSelection({}); });
    auto update = [this] { confirmButton()->setEnabled(!checklist_->selection().empty()); };
    connect(checklist_, &CategoryChecklist::selectionChanged, this, update);
    update();
    connect(confirmButton(), &QPushButton::clicked, this, [this] {
        // This keeps an empty set from ever reaching the action.
        if (checklist_->selection().empty()) return;
        if (onConfirm_) onConfirm_(checklist_->selection());
        accept();
    });
}

} // namespace vodaz
