#pragma once

// The General settings pane without widgets: the defaults new photos start with (highlight
// warning threshold, extended-range preview), read and written through the settings store so
// that the agent's writes show at once, and installing or removing the neural denoise model.
//
// Main thread only. Installing loads and copies the model off the main thread; while it runs
// neither install nor removal can start, so a removal is never overtaken by the install's
// final rename.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace tessaly {
class CoreMLDenoiser;
}

namespace vodaz {

class GeneralSettingsModel final : public QObject {
    Q_OBJECT

public:
    static constexpr std::array<double, 3> thresholdChoices{0.95, 0.98, 1.0};
    // "95%", "98%", "100%": fixed texts.
    static QStringList thresholdLabels();

    explicit GeneralSettingsModel(std::shared_ptr<tessaly::CoreMLDenoiser> denoiser, QObject* parent = nullptr);

    // The stored threshold, 1.0 when none; the index of the choice it is, none for another value.
    double highlightThreshold() const;
    std::optional<int> thresholdChoice() const;
    void chooseThreshold(int choice);
    bool extendedRange() const;
    void setExtendedRange(bool value);

    bool hasModel() const { return hasModel_; }
    // "Installed" or "None".
    QString modelStatus() const;
    const std::optional<QString>& modelError() const { return modelError_; }
    bool isInstalling() const { return isInstalling_; }

    // Installs the model file; a file that is no usable model sets modelError. The task ends
    // with the install; nothing happens while one runs.
    QCoro::Task<> install(std::filesystem::path file);
    // Removes the installed model at once; nothing while an install runs.
    void remove();

Q_SIGNALS:
    void changed();

private:
    static QCoro::Task<> runInstall(QPointer<GeneralSettingsModel> self,
                                    std::shared_ptr<tessaly::CoreMLDenoiser> denoiser, std::filesystem::path file);
    // The denoiser's state after an install or removal, shown and stored.
    void refreshModelState(std::optional<QString> error);

    std::shared_ptr<tessaly::CoreMLDenoiser> denoiser_;
    bool hasModel_ = false;
    std::optional<QString> modelError_;
    bool isInstalling_ = false;
};

} // namespace vodaz
