#pragma once

// The slider row of every panel, without pixels: its fields, its value binding, the gestures
// that turn into exactly one commit with a ready-made history-step label, and the texts it
// shows and speaks. AdjustmentSliderRow draws it.
//
// A row knows nothing of photos: panels wire it to the open EditorSession, most through the
// standard wiring below (an observed read, a live write, begin on the first movement and one
// commit at the end of the gesture). Values are kept at full precision; decimals govern only
// what is shown, spoken and written into the label. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QLocale>
#include <QString>

#include "VodazVivo/session/ObservedValues.h"
#include "recipe/ClosedRange.h"
#include "recipe/UUID.h"

namespace vodaz {

class EditorSession;

// The mask values a mask row can edit, one per field of a mask's adjustments.
enum class MaskSlider {
    exposure, contrast, highlights, shadows, whites, blacks, temperature, tint, saturation, sharpness, clarity, dehaze
};

class AdjustmentSlider {
public:
    using Range = veldra::ClosedRange<double>;
    // Reading gives the current value; writing changes it at once (live).
    struct Binding {
        std::function<double()> get;
        std::function<void(double)> set;
    };

    QString title;
    Binding value;
    Range range{0, 1};
    double defaultValue = 0;
    int decimals = 0;
    // Appended to the spoken value only; never shown.
    QString unit;
    bool isEnabled = true;
    // The tooltip; without it the tooltip is the reset hint.
    std::optional<QString> help;
    // Called when a continuous change starts and before a reset.
    std::function<void()> onBegin;
    // Called once at the end of every gesture with the step's label.
    std::function<void(const std::string&)> onCommit;

    double currentValue() const { return value.get(); }

    // A drag: begin, live writes (kept within the range), and the commit routine at the end.
    void beginDrag();
    void dragTo(double newValue);
    void endDrag();
    // One key press: a whole gesture from begin to commit, the value moved to target (kept
    // within the range).
    void keyTo(double target);
    // Return in the number field: a number in the text (parsed as the locale writes it, finite)
    // is written, clamped into the range, and committed; other text writes nothing and commits
    // the unchanged value, which makes no step.
    void submit(const QString& text, const QLocale& locale);
    // Back to the default as one step "Reset <title>"; nothing at the default already.
    void reset();
    // The end of a gesture: clamps the value into the range, writes it back and commits the
    // label "<title> <signed value>".
    void commit();

    // The number as the field shows it: the locale's digits with exactly `decimals` fraction
    // digits, no unit, no plus sign.
    QString fieldText(const QLocale& locale) const;
    // A finite number written as the locale writes numbers; nothing otherwise.
    static std::optional<double> parse(const QString& text, const QLocale& locale);
    // The field's digits, "+" before a positive value of a range that goes below 0, then the unit.
    QString spokenValue(const QLocale& locale) const;
    QString tooltip() const;
    // "Reset <title>": the context-menu item.
    QString resetMenuTitle() const;
    // "<title> value": the spoken name of the number field.
    QString fieldAccessibleName() const;

    // A row that reads and writes through the binding, with the standard wiring's actions.
    static AdjustmentSlider wired(QString title, const std::shared_ptr<EditorSession>& session, Binding binding,
                                  Range range, double defaultValue, int decimals, QString unit = {},
                                  bool isEnabled = true, std::optional<QString> help = std::nullopt);
    // A row wired to one Double of the open photo's recipe with the standard wiring. The
    // binding holds the session; the actions hold it weakly and do nothing once it is gone.
    static AdjustmentSlider recipeSlider(QString title, const std::shared_ptr<EditorSession>& session,
                                         const RecipeKeyPath<double>& keyPath, Range range, double defaultValue,
                                         int decimals, QString unit, bool isEnabled, std::optional<QString> help);
    // A row of one adjustment of the mask with the id; it reads 0 and writes nothing once the
    // mask is gone, and its steps read "Mask <label>".
    static AdjustmentSlider maskSlider(MaskSlider slider, QString title, const std::shared_ptr<EditorSession>& session,
                                       const veldra::UUID& maskID);

    // The standard wiring's actions, for rows that read and write their value otherwise: begin
    // an interaction; end it as one step with the label and a final preview.
    static std::function<void()> beginAction(const std::shared_ptr<EditorSession>& session);
    static std::function<void(const std::string&)> commitAction(const std::shared_ptr<EditorSession>& session);

private:
    void write(double newValue);
    double clampedIntoRange(double v) const;
};

} // namespace vodaz
