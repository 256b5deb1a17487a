#pragma once

// The fixed table of the inspector's standard slider rows: which recipe value each row edits,
// with its range, default and decimals. The panel that shows a row gives its title, unit and
// help text. Every default lies in its range and equals the neutral recipe's value of its
// field, so a reset returns that value to neutral; the tone curve's split ranges touch only at
// their ends, so the splits stay ordered.

#include <memory>
#include <optional>
#include <span>

#include <QString>

#include "VodazVivo/panels/AdjustmentSlider.h"

namespace vodaz {

class EditorSession;

// The catalogue's recipe rows, grouped by the panel that shows them, in its order.
enum class CatalogueSlider {
    // Light
    exposure, contrast, highlights, shadows, whites, blacks, localToneMapping, highlightCompression,
    // Tone curve
    curveHighlights, curveLights, curveDarks, curveShadows, shadowSplit, midtoneSplit, highlightSplit,
    // Colour
    vibrance, saturation, gradingBlending, gradingBalance,
    // Effects
    texture, clarity, dehaze, vignetteAmount, vignetteMidpoint, vignetteRoundness, vignetteFeather, vignetteHighlights,
    // Detail
    sharpeningAmount, sharpeningRadius, sharpeningDetail, noiseLuminance, noiseLuminanceDetail, noiseLuminanceContrast,
    noiseColor, noiseColorDetail, noiseColorSmoothness, neuralDenoise,
    // Optics
    distortion, vignetting, defringe,
    // Geometry
    straighten, perspectiveVertical, perspectiveHorizontal, perspectiveRotate, perspectiveAspect, perspectiveScale,
    perspectiveXOffset, perspectiveYOffset,
    // RAW engine
    baseCurve, shadowBoost,
};

struct CatalogueEntry {
    CatalogueSlider slider;
    RecipeKeyPath<double> keyPath;
    AdjustmentSlider::Range range;
    double defaultValue;
    int decimals;
    // The panel passes whether the row is enabled; every other row always is.
    bool enabledByPanel;
};

struct MaskCatalogueEntry {
    MaskSlider slider;
    KeyPath<veldra::LocalAdjustments, double> keyPath;
    AdjustmentSlider::Range range;
    double defaultValue;
    int decimals;
};

// Every entry, in the enumeration's order.
std::span<const CatalogueEntry> catalogueEntries();
std::span<const MaskCatalogueEntry> maskCatalogueEntries();
const CatalogueEntry& catalogueEntry(CatalogueSlider slider);
const MaskCatalogueEntry& catalogueEntry(MaskSlider slider);

// The row of a catalogue entry with the standard wiring, always enabled.
AdjustmentSlider catalogueSlider(CatalogueSlider slider, QString title, const std::shared_ptr<EditorSession>& session,
                                 QString unit = {}, std::optional<QString> help = std::nullopt);
// The same for the entries whose panel says whether they are enabled; any other entry refuses
// the flag (std::invalid_argument).
AdjustmentSlider catalogueSlider(CatalogueSlider slider, QString title, const std::shared_ptr<EditorSession>& session,
                                 QString unit, bool isEnabled, std::optional<QString> help = std::nullopt);

} // namespace vodaz
