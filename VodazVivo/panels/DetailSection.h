#pragma once

// The Detail panel: sharpening (with the Masking row that shows the sharpening mask while it is
// dragged) and noise reduction, whose luminance rows follow what the RAW engine supports for the
// file, and the neural denoise blend, usable once a model is installed.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "VodazVivo/panels/AdjustmentSlider.h"

class QLabel;
class QPushButton;

namespace vodaz {

class AdjustmentSliderRow;
class EditorSession;

// The last row of the panel: the Neural Denoise slider, with an install hint and "Open Settings…"
// while no model is installed. Whether one is follows "NeuralModelInstalled"; while that was
// never written, whether a model was loaded when the row was built.
class NeuralDenoiseRow final : public QWidget {
    Q_OBJECT

public:
    // No modelAvailable asks the shared denoiser.
    NeuralDenoiseRow(std::shared_ptr<EditorSession> session, std::function<void()> openSettings,
                     std::optional<bool> modelAvailable = std::nullopt, QWidget* parent = nullptr);

    bool installed() const;
    AdjustmentSliderRow* sliderRow() const { return row_; }
    QWidget* hint() const { return hint_; }
    QPushButton* openSettingsButton() const { return openSettingsButton_; }

private:
    void showInstalled();

    std::shared_ptr<EditorSession> session_;
    bool modelAvailable_;
    AdjustmentSliderRow* row_;
    QWidget* hint_;
    QPushButton* openSettingsButton_;
};

class DetailSection final : public QWidget {
    Q_OBJECT

public:
    // openSettings opens the settings window, where the model is installed.
    DetailSection(std::shared_ptr<EditorSession> session, std::function<void()> openSettings,
                  std::optional<bool> modelAvailable = std::nullopt, QWidget* parent = nullptr);

    // The ten slider rows above the neural one, top to bottom (Amount ... Color Smoothness).
    const std::vector<AdjustmentSliderRow*>& sliderRows() const { return rows_; }
    NeuralDenoiseRow* neuralRow() const { return neuralRow_; }
    QLabel* note() const { return note_; }

private:
    bool isRaw() const;
    // Luminance, Detail and Contrast, usable unless the RAW engine lacks them for the file.
    std::array<AdjustmentSlider, 3> luminanceSliders() const;
    // The enabled flags and the note follow the capabilities.
    void showCapabilities();

    std::shared_ptr<EditorSession> session_;
    std::vector<AdjustmentSliderRow*> rows_;
    NeuralDenoiseRow* neuralRow_;
    QLabel* note_;
};

} // namespace vodaz
