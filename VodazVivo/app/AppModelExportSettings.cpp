#include "VodazVivo/app/AppModel.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <nlohmann/json.hpp>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/library/SettingsUserDefaults.h"

namespace vodaz {

namespace {

constexpr auto exportSheetKey = "ExportSheet";

bool destinationUnavailable = false;

// The stored state, or nothing when the value is missing, not text or not the state's JSON.
std::optional<tessaly::ExportSheetState> storedExportSheet() {
    const QVariant value = QSettings().value(exportSheetKey);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    try {
        return nlohmann::json::parse(value.toString().toStdString()).get<tessaly::ExportSheetState>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

bool AppModel::exportDestinationUnavailable() { return destinationUnavailable; }

void AppModel::setExportDestinationUnavailable(bool value) { destinationUnavailable = value; }

const brenlo::BookmarkedLocation& AppModel::exportDestinationBookmark() {
    static const brenlo::BookmarkedLocation location("ExportDestinationBookmark",
                                                     std::make_shared<SettingsUserDefaults>());
    return location;
}

tessaly::ExportSheetState AppModel::loadExportSettings() {
    auto state = storedExportSheet();
    if (!state) return {};
    std::optional<Path> folder;
    if (state->settings.outputDirectory) {
        folder = exportDestinationBookmark().loadUnchanged();
        setExportDestinationUnavailable(!folder);
    } else {
        setExportDestinationUnavailable(false);
    }
    // The stored path is never used: only the remembered folder itself counts.
    if (folder && tessaly::MediaVolume::isOnProtectedMedia(*folder)) folder = tessaly::fallbackExportDirectory();
    state->settings.outputDirectory = folder;
    return *state;
}

void AppModel::saveExportSettings(const tessaly::ExportSettings& settings, tessaly::ExportLook look) {
    setExportDestinationUnavailable(false);
    try {
        // Built in place: nlohmann's converting constructor leaks what it built when encoding throws.
        nlohmann::json json;
        tessaly::to_json(json, tessaly::ExportSheetState{settings, look});
        QSettings stored;
        stored.setValue(exportSheetKey, QString::fromStdString(json.dump()));
        stored.sync();
    } catch (const std::exception&) {
        // Settings that cannot be encoded are not remembered; the export itself goes on.
    }
    try {
        exportDestinationBookmark().save(settings.outputDirectory);
    } catch (const std::filesystem::filesystem_error&) {
        // A folder that cannot be examined is not remembered, and neither is the one before
        // it: the next start must not send exports to a folder the user moved away from.
        exportDestinationBookmark().save(std::nullopt);
    }
}

} // namespace vodaz
