#pragma once

// Mounted volumes offered for browsing and copying photos (memory cards and other drives), and
// the one rule that keeps every writer of the system off memory cards: isOnProtectedMedia.
// Nothing else decides whether a location is a card.
//
// All operations are static, synchronous and may run on any thread at once. The facts come
// from the mount table and sysfs (platform/volumes); nothing here throws or reports to the user.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

struct MediaVolume {
    enum class Kind { card, drive };

    std::filesystem::path url;  // the mount point; also the record's identity
    std::string name;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isReadOnly = false;
    std::optional<std::int64_t> totalCapacity;
    std::optional<std::int64_t> availableCapacity;
    bool hasDCIM = false;

    MediaVolume(std::filesystem::path url, std::string name, bool isRemovable, bool isEjectable, bool isReadOnly,
                std::optional<std::int64_t> totalCapacity, std::optional<std::int64_t> availableCapacity, bool hasDCIM)
        : url(std::move(url)), name(std::move(name)), isRemovable(isRemovable), isEjectable(isEjectable),
          isReadOnly(isReadOnly), totalCapacity(totalCapacity), availableCapacity(availableCapacity), hasDCIM(hasDCIM) {}
    MediaVolume(std::filesystem::path url, std::string name, bool isRemovable, bool isEjectable, bool isReadOnly,
                bool hasDCIM)
        : MediaVolume(std::move(url), std::move(name), isRemovable, isEjectable, isReadOnly, std::nullopt,
                      std::nullopt, hasDCIM) {}

    const std::filesystem::path& id() const { return url; }

    // A card when removable or when it holds a DCIM folder; otherwise a drive.
    Kind kind() const;
    // "sdcard" for a card, "externaldrive" for a drive.
    std::string systemImage() const;
    // (total - available) / total clamped to 0...1; nothing unless both are known and total > 0.
    std::optional<double> usedFraction() const;

    friend bool operator==(const MediaVolume&, const MediaVolume&) = default;

    // The listed volumes, sorted.
    static std::vector<MediaVolume> mounted();
    // The record of the volume holding `url` (its record keeps `url` as given); nothing when
    // that volume is not listed or cannot be read.
    static std::optional<MediaVolume> read(const std::filesystem::path& url);
    // Whether a volume with these facts is offered.
    static bool isListed(std::string_view path, bool isRootFileSystem, bool isLocal, bool isBrowsable, bool isInternal,
                         bool isRemovable, bool isEjectable, bool isDiskImage, bool hasDCIM);
    // Cards before drives, each by name in natural order (case-insensitive, digit runs by value); stable.
    static std::vector<MediaVolume> sorted(std::vector<MediaVolume> volumes);

    // True when `url` lies on a volume that is removable, read-only, or has an entry "DCIM" at
    // its root, unless that volume is the root file system. A path that does not exist yet is
    // judged by its nearest existing folder, so a folder about to be made on a card counts as
    // on the card; an existing path whose volume cannot be found out counts as protected.
    static bool isOnProtectedMedia(const std::filesystem::path& url);

    // Why isOnProtectedMedia says so, for texts that tell a card from a read-only disk: a
    // removable volume or one with "DCIM" at its root is a card, whether read-only or not; an
    // existing path whose volume cannot be found out counts as on a card.
    enum class Protection { none, memoryCard, readOnly };
    static Protection protection(const std::filesystem::path& url);

    // The debug messages of the disk-image recognition go to this hook (syslog at debug level,
    // "com.vediv.vodaz" "DiskImage", by default). An empty function restores the default.
    using LogHandler = std::function<void(const std::string& message)>;
    static void setDiskImageLog(LogHandler handler);
};

} // namespace tessaly

template <>
struct std::hash<tessaly::MediaVolume> {
    std::size_t operator()(const tessaly::MediaVolume& volume) const;
};
