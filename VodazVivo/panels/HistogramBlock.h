#pragma once

// The block at the top of the inspector, on every tab: the histogram of the current preview (its
// drags move the light slider of a tone zone) over the row of clipping-warning options. The options edit the session's clipping settings (no
// history step; each change asks for a final preview).

#include <memory>

#include <QWidget>

class QCheckBox;
class QComboBox;

namespace vodaz {

class EditorSession;
class HistogramView;

class ClippingOptionsRow final : public QWidget {
    Q_OBJECT

public:
    explicit ClippingOptionsRow(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    QCheckBox* zebraToggle() const { return zebra_; }
    QComboBox* thresholdPicker() const { return threshold_; }
    QCheckBox* heatmapToggle() const { return heatmap_; }

private:
    void showClipping();

    std::shared_ptr<EditorSession> session_;
    QCheckBox* zebra_;
    QComboBox* threshold_;
    QCheckBox* heatmap_;
};

class HistogramBlock final : public QWidget {
    Q_OBJECT

public:
    explicit HistogramBlock(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    HistogramView* histogramView() const { return histogram_; }
    ClippingOptionsRow* options() const { return options_; }

private:
    HistogramView* histogram_;
    ClippingOptionsRow* options_;
};

} // namespace vodaz
