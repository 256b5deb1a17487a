#pragma once

// The Color panel: Vibrance and Saturation, the colour mixer's eight bands for the property the
// session chose, the point colours, and the colour grading of one range with its hue dial.
// Every row reads the session in its own ObservedScope; choosing a property or a range only
// points the rows at other values of the recipe and is no edit.

#include <array>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>

#include "VodazVivo/panels/AdjustmentSlider.h"
#include "recipe/HSLBand.h"

class QTabBar;
class QVBoxLayout;

namespace vodaz {

class AdjustmentSliderRow;
class ColorTargetToggle;
class EditorSession;
class HueDialView;
class ObservedScope;
class PointColorSection;
enum class ColorProperty;

class ColorSection final : public QWidget {
    Q_OBJECT

public:
    enum class GradingRange { shadows, midtones, highlights };
    static QString title(GradingRange range);
    // The tint of a band's slider.
    static QColor bandTint(veldra::HSLBand band);

    explicit ColorSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);
    ~ColorSection() override;

    GradingRange gradingRange() const { return gradingRange_; }
    QTabBar* propertyPicker() const { return propertyPicker_; }
    QTabBar* rangePicker() const { return rangePicker_; }
    ColorTargetToggle* mixerToggle() const { return mixerToggle_; }
    AdjustmentSliderRow* vibranceRow() const { return vibranceRow_; }
    AdjustmentSliderRow* saturationRow() const { return saturationRow_; }
    // Red to Magenta.
    const std::array<AdjustmentSliderRow*, 8>& bandRows() const { return bandRows_; }
    PointColorSection* pointColors() const { return pointColors_; }
    HueDialView* hueDial() const { return hueDial_; }
    AdjustmentSliderRow* gradingSaturationRow() const { return gradingSaturationRow_; }
    AdjustmentSliderRow* gradingLuminanceRow() const { return gradingLuminanceRow_; }
    AdjustmentSliderRow* blendingRow() const { return blendingRow_; }
    AdjustmentSliderRow* balanceRow() const { return balanceRow_; }

private:
    AdjustmentSlider bandSlider(veldra::HSLBand band, ColorProperty property) const;
    void showProperty();
    void setGradingRange(GradingRange range);
    // The rows of the selected wheel.
    std::array<AdjustmentSlider, 2> gradingSliders() const;
    void rebuildDial();

    std::shared_ptr<EditorSession> session_;
    GradingRange gradingRange_ = GradingRange::midtones;
    QTabBar* propertyPicker_;
    QTabBar* rangePicker_;
    ColorTargetToggle* mixerToggle_;
    AdjustmentSliderRow* vibranceRow_;
    AdjustmentSliderRow* saturationRow_;
    std::array<AdjustmentSliderRow*, 8> bandRows_{};
    PointColorSection* pointColors_;
    QVBoxLayout* dialSlot_;
    HueDialView* hueDial_ = nullptr;
    ObservedScope* dialScope_ = nullptr;
    AdjustmentSliderRow* gradingSaturationRow_;
    AdjustmentSliderRow* gradingLuminanceRow_;
    AdjustmentSliderRow* blendingRow_;
    AdjustmentSliderRow* balanceRow_;
};

} // namespace vodaz
