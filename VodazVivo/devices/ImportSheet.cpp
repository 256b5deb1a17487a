/*
 * Gathers what a copy from a card needs and hands it over in one call. Items and filter are fixed
 * at construction, while the destination starts as the remembered folder or Pictures and can be
 * replaced in chooseFolder(). Sizes and free space are worked out on each request, so startCopy()
 * decides on current values through canCopy(). Both chooseFolder() and startCopy() test the folder
 * for protected media and report a hit through the card alert. The two copy options live in the
 * settings store and the missing-folder flag is static, so they outlast a sheet.
 */
#include "VodazVivo/devices/ImportSheet.h"

#include <sys/statvfs.h>

#include <memory>

#include <QFile>

#include "Brenlo/BookmarkList.h"
#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/SettingsUserDefaults.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/ByteCount.h"
#include "platform/workspace/FilePanels.h"

namespace vodaz {

namespace {

using platform::settings::SettingsStore;

// One flag for the whole process, returned by reference so that the setter can write it. What one
// sheet sets is still there when the next opens.
bool& missingFlag() {
    static bool missing = false;
    return missing;
}

QString pathText(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace

ImportSheet::ImportSheet(AppModel& model, std::vector<tessaly::MediaItem> items, tessaly::MediaFilter filter,
                         QObject* parent)
    : QObject(parent), model_(model), items_(std::move(items)), filter_(filter) {
    // This may emit rememberedFolderMissingChanged() before anyone can be connected, so a new
    // sheet's view has to read the flag itself.
    destination_ = initialDestination();
}

brenlo::BookmarkedLocation ImportSheet::destinationLocation() {
    return brenlo::BookmarkedLocation(destinationKey, std::make_shared<SettingsUserDefaults>());
}

ImportSheet::Path ImportSheet::initialDestination() {
    const auto location = destinationLocation();
    // A card may be mounted where the remembered folder was: never offer it.
    if (auto remembered = location.load(); remembered && !tessaly::MediaVolume::isOnProtectedMedia(*remembered)) {
        setRememberedFolderMissing(false);
        return *remembered;
    }
    // The warning needs a stored bookmark. A user who never chose a folder gets Pictures without
    // it.
    setRememberedFolderMissing(SettingsUserDefaults().data(destinationKey).has_value());
    return tessaly::picturesDirectory();
}

bool ImportSheet::rememberedFolderMissing() { return missingFlag(); }

void ImportSheet::setRememberedFolderMissing(bool value) {
    if (missingFlag() == value) return;
    missingFlag() = value;
    Q_EMIT rememberedFolderMissingChanged();
}

void ImportSheet::setShowsCardAlert(bool value) {
    if (showsCardAlert_ == value) return;
    showsCardAlert_ = value;
    Q_EMIT showsCardAlertChanged();
}

bool ImportSheet::byDate() { return SettingsStore::shared().boolValue(byDateKey, true); }
void ImportSheet::setByDate(bool value) { SettingsStore::shared().setValue(byDateKey, value); }
bool ImportSheet::skipExisting() { return SettingsStore::shared().boolValue(skipExistingKey, true); }
void ImportSheet::setSkipExisting(bool value) { SettingsStore::shared().setValue(skipExistingKey, value); }

int ImportSheet::fileCount() const {
    int count = 0;
    // Three RAW + JPEG pairs and one single shot are four items but seven files.
    for (const auto& item : items_) count += int(item.files.size());
    return count;
}

std::int64_t ImportSheet::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& item : items_) total += item.totalBytes();
    return total;
}

std::optional<std::int64_t> ImportSheet::availableCapacity() const {
    struct statvfs volume {};
    // A failed query, for example because the folder no longer exists, means unknown and not zero.
    if (::statvfs(destination_.c_str(), &volume) != 0) return std::nullopt;
    // The blocks an unprivileged user may still fill.
    return std::int64_t(volume.f_bavail) * std::int64_t(volume.f_frsize);
}

bool ImportSheet::lacksSpace() const {
    const auto available = availableCapacity();
    // Unknown free space does not count as a lack, so it never turns Copy off. An exact fit is
    // enough too.
    return available && *available < totalBytes();
}

bool ImportSheet::canCopy() const { return !items_.empty() && !lacksSpace(); }

QString ImportSheet::title() {
    //: Title of the sheet that copies photos from a memory card
    return tr("Copy to Folder");
}

QString ImportSheet::folderLabel() {
    //: Copy to Folder sheet: the row of the destination folder
    return tr("Folder");
}

QString ImportSheet::chooseButtonTitle() { return tr("Choose…"); }

QString ImportSheet::availableLabel() {
    //: Copy to Folder sheet: free space at the destination
    return tr("Available");
}

QString ImportSheet::byDateTitle() { return tr("Put photos in folders by capture date"); }
QString ImportSheet::skipExistingTitle() { return tr("Skip photos that were already copied"); }
QString ImportSheet::cancelTitle() { return tr("Cancel"); }
QString ImportSheet::copyTitle() { return tr("Copy"); }
QString ImportSheet::cardAlertButtonTitle() { return tr("OK"); }

QString ImportSheet::summaryText() const {
    //: Number of photos to copy
    const QString photos = tr("%n photos", "", int(items_.size()));
    //: Number of files to copy; a RAW + JPEG pair counts two
    const QString files = tr("%n files", "", fileCount());
    const QString separator = QStringLiteral(" · ");
    return photos + separator + files + separator + platform::text::formatByteCount(totalBytes());
}

QString ImportSheet::destinationName() const {
    // The root and a path with a trailing slash have an empty filename, so the whole path is shown
    // for them.
    const auto name = destination_.filename();
    return pathText(name.empty() ? destination_ : name);
}

QString ImportSheet::missingFolderText() {
    return tr("The previously chosen folder is no longer available. Choose a folder, or files are copied to Pictures.");
}

QString ImportSheet::availableText() const {
    const auto available = availableCapacity();
    return available ? platform::text::formatByteCount(*available) : QString();
}

QString ImportSheet::lackOfSpaceText() const {
    // Read once, so that the figure in the text is the same one that was compared.
    const auto available = availableCapacity();
    if (!available || *available >= totalBytes()) return {};
    //: Arguments: required size, available size
    return tr("Not enough space: the photos need %1, but only %2 is available.")
        .arg(platform::text::formatByteCount(totalBytes()), platform::text::formatByteCount(*available));
}

QString ImportSheet::footerText() const {
    // The filter changes only this wording. The items were cut to it before they came here.
    if (filter_ == tessaly::MediaFilter::all)
        return tr("RAW + JPEG pairs are copied together. Files on the card are never changed or deleted.");
    //: Copy to Folder sheet; the argument is RAW or JPEG
    return tr("Only the %1 files of RAW + JPEG pairs are copied, as shown. Files on the card are never changed or "
              "deleted.")
        .arg(QString::fromStdString(tessaly::title(filter_)));
}

QString ImportSheet::cardAlertTitle() { return tr("Can’t Copy to a Memory Card"); }

QString ImportSheet::cardAlertMessage() {
    return tr("Vodaz never writes to camera cards. Choose a folder on your computer or another drive.");
}

void ImportSheet::chooseFolder() {
    //: Open panel button
    const QString prompt = tr("Choose");
    const QString message = tr("Choose where the photos are copied.");
    const auto chosen = model_.filePanels().chooseFolder({message, prompt, destination_});
    // Cancelling the panel leaves the destination and the warning as they were.
    if (!chosen) return;
    if (tessaly::MediaVolume::isOnProtectedMedia(*chosen)) {
        setShowsCardAlert(true);
        return;
    }
    destination_ = *chosen;
    Q_EMIT destinationChanged();
    // The warning ends with the choice itself, before the save, so it goes away even when
    // remembering the folder fails.
    setRememberedFolderMissing(false);
    try {
        destinationLocation().save(*chosen);
    } catch (const std::exception&) {
        // The folder serves this copy; a later sheet offers what was remembered before.
    }
}

void ImportSheet::startCopy() {
    // Asks for the free space again, so a disk that filled up while the sheet was open stops the
    // copy here.
    if (!canCopy()) return;
    // A card may have been mounted over the folder since the sheet opened.
    if (tessaly::MediaVolume::isOnProtectedMedia(destination_)) {
        setShowsCardAlert(true);
        return;
    }
    // Both options are read from the settings at this moment. The signal follows the hand-over,
    // and no member is touched after it.
    model_.copyFromDevice(items_, destination_, byDate(), skipExisting());
    Q_EMIT dismissed();
}

void ImportSheet::cancel() { Q_EMIT dismissed(); }

} // namespace vodaz
