/*
 * Keeps the two editing defaults in the settings store alone, while the denoiser's state is cached
 * here. A setter only writes; changed() then follows from the store's signal, the same way as for
 * a write from elsewhere. Installing and removing both end in refreshModelState(), which asks the
 * denoiser anew and announces the result itself.
 */
#include "VodazVivo/window/GeneralSettingsModel.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "Tessaly/render/CoreMLDenoiser.h"
#include "platform/settings/SettingsStore.h"

namespace vodaz {

namespace {

const QString thresholdKey = QStringLiteral("DefaultHighlightThreshold");
const QString extendedRangeKey = QStringLiteral("DefaultExtendedRange");
const QString modelInstalledKey = QStringLiteral("NeuralModelInstalled");

platform::settings::SettingsStore& store() { return platform::settings::SettingsStore::shared(); }

} // namespace

QStringList GeneralSettingsModel::thresholdLabels() {
    return {QStringLiteral("95%"), QStringLiteral("98%"), QStringLiteral("100%")};
}

// The availability is asked through the member, as the parameter has been moved from by then; this
// relies on `denoiser_` being declared before `hasModel_`. The denoiser must not be null.
GeneralSettingsModel::GeneralSettingsModel(std::shared_ptr<tessaly::CoreMLDenoiser> denoiser, QObject* parent)
    : QObject(parent), denoiser_(std::move(denoiser)), hasModel_(denoiser_->isAvailable()) {
    connect(&store(), &platform::settings::SettingsStore::valueChanged, this, [this](const QString& key) {
        if (key == thresholdKey || key == extendedRangeKey) Q_EMIT changed();
    });
}

double GeneralSettingsModel::highlightThreshold() const { return store().number(thresholdKey).value_or(1.0); }

std::optional<int> GeneralSettingsModel::thresholdChoice() const {
    const double threshold = highlightThreshold();
    for (std::size_t i = 0; i < thresholdChoices.size(); ++i)
        if (thresholdChoices[i] == threshold) return int(i);
    return std::nullopt;
}

void GeneralSettingsModel::chooseThreshold(int choice) {
    // Also drops the -1 a combo box uses for no selection.
    if (choice < 0 || choice >= int(thresholdChoices.size())) return;
    store().setValue(thresholdKey, thresholdChoices[std::size_t(choice)]);
}

bool GeneralSettingsModel::extendedRange() const { return store().boolValue(extendedRangeKey, false); }

void GeneralSettingsModel::setExtendedRange(bool value) { store().setValue(extendedRangeKey, value); }

QString GeneralSettingsModel::modelStatus() const {
    //: Neural denoise model state
    if (hasModel_) return tr("Installed");
    //: No neural denoise model is installed
    return tr("None");
}

// A plain function, so the guard and the flag take effect before any coroutine starts. A second
// call during an install gets a task that is already finished.
QCoro::Task<> GeneralSettingsModel::install(std::filesystem::path file) {
    if (isInstalling_) return []() -> QCoro::Task<> { co_return; }();
    isInstalling_ = true;
    Q_EMIT changed();
    return runInstall(this, denoiser_, std::move(file));
}

// Static, with a guarded pointer and a shared denoiser, so the install can finish after the
// settings model is gone. The worker copies `file`, as its name is still needed for the error
// text.
QCoro::Task<> GeneralSettingsModel::runInstall(QPointer<GeneralSettingsModel> self,
                                               std::shared_ptr<tessaly::CoreMLDenoiser> denoiser,
                                               std::filesystem::path file) {
    // A named future: GCC 12 mishandles temporaries with captures inside co_await.
    auto installing = QtConcurrent::run([denoiser, file] {
        try {
            denoiser->install(file);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
    const bool installed = co_await installing;
    if (!self) co_return;
    // Cleared before refreshModelState(), whose changed() makes listeners read it.
    self->isInstalling_ = false;
    std::optional<QString> error;
    //: %1 is the name of the file the user chose
    if (!installed) error = tr("“%1” is not a usable ONNX model.").arg(QString::fromStdString(file.filename().string()));
    self->refreshModelState(std::move(error));
}

void GeneralSettingsModel::remove() {
    if (isInstalling_) return;
    std::optional<QString> error;
    try {
        denoiser_->uninstall();
    } catch (const std::exception& failure) {
        //: %1 is the system's description of the failure
        error = tr("The model couldn’t be removed: %1").arg(QString::fromStdString(failure.what()));
    }
    // Runs after a failure too, so the status shows what the denoiser really has. No error clears
    // an earlier one.
    refreshModelState(std::move(error));
}

void GeneralSettingsModel::refreshModelState(std::optional<QString> error) {
    modelError_ = std::move(error);
    hasModel_ = denoiser_->isAvailable();
    store().setValue(modelInstalledKey, hasModel_);
    Q_EMIT changed();
}

} // namespace vodaz
