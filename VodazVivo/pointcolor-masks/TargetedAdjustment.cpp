// The targeted-adjustment tool: a drag on a colour of the photo changes the colour-mixer bands
// it belongs to, or the point colour that covers it (adding one where none does). The colour
// is sampled off the main thread; a result for a replaced drag is dropped by its token.

#include <algorithm>
#include <cmath>
#include <vector>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>

#include "VodazVivo/pointcolor-masks/ColorTitles.h"
#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/HistoryLabel.h"

namespace vodaz {

using veldra::EditRecipe;
using veldra::PointColor;

namespace {

// The render a colour is sampled from, and the disc averaged, as a fraction of its long edge.
constexpr double sampleLongEdge = 1024;
// On a render 1024 pixels long this is a radius of about 4 pixels.
constexpr double sampleRadius = 0.004;
// A colour whose strongest band weighs no more than this is grey to the mixer.
constexpr double neutralBandWeight = 0.05;

// Callers wrap the literal in QT_TRANSLATE_NOOP with the same "EditorSession" context; with a
// different context the lookup would miss and the English text would show.
std::string noticeText(const char* text) {
    return QCoreApplication::translate("EditorSession", text).toStdString();
}

std::string noColorText() {
    //: Notice when the photo gives no colour at a point
    return noticeText(QT_TRANSLATE_NOOP("EditorSession", "No color could be read at that point."));
}

tessaly::ColorSampleStage stage(ColorTarget target) {
    return target == ColorTarget::colorMixer ? tessaly::ColorSampleStage::colorMixer
                                             : tessaly::ColorSampleStage::pointColor;
}

// Returns a reference so that one mapping serves both reading and writing. The return after the
// switch only catches a value outside the three enumerators.
double& pointField(PointColor& point, ColorProperty property) {
    switch (property) {
    case ColorProperty::hue: return point.hueShift;
    case ColorProperty::saturation: return point.saturation;
    case ColorProperty::luminance: return point.luminance;
    }
    return point.luminance;
}

// The const_cast lets the const overload share the mapping above; nothing is written through it,
// because the field is returned by value.
double pointField(const PointColor& point, ColorProperty property) {
    return pointField(const_cast<PointColor&>(point), property);
}

double& bandField(veldra::HSLValue& value, ColorProperty property) {
    switch (property) {
    case ColorProperty::hue: return value.hue;
    case ColorProperty::saturation: return value.saturation;
    case ColorProperty::luminance: return value.luminance;
    }
    return value.luminance;
}

double bandField(const veldra::HSLValue& value, ColorProperty property) {
    return bandField(const_cast<veldra::HSLValue&>(value), property);
}

// One slider unit for every 2 points of travel, upward positive; halves away from zero.
double sliderDelta(double distance) { return std::round(distance * 0.5); }

double limited(double value) { return std::clamp(value, -100.0, 100.0); }

// The pointer leads into the recipe's own vector, so it must not be kept across a change of the
// list. Null when no point colour has the id.
const PointColor* findPointColor(const EditRecipe& recipe, const veldra::UUID& id) {
    for (const auto& point : recipe.pointColors)
        if (point.id == id) return &point;
    return nullptr;
}

// Takes the bands as they are before the first change; later applies and the history label both
// measure against this copy.
ColorTargetDrag newDrag(ColorProperty property, const veldra::HSLAdjustments& bands) {
    ColorTargetDrag drag;
    drag.property = property;
    drag.startBands = bands;
    return drag;
}

} // namespace

// The background job gets its own copies of the url and recipe, so edits made while it runs don't
// reach it. Both callers await this inside a try block that catches std::exception, so a failed
// sample has to surface as one.
QCoro::Task<veldra::ColorVector> EditorSession::sampleColor(platform::image::Point point,
                                                            tessaly::ColorSampleStage stage) {
    if (colorSampler_) {
        auto sampled = colorSampler_(recipe_, point, stage);
        co_return co_await sampled;
    }
    auto work = runInBackground([processor = processor_, url = url_, recipe = recipe_, point, stage] {
        return processor->sampleColor(url, recipe, point, stage, sampleRadius, sampleLongEdge);
    });
    const auto outcome = co_await work;
    co_return outcome.value();
}

// Choosing the target that is already active switches the tool off; choosing the other one
// switches directly, without passing through no tool. The target is set before the tool, so
// anything that reacts to the tool change already finds the right target.
void EditorSession::toggleColorTarget(ColorTarget target) {
    if (tool_ == EditorTool::colorTarget && colorTarget_ == target) {
        setTool(EditorTool::none);
        return;
    }
    setColorTarget(target);
    setTool(EditorTool::colorTarget);
}

// Point colours keep their own drag property, so switching targets doesn't carry the mixer's
// choice over or lose it.
ColorProperty EditorSession::activeColorProperty() const {
    return colorTarget_ == ColorTarget::pointColor ? pointColorDragProperty_ : colorProperty_;
}

void EditorSession::setActiveColorProperty(ColorProperty property) {
    if (colorTarget_ == ColorTarget::pointColor)
        setPointColorDragProperty(property);
    else
        setColorProperty(property);
}

// The property is fixed here for the whole drag. The drag must be stored before the coroutine
// starts, since that looks it up again by token, and the token is copied first because the drag is
// moved away.
void EditorSession::beginColorTargetDrag(platform::image::Point point) {
    beginInteraction();
    auto drag = newDrag(activeColorProperty(), recipe_.hsl);
    const auto token = drag.token;
    setColorTargetDrag(std::move(drag));
    // Runs on by itself and holds the session until the sample has been handled.
    resolveColorTargetDrag(shared_from_this(), point, colorTarget_, token);
}

QCoro::Task<> EditorSession::resolveColorTargetDrag(std::shared_ptr<EditorSession> self, platform::image::Point point,
                                                    ColorTarget target, veldra::UUID token) {
    // Stays empty only when sampling failed, which is how the code below tells a failed sample
    // from a colour that gives no target.
    std::optional<veldra::ColorVector> color;
    try {
        auto sampled = self->sampleColor(point, stage(target));
        color = co_await sampled;
    } catch (const std::exception&) {
        // Told below: the drag is discarded with a notice.
    }
    // The session may have moved on during the await. Leaving before anything is touched matters:
    // by now the open interaction can belong to a newer drag.
    if (!self->colorTargetDrag_ || self->colorTargetDrag_->token != token) co_return;

    // Copied after the await, so it carries the distance and the hasEnded flag collected
    // meanwhile. A pointer that moved 30 points before the sample arrived gets its 15 units at
    // once.
    auto drag = *self->colorTargetDrag_;
    if (color) drag.target = self->resolveColorTarget(target, drag, *color);
    if (!drag.target) {
        self->setColorTargetDrag(std::nullopt);
        self->endDragInteraction({});
        // A full point colour list gets no notice here, because resolveColorTarget has already
        // shown one.
        if (!color) {
            self->showNotice(noColorText(), noticeDuration);
        } else if (target == ColorTarget::colorMixer) {
            //: Notice when the targeted adjustment starts on a grey
            self->showNotice(noticeText(QT_TRANSLATE_NOOP(
                                 "EditorSession", "That color is neutral; the Color Mixer doesn\u2019t change grays.")),
                             noticeDuration);
        }
        co_return;
    }
    // Read before the move. When the pointer was released before the sample came,
    // endColorTargetDrag only set this flag, so the commit falls to this coroutine. It follows the
    // apply, since the history label is read from the changed recipe.
    const bool ended = drag.hasEnded;
    self->setColorTargetDrag(std::move(drag));
    self->applyColorTargetDrag();
    if (ended) self->commitColorTargetDrag();
}

// Besides choosing the target, this can change the selection, add a point colour to the recipe and
// fill drag.startPoint, so it must run inside an open interaction. Empty means a neutral colour
// for the mixer or a full list for point colours.
std::optional<ColorTargetDrag::Target> EditorSession::resolveColorTarget(ColorTarget target, ColorTargetDrag& drag,
                                                                         const veldra::ColorVector& linearRGB) {
    if (target == ColorTarget::colorMixer) {
        auto weights = veldra::PointColorMath::hslBandWeights(linearRGB);
        double strongest = 0;
        for (const auto& [band, weight] : weights) strongest = std::max(strongest, weight);
        if (strongest <= neutralBandWeight) return std::nullopt;
        // Scales the strongest band to 1, so it follows the pointer fully: weights 0.6 and 0.3
        // become 1 and 0.5, and a delta of 20 moves those bands by 20 and 10. The neutral check
        // above also rules out division by zero.
        for (auto& [band, weight] : weights) weight /= strongest;
        return ColorTargetDrag::Bands{std::move(weights)};
    }

    if (const auto covering = pointColorCovering(linearRGB)) {
        setSelectedPointColorID(covering->id);
        drag.startPoint = *covering;
        return ColorTargetDrag::Point{covering->id, false};
    }
    // Checked only after the search for a covering point colour, so existing ones can still be
    // adjusted when the list is full.
    if (recipe_.pointColors.size() >= std::size_t(PointColor::maximumCount)) {
        //: Notice when a point colour cannot be added
        showNotice(noticeText(QT_TRANSLATE_NOOP("EditorSession",
                                                "This photo already has the maximum number of point colors.")),
                   noticeDuration);
        return std::nullopt;
    }
    // The lambda below copies this into the recipe, and only then is it moved into startPoint;
    // changeRecipeLive therefore has to run the lambda before it returns.
    PointColor added(veldra::UUID(), linearRGB);
    const auto id = added.id;
    // Live: the drag's end makes the addition and the change one step.
    changeRecipeLive([&](EditRecipe& recipe) { recipe.pointColors.push_back(added); });
    setSelectedPointColorID(id);
    drag.startPoint = std::move(added);
    return ColorTargetDrag::Point{id, true};
}

void EditorSession::applyColorTargetDrag() {
    if (colorTargetDrag_) applyColorTargetDrag(*colorTargetDrag_);
}

// Takes the drag as an argument so that applyTargetedAdjustment can use it without a stored drag.
// With a start of 90, a distance of 30 gives 105, limited to 100; moving back to 10 gives 95, not
// 90, because the limited value is never the new base.
void EditorSession::applyColorTargetDrag(const ColorTargetDrag& drag) {
    if (!drag.target) return;
    const double delta = sliderDelta(drag.distance);
    // Every apply starts again from the start values, so moving back restores them exactly.
    if (const auto* point = std::get_if<ColorTargetDrag::Point>(&*drag.target)) {
        if (!drag.startPoint) return;
        const auto* current = findPointColor(recipe_, point->id);
        // The point colour may have left the recipe since the drag began; then there is nothing to
        // change.
        if (!current) return;
        const double value = limited(pointField(*drag.startPoint, drag.property) + delta);
        if (pointField(*current, drag.property) == value) return;
        const auto id = point->id;
        changeRecipeLive([&](EditRecipe& recipe) {
            for (auto& candidate : recipe.pointColors)
                if (candidate.id == id) pointField(candidate, drag.property) = value;
        });
        return;
    }
    const auto& bands = std::get<ColorTargetDrag::Bands>(*drag.target);
    changeRecipeLive([&](EditRecipe& recipe) {
        for (const auto& [band, weight] : bands.weights) {
            const double start = bandField(drag.startBands[band], drag.property);
            // Rounded after weighting, so bands land on whole units: start 10, weight 0.5 and
            // delta 15 give 17.5, stored as 18.
            bandField(recipe.hsl[band], drag.property) = limited(std::round(start + weight * delta));
        }
    });
}

void EditorSession::endColorTargetDrag() {
    if (!colorTargetDrag_) return;
    auto drag = *colorTargetDrag_;
    drag.hasEnded = true;
    const bool resolved = drag.target.has_value();
    setColorTargetDrag(std::move(drag));
    // Unresolved: the sample's arrival commits or discards it.
    if (resolved) commitColorTargetDrag();
}

// The stored drag is cleared before the interaction ends, so a later call finds nothing to commit
// twice. Returns the history label, empty without a drag.
std::string EditorSession::commitColorTargetDrag() {
    if (!colorTargetDrag_) return {};
    const auto drag = *colorTargetDrag_;
    setColorTargetDrag(std::nullopt);
    return commitColorTargetDrag(drag);
}

std::string EditorSession::commitColorTargetDrag(const ColorTargetDrag& drag) {
    auto label = colorTargetDragLabel(drag);
    endDragInteraction(label);
    return label;
}

// An empty label means no history step: the interaction's start is dropped instead of being
// recorded, and a non-interactive preview replaces the live one.
void EditorSession::endDragInteraction(const std::string& label) {
    if (!label.empty()) return endInteraction(label);
    interactionStart_.reset();
    updateCanResetAll();
    requestPreview(false);
}

std::string EditorSession::colorTargetDragLabel(const ColorTargetDrag& drag) const {
    if (!drag.target) return {};
    if (const auto* point = std::get_if<ColorTargetDrag::Point>(&*drag.target)) {
        //: History step
        if (point->added) return QCoreApplication::translate("History", "Add Point Color").toStdString();
        // The value comes from the recipe rather than from the distance, so the label shows what
        // was stored after limiting.
        const auto* current = findPointColor(recipe_, point->id);
        const double value = current ? pointField(*current, drag.property) : 0;
        //: Prefix of a point colour slider's history step
        return QCoreApplication::translate("History", "Point Color ").toStdString() +
               veldra::HistoryLabel::value(title(drag.property), value, 0);
    }
    const auto& weights = std::get<ColorTargetDrag::Bands>(*drag.target).weights;
    // Copied into a vector to be ordered by weight; the stable sort keeps equal weights in the
    // map's order, so the label is predictable.
    std::vector<std::pair<veldra::HSLBand, double>> strongestFirst(weights.begin(), weights.end());
    std::stable_sort(strongestFirst.begin(), strongestFirst.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [band, weight] : strongestFirst) {
        const auto& value = recipe_.hsl[band];
        // The strongest band may not have moved, for example when it was already at 100 and the
        // drag went up. The next strongest changed band then names the step; with none changed the
        // label stays empty.
        if (value == drag.startBands[band]) continue;
        return veldra::HistoryLabel::value(title(band) + ", " + title(drag.property), bandField(value, drag.property),
                                           0);
    }
    return {};
}

// Runs the same resolve, apply and commit steps as a drag, but with a given amount. The
// interaction opens only after the sample has arrived, and nothing is awaited from there on, so
// the start values are current and no other main-thread work comes between.
QCoro::Task<EditorSession::TargetedAdjustment> EditorSession::applyTargetedAdjustment(ColorTarget target,
                                                                                      ColorProperty property,
                                                                                      platform::image::Point point,
                                                                                      double amount) {
    // Holds the session while the sample is awaited.
    const auto self = shared_from_this();
    veldra::ColorVector color;
    try {
        auto sampled = sampleColor(point, stage(target));
        color = co_await sampled;
    } catch (const std::exception&) {
        co_return TargetedAdjustment{std::nullopt, "No color could be read at that point."};
    }

    beginInteraction();
    // Kept here, never in colorTargetDrag, where it would replace the user's drag.
    auto drag = newDrag(property, recipe_.hsl);
    drag.target = resolveColorTarget(target, drag, color);
    if (!drag.target) {
        endDragInteraction({});
        co_return TargetedAdjustment{
            std::nullopt, target == ColorTarget::pointColor
                              ? "The photo already has the maximum number of point colors."
                              : "That color is neutral; the Color Mixer doesn't change grays."};
    }
    // Twice the amount: the drag's delta is then the amount in whole slider units.
    drag.distance = amount * 2;
    // The distance is halved and rounded again here: an amount of 12.4 becomes a distance of 24.8
    // and a delta of 12.
    applyColorTargetDrag(drag);
    co_return TargetedAdjustment{commitColorTargetDrag(drag), std::nullopt};
}

} // namespace vodaz
