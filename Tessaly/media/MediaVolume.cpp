/*
 * Finds the volumes to offer as photo sources and tells whether a path lies on media that should
 * not be written to. For the list, each mount's values are read, tested against the listing rules,
 * turned into a record and sorted with cards first. The protection check goes its own way: it
 * climbs to an existing folder, looks up its mount and judges that. The two share no state; the
 * one thing kept between calls is the handler for disk-image messages, guarded by a mutex.
 */
#include "Tessaly/media/MediaVolume.h"

#include "platform/volumes/Volumes.h"
#include "recipe/Hashing.h"

#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tessaly {
namespace {

namespace volumes = platform::volumes;
using Path = std::filesystem::path;

// Guards the handler returned by logHandler(), which does no locking itself; both users take this
// lock first.
std::mutex logLock;

MediaVolume::LogHandler& logHandler() {
    static MediaVolume::LogHandler handler;
    return handler;
}

void logDiskImage(const std::string& message) {
    // The handler is copied under the lock and called outside it, so it may replace the handler
    // itself without a deadlock and a slow one blocks nobody else.
    MediaVolume::LogHandler handler;
    {
        std::lock_guard lock(logLock);
        handler = logHandler();
    }
    if (handler)
        handler(message);
    else
        ::syslog(LOG_USER | LOG_DEBUG, "com.vediv.vodaz DiskImage: %s", message.c_str());
}

const char* text(bool value) { return value ? "true" : "false"; }

// The disk-image test: sysfs answers for a loop device (or a device mapped onto one).
bool isDiskImage(const Path& url, const volumes::Mount& mount) {
    const auto facts = volumes::diskFacts(mount);
    // A mount without a disk description counts as an ordinary volume.
    const bool image = facts && facts->isLoop;
    logDiskImage(url.string() + ": " + (facts ? "sysfs" : "no disk description") + " says image=" + text(image));
    return image;
}

// A disk image is offered only with a DCIM folder at its root, or one it may not examine.
bool diskImageHasDCIM(const Path& url) {
    struct stat info {};
    int error = 0;
    bool listed = false;
    if (::stat((url / "DCIM").c_str(), &info) == 0) {
        listed = S_ISDIR(info.st_mode);
    } else {
        // errno is saved at once, before building the log message can overwrite it. A refused look
        // counts as a DCIM folder, while a missing one does not.
        error = errno;
        listed = error == EACCES || error == EPERM;
    }
    logDiskImage(url.string() + ": DCIM stat errno=" + std::to_string(error) + ", listed=" + text(listed));
    return listed;
}

bool hasDCIMFolder(const Path& url) {
    std::error_code error;
    // Any error counts as no DCIM folder, unlike the disk-image test, which accepts a refusal.
    return std::filesystem::is_directory(url / "DCIM", error);
}

// One volume's record from its values; nothing when it is not offered.
std::optional<MediaVolume> readVolume(const Path& url, const volumes::Mount& mount) {
    const auto values = volumes::volumeValues(mount);
    const bool diskImage = isDiskImage(url, mount);
    const bool imageHasDCIM = diskImage && diskImageHasDCIM(url);
    // Values that are not known lean towards offering the volume: local and browsable are assumed,
    // internal is not.
    const bool isLocal = values.isLocal.value_or(true);
    const bool isBrowsable = values.isBrowsable.value_or(true);
    const bool isRootFileSystem = values.isRootFileSystem.value_or(false);
    const bool isInternal = values.isInternal.value_or(false);
    const bool isRemovable = values.isRemovable.value_or(false);
    const bool isEjectable = values.isEjectable.value_or(false);
    const bool hasDCIM = diskImage ? imageHasDCIM : hasDCIMFolder(url);
    if (!MediaVolume::isListed(url.string(), isRootFileSystem, isLocal, isBrowsable, isInternal, isRemovable,
                               isEjectable, diskImage, hasDCIM))
        return std::nullopt;
    std::string name = volumes::label(mount).value_or(std::string());
    // Without a label the last part of the path serves as the name. "/media/card/" has an empty
    // file name, so its parent's is used, giving "card".
    if (name.empty()) name = url.filename().empty() ? url.parent_path().filename().string() : url.filename().string();
    return MediaVolume(url, std::move(name), isRemovable, isEjectable, values.isReadOnly.value_or(false),
                       values.totalCapacity, values.availableCapacity, hasDCIM);
}

} // namespace

MediaVolume::Kind MediaVolume::kind() const {
    // A fixed drive with a DCIM folder is shown as a card as well.
    return isRemovable || hasDCIM ? Kind::card : Kind::drive;
}

std::string MediaVolume::systemImage() const {
    return kind() == Kind::card ? "sdcard" : "externaldrive";
}

std::optional<double> MediaVolume::usedFraction() const {
    // Both sizes are needed, and a total of 0 would divide by zero.
    if (!totalCapacity || !availableCapacity || *totalCapacity <= 0) return std::nullopt;
    const double fraction = (double(*totalCapacity) - double(*availableCapacity)) / double(*totalCapacity);
    // With 64 GB in all and 16 GB free the result is 0.75; the clamp covers a free size reported
    // larger than the total.
    return std::clamp(fraction, 0.0, 1.0);
}

std::vector<MediaVolume> MediaVolume::mounted() {
    std::vector<MediaVolume> listed;
    for (const auto& mount : volumes::volumeMounts())
        if (auto volume = readVolume(mount.mountPoint, mount)) listed.push_back(std::move(*volume));
    return sorted(std::move(listed));
}

std::optional<MediaVolume> MediaVolume::read(const Path& url) {
    const auto mount = volumes::mountHolding(url);
    if (!mount || !volumes::isVolumeCandidate(*mount)) return std::nullopt;
    // The record keeps the path that was asked for, not the mount point, and DCIM is looked for
    // beneath that path.
    return readVolume(url, *mount);
}

bool MediaVolume::isListed(std::string_view path, bool isRootFileSystem, bool isLocal, bool isBrowsable,
                           bool isInternal, bool isRemovable, bool isEjectable, bool isDiskImage, bool hasDCIM) {
    // The order of the tests matters: these exclusions win over removable, ejectable and DCIM.
    if (!isLocal || !isBrowsable || isRootFileSystem || path == "/") return false;
    if (path.substr(0, 8) == "/System/") return false;
    // Decided before the removable test, so a disk image without DCIM is refused even when it
    // reports itself removable.
    if (isDiskImage) return hasDCIM;
    if (isRemovable) return true;
    // What remains is a fixed volume, refused when it is internal and cannot be ejected.
    return isEjectable || !isInternal;
}

std::vector<MediaVolume> MediaVolume::sorted(std::vector<MediaVolume> volumes) {
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale's collation is code-point order; natural order needs the root's.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status)) {
        // Secondary strength ignores case but still tells accented letters apart.
        collator->setStrength(icu::Collator::SECONDARY);
        // Digits compare as numbers, so "Card 2" comes before "Card 10".
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    // Without a working collator, names fall back to plain byte order.
    if (U_FAILURE(status)) collator.reset();
    const auto nameBefore = [&](const std::string& a, const std::string& b) {
        if (!collator) return a < b;
        // ICU calls do nothing when handed a failed status, so each comparison starts with a fresh
        // one.
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compareUTF8(icu::StringPiece(a), icu::StringPiece(b), compareStatus) == UCOL_LESS;
    };
    std::stable_sort(volumes.begin(), volumes.end(), [&](const MediaVolume& a, const MediaVolume& b) {
        if (a.kind() != b.kind()) return a.kind() == Kind::card;
        return nameBefore(a.name, b.name);
    });
    return volumes;
}

// Whatever cannot be determined is reported as a memory card, so doubt leads to protection.
MediaVolume::Protection MediaVolume::protection(const Path& url) {
    std::error_code error;
    Path item = std::filesystem::absolute(url, error);
    if (error) return Protection::memoryCard;
    // A folder about to be made lies on the volume of its nearest existing ancestor.
    struct stat info {};
    while (::stat(item.c_str(), &info) != 0) {
        // A missing part, or a file where a folder was expected, means climbing further; other
        // errors, such as a refused access, end the search.
        if (errno != ENOENT && errno != ENOTDIR) return Protection::memoryCard;
        // The root is its own parent, so without this test the loop would not end there.
        if (item == item.parent_path()) return Protection::memoryCard;
        item = item.parent_path();
    }
    const auto mount = volumes::mountHolding(item);
    if (!mount) return Protection::memoryCard;
    const auto values = volumes::volumeValues(*mount, false);
    // Comes before the DCIM and read-only tests, so a DCIM folder on the system's own volume does
    // not protect it.
    if (values.isRootFileSystem.value_or(false)) return Protection::none;
    if (values.isRemovable.value_or(false)) return Protection::memoryCard;
    const bool hasDCIM = !values.url.empty() && values.url != "/" && ::stat((values.url / "DCIM").c_str(), &info) == 0;
    if (hasDCIM) return Protection::memoryCard;
    // Reached after the card tests, so a write-locked card is reported as a memory card and not as
    // read-only.
    return values.isReadOnly.value_or(false) ? Protection::readOnly : Protection::none;
}

bool MediaVolume::isOnProtectedMedia(const Path& url) { return protection(url) != Protection::none; }

// An empty handler brings back syslog.
void MediaVolume::setDiskImageLog(LogHandler handler) {
    std::lock_guard lock(logLock);
    logHandler() = std::move(handler);
}

} // namespace tessaly

std::size_t std::hash<tessaly::MediaVolume>::operator()(const tessaly::MediaVolume& volume) const {
    // Free space is part of the input, so two readings of one volume may hash differently.
    return veldra::hashValues(volume.url.string(), volume.name, volume.isRemovable, volume.isEjectable,
                              volume.isReadOnly, volume.totalCapacity, volume.availableCapacity, volume.hasDCIM);
}
