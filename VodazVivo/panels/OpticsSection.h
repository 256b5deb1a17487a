#pragma once

// The Optics panel: the switch of the RAW engine's lens corrections (usable only where the engine
// has a profile for the file) and the manual distortion, vignetting and defringe corrections.

#include <memory>
#include <vector>

#include <QWidget>

class QCheckBox;
class QLabel;

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;

class OpticsSection final : public QWidget {
    Q_OBJECT

public:
    explicit OpticsSection(std::shared_ptr<EditorSession> session, QWidget* parent = nullptr);

    QCheckBox* lensCorrectionSwitch() const { return switch_; }
    QLabel* note() const { return note_; }
    const std::vector<AdjustmentSliderRow*>& sliderRows() const { return rows_; }

private:
    void showCapabilities();

    std::shared_ptr<EditorSession> session_;
    QCheckBox* switch_;
    QLabel* note_;
    std::vector<AdjustmentSliderRow*> rows_;
};

} // namespace vodaz
