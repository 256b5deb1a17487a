/*
 * Builds the colour panel from top to bottom: global rows, mixer, point colours, then the grading
 * dial and its rows. Two selections decide which recipe values the shared rows edit. The mixer's
 * property lives in the session: a tab choice goes there, and the session's change signal runs
 * showProperty, which rewires the band rows. The grading range lives in this widget:
 * setGradingRange rewires two rows and replaces the dial. Key paths come from two tables indexed
 * by enum value, so tabs, tables and enums must keep one order.
 */
#include "VodazVivo/panels/ColorSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

#include "VodazVivo/panels/AdjustmentSliderRow.h"
#include "VodazVivo/panels/ContinuousSlider.h"
#include "VodazVivo/panels/HueDialView.h"
#include "VodazVivo/panels/ObservedScope.h"
#include "VodazVivo/panels/SliderCatalogue.h"
#include "VodazVivo/pointcolor-masks/ColorTitles.h"
#include "VodazVivo/pointcolor-masks/PointColorSection.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

using veldra::EditRecipe;
using veldra::HSLBand;
using Paths = std::array<RecipeKeyPath<double>, 3>;

constexpr auto bands = veldra::allCases<HSLBand>();
constexpr auto properties = veldra::allCases<ColorProperty>();
constexpr std::array gradingRanges{ColorSection::GradingRange::shadows, ColorSection::GradingRange::midtones,
                                   ColorSection::GradingRange::highlights};

// Macros because the band is pasted in as a member name, which a function argument could not
// supply: red gives the hue, saturation and luminance paths of hsl.red.
#define VZ_HSL_PATHS(band)                                                                                            \
    Paths {                                                                                                            \
        VZ_KEY_PATH(EditRecipe, hsl.band.hue), VZ_KEY_PATH(EditRecipe, hsl.band.saturation),                          \
            VZ_KEY_PATH(EditRecipe, hsl.band.luminance)                                                                \
    }
#define VZ_WHEEL_PATHS(wheel)                                                                                         \
    Paths {                                                                                                            \
        VZ_KEY_PATH(EditRecipe, colorGrading.wheel.hue), VZ_KEY_PATH(EditRecipe, colorGrading.wheel.saturation),      \
            VZ_KEY_PATH(EditRecipe, colorGrading.wheel.luminance)                                                      \
    }

// hsl.<band>.<property>, in band and property order.
const RecipeKeyPath<double>& bandPath(HSLBand band, ColorProperty property) {
    // Built on the first call and kept for the program's life, which is why a reference can be
    // returned. An entry out of enum order would make one band's row edit another band.
    static const std::array<Paths, 8> paths{VZ_HSL_PATHS(red),  VZ_HSL_PATHS(orange), VZ_HSL_PATHS(yellow),
                                            VZ_HSL_PATHS(green), VZ_HSL_PATHS(aqua),  VZ_HSL_PATHS(blue),
                                            VZ_HSL_PATHS(purple), VZ_HSL_PATHS(magenta)};
    return paths[std::size_t(band)][std::size_t(property)];
}

// colorGrading.<wheel>: hue, saturation, luminance.
const Paths& wheelPaths(ColorSection::GradingRange range) {
    static const std::array<Paths, 3> paths{VZ_WHEEL_PATHS(shadows), VZ_WHEEL_PATHS(midtones),
                                            VZ_WHEEL_PATHS(highlights)};
    return paths[std::size_t(range)];
}

#undef VZ_HSL_PATHS
#undef VZ_WHEEL_PATHS

QTabBar* segmentedPicker(const QString& name, QWidget* parent) {
    auto* picker = new QTabBar(parent);
    picker->setExpanding(true);
    picker->setDrawBase(false);
    // All options stay in view; the header's label wraps instead.
    picker->setUsesScrollButtons(false);
    picker->setAccessibleName(name);
    return picker;
}

QLabel* headerLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setWordWrap(true);
    return label;
}

} // namespace

QString ColorSection::title(GradingRange range) {
    switch (range) {
    //: Colour grading range
    case GradingRange::shadows: return tr("Shadows");
    //: Colour grading range
    case GradingRange::midtones: return tr("Midtones");
    //: Colour grading range
    case GradingRange::highlights: return tr("Highlights");
    }
    return {};
}

QColor ColorSection::bandTint(HSLBand band) {
    // Dividing by 360 turns degrees into the 0 to 1 that fromHsvF takes: a centre of 120 becomes
    // 0.33, a green. Saturation and brightness are the same for all bands, so the tints differ by
    // hue only.
    return QColor::fromHsvF(float(veldra::centerHue(band) / 360), 0.8f, 0.9f);
}

ColorSection::ColorSection(std::shared_ptr<EditorSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    // 1 and 2: the global colour.
    vibranceRow_ = new AdjustmentSliderRow(catalogueSlider(CatalogueSlider::vibrance, tr("Vibrance"), session_, {},
                                                           tr("Boosts muted colors more than already saturated ones")),
                                           this);
    saturationRow_ = new AdjustmentSliderRow(catalogueSlider(CatalogueSlider::saturation, tr("Saturation"), session_),
                                             this);
    layout->addWidget(vibranceRow_);
    layout->addWidget(saturationRow_);

    // 3. The colour mixer's header.
    propertyPicker_ = segmentedPicker(tr("Property"), this);
    // The tabs go in before the signal is connected: QTabBar makes the first one current and
    // reports it, which would otherwise overwrite the session's property.
    for (const auto property : properties) propertyPicker_->addTab(QString::fromStdString(vodaz::title(property)));
    mixerToggle_ = new ColorTargetToggle(session_, ColorTarget::colorMixer, this);
    auto* mixerHeader = new QHBoxLayout;
    mixerHeader->setSpacing(6);
    mixerHeader->addWidget(headerLabel(tr("Color Mixer"), this), 1);
    mixerHeader->addWidget(propertyPicker_, 0, Qt::AlignVCenter);
    mixerHeader->addWidget(mixerToggle_, 0, Qt::AlignVCenter);
    layout->addLayout(mixerHeader);
    // A choice of the user only; showProperty sets the picker with its signals blocked.
    connect(propertyPicker_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(properties.size())) session_->setColorProperty(properties[std::size_t(index)]);
    });

    // 4. The band rows.
    for (const auto band : bands) {
        auto* row = new AdjustmentSliderRow(bandSlider(band, session_->colorProperty()), this);
        QPalette tinted = row->control()->palette();
        tinted.setColor(QPalette::Highlight, bandTint(band));
        row->control()->setPalette(tinted);
        bandRows_[std::size_t(band)] = row;
        layout->addWidget(row);
    }
    connect(session_.get(), &EditorSession::colorPropertyChanged, this, &ColorSection::showProperty);
    showProperty();

    // 5. The point colours.
    pointColors_ = new PointColorSection(session_, this);
    layout->addWidget(pointColors_);

    // 6. The grading header.
    rangePicker_ = segmentedPicker(tr("Range"), this);
    for (const auto range : gradingRanges) rangePicker_->addTab(title(range));
    // Set before the signal is connected, as setGradingRange needs rows, a dial and a scope that
    // are created further down.
    rangePicker_->setCurrentIndex(int(gradingRange_));
    auto* gradingHeader = new QHBoxLayout;
    gradingHeader->setSpacing(6);
    gradingHeader->addWidget(headerLabel(tr("Color Grading"), this), 1);
    gradingHeader->addWidget(rangePicker_, 0, Qt::AlignVCenter);
    layout->addLayout(gradingHeader);
    connect(rangePicker_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(gradingRanges.size())) setGradingRange(gradingRanges[std::size_t(index)]);
    });

    // 7. The hue dial, built for the selected range; its scope moves the marker with the
    // wheel's saturation and shows a hue changed elsewhere.
    dialSlot_ = new QVBoxLayout;
    dialSlot_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(dialSlot_);

    // 8 to 11.
    auto sliders = gradingSliders();
    gradingSaturationRow_ = new AdjustmentSliderRow(std::move(sliders[0]), this);
    gradingLuminanceRow_ = new AdjustmentSliderRow(std::move(sliders[1]), this);
    blendingRow_ = new AdjustmentSliderRow(catalogueSlider(CatalogueSlider::gradingBlending, tr("Blending"), session_),
                                           this);
    balanceRow_ = new AdjustmentSliderRow(catalogueSlider(CatalogueSlider::gradingBalance, tr("Balance"), session_),
                                          this);
    for (auto* row : {gradingSaturationRow_, gradingLuminanceRow_, blendingRow_, balanceRow_}) layout->addWidget(row);
    layout->addStretch(1);

    // The dial has to exist before the scope, whose function uses hueDial_ without a check.
    rebuildDial();
    dialScope_ = new ObservedScope(
        [this] {
            const auto& paths = wheelPaths(gradingRange_);
            // Saturation's 0 to 100 becomes a strength of 0 to 1: 50 gives 0.5.
            hueDial_->setStrength(session_->observedValue(paths[1], paths[1]).value() / 100);
            // The result is not needed: reading the hue inside the scope is what makes a later
            // change of it run this function again.
            session_->value(paths[0]);
            hueDial_->refresh();
        },
        this);
}

ColorSection::~ColorSection() = default;

// The band stays fixed for a row while the property picks the path. The range is -100 to 100, and
// the two zeros after it are the default value and the number of decimals.
AdjustmentSlider ColorSection::bandSlider(HSLBand band, ColorProperty property) const {
    return AdjustmentSlider::recipeSlider(QString::fromStdString(vodaz::title(band)), session_,
                                         bandPath(band, property), {-100, 100}, 0, 0, {}, true, std::nullopt);
}

// Runs at construction and whenever the session reports a changed property. The row widgets stay
// and only their sliders are replaced, so the tints set in the constructor remain.
void ColorSection::showProperty() {
    const auto property = session_->colorProperty();
    {
        // Without the blocker the picker would send the property it has just received back to the
        // session.
        const QSignalBlocker blocker(propertyPicker_);
        propertyPicker_->setCurrentIndex(int(property));
    }
    const QString propertyTitle = QString::fromStdString(vodaz::title(property));
    for (const auto band : bands) {
        auto* row = bandRows_[std::size_t(band)];
        // setSlider names only the parts inside the row, by the band alone; the row's own name
        // adds the property.
        row->setSlider(bandSlider(band, property));
        //: Spoken label of a colour mixer slider for the screen reader: the band, then the property
        row->setAccessibleName(tr("%1, %2").arg(QString::fromStdString(vodaz::title(band)), propertyTitle));
    }
}

// Callers take the entries by position: saturation first, then luminance. The hue is left out
// because the dial edits it.
std::array<AdjustmentSlider, 2> ColorSection::gradingSliders() const {
    const auto& paths = wheelPaths(gradingRange_);
    return {AdjustmentSlider::recipeSlider(tr("Saturation"), session_, paths[1], {0, 100}, 0, 0, {}, true,
                                           std::nullopt),
            AdjustmentSlider::recipeSlider(tr("Luminance"), session_, paths[2], {-100, 100}, 0, 0, {}, true,
                                           std::nullopt)};
}

void ColorSection::setGradingRange(GradingRange range) {
    if (range == gradingRange_) return;
    // Changed first, since gradingSliders, rebuildDial and the dial's scope all read it to find
    // their wheel.
    gradingRange_ = range;
    auto sliders = gradingSliders();
    gradingSaturationRow_->setSlider(std::move(sliders[0]));
    gradingLuminanceRow_->setSlider(std::move(sliders[1]));
    // The dial's texts name the range: a new dial for the new wheel.
    rebuildDial();
    // The new dial has not been given its strength yet, and the values to watch now belong to
    // another wheel; running the scope again settles both.
    dialScope_->refresh();
}

void ColorSection::rebuildDial() {
    // A run of arrow keys still waiting for its commit ends on the wheel it changed.
    if (hueDial_ && hueDial_->dial().isKeyAdjusting()) hueDial_->dial().commit();
    const auto& hue = wheelPaths(gradingRange_)[0];
    auto* dial = new HueDialView(tr("Hue"),
                                 {[session = session_, hue] { return session->value(hue); },
                                  [session = session_, hue](double value) { session->setValue(value, hue); }},
                                 0, title(gradingRange_), AdjustmentSlider::beginAction(session_),
                                 AdjustmentSlider::commitAction(session_), session_->clock(), this);
    if (hueDial_) {
        // replaceWidget only swaps the layout's entry; the old dial would remain a child of this
        // widget, so it is deleted separately.
        dialSlot_->replaceWidget(hueDial_, dial);
        delete hueDial_;
    } else {
        dialSlot_->addWidget(dial);
    }
    hueDial_ = dial;
}

} // namespace vodaz
