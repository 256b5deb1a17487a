#pragma once

// The point colours of the open photo inside the Color panel: a strip of numbered swatches, the
// selected colour's editor (its chips, sliders, range refinements and visualisation, moves and
// delete) and the colour-target button that adds point colours from the photo.
//
// The whole list is one observed value. A change of values only refreshes the swatches, chips
// and switches in place; widgets are built again only when the list of ids or the selection
// changes, so a slider is never replaced under the pointer during its own drag.

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QToolButton>
#include <QWidget>

#include "VodazVivo/pointcolor-masks/ColorTarget.h"
#include "recipe/PointColor.h"

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;

namespace vodaz {

class AdjustmentSliderRow;
class CollapsibleSection;
class EditorSession;
class ObservedScope;

// A linear-light colour as it can be shown: scaled down until its brightest channel is 1 when
// brighter than white, negative components cut to 0. Still linear light.
veldra::ColorVector swatchColor(const veldra::ColorVector& linearRGB);
// The swatch colour, encoded with the sRGB transfer function as a QColor expects.
QColor swatchDisplayColor(const veldra::ColorVector& linearRGB);

// The on/off button of the colour-target tool for one target. Its checked state always comes
// from the session; a click only asks the session to toggle.
class ColorTargetToggle final : public QToolButton {
    Q_OBJECT

public:
    ColorTargetToggle(std::shared_ptr<EditorSession> session, ColorTarget target, QWidget* parent = nullptr);

    ColorTarget target() const { return target_; }

private:
    void showState();

    std::shared_ptr<EditorSession> session_;
    ColorTarget target_;
};

// A colour sample with a tooltip.
class ColorChip final : public QWidget {
    Q_OBJECT

public:
    ColorChip(veldra::ColorVector color, const QString& title, QWidget* parent = nullptr);

    const veldra::ColorVector& color() const { return color_; }
    void setColor(const veldra::ColorVector& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    veldra::ColorVector color_;
};

// One numbered point colour of the strip, a round button.
class PointColorSwatch final : public QAbstractButton {
    Q_OBJECT

public:
    PointColorSwatch(veldra::PointColor point, int number, bool isSelected, QWidget* parent = nullptr);

    const veldra::PointColor& point() const { return point_; }
    int number() const { return number_; }
    bool isSelected() const { return isSelected_; }
    void setPoint(veldra::PointColor point);
    void setSelected(bool selected);
    // "Off" for a disabled point colour; empty otherwise.
    QString accessibleValue() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    veldra::PointColor point_;
    int number_;
    bool isSelected_;
};

class PointColorSection final : public QWidget {
    Q_OBJECT

public:
    explicit PointColorSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);
    ~PointColorSection() override;

    ColorTargetToggle* targetToggle() const { return toggle_; }
    QLabel* hint() const { return hint_; }
    QScrollArea* strip() const { return strip_; }
    const std::vector<PointColorSwatch*>& swatches() const { return swatches_; }
    // The selected colour's editor; hidden without a valid selection.
    QWidget* editor() const { return editor_; }
    ColorChip* originalChip() const { return originalChip_; }
    ColorChip* editedChip() const { return editedChip_; }
    QCheckBox* enabledBox() const { return enabledBox_; }
    // Hue, Saturation, Luminance, Range, Hue Range, Saturation Range, Luminance Range.
    const std::array<AdjustmentSliderRow*, 7>& rows() const { return rows_; }
    CollapsibleSection* refinements() const { return refinements_; }
    QCheckBox* visualizeBox() const { return visualizeBox_; }
    QPushButton* moveEarlierButton() const { return moveEarlier_; }
    QPushButton* moveLaterButton() const { return moveLater_; }
    QPushButton* deleteButton() const { return delete_; }
    ObservedScope& listScope() const { return *listScope_; }
    // The swatch's context menu, as a right-click opens it; the caller owns it.
    QMenu* makeSwatchMenu(int index);

private:
    // Follows the observed list: repairs the selection when the ids changed, then shows it.
    void showList();
    void showSelection();
    // The selection names a point colour of the list; else the last one, or none without any.
    void ensureValidSelection();
    void rebuildSwatches();
    void bindEditor(const veldra::UUID& id);
    void refreshEditor();
    std::optional<std::size_t> selectedIndex() const;

    std::shared_ptr<EditorSession> session_;
    ColorTargetToggle* toggle_;
    QLabel* hint_;
    QScrollArea* strip_;
    QWidget* swatchHost_;
    std::vector<PointColorSwatch*> swatches_;
    QWidget* editor_;
    ColorChip* originalChip_;
    ColorChip* editedChip_;
    QCheckBox* enabledBox_;
    std::array<AdjustmentSliderRow*, 7> rows_{};
    CollapsibleSection* refinements_;
    QCheckBox* visualizeBox_;
    QPushButton* moveEarlier_;
    QPushButton* moveLater_;
    QPushButton* delete_;
    ObservedScope* listScope_ = nullptr;

    // The list last shown, the ids the swatches were built for and the id the editor is bound to.
    std::vector<veldra::PointColor> points_;
    std::optional<std::vector<veldra::UUID>> shownIDs_;
    std::optional<veldra::UUID> boundID_;
    bool repairing_ = false;
};

} // namespace vodaz
