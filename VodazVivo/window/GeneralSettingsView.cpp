/*
 * Lays out the pane and ties its controls to the GeneralSettingsModel it owns. User input goes
 * straight to the model, whose changed() leads back to refresh(), the one place that sets control
 * states. The file panel for a new model runs without blocking and starts the install when it is
 * accepted.
 */
#include "VodazVivo/window/GeneralSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Tessaly/render/CoreMLDenoiser.h"
#include "VodazVivo/outputpanels/WidgetOutputPanels.h"
#include "VodazVivo/window/GeneralSettingsModel.h"
#include "VodazVivo/window/PanelStartFolder.h"

namespace vodaz {

namespace {

// Small print at 0.85 of the default size, so 10 pt becomes 8.5 pt; it wraps, as the pane has a
// fixed width.
QLabel* captionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont caption = label->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    label->setFont(caption);
    return label;
}

} // namespace

GeneralSettingsView::GeneralSettingsView(std::shared_ptr<tessaly::CoreMLDenoiser> denoiser, QWidget* parent)
    : QWidget(parent), model_(new GeneralSettingsModel(std::move(denoiser), this)) {
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);

    auto* editing = new QGroupBox(tr("Editing"), this);
    auto* editingForm = new QFormLayout(editing);
    threshold_ = new QComboBox(editing);
    threshold_->setObjectName(QStringLiteral("threshold"));
    // Row numbers double as indexes into thresholdChoices: picking "98%", row 1, calls
    // chooseThreshold(1), which stores 0.98. Labels and values must keep the same order.
    threshold_->addItems(GeneralSettingsModel::thresholdLabels());
    editingForm->addRow(tr("Highlight Warning Threshold"), threshold_);
    extendedRange_ = new QCheckBox(tr("Use the Extended Dynamic Range preview on HDR displays"), editing);
    extendedRange_->setObjectName(QStringLiteral("extendedRange"));
    editingForm->addRow(extendedRange_);
    column->addWidget(editing);

    auto* denoise = new QGroupBox(tr("Neural Denoise"), this);
    auto* denoiseForm = new QFormLayout(denoise);
    status_ = new QLabel(denoise);
    status_->setObjectName(QStringLiteral("status"));
    denoiseForm->addRow(tr("ONNX Model"), status_);
    auto* buttons = new QHBoxLayout;
    choose_ = new QPushButton(tr("Choose Model…"), denoise);
    choose_->setObjectName(QStringLiteral("chooseModel"));
    remove_ = new QPushButton(tr("Remove"), denoise);
    remove_->setObjectName(QStringLiteral("removeModel"));
    buttons->addWidget(choose_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    denoiseForm->addRow(buttons);
    error_ = captionLabel({}, denoise);
    error_->setObjectName(QStringLiteral("modelError"));
    // The message contains a file name or a system text, which the label could otherwise take for
    // markup.
    error_->setTextFormat(Qt::PlainText);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    error_->setPalette(red);
    denoiseForm->addRow(error_);
    auto* explanation = captionLabel(tr("Any ONNX image-to-image model that outputs a denoised image of the same "
                                        "size. It runs on this computer only."),
                                     denoise);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    denoiseForm->addRow(explanation);
    column->addWidget(denoise);
    column->addStretch(1);

    // activated() fires for the user's choice only, whereas toggled() below also fires when code
    // changes the box.
    connect(threshold_, &QComboBox::activated, model_, &GeneralSettingsModel::chooseThreshold);
    connect(extendedRange_, &QCheckBox::toggled, model_, &GeneralSettingsModel::setExtendedRange);
    connect(choose_, &QPushButton::clicked, this, &GeneralSettingsView::chooseModel);
    connect(remove_, &QPushButton::clicked, model_, &GeneralSettingsModel::remove);
    connect(model_, &GeneralSettingsModel::changed, this, &GeneralSettingsView::refresh);
    refresh();
}

// Sets all controls from the model. The blockers keep a value just read from being sent back to
// the store as if the user had chosen it.
void GeneralSettingsView::refresh() {
    {
        const QSignalBlocker blocker(threshold_);
        // A stored value that is none of the choices, such as 0.97, leaves the box without a
        // selection instead of showing a wrong one.
        threshold_->setCurrentIndex(model_->thresholdChoice().value_or(-1));
    }
    {
        const QSignalBlocker blocker(extendedRange_);
        extendedRange_->setChecked(model_->extendedRange());
    }
    status_->setText(model_->modelStatus());
    choose_->setEnabled(!model_->isInstalling());
    // Both buttons rest during an install, matching the model, which ignores either request then.
    remove_->setEnabled(model_->hasModel() && !model_->isInstalling());
    error_->setText(model_->modelError().value_or(QString()));
    error_->setVisible(model_->modelError().has_value());
}

void GeneralSettingsView::chooseModel() {
    // One panel at a time; the guarded pointer becomes null when the panel is deleted, which
    // allows the next.
    if (modelPanel_) return;
    auto* panel = new QFileDialog(window());
    // Qt wants this option set before the dialog's other properties.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setFileMode(QFileDialog::ExistingFile);
    // Qt expects the patterns of one filter separated by spaces, so two types a and b become "*.a
    // *.b".
    QStringList patterns;
    for (const auto& type : tessaly::CoreMLDenoiser::modelContentTypes())
        patterns << QStringLiteral("*.%1").arg(QString::fromStdString(type));
    panel->setNameFilter(patterns.join(u' '));
    setStartFolder(*panel, std::nullopt);
    modelPanel_ = panel;
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        // Covers cancelling as well as accepting. The deletion waits for the event loop, so the
        // selection can still be read below.
        panel->deleteLater();
        const auto files = panel->selectedFiles();
        if (result != QDialog::Accepted || files.isEmpty()) return;
        // The task ends by itself; the model outlives it or notices it is gone.
        auto install = model_->install(std::filesystem::path(QFile::encodeName(files.front()).toStdString()));
    });
    WidgetOutputPanels::present(panel);
}

} // namespace vodaz
