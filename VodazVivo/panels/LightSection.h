#pragma once

// The Light panel: the white balance (mode picker, picker tool, Temperature and Tint), Exposure,
// the tone sliders and tone mapping of the open photo. It keeps nothing of its own: every row
// reads the session in its own ObservedScope and writes through the session's operations, so a
// change made anywhere (undo, a preset, the picker on the photo, an agent) shows at once.

#include <array>
#include <memory>
#include <vector>

#include <QWidget>

#include "VodazVivo/panels/AdjustmentSlider.h"

class QComboBox;
class QToolButton;

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;
class ObservedScope;

class LightSection final : public QWidget {
    Q_OBJECT

public:
    explicit LightSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    QComboBox* modePicker() const { return modePicker_; }
    QToolButton* pickerButton() const { return pickerButton_; }
    ObservedScope& modeScope() const { return *modeScope_; }
    // Rows 2 to 11, top to bottom: Temperature, Tint, Exposure ... Highlight Compression.
    const std::vector<AdjustmentSliderRow*>& sliderRows() const { return rows_; }

private:
    // Temperature and Tint: their defaults are the photo's as-shot values once known.
    std::array<AdjustmentSlider, 2> whiteBalanceSliders() const;
    void rebuildWhiteBalanceRows();
    void showMode();

    std::shared_ptr<EditorSession> session_;
    QComboBox* modePicker_;
    QToolButton* pickerButton_;
    ObservedScope* modeScope_;
    std::vector<AdjustmentSliderRow*> rows_;
};

} // namespace vodaz
