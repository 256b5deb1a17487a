/*
 * Builds a column of white balance controls and tone sliders and binds it to one editing session.
 * User input goes to the session, and the widgets are then set from what the session holds, so it
 * stays the one source of truth. The first two slider rows are special: their defaults come from
 * the photo's capabilities, so they get new sliders whenever those change, while the rows below
 * are set up once. That makes the build order matter, since the rebuild finds its two rows by
 * position.
 */
#include "VodazVivo/panels/LightSection.h"

#include <cmath>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/symbols/Symbols.h"

namespace vodaz {

namespace {

using Mode = veldra::WhiteBalance::Mode;

// Parallel to the picker's items: index 0 is As Shot, 1 Auto, 2 Custom. Reordering one without the
// other would make the picker set and show the wrong mode.
constexpr Mode modes[] = {Mode::asShot, Mode::auto_, Mode::custom};

const auto temperaturePath = VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.temperature);
const auto tintPath = VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.tint);
const auto modePath = VZ_KEY_PATH(veldra::EditRecipe, whiteBalance.mode);

// Reads and writes go through the session's own white balance calls instead of a plain recipe
// edit. Both closures hold a shared pointer, so the session lives at least as long as the slider's
// binding.
AdjustmentSlider whiteBalanceSlider(const std::shared_ptr<EditorSession>& session, QString title,
                                    const RecipeKeyPath<double>& keyPath, AdjustmentSlider::Range range,
                                    double defaultValue, QString unit) {
    return AdjustmentSlider::wired(std::move(title), session,
                                   {[session, keyPath] { return session->whiteBalanceValue(keyPath); },
                                    [session, keyPath](double v) { session->setWhiteBalanceValue(v, keyPath); }},
                                   range, defaultValue, 0, std::move(unit));
}

} // namespace

// modeScope_ starts as null because its scope runs showMode as soon as it is made, which needs a
// filled picker. It is set once the first row is complete.
LightSection::LightSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), modePicker_(new QComboBox(this)),
      pickerButton_(new QToolButton(this)), modeScope_(nullptr) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // Row 1: the mode picker and the picker tool.
    const QString pickerTitle = tr("White Balance");
    auto* modeLabel = new QLabel(pickerTitle, this);
    modePicker_->addItem(tr("As Shot"));
    modePicker_->addItem(tr("Auto"));
    modePicker_->addItem(tr("Custom"));
    modePicker_->setAccessibleName(pickerTitle);
    modeLabel->setBuddy(modePicker_);
    // activated comes only from the user's choice, not from setCurrentIndex, so showMode can move
    // the picker without triggering another edit.
    connect(modePicker_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= int(std::size(modes))) return;
        session_->setWhiteBalanceMode(modes[index]);
        // Auto may change nothing: the picker shows the recipe's mode either way.
        showMode();
    });

    pickerButton_->setText(tr("White Balance Picker"));
    pickerButton_->setIcon(platform::symbols::icon("eyedropper"));
    pickerButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    pickerButton_->setAutoRaise(true);
    pickerButton_->setToolTip(tr("Pick a neutral point in the photo to set white balance"));
    pickerButton_->setAccessibleName(tr("White balance picker"));
    connect(pickerButton_, &QToolButton::clicked, this, [this] {
        // The button toggles: a second click returns to no tool. It asks the session for the
        // current tool, so it still does the right thing when the tool was changed elsewhere.
        session_->setTool(session_->tool() == EditorTool::whiteBalancePicker ? EditorTool::none
                                                                             : EditorTool::whiteBalancePicker);
    });

    auto* whiteBalanceRow = new QHBoxLayout;
    whiteBalanceRow->setSpacing(6);
    whiteBalanceRow->addWidget(modeLabel);
    whiteBalanceRow->addWidget(modePicker_, 1);
    whiteBalanceRow->addWidget(pickerButton_);
    layout->addLayout(whiteBalanceRow);
    // Runs showMode at once, so the three items must be in the picker by now; setCurrentIndex
    // cannot select an item that is not there.
    modeScope_ = new ObservedScope([this] { showMode(); }, this);

    // Rows 2 and 3, built from the capabilities known now and again when they change.
    for (auto& slider : whiteBalanceSliders()) {
        // These two must be the first entries of rows_: rebuildWhiteBalanceRows addresses them as
        // 0 and 1.
        rows_.push_back(new AdjustmentSliderRow(std::move(slider), this));
        layout->addWidget(rows_.back());
    }
    connect(session_.get(), &EditorSession::capabilitiesChanged, this, &LightSection::rebuildWhiteBalanceRows);

    // Rows 4 to 11, from the catalogue.
    struct CatalogueRow {
        CatalogueSlider slider;
        QString title;
        QString unit;
        std::optional<QString> help;
    };
    const CatalogueRow catalogueRows[] = {
        {CatalogueSlider::exposure, tr("Exposure"), QStringLiteral(" EV"), std::nullopt},
        {CatalogueSlider::contrast, tr("Contrast"), {}, std::nullopt},
        {CatalogueSlider::highlights, tr("Highlights"), {}, std::nullopt},
        {CatalogueSlider::shadows, tr("Shadows"), {}, std::nullopt},
        {CatalogueSlider::whites, tr("Whites"), {}, std::nullopt},
        {CatalogueSlider::blacks, tr("Blacks"), {}, std::nullopt},
        {CatalogueSlider::localToneMapping, tr("Local Tone Mapping"), {},
         tr("Compresses large brightness differences (sky vs. foreground) while keeping local contrast")},
        {CatalogueSlider::highlightCompression, tr("Highlight Compression"), {},
         tr("Rolls off highlights above white instead of clipping them")},
    };
    // Appended behind the white balance pair, so the array's order is both the order on screen and
    // the order in rows_ from index 2 on.
    for (const auto& row : catalogueRows) {
        rows_.push_back(
            new AdjustmentSliderRow(catalogueSlider(row.slider, row.title, session_, row.unit, row.help), this));
        layout->addWidget(rows_.back());
    }
}

std::array<AdjustmentSlider, 2> LightSection::whiteBalanceSliders() const {
    // std::round takes halves away from zero: 5432.5 K gives 5433.
    const auto& capabilities = session_->capabilities();
    // Until the capabilities are known, 5500 K and tint 0 stand in as defaults;
    // capabilitiesChanged then brings the photo's own values.
    const double temperature = capabilities ? std::round(capabilities->asShotTemperature) : 5500;
    const double tint = capabilities ? std::round(capabilities->asShotTint) : 0;
    return {whiteBalanceSlider(session_, tr("Temperature"), temperaturePath, {2000, 12000}, temperature,
                               QStringLiteral(" K")),
            whiteBalanceSlider(session_, tr("Tint"), tintPath, {-150, 150}, tint, {})};
}

// Hands new sliders to the existing row widgets instead of recreating them, so the layout and the
// pointers in rows_ stay valid.
void LightSection::rebuildWhiteBalanceRows() {
    auto sliders = whiteBalanceSliders();
    rows_[0]->setSlider(std::move(sliders[0]));
    rows_[1]->setSlider(std::move(sliders[1]));
}

// The observed read is what makes modeScope_ run this again when the mode changes. A mode missing
// from the table would leave the picker's index as it is.
void LightSection::showMode() {
    const Mode mode = session_->observedValue(modePath, modePath).value();
    for (int i = 0; i < int(std::size(modes)); ++i)
        if (modes[i] == mode) modePicker_->setCurrentIndex(i);
}

} // namespace vodaz
