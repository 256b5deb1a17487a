#pragma once

// The tone curve drawings: CurvePreview shows a whole curve, CurveEditorView one channel's point
// curve with its handles, and hands the pointer to its CurveEditor. Both are drawn left to right
// in every language, so the curve never mirrors.

#include <memory>
#include <vector>

#include <QWidget>

#include "VodazVivo/panels/CurveEditor.h"

namespace vodaz {

class ObservedScope;

class CurvePreview final : public QWidget {
    Q_OBJECT

public:
    explicit CurvePreview(QWidget* parent = nullptr);

    const veldra::ToneCurve& curve() const { return curve_; }
    void setCurve(veldra::ToneCurve curve);
    // What the last paint drew: the whole curve's table of the master channel.
    const std::vector<double>& drawnTable() const { return drawnTable_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    veldra::ToneCurve curve_;
    std::vector<double> drawnTable_;
};

class CurveEditorView final : public QWidget {
    Q_OBJECT

public:
    CurveEditorView(std::shared_ptr<EditorSession> session, veldra::CurveChannel channel, QWidget* parent = nullptr);
    ~CurveEditorView() override;

    CurveEditor& editor() { return editor_; }
    // The colour the channel draws in.
    QColor channelColor() const;
    const std::vector<double>& drawnTable() const { return drawnTable_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CurveEditor editor_;
    ObservedScope* scope_;
    std::vector<double> drawnTable_;
};

} // namespace vodaz
