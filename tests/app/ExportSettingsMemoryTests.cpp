// The remembered export settings: what the user's settings hold, the remembered folder and its
// bookmark, and the process-wide flag for a folder that can no longer be reached.

#include <QSettings>

#include <limits>

#include <nlohmann/json.hpp>

#include "Tessaly/export/ExportFolders.h"
#include "tests/app/AppModelSupport.h"
#include "tests/media/MediaSupport.h"

namespace app_tests {
namespace {

using vodaz::AppModel;

// The folder is the one part callers vary. A loaded result can therefore be compared with
// settingsWith(std::nullopt) to show that everything except the folder survived.
tessaly::ExportSettings settingsWith(std::optional<Path> folder) {
    tessaly::ExportSettings settings;
    settings.format = tessaly::ExportFormat::png;
    settings.quality = 0.7;
    settings.outputDirectory = std::move(folder);
    return settings;
}

class ExportSettingsMemory : public AppModelTest {
protected:
    // The settings as stored, without their folder.
    static tessaly::ExportSettings withoutFolder(tessaly::ExportSettings settings) {
        settings.outputDirectory.reset();
        return settings;
    }
    // Writes straight under the key, past saveExportSettings, so a test can plant values a save
    // would not produce and leave the bookmark as it is.
    static void store(const QVariant& value) { QSettings().setValue("ExportSheet", value); }
};

TEST_F(ExportSettingsMemory, NothingOrSomethingUnreadableGivesTheDefaults) {
    const Path folder = photos();
    // A good bookmark is in place, so the defaults expected below come from the unreadable value
    // and not from a lost folder.
    AppModel::exportDestinationBookmark().save(folder);
    // In order: no entry at all, text that is not JSON, JSON that is an array, an object cut off
    // before its closing brace, an object without any keys held as bytes, and a number. The
    // invalid QVariant stands for the missing entry, which the loop makes by removing the key.
    const QVariant values[] = {QVariant(), QVariant("not json"), QVariant("[1, 2]"), QVariant("{\"settings\": 5"),
                               QVariant(QByteArray("{}")), QVariant(12)};
    for (const auto& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        if (value.isValid())
            store(value);
        else
            QSettings().remove("ExportSheet");
        // Raised again before each load, so that the last check can tell a flag left alone from
        // one the load lowered.
        AppModel::setExportDestinationUnavailable(true);
        const auto loaded = AppModel::loadExportSettings();
        EXPECT_EQ(loaded.settings, tessaly::ExportSettings{});
        EXPECT_EQ(loaded.look, tessaly::ExportLook::edits);
        EXPECT_TRUE(AppModel::exportDestinationUnavailable()) << "nothing else changes";
    }
}

TEST_F(ExportSettingsMemory, StoredSettingsComeBackWithTheirFolderAndLook) {
    const auto settings = settingsWith(photos());
    // Raised first, so the check after the save proves that storing a reachable folder lowers it.
    AppModel::setExportDestinationUnavailable(true);
    AppModel::saveExportSettings(settings, tessaly::ExportLook::original);
    EXPECT_FALSE(AppModel::exportDestinationUnavailable());

    const auto loaded = AppModel::loadExportSettings();
    EXPECT_EQ(loaded.settings, settings);
    EXPECT_EQ(loaded.look, tessaly::ExportLook::original);
    EXPECT_FALSE(AppModel::exportDestinationUnavailable());

    // The model starts from them.
    auto model = makeModel();
    EXPECT_EQ(model->exportSettings(), settings);
    EXPECT_EQ(model->exportLook(), tessaly::ExportLook::original);
}

TEST_F(ExportSettingsMemory, AFolderThatIsGoneOrReplacedGivesNoneAndRaisesTheFlagUntilTheNextStore) {
    // In the first round the path is missing; in the second it exists but leads to another folder.
    // Both must end the same way.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "gone");
        const Path folder = photos() / "Exports";
        std::filesystem::create_directories(folder);
        AppModel::saveExportSettings(settingsWith(folder), tessaly::ExportLook::edits);
        if (replaced) {
            // The old folder stays elsewhere, so the new one cannot take its inode.
            std::filesystem::rename(folder, photos() / "Old Exports");
            // The path resolves again from here on, so a lookup by path would succeed. Expecting
            // no folder shows that the bookmark follows the folder itself.
            std::filesystem::create_directories(folder);
        } else {
            std::filesystem::remove_all(folder);
        }

        const auto loaded = AppModel::loadExportSettings();
        // Losing the folder costs nothing else: format and quality still come back.
        EXPECT_EQ(loaded.settings, settingsWith(std::nullopt));
        EXPECT_TRUE(AppModel::exportDestinationUnavailable());

        // These settings name no folder any more, and storing them is what lowers the flag.
        // Loading alone leaves it raised.
        AppModel::saveExportSettings(loaded.settings, loaded.look);
        EXPECT_FALSE(AppModel::exportDestinationUnavailable());
        std::filesystem::remove_all(folder);
    }
}

TEST_F(ExportSettingsMemory, AChosenFolderThatCannotBeRememberedForgetsTheOneBefore) {
    AppModel::saveExportSettings(settingsWith(photos()), tessaly::ExportLook::edits);
    // "vanished" is not on disk, so no bookmark can be made for it. The bookmark of photos() from
    // the first save must go too, or the load would offer a folder the user had moved away from.
    AppModel::saveExportSettings(settingsWith(photos() / "vanished"), tessaly::ExportLook::edits);
    const auto loaded = AppModel::loadExportSettings();
    EXPECT_EQ(loaded.settings.outputDirectory, std::nullopt);
    EXPECT_TRUE(AppModel::exportDestinationUnavailable());
}

TEST_F(ExportSettingsMemory, SettingsWithoutAFolderIgnoreAStoredBookmark) {
    AppModel::saveExportSettings(settingsWith(std::nullopt), tessaly::ExportLook::edits);
    // Planted after the save, so that nothing the save does to the bookmark can decide the result.
    AppModel::exportDestinationBookmark().save(photos());
    AppModel::setExportDestinationUnavailable(true);
    const auto loaded = AppModel::loadExportSettings();
    EXPECT_EQ(loaded.settings.outputDirectory, std::nullopt);
    // No folder was asked for, so none is missing: the load lowers the flag. It is raised when the
    // settings name a folder that the bookmark cannot supply.
    EXPECT_FALSE(AppModel::exportDestinationUnavailable());
}

TEST_F(ExportSettingsMemory, TheStoredPathItselfIsNeverUsed) {
    // Settings written elsewhere naming a folder the bookmark does not remember.
    const nlohmann::json json = tessaly::ExportSheetState{settingsWith(photos()), tessaly::ExportLook::edits};
    // photos() is reachable and its path is in the JSON, but no bookmark was stored with it. The
    // load must report the folder as unavailable and not fall back on the path.
    store(QString::fromStdString(json.dump()));
    const auto loaded = AppModel::loadExportSettings();
    EXPECT_EQ(loaded.settings.outputDirectory, std::nullopt);
    EXPECT_TRUE(AppModel::exportDestinationUnavailable());
}

TEST_F(ExportSettingsMemory, AFolderOnAMemoryCardBecomesThePicturesFallBack) {
    media_tests::FakeSystem system;
    const Path reader = system.systemDiskAndCard("EOS DIGITAL");
    std::filesystem::create_directories(reader / "Exports");

    AppModel::saveExportSettings(settingsWith(reader / "Exports"), tessaly::ExportLook::edits);
    const auto loaded = AppModel::loadExportSettings();
    // The literal path pins down where the fallback lies under the test's home; the next check
    // ties it to the shared function. The flag stays down because a usable folder was found.
    EXPECT_EQ(loaded.settings.outputDirectory, home() / "Pictures/Vodaz Converted");
    EXPECT_EQ(loaded.settings.outputDirectory, tessaly::fallbackExportDirectory());
    EXPECT_FALSE(AppModel::exportDestinationUnavailable());
}

TEST_F(ExportSettingsMemory, SettingsThatCannotBeEncodedAreNotStoredButTheFolderIs) {
    auto settings = settingsWith(photos());
    // JSON has no way to write NaN, so these settings cannot make the round trip.
    settings.quality = std::numeric_limits<double>::quiet_NaN();
    AppModel::setExportDestinationUnavailable(true);
    AppModel::saveExportSettings(settings, tessaly::ExportLook::original);
    EXPECT_FALSE(AppModel::exportDestinationUnavailable());
    EXPECT_FALSE(QSettings().contains("ExportSheet"));
    // The folder is remembered apart from the settings, so the refused quality does not cost the
    // user the chosen folder.
    EXPECT_EQ(AppModel::exportDestinationBookmark().load(), photos());
}

} // namespace
} // namespace app_tests
