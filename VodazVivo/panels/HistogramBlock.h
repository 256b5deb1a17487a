#pragma once

// The block at the top of the inspector, on every tab: the histogram of the current preview over
// the row of clipping-warning options. The options edit the session's clipping settings (no
// history step; each change asks for a final preview).

#include <memory>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QVBoxLayout;

namespace vodaz {

class EditorSession;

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

    // Puts the histogram's view above the options.
    void setHistogramView(QWidget* view);
    ClippingOptionsRow* options() const { return options_; }

private:
    QVBoxLayout* layout_;
    ClippingOptionsRow* options_;
};

} // namespace vodaz
