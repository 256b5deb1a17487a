// The point colours of the open photo: adding, switching, changing, deleting and moving one,
// the selection, the sliders' bindings, the colour a point colour covers, and Brighten Subject.

#include <algorithm>
#include <cmath>

#include <QCoreApplication>

#include "VodazVivo/pointcolor-masks/ColorTitles.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using veldra::EditRecipe;
using veldra::PointColor;

namespace {

std::string historyText(const char* text) { return QCoreApplication::translate("History", text).toStdString(); }

std::optional<std::size_t> pointColorIndex(const EditRecipe& recipe, const veldra::UUID& id) {
    const auto found = std::find_if(recipe.pointColors.begin(), recipe.pointColors.end(),
                                    [&](const PointColor& point) { return point.id == id; });
    if (found == recipe.pointColors.end()) return std::nullopt;
    return std::size_t(found - recipe.pointColors.begin());
}

bool hasFiniteNumbers(const PointColor& point) {
    for (const double value : {point.lightness, point.chroma, point.hue, point.hueShift, point.saturation,
                               point.luminance, point.range, point.hueRange, point.saturationRange,
                               point.luminanceRange})
        if (!std::isfinite(value)) return false;
    return true;
}

// What a covering point colour must reach.
constexpr double coveringWeight = 0.8;

} // namespace

std::string title(ColorProperty property) {
    switch (property) {
    case ColorProperty::hue:
        //: Colour property
        return QCoreApplication::translate("ColorProperty", "Hue").toStdString();
    case ColorProperty::saturation:
        //: Colour property
        return QCoreApplication::translate("ColorProperty", "Saturation").toStdString();
    case ColorProperty::luminance:
        //: Colour property
        return QCoreApplication::translate("ColorProperty", "Luminance").toStdString();
    }
    return {};
}

std::string title(veldra::HSLBand band) {
    using veldra::HSLBand;
    switch (band) {
    //: Colour mixer band
    case HSLBand::red: return QCoreApplication::translate("HSLBand", "Red").toStdString();
    //: Colour mixer band
    case HSLBand::orange: return QCoreApplication::translate("HSLBand", "Orange").toStdString();
    //: Colour mixer band
    case HSLBand::yellow: return QCoreApplication::translate("HSLBand", "Yellow").toStdString();
    //: Colour mixer band
    case HSLBand::green: return QCoreApplication::translate("HSLBand", "Green").toStdString();
    //: Colour mixer band
    case HSLBand::aqua: return QCoreApplication::translate("HSLBand", "Aqua").toStdString();
    //: Colour mixer band
    case HSLBand::blue: return QCoreApplication::translate("HSLBand", "Blue").toStdString();
    //: Colour mixer band
    case HSLBand::purple: return QCoreApplication::translate("HSLBand", "Purple").toStdString();
    //: Colour mixer band
    case HSLBand::magenta: return QCoreApplication::translate("HSLBand", "Magenta").toStdString();
    }
    return {};
}

void EditorSession::addPointColor(PointColor point) {
    if (recipe_.pointColors.size() >= std::size_t(PointColor::maximumCount)) {
        //: Notice when a point colour cannot be added
        showNotice(QCoreApplication::translate("EditorSession",
                                               "This photo already has the maximum number of point colors.")
                       .toStdString(),
                   noticeDuration);
        return;
    }
    const auto id = point.id;
    EditRecipe changed = recipe_;
    changed.pointColors.push_back(std::move(point));
    //: History step
    applyEdit(std::move(changed), historyText(QT_TRANSLATE_NOOP("History", "Add Point Color")));
    setSelectedPointColorID(id);
}

void EditorSession::setPointColorEnabled(const veldra::UUID& id, bool enabled, const std::string& label, bool live) {
    updatePointColor(id, label, live, [enabled](PointColor& point) { point.isEnabled = enabled; });
}

void EditorSession::updatePointColor(const veldra::UUID& id, const std::string& label, bool live,
                                     const std::function<void(PointColor&)>& change) {
    const auto index = pointColorIndex(recipe_, id);
    if (!index) return;
    PointColor point = recipe_.pointColors[*index];
    change(point);
    // A number that is not finite could never be saved: the change is refused whole.
    if (!hasFiniteNumbers(point)) return;
    if (live) {
        changeRecipeLive([&](EditRecipe& recipe) { recipe.pointColors[*index] = std::move(point); });
        return;
    }
    EditRecipe changed = recipe_;
    changed.pointColors[*index] = std::move(point);
    applyEdit(std::move(changed), label);
}

void EditorSession::deletePointColor(const veldra::UUID& id) {
    const auto index = pointColorIndex(recipe_, id);
    if (!index) return;
    EditRecipe changed = recipe_;
    changed.pointColors.erase(changed.pointColors.begin() + std::ptrdiff_t(*index));
    //: History step and the point colour panel's button
    applyEdit(std::move(changed), historyText(QT_TRANSLATE_NOOP("History", "Delete Point Color")));
    if (selectedPointColorID_ != id) return;
    const auto& points = recipe_.pointColors;
    if (points.empty())
        setSelectedPointColorID(std::nullopt);
    else
        setSelectedPointColorID(points[std::min(*index, points.size() - 1)].id);
}

void EditorSession::movePointColor(const veldra::UUID& id, std::int64_t offset) {
    const auto index = pointColorIndex(recipe_, id);
    if (!index) return;
    const auto target = std::int64_t(*index) + offset;
    if (target < 0 || target >= std::int64_t(recipe_.pointColors.size())) return;
    const auto label = offset < 0 ?
                           //: History step and the point colour panel's button
                           historyText(QT_TRANSLATE_NOOP("History", "Move Earlier"))
                           :
                           //: History step and the point colour panel's button
                           historyText(QT_TRANSLATE_NOOP("History", "Move Later"));
    EditRecipe changed = recipe_;
    std::swap(changed.pointColors[*index], changed.pointColors[std::size_t(target)]);
    applyEdit(std::move(changed), label);
}

const PointColor* EditorSession::selectedPointColor() const {
    if (!selectedPointColorID_) return nullptr;
    const auto index = pointColorIndex(recipe_, *selectedPointColorID_);
    return index ? &recipe_.pointColors[*index] : nullptr;
}

EditorSession::PointColorBinding EditorSession::pointColorBinding(const veldra::UUID& id,
                                                                  const KeyPath<PointColor, double>& keyPath) {
    const PointColorValueKey key{id, keyPath.name()};
    const auto read = [id, keyPath](const EditRecipe& recipe) {
        const auto index = pointColorIndex(recipe, id);
        return index ? keyPath.get(recipe.pointColors[*index]) : 0.0;
    };
    // The binding lives in a view, which never outlives its session.
    return {[this, key, read] { return observedValue<double>(key, read).value(); },
            [this, id, keyPath](double value) {
                const auto index = pointColorIndex(recipe_, id);
                // A number that is not finite could never be saved.
                if (!index || !std::isfinite(value)) return;
                if (keyPath.get(recipe_.pointColors[*index]) == value) return;
                changeRecipeLive([&](EditRecipe& recipe) { keyPath.set(recipe.pointColors[*index], value); });
            }};
}

std::optional<PointColor> EditorSession::pointColorCovering(const veldra::ColorVector& linearRGB) const {
    const auto pixel = veldra::PointColorMath::oklch(linearRGB);
    if (const auto* selected = selectedPointColor();
        selected && veldra::PointColorMath::weight(pixel, *selected) >= coveringWeight)
        return *selected;
    const PointColor* best = nullptr;
    double bestWeight = 0;
    // Disabled point colours take part too; a later one wins only when strictly heavier.
    for (const auto& point : recipe_.pointColors) {
        const double weight = veldra::PointColorMath::weight(pixel, point);
        if (weight >= coveringWeight && (!best || weight > bestWeight)) {
            best = &point;
            bestWeight = weight;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

QCoro::Task<std::optional<veldra::LocalMask>> EditorSession::brightenSubject() {
    //: History step and the Add Mask menu item
    auto task = selectSubject(historyText(QT_TRANSLATE_NOOP("History", "Brighten Subject")),
                              brightenSubjectAdjustments());
    co_return co_await task;
}

} // namespace vodaz
