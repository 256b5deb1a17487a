/*
 * Holds the fixed tables for the recipe sliders and the mask sliders, and turns a table row into a
 * wired AdjustmentSlider. An enumeration value serves directly as the index into its table, so
 * rows and enumerators must keep the same order. Recipe rows go through catalogueEntry and
 * entrySlider to AdjustmentSlider::recipeSlider; mask rows take a binding from the session and get
 * their history label changed on commit. The tables are constant, and the edited values are
 * reached through the session.
 */
#include "VodazVivo/panels/SliderCatalogue.h"

#include <array>
#include <stdexcept>

#include <QCoreApplication>

#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditRecipe.h"

namespace vodaz {

namespace {

using veldra::EditRecipe;
using S = CatalogueSlider;
using M = MaskSlider;

// Each path is relative to its root type: RECIPE(light.exposure) leads from an EditRecipe to
// exposure inside light. MASK starts at LocalAdjustments instead.
#define RECIPE(path) VZ_KEY_PATH(EditRecipe, path)
#define MASK(path) VZ_KEY_PATH(veldra::LocalAdjustments, path)

constexpr AdjustmentSlider::Range plusMinus100{-100, 100};
constexpr AdjustmentSlider::Range upTo100{0, 100};

const std::array catalogue{
    CatalogueEntry{S::exposure, RECIPE(light.exposure), {-5, 5}, 0, 2, false},
    CatalogueEntry{S::contrast, RECIPE(light.contrast), plusMinus100, 0, 0, false},
    CatalogueEntry{S::highlights, RECIPE(light.highlights), plusMinus100, 0, 0, false},
    CatalogueEntry{S::shadows, RECIPE(light.shadows), plusMinus100, 0, 0, false},
    CatalogueEntry{S::whites, RECIPE(light.whites), plusMinus100, 0, 0, false},
    CatalogueEntry{S::blacks, RECIPE(light.blacks), plusMinus100, 0, 0, false},
    CatalogueEntry{S::localToneMapping, RECIPE(toneMapping.localToneMapping), upTo100, 0, 0, false},
    CatalogueEntry{S::highlightCompression, RECIPE(toneMapping.highlightCompression), upTo100, 0, 0, false},
    CatalogueEntry{S::curveHighlights, RECIPE(toneCurve.parametric.highlights), plusMinus100, 0, 0, false},
    CatalogueEntry{S::curveLights, RECIPE(toneCurve.parametric.lights), plusMinus100, 0, 0, false},
    CatalogueEntry{S::curveDarks, RECIPE(toneCurve.parametric.darks), plusMinus100, 0, 0, false},
    CatalogueEntry{S::curveShadows, RECIPE(toneCurve.parametric.shadows), plusMinus100, 0, 0, false},
    CatalogueEntry{S::shadowSplit, RECIPE(toneCurve.parametric.shadowSplit), {0.1, 0.4}, 0.25, 2, false},
    CatalogueEntry{S::midtoneSplit, RECIPE(toneCurve.parametric.midSplit), {0.4, 0.6}, 0.5, 2, false},
    CatalogueEntry{S::highlightSplit, RECIPE(toneCurve.parametric.highlightSplit), {0.6, 0.9}, 0.75, 2, false},
    CatalogueEntry{S::vibrance, RECIPE(color.vibrance), plusMinus100, 0, 0, false},
    CatalogueEntry{S::saturation, RECIPE(color.saturation), plusMinus100, 0, 0, false},
    CatalogueEntry{S::gradingBlending, RECIPE(colorGrading.blending), upTo100, 50, 0, false},
    CatalogueEntry{S::gradingBalance, RECIPE(colorGrading.balance), plusMinus100, 0, 0, false},
    CatalogueEntry{S::texture, RECIPE(presence.texture), plusMinus100, 0, 0, false},
    CatalogueEntry{S::clarity, RECIPE(presence.clarity), plusMinus100, 0, 0, false},
    CatalogueEntry{S::dehaze, RECIPE(presence.dehaze), plusMinus100, 0, 0, false},
    CatalogueEntry{S::vignetteAmount, RECIPE(effects.vignette.amount), plusMinus100, 0, 0, false},
    CatalogueEntry{S::vignetteMidpoint, RECIPE(effects.vignette.midpoint), upTo100, 50, 0, false},
    CatalogueEntry{S::vignetteRoundness, RECIPE(effects.vignette.roundness), plusMinus100, 0, 0, false},
    CatalogueEntry{S::vignetteFeather, RECIPE(effects.vignette.feather), upTo100, 50, 0, false},
    CatalogueEntry{S::vignetteHighlights, RECIPE(effects.vignette.highlights), upTo100, 0, 0, false},
    CatalogueEntry{S::sharpeningAmount, RECIPE(detail.sharpening.amount), {0, 150}, 0, 0, false},
    CatalogueEntry{S::sharpeningRadius, RECIPE(detail.sharpening.radius), {0.5, 3}, 1, 1, false},
    CatalogueEntry{S::sharpeningDetail, RECIPE(detail.sharpening.detail), upTo100, 25, 0, false},
    CatalogueEntry{S::noiseLuminance, RECIPE(detail.noiseReduction.luminance), upTo100, 0, 0, true},
    CatalogueEntry{S::noiseLuminanceDetail, RECIPE(detail.noiseReduction.luminanceDetail), upTo100, 50, 0, true},
    CatalogueEntry{S::noiseLuminanceContrast, RECIPE(detail.noiseReduction.luminanceContrast), upTo100, 0, 0, true},
    CatalogueEntry{S::noiseColor, RECIPE(detail.noiseReduction.color), upTo100, 25, 0, false},
    CatalogueEntry{S::noiseColorDetail, RECIPE(detail.noiseReduction.colorDetail), upTo100, 50, 0, false},
    CatalogueEntry{S::noiseColorSmoothness, RECIPE(detail.noiseReduction.colorSmoothness), upTo100, 50, 0, false},
    CatalogueEntry{S::neuralDenoise, RECIPE(detail.noiseReduction.neural), upTo100, 0, 0, true},
    CatalogueEntry{S::distortion, RECIPE(optics.distortion), plusMinus100, 0, 0, false},
    CatalogueEntry{S::vignetting, RECIPE(optics.vignetting), plusMinus100, 0, 0, false},
    CatalogueEntry{S::defringe, RECIPE(optics.defringe), upTo100, 0, 0, false},
    CatalogueEntry{S::straighten, RECIPE(geometry.angle), {-45, 45}, 0, 1, false},
    CatalogueEntry{S::perspectiveVertical, RECIPE(geometry.perspective.vertical), plusMinus100, 0, 0, false},
    CatalogueEntry{S::perspectiveHorizontal, RECIPE(geometry.perspective.horizontal), plusMinus100, 0, 0, false},
    CatalogueEntry{S::perspectiveRotate, RECIPE(geometry.perspective.rotate), plusMinus100, 0, 0, false},
    CatalogueEntry{S::perspectiveAspect, RECIPE(geometry.perspective.aspect), plusMinus100, 0, 0, false},
    CatalogueEntry{S::perspectiveScale, RECIPE(geometry.perspective.scale), {50, 150}, 100, 0, false},
    CatalogueEntry{S::perspectiveXOffset, RECIPE(geometry.perspective.xOffset), plusMinus100, 0, 0, false},
    CatalogueEntry{S::perspectiveYOffset, RECIPE(geometry.perspective.yOffset), plusMinus100, 0, 0, false},
    CatalogueEntry{S::baseCurve, RECIPE(raw.baseCurve), {0, 1}, 1, 2, false},
    CatalogueEntry{S::shadowBoost, RECIPE(raw.shadowBoost), {0, 2}, 1, 2, false},
};

// The same rule of order holds here, with MaskSlider as the index. Ranges are set apart from the
// recipe's: exposure spans -4 to 4 here and -5 to 5 above. There is no enabledByPanel column.
const std::array maskCatalogue{
    MaskCatalogueEntry{M::exposure, MASK(exposure), {-4, 4}, 0, 2},
    MaskCatalogueEntry{M::contrast, MASK(contrast), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::highlights, MASK(highlights), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::shadows, MASK(shadows), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::whites, MASK(whites), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::blacks, MASK(blacks), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::temperature, MASK(temperature), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::tint, MASK(tint), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::saturation, MASK(saturation), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::sharpness, MASK(sharpness), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::clarity, MASK(clarity), plusMinus100, 0, 0},
    MaskCatalogueEntry{M::dehaze, MASK(dehaze), plusMinus100, 0, 0},
};

#undef RECIPE
#undef MASK

} // namespace

// The span points into the static table and copies nothing, so callers may keep it.
std::span<const CatalogueEntry> catalogueEntries() { return catalogue; }

std::span<const MaskCatalogueEntry> maskCatalogueEntries() { return maskCatalogue; }

// contrast is the second enumerator, so its value is 1 and it gives the second row. A value past
// the end makes at throw std::out_of_range instead of reading beyond the table.
const CatalogueEntry& catalogueEntry(CatalogueSlider slider) { return catalogue.at(std::size_t(slider)); }

// The argument's type picks the table, so M::exposure and S::exposure reach different rows
// although their names match.
const MaskCatalogueEntry& catalogueEntry(MaskSlider slider) { return maskCatalogue.at(std::size_t(slider)); }

namespace {

// Both catalogueSlider overloads end here, so range, default and decimals come from the table
// whichever one a panel calls.
AdjustmentSlider entrySlider(const CatalogueEntry& entry, QString title, const std::shared_ptr<EditorSession>& session,
                             QString unit, bool isEnabled, std::optional<QString> help) {
    return AdjustmentSlider::recipeSlider(std::move(title), session, entry.keyPath, entry.range, entry.defaultValue,
                                          entry.decimals, std::move(unit), isEnabled, std::move(help));
}

} // namespace

// Passes true whatever the entry's enabledByPanel says, so neuralDenoise asked for here is
// enabled. A panel that must be able to disable it uses the overload with the flag.
AdjustmentSlider catalogueSlider(CatalogueSlider slider, QString title, const std::shared_ptr<EditorSession>& session,
                                 QString unit, std::optional<QString> help) {
    return entrySlider(catalogueEntry(slider), std::move(title), session, std::move(unit), true, std::move(help));
}

// The type of the fifth argument selects this overload. Help text meant for the other one has to
// be a QString or an optional, because a bare string literal converts to bool more readily and
// lands here.
AdjustmentSlider catalogueSlider(CatalogueSlider slider, QString title, const std::shared_ptr<EditorSession>& session,
                                 QString unit, bool isEnabled, std::optional<QString> help) {
    const auto& entry = catalogueEntry(slider);
    // Refuses before a slider is built, and whatever the flag's value: saturation throws with true
    // just as with false.
    if (!entry.enabledByPanel)
        throw std::invalid_argument("catalogue row " + entry.keyPath.name() + " is always enabled");
    return entrySlider(entry, std::move(title), session, std::move(unit), isEnabled, std::move(help));
}

AdjustmentSlider AdjustmentSlider::maskSlider(MaskSlider slider, QString title,
                                              const std::shared_ptr<EditorSession>& session,
                                              const veldra::UUID& maskID) {
    const auto& entry = catalogueEntry(slider);
    // The ID picks the mask, and the entry's path picks the field among its adjustments.
    auto binding = session->maskValueBinding(maskID, entry.keyPath);
    // The session's binding reaches it through a bare pointer: holding the session here keeps it alive.
    auto row = wired(std::move(title), session,
                     {[session, get = std::move(binding.get)] { return get(); },
                      [session, set = std::move(binding.set)](double v) { set(v); }},
                     entry.range, entry.defaultValue, entry.decimals);
    // The capture moves the wired callback into commit before the new one is assigned, so the
    // wrapper calls the earlier behaviour and not itself. What wired does on commit still happens,
    // with a changed label.
    row.onCommit = [commit = std::move(row.onCommit)](const std::string& label) {
        //: A history step for a mask slider whose argument is a slider step such as Exposure +0.30
        const QString step = QCoreApplication::translate("AdjustmentSlider", "Mask %1");
        // The label goes where the translation has its %1, so a language can put it before or
        // after its own words. Untranslated, Exposure +0.30 becomes Mask Exposure +0.30.
        commit(step.arg(QString::fromStdString(label)).toStdString());
    };
    return row;
}

} // namespace vodaz
