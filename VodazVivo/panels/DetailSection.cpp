/*
 * Builds the sharpening and noise reduction controls and keeps their enabled state in step with
 * the session and the settings store. Both widgets make their rows once in the constructor, and
 * later changes swap a new AdjustmentSlider into an existing row instead of rebuilding the layout.
 * DetailSection listens to the session's capabilitiesChanged, which refreshes the three luminance
 * rows and the note. NeuralDenoiseRow listens to the settings store, which switches its slider and
 * its install hint.
 */
#include "VodazVivo/panels/DetailSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Tessaly/render/CoreMLDenoiser.h"
#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/PanelWidgets.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"

namespace vodaz {

namespace {

// Read by installed() and compared in the valueChanged handler, so both must use this same key.
const QString installedKey = QStringLiteral("NeuralModelInstalled");
const auto maskingPath = VZ_KEY_PATH(veldra::EditRecipe, detail.sharpening.masking);

// False while the session has no capabilities yet, so a true result also guarantees that
// capabilities() may be dereferenced. luminanceSliders() relies on this.
bool countsAsRaw(const EditorSession& session) {
    return session.capabilities() && session.capabilities()->kind == tessaly::SourceKind::raw;
}

// Masking shows the sharpening mask from its begin to its commit, a reset included.
AdjustmentSlider maskingSlider(const std::shared_ptr<EditorSession>& session) {
    auto slider = AdjustmentSlider::recipeSlider(
        QCoreApplication::translate("DetailSection", "Masking"), session, maskingPath, {0, 100}, 0, 0, {}, true,
        QCoreApplication::translate("DetailSection", "Restricts sharpening to edges. The mask is shown while you drag."));
    // These handlers take the place of the slider's own, so they have to open and close the
    // interaction themselves. They hold the session weakly: a slider kept in a row does not
    // prolong the session's life, and a call after the session is gone does nothing.
    slider.onBegin = [weak = std::weak_ptr(session)] {
        if (const auto s = weak.lock()) {
            s->beginInteraction();
            s->setShowSharpeningMask(true);
        }
    };
    slider.onCommit = [weak = std::weak_ptr(session)](const std::string& label) {
        if (const auto s = weak.lock()) {
            // The mask goes off before the interaction ends, the reverse of the order in onBegin.
            s->setShowSharpeningMask(false);
            s->endInteraction(label);
        }
    };
    return slider;
}

} // namespace

// The initializers depend on the member order in the class: hint_ has to exist before
// openSettingsButton_, which takes it as parent. row_ waits for the body because its slider asks
// installed(), which reads modelAvailable_.
NeuralDenoiseRow::NeuralDenoiseRow(std::shared_ptr<EditorSession> session, std::function<void()> openSettings,
                                   std::optional<bool> modelAvailable, QWidget* parent)
    : QWidget(parent), session_(std::move(session)),
      modelAvailable_(modelAvailable ? *modelAvailable : tessaly::CoreMLDenoiser::shared()->isAvailable()),
      row_(nullptr), hint_(new QWidget(this)), openSettingsButton_(new QPushButton(tr("Open Settings…"), hint_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    row_ = new AdjustmentSliderRow(catalogueSlider(CatalogueSlider::neuralDenoise, tr("Neural Denoise"), session_, {},
                                                   installed(), tr("Blends in the installed ONNX denoise model")),
                                   this);
    layout->addWidget(row_);

    auto* hintLayout = new QHBoxLayout(hint_);
    hintLayout->setContentsMargins(0, 0, 0, 0);
    hintLayout->setSpacing(6);
    auto* text = makeNote(tr("Install an ONNX denoise model to use Neural Denoise."), hint_);
    hintLayout->addWidget(text, 1, Qt::AlignVCenter);
    openSettingsButton_->setAttribute(Qt::WA_MacSmallSize);
    hintLayout->addWidget(openSettingsButton_, 0, Qt::AlignVCenter);
    layout->addWidget(hint_);
    connect(openSettingsButton_, &QPushButton::clicked, this, [openSettings = std::move(openSettings)] {
        // An empty openSettings is allowed; the button then does nothing.
        if (openSettings) openSettings();
    });

    // The store reports every key, so the handler filters for the one that matters here. With this
    // as the context object, Qt drops the connection when the row is destroyed.
    connect(&platform::settings::SettingsStore::shared(), &platform::settings::SettingsStore::valueChanged, this,
            [this](const QString& key) {
                if (key == installedKey) showInstalled();
            });
    hint_->setVisible(!installed());
}

// modelAvailable_ is only the fallback for a key without a value. It is fixed at construction, so
// a model loaded later shows up here only through the stored setting.
bool NeuralDenoiseRow::installed() const {
    return platform::settings::SettingsStore::shared().boolValue(installedKey, modelAvailable_);
}

void NeuralDenoiseRow::showInstalled() {
    const bool isInstalled = installed();
    auto slider = row_->slider();
    // The row gets a new slider only when the flag really changes; other notifications leave it
    // untouched. The copy from slider() keeps the title, handlers and range as they were.
    if (slider.isEnabled != isInstalled) {
        slider.isEnabled = isInstalled;
        row_->setSlider(std::move(slider));
    }
    hint_->setVisible(!isInstalled);
}

DetailSection::DetailSection(std::shared_ptr<EditorSession> session, std::function<void()> openSettings,
                             std::optional<bool> modelAvailable, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), neuralRow_(nullptr), note_(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // Appends to rows_ and to the layout together, so an index in rows_ follows the order on
    // screen. Headings, the neural row and the note are not in rows_.
    auto addRow = [&](AdjustmentSlider slider) {
        rows_.push_back(new AdjustmentSliderRow(std::move(slider), this));
        layout->addWidget(rows_.back());
    };
    layout->addWidget(makeHeading(tr("Sharpening"), this));
    addRow(catalogueSlider(CatalogueSlider::sharpeningAmount, tr("Amount"), session_));
    addRow(catalogueSlider(CatalogueSlider::sharpeningRadius, tr("Radius"), session_));
    addRow(catalogueSlider(CatalogueSlider::sharpeningDetail, tr("Detail"), session_));
    addRow(maskingSlider(session_));
    layout->addWidget(makeHeading(tr("Noise Reduction"), this));
    // Four sharpening rows come before these, so they land at indexes 4, 5 and 6.
    // showCapabilities() counts on that; a row added or removed above must change its offset too.
    for (auto& slider : luminanceSliders()) addRow(std::move(slider));
    addRow(catalogueSlider(CatalogueSlider::noiseColor, tr("Color"), session_));
    addRow(catalogueSlider(CatalogueSlider::noiseColorDetail, tr("Color Detail"), session_));
    addRow(catalogueSlider(CatalogueSlider::noiseColorSmoothness, tr("Color Smoothness"), session_));
    neuralRow_ = new NeuralDenoiseRow(session_, std::move(openSettings), modelAvailable, this);
    layout->addWidget(neuralRow_);
    note_ = makeNote({}, this);
    layout->addWidget(note_);
    layout->addStretch(1);

    connect(session_.get(), &EditorSession::capabilitiesChanged, this, &DetailSection::showCapabilities);
    // The first call gives the note its text, which is empty until then. It has to come after all
    // the rows and the note exist.
    showCapabilities();
}

bool DetailSection::isRaw() const { return countsAsRaw(*session_); }

// For anything but a RAW source the rows are enabled, and the short circuit keeps capabilities
// from being dereferenced while there are none. For a RAW file that supports luminance and detail
// but not contrast, the flags come out as true, true, false.
std::array<AdjustmentSlider, 3> DetailSection::luminanceSliders() const {
    const bool raw = isRaw();
    const auto& capabilities = session_->capabilities();
    return {catalogueSlider(CatalogueSlider::noiseLuminance, tr("Luminance"), session_, {},
                            !raw || capabilities->supportsLuminanceNoiseReduction),
            catalogueSlider(CatalogueSlider::noiseLuminanceDetail, tr("Detail"), session_, {},
                            !raw || capabilities->supportsDetail),
            catalogueSlider(CatalogueSlider::noiseLuminanceContrast, tr("Contrast"), session_, {},
                            !raw || capabilities->supportsContrast)};
}

void DetailSection::showCapabilities() {
    auto sliders = luminanceSliders();
    // Replaces the sliders in rows 4 to 6, with 4 being the number of sharpening rows above them.
    for (std::size_t i = 0; i < sliders.size(); ++i) rows_[4 + i]->setSlider(std::move(sliders[i]));
    note_->setText(isRaw() ? tr("Luminance and color noise reduction run in the LibRaw engine; smoothness is applied "
                                "afterwards.")
                           : tr("Noise reduction runs in Tessaly."));
}

} // namespace vodaz
