#pragma once

// The General settings pane: the editing defaults and the neural denoise model, over a
// GeneralSettingsModel.

#include <memory>

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tessaly {
class CoreMLDenoiser;
}

namespace vodaz {

class GeneralSettingsModel;

class GeneralSettingsView final : public QWidget {
    Q_OBJECT

public:
    GeneralSettingsView(std::shared_ptr<tessaly::CoreMLDenoiser> denoiser, QWidget* parent = nullptr);

    GeneralSettingsModel& model() const { return *model_; }
    // The model file panel while it is shown.
    QFileDialog* modelPanel() const { return modelPanel_; }

private:
    void refresh();
    void chooseModel();

    GeneralSettingsModel* model_;
    QComboBox* threshold_;
    QCheckBox* extendedRange_;
    QLabel* status_;
    QPushButton* choose_;
    QPushButton* remove_;
    QLabel* error_;
    QPointer<QFileDialog> modelPanel_;
};

} // namespace vodaz
