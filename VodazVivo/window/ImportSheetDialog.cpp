/*
 * Puts a form of widgets over an ImportSheet that the dialog owns, and keeps the two in step.
 * Clicks go to the ImportSheet; its signals come back to refresh(), to showCardAlert() or to
 * accept(), so the widgets hold no decision of their own. The check boxes are the exception: they
 * are filled once and from then on write straight through static setters.
 */
#include "VodazVivo/window/ImportSheetDialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "VodazVivo/devices/ImportSheet.h"

namespace vodaz {

namespace {

// Makes small wrapping text at 85 % of the default size, so 10 pt becomes 8.5 pt. Without a colour
// the text takes the palette's placeholder role.
QLabel* caption(const QColor& colour = QColor()) {
    auto* label = new QLabel;
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    } else {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

QColor orange() { return QColor(255, 149, 0); }
QColor red() { return QColor(255, 59, 48); }

} // namespace

ImportSheetDialog::ImportSheetDialog(AppModel& model, std::vector<tessaly::MediaItem> items, tessaly::MediaFilter filter,
                                     QWidget* parent)
    : SheetFrame(parent, sheetWidth), sheet_(std::make_unique<ImportSheet>(model, std::move(items), filter)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(ImportSheet::title());
    QLabel* heading = addHeading(ImportSheet::title());
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);
    auto* summary = new QLabel(sheet_->summaryText());
    summary->setObjectName("summary");
    summary->setForegroundRole(QPalette::PlaceholderText);
    column()->addWidget(summary);

    auto* group = new QFrame;
    group->setFrameShape(QFrame::StyledPanel);
    auto* groupLayout = new QVBoxLayout(group);
    auto* form = new QFormLayout;
    auto* folderRow = new QHBoxLayout;
    folderName_ = new QLabel;
    folderName_->setForegroundRole(QPalette::PlaceholderText);
    folderName_->setMinimumWidth(120);
    // The Ignored policy keeps a long folder name from widening the sheet: the layout disregards
    // the text's width and gives the label at least 120 pixels plus what the button leaves.
    folderName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    choose_ = new QPushButton(ImportSheet::chooseButtonTitle());
    // Push buttons in a QDialog are auto-default, so without this Enter could open the folder
    // panel instead of confirming.
    choose_->setAutoDefault(false);
    folderRow->addWidget(folderName_, 1);
    folderRow->addWidget(choose_);
    form->addRow(ImportSheet::folderLabel(), folderRow);
    missing_ = caption(orange());
    missing_->setText(ImportSheet::missingFolderText());
    form->addRow(missing_);
    availableLabel_ = new QLabel(ImportSheet::availableLabel());
    available_ = new QLabel;
    form->addRow(availableLabel_, available_);
    lackOfSpace_ = caption(red());
    form->addRow(lackOfSpace_);
    byDate_ = new QCheckBox(ImportSheet::byDateTitle());
    skipExisting_ = new QCheckBox(ImportSheet::skipExistingTitle());
    form->addRow(byDate_);
    form->addRow(skipExisting_);
    groupLayout->addLayout(form);
    auto* footer = caption();
    footer->setObjectName("footer");
    footer->setText(sheet_->footerText());
    column()->addWidget(group);
    column()->addWidget(footer);
    addButtonRow(ImportSheet::copyTitle());

    // The stored options are shown before the toggled signals are connected, so filling the boxes
    // does not write the settings back.
    byDate_->setChecked(ImportSheet::byDate());
    skipExisting_->setChecked(ImportSheet::skipExisting());
    connect(byDate_, &QCheckBox::toggled, this, [](bool on) { ImportSheet::setByDate(on); });
    connect(skipExisting_, &QCheckBox::toggled, this, [](bool on) { ImportSheet::setSkipExisting(on); });
    connect(choose_, &QPushButton::clicked, this, [this] { sheet_->chooseFolder(); });
    connect(confirmButton(), &QPushButton::clicked, this, [this] { sheet_->startCopy(); });
    // Clicking the confirm button only calls startCopy(); the dialog closes once the ImportSheet
    // emits dismissed.
    connect(sheet_.get(), &ImportSheet::dismissed, this, &QDialog::accept);
    connect(sheet_.get(), &ImportSheet::destinationChanged, this, &ImportSheetDialog::refresh);
    connect(sheet_.get(), &ImportSheet::rememberedFolderMissingChanged, this, &ImportSheetDialog::refresh);
    // The flag is cleared again when the alert finishes, so only a change to true may open an
    // alert.
    connect(sheet_.get(), &ImportSheet::showsCardAlertChanged, this, [this] {
        if (sheet_->showsCardAlert()) showCardAlert();
    });
    // None of the connections has fired yet, so the first texts, visibilities and button state are
    // set here.
    refresh();
}

// Defined here because the unique_ptr needs the complete ImportSheet to delete it, and the header
// only declares that class.
ImportSheetDialog::~ImportSheetDialog() = default;

// Reads everything afresh from the ImportSheet, so it can follow any of its signals without
// knowing what changed.
void ImportSheetDialog::refresh() {
    const QString path = QString::fromStdString(sheet_->destination().string());
    // Names wider than 240 pixels lose their middle, which keeps both ends readable; the tooltip
    // holds the whole path.
    folderName_->setText(
        folderName_->fontMetrics().elidedText(sheet_->destinationName(), Qt::ElideMiddle, 240));
    folderName_->setToolTip(path);
    missing_->setVisible(ImportSheet::rememberedFolderMissing());
    const QString available = sheet_->availableText();
    availableLabel_->setVisible(!available.isEmpty());
    available_->setVisible(!available.isEmpty());
    available_->setText(available);
    QPalette palette = available_->palette();
    // Both cases set the colour, because the label's palette still holds the red of an earlier
    // refresh once there is space again.
    if (sheet_->lacksSpace()) palette.setColor(QPalette::WindowText, red());
    else palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    available_->setPalette(palette);
    lackOfSpace_->setText(sheet_->lackOfSpaceText());
    lackOfSpace_->setVisible(sheet_->lacksSpace());
    confirmButton()->setEnabled(sheet_->canCopy());
    // Rows may have appeared or gone above, so the dialog is fitted to its new contents.
    adjustSize();
}

// Keeps at most one alert: the previous box, closed but still owned by the dialog, is deleted
// before a new one replaces it.
void ImportSheetDialog::showCardAlert() {
    delete cardAlert_;
    cardAlert_ = new QMessageBox(QMessageBox::Warning, ImportSheet::cardAlertTitle(), ImportSheet::cardAlertTitle(),
                                 QMessageBox::NoButton, this);
    cardAlert_->setInformativeText(ImportSheet::cardAlertMessage());
    cardAlert_->addButton(ImportSheet::cardAlertButtonTitle(), QMessageBox::RejectRole);
    cardAlert_->setWindowModality(Qt::WindowModal);
    // Closing the alert is all its button does; the destination stays as it was.
    connect(cardAlert_, &QMessageBox::finished, this, [this] { sheet_->setShowsCardAlert(false); });
    // open() returns at once instead of running a nested event loop; the outcome arrives through
    // finished.
    cardAlert_->open();
}

} // namespace vodaz
