#pragma once

// The inspector's histogram: the preview's channels and luminance, the clipped shares, the two
// clipping toggles, and drags that move the light slider of the tone zone under the pointer.

#include <functional>
#include <memory>
#include <optional>

#include <QAbstractButton>
#include <QWidget>

#include "Tessaly/processing/Histogram.h"
#include "VodazVivo/canvas/views/HistogramModel.h"
#include "VodazVivo/session/EditorTypes.h"

class QLabel;

namespace vodaz {

class EditorSession;

// A clipping toggle: the symbol filled and orange while clipping, plain and secondary otherwise.
class ClipIndicator : public QAbstractButton {
    Q_OBJECT
public:
    ClipIndicator(ClipKind kind, QString systemImage, QWidget* parent = nullptr);

    void setState(bool isOn, bool isClipping);
    bool isClipping() const { return isClipping_; }
    ClipKind kind() const { return kind_; }
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ClipKind kind_;
    QString systemImage_;
    bool isClipping_ = false;
};

class HistogramChart;

class HistogramView : public QWidget {
    Q_OBJECT
public:
    using Zone = veldra::HistogramToneZone;
    struct Callbacks {
        std::function<void(Zone)> onDragBegin;
        std::function<void(Zone, double)> onDragChange;
        std::function<void(Zone)> onDragEnd;
    };
    // The clipping binding: read when shown, written by the toggles.
    struct ClippingBinding {
        std::function<ClippingSettings()> get;
        std::function<void(ClippingSettings)> set;
    };

    HistogramView(ClippingBinding clipping, Callbacks callbacks, QWidget* parent = nullptr);
    // The view of the session's histogram and clipping settings, its drags going to the
    // session's histogram drag; it follows the session's changes while both live.
    static HistogramView* forSession(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    void setHistogram(std::optional<tessaly::Histogram> histogram);
    const std::optional<tessaly::Histogram>& histogram() const { return histogram_; }
    // Reads the clipping binding again (the session tells when it changed).
    void clippingChanged();

    HistogramInteraction& interaction() { return interaction_; }
    QWidget* chart() const;
    ClipIndicator* shadowsIndicator() const { return shadows_; }
    ClipIndicator* highlightsIndicator() const { return highlights_; }
    QLabel* shadowShare() const { return shadowShare_; }
    QLabel* highlightShare() const { return highlightShare_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    ClippingBinding clipping_;
    HistogramInteraction interaction_;
    std::optional<tessaly::Histogram> histogram_;
    HistogramChart* chart_;
    ClipIndicator* shadows_;
    ClipIndicator* highlights_;
    QWidget* shareRow_;
    QLabel* shadowShare_;
    QLabel* highlightShare_;
};

} // namespace vodaz
