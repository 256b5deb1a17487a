#pragma once

// The widget of a slider row: the title on the left and the number field on the right of one
// line, the slider below. It draws an AdjustmentSlider and hands every gesture to it; the
// row's own ObservedScope shows the value again whenever a value it read changes.
//
// The title resets on a double-click and from the context menu. The number field commits on
// Return; leaving it without Return writes nothing and shows the value again. The number
// follows the locale (QLocale()) and its changes.

#include <QWidget>

#include "VodazVivo/panels/AdjustmentSlider.h"

class QLabel;
class QLineEdit;
class QMenu;

namespace vodaz {

class ContinuousSlider;
class ObservedScope;

class AdjustmentSliderRow final : public QWidget {
    Q_OBJECT

public:
    explicit AdjustmentSliderRow(AdjustmentSlider slider, QWidget* parent = nullptr);
    ~AdjustmentSliderRow() override;

    const AdjustmentSlider& slider() const { return slider_; }
    // A new build of the row (its panel's inputs changed): shown at once.
    void setSlider(AdjustmentSlider slider);

    QLabel* titleLabel() const { return title_; }
    QLineEdit* field() const { return field_; }
    ContinuousSlider* control() const { return control_; }
    ObservedScope& scope() const { return *scope_; }
    // The context menu, as a right-click opens it.
    QMenu* makeContextMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Reads the value through the binding and shows it; the scope runs this.
    void showValue();
    void applyFields();

    AdjustmentSlider slider_;
    QLabel* title_;
    QLineEdit* field_;
    ContinuousSlider* control_;
    ObservedScope* scope_;
};

} // namespace vodaz
