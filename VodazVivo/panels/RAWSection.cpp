/*
 * Shows the RAW engine's settings and facts for the open photo, or a single note when the photo is
 * not a RAW file. Which controls exist depends on the session's capabilities, so the whole content
 * widget is replaced whenever they change. Within one build, the controls follow the recipe
 * through observed reads and write back through the session. Pointers to the controls are
 * therefore valid only until the next rebuild, and some stay null when their control does not
 * apply.
 */
#include "VodazVivo/panels/RAWSection.h"

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/panels/PanelWidgets.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

const auto decoderVersionPath = VZ_KEY_PATH(veldra::EditRecipe, raw.decoderVersion);
const auto sharpnessPath = VZ_KEY_PATH(veldra::EditRecipe, raw.sharpness);
const auto moirePath = VZ_KEY_PATH(veldra::EditRecipe, raw.moireReduction);

// A slider over a value the recipe may leave unset, which then reads as the engine's default.
AdjustmentSlider engineSlider(const std::shared_ptr<EditorSession>& session, QString title,
                              const RecipeKeyPath<std::optional<double>>& keyPath, double engineDefault,
                              std::optional<QString> help) {
    // The default is part of the key: another file's default must not be read from an older entry.
    const auto key = keyPath.name() + "@" + std::to_string(engineDefault);
    // The getter resolves an unset value to the engine's default, while the setter stores a value
    // through setOptionalValue. With a default of 0.5 the key ends in "@0.500000", so the same
    // path with another default gets an entry of its own.
    AdjustmentSlider::Binding binding{
        [session, keyPath, key, engineDefault] {
            return session
                ->observedValue<double>(key,
                                        [keyPath, engineDefault](const veldra::EditRecipe& recipe) {
                                            return keyPath.get(recipe).value_or(engineDefault);
                                        })
                .value();
        },
        [session, keyPath](double v) { session->setOptionalValue(v, keyPath); }};
    return AdjustmentSlider::wired(std::move(title), session, std::move(binding), {0, 1}, engineDefault, 2, {}, true,
                                   std::move(help));
}

// Tests whether a value can be rounded to an integer, not whether it is whole: 5432.5 passes. It
// rejects NaN, infinities and magnitudes from 9.0e15 up, so the qint64 conversion in asShotText
// stays in range.
bool isWholeNumber(double v) { return std::isfinite(v) && std::abs(v) < 9.0e15; }

} // namespace

RAWSection::RAWSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(session_.get(), &EditorSession::capabilitiesChanged, this, &RAWSection::rebuild);
    // Needs the outer layout set above, because rebuild adds its content to it.
    rebuild();
}

QString RAWSection::baselineExposureText(double ev, const QLocale& locale) {
    // Rounding comes before the sign is chosen, so the sign fits the digits shown: -0.004 rounds
    // to zero and reads "+0.00 EV" in an English locale, while -0.35 keeps its minus.
    const double rounded = std::round(ev * 100) / 100;
    const QString sign = rounded < 0 ? locale.negativeSign() : locale.positiveSign();
    // The absolute value stops toString from adding a second minus sign.
    return sign + locale.toString(std::abs(rounded), 'f', 2) + QStringLiteral(" EV");
}

// A dash replaces the whole text if either number is unusable, so half a white balance is never
// shown. Otherwise both are rounded: 5432.5 and 3.2 give "5433 K, tint 3".
QString RAWSection::asShotText(double temperature, double tint) {
    if (!isWholeNumber(temperature) || !isWholeNumber(tint)) return QStringLiteral("—");
    //: As-shot white balance: temperature in kelvin and tint
    return tr("%1 K, tint %2")
        .arg(QString::number(qint64(std::round(temperature))), QString::number(qint64(std::round(tint))));
}

void RAWSection::rebuild() {
    // Takes all child widgets with it, including the scopes owned by them, so no old scope can
    // call back into controls that are gone. The member pointers must be cleared right after,
    // since not every build sets them again.
    delete content_;
    notRawNote_ = nullptr;
    decoderPicker_ = nullptr;
    highlightRecovery_ = gamutMapping_ = nullptr;
    rows_.clear();
    unsupported_ = asShot_ = baseline_ = nullptr;
    content_ = new QWidget(this);
    layout()->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    const auto capabilities = session_->capabilities();
    // Capabilities that are not known yet are treated like a file that is not RAW. On this path
    // the picker, the switches and the fact labels stay null and rows_ stays empty.
    if (!capabilities || capabilities->kind != tessaly::SourceKind::raw) {
        notRawNote_ = new QLabel(tr("This photo is not a RAW file; RAW engine settings do not apply."), content_);
        notRawNote_->setWordWrap(true);
        setSecondaryStyle(*notRawNote_);
        layout->addWidget(notRawNote_);
        layout->addStretch(1);
        return;
    }

    // 1. Decoder Version.
    auto* pickerRow = new QFormLayout;
    pickerRow->setContentsMargins(0, 0, 0, 0);
    decoderPicker_ = new QComboBox(content_);
    for (const auto& version : capabilities->decoderVersions) decoderPicker_->addItem(QString::fromStdString(version));
    decoderPicker_->setAccessibleName(tr("Decoder Version"));
    pickerRow->addRow(tr("Decoder Version"), decoderPicker_);
    layout->addLayout(pickerRow);
    // Runs showDecoderVersion at once, so the versions must already be in the picker for findText
    // to match one. The picker owns the scope, so both go in the next rebuild.
    new ObservedScope([this] { showDecoderVersion(); }, decoderPicker_);
    connect(decoderPicker_, &QComboBox::activated, this, [this](int index) {
        // The item's text is the version itself, so it is stored as it stands; the items must not
        // be translated or decorated.
        const auto version = decoderPicker_->itemText(index).toStdString();
        auto recipe = session_->recipe();
        recipe.raw.decoderVersion = version;
        //: History step
        session_->applyEdit(std::move(recipe), tr("Decoder Version %1").arg(QString::fromStdString(version)).toStdString());
        // Sets the picker from the recipe again, whatever applyEdit made of the choice.
        showDecoderVersion();
    });

    // 2, 3. The switches.
    const QString highlightTitle = tr("Highlight Recovery");
    highlightRecovery_ = makeRecipeSwitch(highlightTitle, session_, VZ_KEY_PATH(veldra::EditRecipe, raw.highlightRecovery),
                                          [highlightTitle](bool on) { return switchStepLabel(highlightTitle, on); },
                                          content_);
    // An unsupported switch stays visible but disabled, unlike the two engine sliders below, which
    // are left out altogether.
    highlightRecovery_->setEnabled(capabilities->supportsHighlightRecovery);
    layout->addWidget(highlightRecovery_);
    const QString gamutTitle = tr("Gamut Mapping");
    gamutMapping_ = makeRecipeSwitch(gamutTitle, session_, VZ_KEY_PATH(veldra::EditRecipe, raw.gamutMapping),
                                     [gamutTitle](bool on) { return switchStepLabel(gamutTitle, on); }, content_);
    layout->addWidget(gamutMapping_);

    // 4 to 7. The sliders.
    auto addRow = [&](AdjustmentSlider slider) {
        // The row belongs to content_, so deleting that widget in rebuild frees it; rows_ holds
        // only plain pointers.
        rows_.push_back(new AdjustmentSliderRow(std::move(slider), content_));
        layout->addWidget(rows_.back());
    };
    addRow(catalogueSlider(CatalogueSlider::baseCurve, tr("Base Curve"), session_, {},
                           tr("Strength of the RAW engine’s global tone curve (0 = linear)")));
    addRow(catalogueSlider(CatalogueSlider::shadowBoost, tr("Shadow Boost"), session_, {}, tr("RAW engine shadow boost")));
    // Rows that depend on support shift the positions in rows_: Moire Reduction is at index 3 when
    // sharpness is supported and at 2 when it is not.
    if (capabilities->supportsSharpness)
        addRow(engineSlider(session_, tr("Capture Sharpening"), sharpnessPath, capabilities->defaultSharpness,
                            tr("Sharpening applied by the RAW engine during demosaicing")));
    if (capabilities->supportsMoireReduction)
        addRow(engineSlider(session_, tr("Moire Reduction"), moirePath, capabilities->defaultMoireReduction,
                            std::nullopt));

    // 8. What the engine cannot do for this file.
    const auto unsupportedFeatures = capabilities->unsupportedFeatures();
    // With nothing to list, no label is made and unsupported_ stays null.
    if (!unsupportedFeatures.empty()) {
        QStringList lines{tr("Not supported for this file by the LibRaw engine:")};
        for (const auto& feature : unsupportedFeatures) lines << QStringLiteral("• ") + QString::fromStdString(feature);
        unsupported_ = makeNote(lines.join(QLatin1Char('\n')), content_);
        layout->addWidget(unsupported_);
    }

    // 9, 10. Facts.
    auto* facts = new QFormLayout;
    facts->setContentsMargins(0, 0, 0, 0);
    asShot_ = new QLabel(asShotText(capabilities->asShotTemperature, capabilities->asShotTint), content_);
    baseline_ = new QLabel(baselineExposureText(capabilities->baselineExposure, QLocale()), content_);
    facts->addRow(tr("As Shot"), asShot_);
    facts->addRow(tr("Baseline Exposure"), baseline_);
    layout->addLayout(facts);
    layout->addStretch(1);
}

// A version stored in the recipe wins over the engine's default. If neither exists, or the version
// is not among the items, the index becomes -1 and the picker shows no selection.
void RAWSection::showDecoderVersion() {
    const auto& capabilities = session_->capabilities();
    // Reading through the observed value is what ties the picker's scope to later changes of the
    // version, such as an undo.
    const auto& stored = session_->observedValue(decoderVersionPath, decoderVersionPath).value();
    const auto shown = stored ? stored : capabilities ? capabilities->defaultDecoderVersion : std::nullopt;
    decoderPicker_->setCurrentIndex(shown ? decoderPicker_->findText(QString::fromStdString(*shown)) : -1);
}

} // namespace vodaz
