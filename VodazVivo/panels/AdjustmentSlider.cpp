#include "VodazVivo/panels/AdjustmentSlider.h"

#include <cmath>

#include <QCoreApplication>

#include "VodazVivo/session/EditorSession.h"
#include "recipe/HistoryLabel.h"

namespace vodaz {

double AdjustmentSlider::clampedIntoRange(double v) const {
    if (v <= range.lowerBound) return range.lowerBound;
    if (v > range.upperBound) return range.upperBound;
    return v;
}

void AdjustmentSlider::write(double newValue) {
    if (value.set) value.set(newValue);
}

void AdjustmentSlider::beginDrag() {
    if (onBegin) onBegin();
}

void AdjustmentSlider::dragTo(double newValue) {
    if (std::isnan(newValue)) return;
    write(clampedIntoRange(newValue));
}

void AdjustmentSlider::endDrag() { commit(); }

void AdjustmentSlider::keyTo(double target) {
    beginDrag();
    dragTo(target);
    commit();
}

void AdjustmentSlider::submit(const QString& typed, const QLocale& locale) {
    // Clamped before it is written, so that no value outside the range reaches the recipe even
    // for a moment; the commit finds it in range.
    if (const auto number = parse(typed, locale)) write(clampedIntoRange(*number));
    commit();
}

void AdjustmentSlider::reset() {
    if (currentValue() == defaultValue) return;
    if (onBegin) onBegin();
    write(defaultValue);
    //: A history step whose argument is the slider name
    const QString label = QCoreApplication::translate("AdjustmentSlider", "Reset %1", "history step").arg(title);
    if (onCommit) onCommit(label.toStdString());
}

void AdjustmentSlider::commit() {
    const double current = currentValue();
    // A value that is no number has no place in the range: it is left as it is.
    if (!std::isnan(current)) {
        const double clamped = clampedIntoRange(current);
        if (clamped != current) write(clamped);
    }
    const double committed = currentValue();
    if (!onCommit) return;
    // The gesture ends either way; a value that is no number is named by the title alone.
    onCommit(std::isfinite(committed) ? veldra::HistoryLabel::value(title.toStdString(), committed, decimals)
                                      : title.toStdString());
}

QString AdjustmentSlider::fieldText(const QLocale& locale) const {
    double shown = currentValue();
    // A value that rounds to zero shows without a minus sign.
    if (std::abs(shown) < 0.5 * std::pow(10.0, -decimals)) shown = 0;
    return locale.toString(shown, 'f', decimals);
}

std::optional<double> AdjustmentSlider::parse(const QString& typed, const QLocale& locale) {
    bool ok = false;
    const double number = locale.toDouble(typed.trimmed(), &ok);
    if (!ok || !std::isfinite(number)) return std::nullopt;
    return number;
}

QString AdjustmentSlider::spokenValue(const QLocale& locale) const {
    const double current = currentValue();
    QString spoken = fieldText(locale);
    if (range.lowerBound < 0 && current > 0) spoken.prepend(locale.positiveSign());
    return spoken + unit;
}

QString AdjustmentSlider::tooltip() const {
    if (help) return *help;
    //: A slider tooltip whose argument is the slider name
    return QCoreApplication::translate("AdjustmentSlider", "Double-click the label to reset %1.").arg(title);
}

QString AdjustmentSlider::resetMenuTitle() const {
    //: A context-menu item whose argument is the slider name
    return QCoreApplication::translate("AdjustmentSlider", "Reset %1", "context-menu item").arg(title);
}

QString AdjustmentSlider::fieldAccessibleName() const {
    //: The accessibility label of a slider's number field
    return QCoreApplication::translate("AdjustmentSlider", "%1 value").arg(title);
}

std::function<void()> AdjustmentSlider::beginAction(const std::shared_ptr<EditorSession>& session) {
    return [weak = std::weak_ptr(session)] {
        if (const auto session = weak.lock()) session->beginInteraction();
    };
}

std::function<void(const std::string&)> AdjustmentSlider::commitAction(const std::shared_ptr<EditorSession>& session) {
    return [weak = std::weak_ptr(session)](const std::string& label) {
        if (const auto session = weak.lock()) session->endInteraction(label);
    };
}

AdjustmentSlider AdjustmentSlider::wired(QString title, const std::shared_ptr<EditorSession>& session, Binding binding,
                                         Range range, double defaultValue, int decimals, QString unit, bool isEnabled,
                                         std::optional<QString> help) {
    AdjustmentSlider slider;
    slider.title = std::move(title);
    slider.value = std::move(binding);
    slider.range = range;
    slider.defaultValue = defaultValue;
    slider.decimals = decimals;
    slider.unit = std::move(unit);
    slider.isEnabled = isEnabled;
    slider.help = std::move(help);
    slider.onBegin = beginAction(session);
    slider.onCommit = commitAction(session);
    return slider;
}

AdjustmentSlider AdjustmentSlider::recipeSlider(QString title, const std::shared_ptr<EditorSession>& session,
                                                const RecipeKeyPath<double>& keyPath, Range range, double defaultValue,
                                                int decimals, QString unit, bool isEnabled,
                                                std::optional<QString> help) {
    Binding binding{[session, keyPath] { return session->value(keyPath); },
                    [session, keyPath](double v) { session->setValue(v, keyPath); }};
    return wired(std::move(title), session, std::move(binding), range, defaultValue, decimals, std::move(unit),
                 isEnabled, std::move(help));
}

} // namespace vodaz
