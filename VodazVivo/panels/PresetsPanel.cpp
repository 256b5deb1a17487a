/*
 * Keeps a scrolling list of preset buttons in step with the application model and turns clicks and
 * menu choices into calls on that model. Each presetsChanged throws the rows away and builds them
 * anew, so a row's position matches the preset's index in the model. Dialogs and file work are not
 * done here: the menu entries and the bar's buttons only set a request on the model.
 */
#include "VodazVivo/panels/PresetsPanel.h"

#include <memory>

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "VodazVivo/app/AppModel.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

using Sheet = AppModel::PresentedSheet;

// Joins the items as the locale writes a list: in US English three items give "A, B, and C". If
// ICU fails at creating the formatter or at formatting, the items are joined with plain commas, so
// the tooltip still has its text.
QString listText(const QStringList& items, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toUtf8().constData());
    std::unique_ptr<icu::ListFormatter> formatter(
        icu::ListFormatter::createInstance(icuLocale, ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    if (U_FAILURE(status) || !formatter) return items.join(QStringLiteral(", "));
    std::vector<icu::UnicodeString> parts;
    for (const auto& item : items) parts.push_back(icu::UnicodeString::fromUTF8(item.toStdString()));
    icu::UnicodeString joined;
    formatter->format(parts.data(), int32_t(parts.size()), joined, status);
    if (U_FAILURE(status)) return items.join(QStringLiteral(", "));
    std::string utf8;
    joined.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}

} // namespace

PresetsPanel::PresetsPanel(AppModel* model, QWidget* parent)
    : QWidget(parent), model_(model), list_(nullptr), newPreset_(new QPushButton(tr("New Preset…"))),
      import_(new QPushButton(tr("Import…"))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listContent = new QWidget;
    list_ = new QVBoxLayout(listContent);
    list_->setContentsMargins(8, 8, 8, 8);
    list_->setSpacing(2);
    // The stretch stays the last item and pushes the rows to the top; showPresets inserts in front
    // of it.
    list_->addStretch(1);
    scroll->setWidget(listContent);
    layout->addWidget(scroll, 1);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 10, 10, 10);
    newPreset_->setToolTip(tr("Save the current settings as a preset"));
    import_->setToolTip(tr("Import a preset file"));
    bar->addWidget(newPreset_);
    bar->addWidget(import_);
    bar->addStretch(1);
    layout->addLayout(bar);
    connect(newPreset_, &QPushButton::clicked, this, [this] { model_->setPresentedSheet(Sheet{Sheet::NewPreset{}}); });
    connect(import_, &QPushButton::clicked, this, [this] { model_->setIsImportingPreset(true); });

    connect(model_, &AppModel::presetsChanged, this, &PresetsPanel::showPresets);
    showPresets();
}

// Both arguments go into one arg call, which replaces them in a single pass, so a preset name that
// itself contains "%2" is not filled in with the categories.
QString PresetsPanel::tooltip(const veldra::Preset& preset, const QLocale& locale) {
    QStringList categories;
    // The set keeps the categories in declaration order.
    for (const auto category : preset.categories) categories << QString::fromStdString(veldra::title(category));
    //: Tooltip of a preset: its name and the list of what it changes
    return tr("Apply “%1” (%2)").arg(QString::fromStdString(preset.displayName()), listText(categories, locale));
}

void PresetsPanel::showPresets() {
    // Deleting a button also takes it out of the layout, which leaves just the stretch and makes
    // the insert positions below start at 0 again.
    for (auto* row : rows_) delete row;
    rows_.clear();
    const auto& presets = model_->presets();
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto& preset = presets[i];
        auto* row = new QToolButton;
        // "B&W" is a name, not a mnemonic.
        row->setText(QString::fromStdString(preset.displayName()).replace(QLatin1Char('&'), QStringLiteral("&&")));
        row->setIcon(platform::symbols::icon(preset.isBuiltIn ? "wand.and.stars"
                                                               : "slider.horizontal.below.square.filled.and.square"));
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setAutoRaise(true);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->setToolTip(tooltip(preset, QLocale()));
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        const auto id = preset.id;
        // The click looks the preset up by id, so it applies the model's current entry and does
        // nothing if that preset is gone. Only the id is captured, because a reference into the
        // model's list could dangle.
        connect(row, &QToolButton::clicked, this, [this, id] {
            for (const auto& p : model_->presets())
                if (p.id == id) return model_->applyPreset(p);
        });
        connect(row, &QToolButton::customContextMenuRequested, this, [this, row, index = int(i)](const QPoint& at) {
            auto* menu = makeContextMenu(index);
            // Set here and not in makeContextMenu: a menu opened from a row deletes itself on
            // closing, while other callers get one that lives until they or the panel delete it.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(row->mapToGlobal(at));
        });
        // Position i is in front of the stretch, since exactly i rows have been inserted so far.
        list_->insertWidget(int(i), row);
        rows_.push_back(row);
    }
}

// An index outside the list gives an empty menu, never null. Built-in presets get only Apply and
// Export; renaming and deleting are offered for the user's own.
QMenu* PresetsPanel::makeContextMenu(int row) {
    auto* menu = new QMenu(this);
    const auto& presets = model_->presets();
    if (row < 0 || row >= int(presets.size())) return menu;
    // Copied because the actions run later, when the model's list may have changed; each action
    // holds its own copy.
    const veldra::Preset preset = presets[std::size_t(row)];
    connect(menu->addAction(tr("Apply")), &QAction::triggered, this, [this, preset] { model_->applyPreset(preset); });
    if (!preset.isBuiltIn)
        connect(menu->addAction(tr("Rename…")), &QAction::triggered, this,
                [this, preset] { model_->setPresentedSheet(Sheet{Sheet::RenamePreset{preset}}); });
    connect(menu->addAction(tr("Export…")), &QAction::triggered, this,
            [this, preset] { model_->setPresetToExport(preset); });
    if (!preset.isBuiltIn) {
        menu->addSeparator();
        connect(menu->addAction(tr("Delete…")), &QAction::triggered, this,
                [this, preset] { model_->setPresetToDelete(preset); });
    }
    return menu;
}

} // namespace vodaz
