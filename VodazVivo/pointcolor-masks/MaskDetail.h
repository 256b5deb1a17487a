#pragma once

// The selected mask's detail inside the Masks panel: its name, the Enabled and Show Overlay
// switches, the drawing settings while the mask tool is on, one row per component with its
// shape's controls, the amount, the twelve adjustment rows and Delete Mask. It holds no mask
// data: every value is read through the session's observed values and every change goes
// through the session's mask operations. Once the mask is gone the controls show their
// fall-backs and their writes do nothing.

#include <functional>
#include <memory>
#include <vector>

#include <QWidget>

#include "VodazVivo/panels/AdjustmentSlider.h"
#include "VodazVivo/session/EditorTypes.h"
#include "recipe/LocalMask.h"
#include "recipe/UUID.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;
class HueDialView;
class ObservedScope;

// The drawing kinds in the order the menus list them, and each one's symbol.
inline constexpr MaskDrawingKind maskDrawingKinds[] = {MaskDrawingKind::linearGradient, MaskDrawingKind::radialGradient,
                                                       MaskDrawingKind::brush};
const char* symbolName(MaskDrawingKind kind);
// Small secondary text: the panel's hints and the notes under a component.
QLabel* captionLabel(const QString& text, QWidget* parent);

// The settings of the next brush stroke: tool settings, so no step and no preview.
class BrushControls final : public QWidget {
    Q_OBJECT

public:
    explicit BrushControls(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    // Size, Feather, Flow, Density.
    const std::vector<AdjustmentSliderRow*>& rows() const { return rows_; }
    QCheckBox* eraseSwitch() const { return erase_; }

private:
    std::shared_ptr<EditorSession> session_;
    std::vector<AdjustmentSliderRow*> rows_;
    QCheckBox* erase_;
};

// One component of a mask: its kind, operation (not for the first), inversion, removal and
// the controls of its shape. The controls show the component as last given to showComponent().
class ComponentRow final : public QWidget {
    Q_OBJECT

public:
    // A reset of "Hue Range" gives a new colour range's value; one of "Upper" keeps the mask.
    static constexpr double hueRangeReset = 40;
    static constexpr double upperReset = 100;

    ComponentRow(std::shared_ptr<EditorSession> session, veldra::UUID maskID, veldra::MaskComponent component,
                 bool isFirst, QWidget* parent = nullptr);

    const veldra::MaskComponent& component() const { return component_; }
    // Refreshes the controls in place for a new value of the same component.
    void showComponent(veldra::MaskComponent component);

    QLabel* kindLabel() const { return kind_; }
    // Null for the first component.
    QComboBox* operationPicker() const { return operation_; }
    QCheckBox* invertSwitch() const { return invert_; }
    QToolButton* removeButton() const { return remove_; }
    // The shape's slider rows, in the order shown.
    const std::vector<AdjustmentSliderRow*>& shapeRows() const { return shapeRows_; }
    // The colour range's hue; null for other shapes.
    HueDialView* hueDial() const { return hue_; }
    // The text of a shape without sliders (gradient, strokes, sky, subject); null otherwise.
    QLabel* shapeText() const { return shapeText_; }

private:
    // A row for one number of the shape: read from the shown shape, or a copy with it replaced.
    void addShapeRow(QString title, std::function<double(const veldra::MaskShape&)> read,
                     std::function<veldra::MaskShape(const veldra::MaskShape&, double)> replace,
                     AdjustmentSlider::Range range, double reset);
    void writeShape(veldra::MaskShape shape);
    QString strokesText() const;

    std::shared_ptr<EditorSession> session_;
    veldra::UUID maskID_;
    veldra::MaskComponent component_;
    QLabel* kind_;
    QComboBox* operation_ = nullptr;
    QCheckBox* invert_;
    QToolButton* remove_;
    std::vector<AdjustmentSliderRow*> shapeRows_;
    HueDialView* hue_ = nullptr;
    QLabel* shapeText_ = nullptr;
};

class MaskDetail final : public QWidget {
    Q_OBJECT

public:
    MaskDetail(std::shared_ptr<EditorSession> session, veldra::UUID maskID, QWidget* parent = nullptr);
    ~MaskDetail() override;

    const veldra::UUID& maskID() const { return maskID_; }
    // Commits the typed name to this detail's mask: on Return, on leaving the field, and by the
    // panel before another mask's detail replaces this one.
    void commitName();

    QLineEdit* nameField() const { return name_; }
    QCheckBox* enabledSwitch() const { return enabled_; }
    QCheckBox* overlaySwitch() const { return overlay_; }
    // Shown only while the mask tool is on.
    QWidget* drawingControls() const { return drawing_; }
    QComboBox* drawPicker() const { return draw_; }
    // Add, Subtract, Intersect.
    const std::vector<QToolButton*>& newShapeButtons() const { return newShapes_; }
    BrushControls* brushControls() const { return brush_; }
    const std::vector<ComponentRow*>& componentRows() const { return rows_; }
    AdjustmentSliderRow* amountRow() const { return amount_; }
    const std::vector<AdjustmentSliderRow*>& adjustmentRows() const { return adjustments_; }
    QPushButton* deleteButton() const { return delete_; }
    // How often the component rows were built: for tests and measurements.
    int componentBuilds() const { return componentBuilds_; }

private:
    void showName();
    void showComponents();
    void showDrawing();

    std::shared_ptr<EditorSession> session_;
    veldra::UUID maskID_;
    // The name last read; empty once the mask is gone.
    QString shownName_;
    QLineEdit* name_;
    QCheckBox* enabled_;
    QCheckBox* overlay_;
    QWidget* drawing_;
    QComboBox* draw_;
    std::vector<QToolButton*> newShapes_;
    BrushControls* brush_;
    QWidget* componentsBox_;
    std::vector<ComponentRow*> rows_;
    AdjustmentSliderRow* amount_;
    std::vector<AdjustmentSliderRow*> adjustments_;
    QPushButton* delete_;
    int componentBuilds_ = 0;
};

} // namespace vodaz
