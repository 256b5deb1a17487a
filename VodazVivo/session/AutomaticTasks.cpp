// The edits the session computes from the photo itself: analysis, Auto, dynamic-range recovery,
// white balance, Auto Straighten and the histogram's tone-zone drag.

#include <charconv>
#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>

#include "Tessaly/processing/DynamicRangeRecovery.h"
#include "recipe/HistoryLabel.h"
#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

using tessaly::StatisticalAutoAdjuster;
using veldra::EditRecipe;
using veldra::WhiteBalance;

namespace {

constexpr double analysisLongEdge = 640;
constexpr double horizonLongEdge = 1024;
constexpr double autoWhiteBalanceStrength = 0.8;
constexpr double straightenLimit = 45;

// Texts reach these through QT_TRANSLATE_NOOP, where the translation tools find them.
std::string historyText(const char* text) { return QCoreApplication::translate("History", text).toStdString(); }
std::string noticeText(const char* text) { return QCoreApplication::translate("EditorSession", text).toStdString(); }

// The strength as a whole number, truncated toward zero; a strength that is no finite number
// shows as the recovery takes it (NaN as none, infinities as the nearest end).
std::string wholeStrength(double strength) {
    double whole = std::isnan(strength) ? 0 : std::isinf(strength) ? (strength > 0 ? 100 : 0) : std::trunc(strength);
    whole += 0.0; // -0 reads as 0
    char text[400];
    const auto end = std::to_chars(std::begin(text), std::end(text), whole, std::chars_format::fixed, 0).ptr;
    return {text, end};
}

// "%+.1f" with the degree sign, free of the locale.
std::string signedTenths(double angle) {
    char text[400];
    const auto end = std::to_chars(std::begin(text), std::end(text), angle, std::chars_format::fixed, 1).ptr;
    return (std::signbit(angle) ? "" : "+") + std::string(text, end) + "\u00b0";
}

// A temperature limited to the white balance's range: a mired value at or below zero asks for
// more warmth than any temperature gives, so the warmest end.
double limitedTemperature(double temperature) {
    const auto& range = WhiteBalance::temperatureRange;
    if (!(temperature > 0) || std::isnan(temperature)) return range.upperBound;
    return std::clamp(std::round(temperature), range.lowerBound, range.upperBound);
}

double limitedTint(double tint) {
    const auto& range = WhiteBalance::tintRange;
    if (std::isnan(tint)) return 0;
    return std::clamp(std::round(tint), range.lowerBound, range.upperBound);
}

} // namespace

double EditorSession::whiteBalanceValue(const RecipeKeyPath<double>& keyPath) {
    return observedValue<double>(keyPath, keyPath).value();
}

void EditorSession::setWhiteBalanceValue(double value, const RecipeKeyPath<double>& keyPath) {
    double& field = keyPath.in(recipe_);
    if (field == value || !std::isfinite(value)) return;
    field = value;
    Q_EMIT recipeChanged();
    recipeDidChange();
    // Told again even when already custom, as every write of a slider is.
    recipe_.whiteBalance.mode = WhiteBalance::Mode::custom;
    Q_EMIT recipeChanged();
    recipeDidChange();
    smartBase_.reset();
    requestPreview(interactionStart_.has_value());
}

void EditorSession::beginHistogramDrag(veldra::HistogramToneZone zone) {
    beginInteraction();
    histogramDragStart_ = recipe_.light.*veldra::keyPath(zone);
}

void EditorSession::updateHistogramDrag(veldra::HistogramToneZone zone, double dragFraction) {
    if (!histogramDragStart_) return;
    const double next = veldra::value(zone, *histogramDragStart_, dragFraction);
    double& field = recipe_.light.*veldra::keyPath(zone);
    if (next == field || !std::isfinite(next)) return;
    field = next;
    Q_EMIT recipeChanged();
    recipeDidChange();
    smartBase_.reset();
    requestPreview(true);
}

void EditorSession::endHistogramDrag(veldra::HistogramToneZone zone) {
    histogramDragStart_.reset();
    const int decimals = zone == veldra::HistogramToneZone::exposure ? 2 : 0;
    endInteraction(veldra::HistoryLabel::value(veldra::title(zone), recipe_.light.*veldra::keyPath(zone), decimals));
}

tessaly::AutoContext EditorSession::autoContext() const {
    if (!capabilities_) return tessaly::AutoContext(6500, 0, false);
    return tessaly::AutoContext(capabilities_->asShotTemperature, capabilities_->asShotTint,
                                capabilities_->kind == tessaly::SourceKind::raw);
}

WhiteBalance EditorSession::asShotWhiteBalance() const {
    if (!capabilities_) return WhiteBalance(WhiteBalance::Mode::asShot, 5500, 0);
    // std::round takes halves away from zero.
    return WhiteBalance(WhiteBalance::Mode::asShot, std::round(capabilities_->asShotTemperature),
                        std::round(capabilities_->asShotTint));
}

QCoro::Task<> EditorSession::analyze() {
    const auto self = shared_from_this();
    setIsAnalyzing(true);
    auto work = runInBackground([processor = processor_, url = url_, recipe = recipe_] {
        return processor->analyze(url, recipe, analysisLongEdge);
    });
    const auto outcome = co_await work;
    if (outcome.hasValue())
        setAnalysis(outcome.value().adjustedForISO(metadata_ ? metadata_->iso : std::nullopt));
    else
        setAnalysis(std::nullopt);
    setIsAnalyzing(false);
}

QCoro::Task<bool> EditorSession::autoAdjust(bool landscape) {
    const auto self = shared_from_this();
    // The analysis must be the loaded edit's.
    if (!co_await loaded()) co_return false;
    if (!analysis_) {
        auto analysis = analyze();
        co_await analysis;
        if (!analysis_) co_return false;
    }
    // The adjuster is pure and quick: computed and applied in one go, nothing can change between.
    std::optional<EditRecipe> result;
    try {
        const StatisticalAutoAdjuster adjuster(landscape ? StatisticalAutoAdjuster::Mode::landscape
                                                         : StatisticalAutoAdjuster::Mode::standard);
        result = adjuster.adjustments(*analysis_, recipe_, autoContext());
    } catch (...) {
        co_return false;
    }
    const std::string label = landscape ?
                                        //: History step
                                        historyText(QT_TRANSLATE_NOOP("History", "Auto Landscape"))
                                        :
                                        //: History step
                                        historyText(QT_TRANSLATE_NOOP("History", "Auto"));
    applyEdit(std::move(*result), label);
    co_return true;
}

QCoro::Task<bool> EditorSession::recoverDynamicRange() {
    const auto self = shared_from_this();
    if (!co_await loaded()) co_return false;
    if (!analysis_) {
        auto analysis = analyze();
        co_await analysis;
        if (!analysis_) co_return false;
    }
    EditRecipe base = smartBase_ ? *smartBase_ : recipe_;
    auto result = tessaly::DynamicRangeRecovery::recipe(*analysis_, base, dynamicRangeStrength_);
    //: History step; the argument is the strength
    const auto label = QCoreApplication::translate("History", "Recover Dynamic Range %1")
                           .arg(QString::fromStdString(wholeStrength(dynamicRangeStrength_)))
                           .toStdString();
    applyEdit(std::move(result), label);
    // Kept also when nothing changed, so the next strength starts from the same place.
    smartBase_ = std::move(base);
    co_return true;
}

void EditorSession::setWhiteBalanceMode(WhiteBalance::Mode mode) {
    EditRecipe changed = recipe_;
    switch (mode) {
    case WhiteBalance::Mode::auto_:
        autoWhiteBalance();
        return;
    case WhiteBalance::Mode::custom:
        changed.whiteBalance.mode = WhiteBalance::Mode::custom;
        //: History step
        applyEdit(std::move(changed), historyText(QT_TRANSLATE_NOOP("History", "White Balance: Custom")));
        return;
    case WhiteBalance::Mode::asShot:
        changed.whiteBalance = asShotWhiteBalance();
        //: History step
        applyEdit(std::move(changed), historyText(QT_TRANSLATE_NOOP("History", "White Balance: As Shot")));
        return;
    }
}

void EditorSession::autoWhiteBalance() {
    if (!analysis_) return;
    const auto estimate = StatisticalAutoAdjuster::estimateWhiteBalance(*analysis_, autoContext(),
                                                                        autoWhiteBalanceStrength);
    if (!estimate) return;
    EditRecipe changed = recipe_;
    changed.whiteBalance = *estimate;
    //: History step
    applyEdit(std::move(changed), historyText(QT_TRANSLATE_NOOP("History", "White Balance: Auto")));
}

QCoro::Task<bool> EditorSession::pickWhiteBalance(platform::image::Point point) {
    const auto self = shared_from_this();
    auto work = runInBackground([engine = processor_->engine, url = url_, point, recipe = recipe_] {
        return engine->neutralWhiteBalance(url, point, recipe);
    });
    const auto neutral = co_await work;

    std::optional<WhiteBalance> balance;
    if (neutral.hasValue() && neutral.value()) {
        balance = WhiteBalance(WhiteBalance::Mode::custom, limitedTemperature(neutral.value()->temperature),
                               limitedTint(neutral.value()->tint));
    } else if (const auto color = previewColor(point)) {
        // 90 mired per stop of red over blue, from the current temperature (6500 K as shot).
        const double base =
            recipe_.whiteBalance.mode != WhiteBalance::Mode::asShot ? recipe_.whiteBalance.temperature : 6500;
        const double shift = 90 * std::log2(std::max((*color)[0], 0.0001) / std::max((*color)[2], 0.0001));
        balance = WhiteBalance(WhiteBalance::Mode::custom, limitedTemperature(1e6 / (shift + 1e6 / base)), 0);
    }
    if (balance) {
        EditRecipe changed = recipe_;
        changed.whiteBalance = *balance;
        //: History step
        applyEdit(std::move(changed), historyText(QT_TRANSLATE_NOOP("History", "White Balance: Picker")));
    }
    setTool(EditorTool::none);
    co_return balance.has_value();
}

std::optional<std::array<double, 3>> EditorSession::previewColor(platform::image::Point point) const {
    if (!preview_) return std::nullopt;
    const auto& image = preview_->image;
    const auto& region = preview_->region;
    const double x = (point.x - region.x) / region.width * double(image.width);
    const double y = (point.y - region.y) / region.height * double(image.height);
    if (!(x >= 0 && x < double(image.width) && y >= 0 && y < double(image.height))) return std::nullopt;
    const auto px = std::int64_t(x);
    const auto py = std::int64_t(y);

    // The pixel as an 8-bit sRGB pixel with premultiplied alpha.
    float rgba[4];
    for (int c = 0; c < 4; ++c) rgba[c] = image.component(px, py, c);
    const auto& space = image.colorSpace ? *image.colorSpace : platform::image::ColorSpace::sRGB();
    space.convertToWorking(rgba, 1);
    std::uint8_t bytes[4];
    platform::image::ColorSpace::sRGB().convertFromWorkingTo8Bit(rgba, bytes, 1);

    std::array<double, 3> linear{};
    for (int c = 0; c < 3; ++c) {
        const double premultiplied = std::round(double(bytes[c]) * bytes[3] / 255);
        linear[std::size_t(c)] = std::pow(premultiplied / 255, 2.2);
    }
    return linear;
}

QCoro::Task<std::optional<std::string>> EditorSession::autoStraighten() {
    const auto self = shared_from_this();
    auto work = runInBackground([processor = processor_, url = url_, recipe = recipe_,
                                 detect = services_.horizonAngle] {
        return detect(processor->segmentationSource(url, recipe, horizonLongEdge));
    });
    const auto detected = co_await work;

    // A NaN angle is no angle.
    if (!detected.hasValue() || !detected.value() || !(std::abs(*detected.value()) <= straightenLimit)) {
        //: Notice after Auto Straighten
        showNotice(noticeText(QT_TRANSLATE_NOOP("EditorSession",
                                                 "No tilted horizon was found \u2014 the photo looks level.")),
                   noticeDuration);
        co_return std::nullopt;
    }
    double angle = *detected.value();
    const auto& geometry = recipe_.geometry;
    if (geometry.flipHorizontal != geometry.flipVertical) angle = -angle;
    angle = std::round(angle * 10) / 10 + 0.0;
    // A whole tenth apart counts as a change, although the two tenths may differ by a hair less in binary.
    if (std::abs(angle - geometry.angle) < 0.1 - 1e-9) {
        //: Notice after Auto Straighten
        showNotice(noticeText(QT_TRANSLATE_NOOP("EditorSession", "The horizon is already level.")), noticeDuration);
        co_return std::nullopt;
    }
    EditRecipe changed = recipe_;
    changed.geometry.angle = angle;
    //: History step; the argument is an angle like +1.5°
    const auto label = QCoreApplication::translate("History", "Auto Straighten %1")
                           .arg(QString::fromStdString(signedTenths(angle)))
                           .toStdString();
    applyEdit(std::move(changed), label);
    co_return label;
}

} // namespace vodaz
