#pragma once

// The Geometry panel: the crop tool's switch, the aspect ratio (a standard one or a typed ratio),
// straightening by slider or horizon detection, quarter turns, flips, the perspective sliders and
// the reset of the whole group. It keeps only the two typed numbers of a custom ratio; the rest
// follows the recipe and the session's tool wherever they change.

#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "recipe/Geometry.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;
class ObservedScope;

class GeometrySection final : public QWidget {
    Q_OBJECT

public:
    explicit GeometrySection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    // The picker's items for the stored ratio: the standard choices, then the stored ratio
    // when it is none of them.
    static std::vector<veldra::AspectRatio> aspectItems(const veldra::AspectRatio& stored);
    // The ratio of the typed numbers; nothing unless both are finite and above 0 and the ratio
    // lies within 1:100 to 100:1.
    static std::optional<veldra::AspectRatio> customRatio(double width, double height);

    QCheckBox* cropSwitch() const { return cropSwitch_; }
    QComboBox* aspectPicker() const { return aspectPicker_; }
    QLineEdit* widthField() const { return widthField_; }
    QLineEdit* heightField() const { return heightField_; }
    QPushButton* applyCustomButton() const { return applyCustom_; }
    QPushButton* autoStraightenButton() const { return autoStraighten_; }
    // Rotate Left, Rotate Right, Flip Horizontal, Flip Vertical.
    const std::vector<QToolButton*>& turnButtons() const { return turnButtons_; }
    QPushButton* resetButton() const { return reset_; }
    // Straighten, then the seven perspective rows.
    const std::vector<AdjustmentSliderRow*>& sliderRows() const { return rows_; }
    double customWidth() const { return customWidth_; }
    double customHeight() const { return customHeight_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void showAspectRatio();
    void showCustomValues();
    void applyCustomRatio();

    std::shared_ptr<EditorSession> session_;
    double customWidth_ = 5;
    double customHeight_ = 4;
    QCheckBox* cropSwitch_;
    QComboBox* aspectPicker_;
    std::vector<veldra::AspectRatio> aspectItems_;
    QLineEdit* widthField_;
    QLineEdit* heightField_;
    QPushButton* applyCustom_;
    QPushButton* autoStraighten_;
    std::vector<QToolButton*> turnButtons_;
    QPushButton* reset_;
    std::vector<AdjustmentSliderRow*> rows_;
    ObservedScope* aspectScope_;
    ObservedScope* resetScope_;
};

} // namespace vodaz
