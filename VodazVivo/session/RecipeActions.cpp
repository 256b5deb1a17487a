// The one-shot editing commands: presets, tone-curve presets, turns, flips, aspect ratios,
// geometry reset, ready-made masks and pasted settings. Each is at most one history step.

#include <cmath>

#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using veldra::EditRecipe;

namespace {

std::string text(const QString& translated) { return translated.toStdString(); }

} // namespace

double EditorSession::cropAspect() const {
    constexpr double unknown = 1.5;
    if (!capabilities_) return unknown;
    const auto size = capabilities_->pixelSize;
    const double aspect =
        recipe_.geometry.quarterTurns % 2 == 0 ? size.width / size.height : size.height / size.width;
    // A photo without a size has no aspect; a crop computed from one could not be saved.
    return std::isfinite(aspect) && aspect > 0 ? aspect : unknown;
}

void EditorSession::applyPreset(const veldra::Preset& preset) {
    //: History step
    const auto label = text(tr("Preset: ")) + preset.displayName();
    applyEdit(preset.apply(recipe_), label);
}

void EditorSession::applyToneCurvePreset(veldra::ToneCurve::Preset preset, veldra::CurveChannel channel) {
    //: History step
    const auto label = text(tr("Tone Curve: ")) + veldra::title(preset);
    EditRecipe recipe = recipe_;
    recipe.toneCurve.setPoints(channel, veldra::points(preset));
    applyEdit(std::move(recipe), label);
}

void EditorSession::rotate(std::int64_t by) {
    const auto label = by < 0 ? text(tr("Rotate Left")) : text(tr("Rotate Right"));
    EditRecipe recipe = recipe_;
    // Each term reduced first, so that no sum can overflow; C++'s % keeps the sign.
    const std::int64_t sum = recipe.geometry.quarterTurns % 4 + by % 4;
    recipe.geometry.quarterTurns = (sum % 4 + 4) % 4;
    recipe.geometry.crop = veldra::NormalizedRect::full();
    applyEdit(std::move(recipe), label);
}

void EditorSession::flipHorizontal() {
    EditRecipe recipe = recipe_;
    recipe.geometry.flipHorizontal = !recipe.geometry.flipHorizontal;
    applyEdit(std::move(recipe), text(tr("Flip Horizontal")));
}

void EditorSession::flipVertical() {
    EditRecipe recipe = recipe_;
    recipe.geometry.flipVertical = !recipe.geometry.flipVertical;
    applyEdit(std::move(recipe), text(tr("Flip Vertical")));
}

void EditorSession::setAspectRatio(const veldra::AspectRatio& aspectRatio) {
    //: History step; the argument is e.g. 3:2 or Original
    const auto label = text(tr("Aspect Ratio ")) + aspectRatio.label();
    const double source = cropAspect();
    EditRecipe recipe = recipe_;
    recipe.geometry.aspectRatio = aspectRatio;
    // Free, and a ratio without a usable shape (a side of 0 or less, or not finite), keep the crop.
    if (const auto target = aspectRatio.value(source); target && std::isfinite(*target) && *target > 0)
        recipe.geometry.crop = veldra::Geometry::centeredCrop(*target, source);
    applyEdit(std::move(recipe), label);
}

void EditorSession::resetGeometry() {
    EditRecipe recipe = recipe_;
    recipe.geometry = veldra::Geometry();
    applyEdit(std::move(recipe), text(tr("Reset Geometry")));
}

void EditorSession::addMask(veldra::LocalMask mask) {
    //: History step
    const auto label = text(tr("Add Mask: ")) + mask.name;
    const auto id = mask.id;
    EditRecipe recipe = recipe_;
    recipe.masks.push_back(std::move(mask));
    applyEdit(std::move(recipe), label);
    setSelectedMaskID(id);
    setTool(EditorTool::mask);
}

void EditorSession::pasteSettings(const EditRecipe& source, const veldra::EditCategorySet& categories) {
    applyEdit(veldra::applying(recipe_, source, categories), text(tr("Paste Settings")));
}

} // namespace vodaz
