#pragma once

// The Tone Curve panel: the parametric mode (a drawing of the whole curve and seven sliders) and
// the point mode (one channel's point editor and the presets). The mode and channel are the
// view's alone and start as point mode on RGB; every curve lives in the recipe and applies in
// both modes.

#include <memory>
#include <vector>

#include <QWidget>

#include "recipe/ToneCurve.h"

class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace vodaz {

class AdjustmentSliderRow;
class CurveEditorView;
class CurvePreview;
class EditorSession;
class ObservedScope;

class ToneCurveSection final : public QWidget {
    Q_OBJECT

public:
    enum class CurveMode { parametric, point };

    explicit ToneCurveSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    CurveMode mode() const { return mode_; }
    void setMode(CurveMode mode);
    veldra::CurveChannel channel() const { return channel_; }
    void setChannel(veldra::CurveChannel channel);

    QTabBar* modePicker() const { return modePicker_; }
    QTabBar* channelPicker() const { return channelPicker_; }
    QToolButton* presetButton() const { return presetButton_; }
    CurveEditorView* curveEditor() const { return editor_; }
    CurvePreview* preview() const { return preview_; }
    QWidget* pointPage() const { return pointPage_; }
    QWidget* parametricPage() const { return parametricPage_; }
    const std::vector<AdjustmentSliderRow*>& sliderRows() const { return rows_; }

    static QString title(CurveMode mode);

private:
    std::shared_ptr<EditorSession> session_;
    CurveMode mode_ = CurveMode::point;
    veldra::CurveChannel channel_ = veldra::CurveChannel::rgb;
    QTabBar* modePicker_;
    QTabBar* channelPicker_;
    QToolButton* presetButton_;
    QWidget* pointPage_;
    QVBoxLayout* pointLayout_;
    CurveEditorView* editor_;
    QWidget* parametricPage_;
    CurvePreview* preview_;
    ObservedScope* previewScope_;
    std::vector<AdjustmentSliderRow*> rows_;
};

} // namespace vodaz
