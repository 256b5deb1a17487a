#pragma once

// What the gallery of a card or drive shows: the photo files found on it (MediaFile), shots made
// of a RAW file and the JPEG or HEIF files the camera wrote beside it (MediaItem), the shots of
// one day (MediaDay), and which files of a shot a filter keeps (MediaFilter).
//
// Plain values and stateless operations: the scanner reads the file system only, synchronously,
// on the caller's thread, and never throws.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tessaly/media/Calendar.h"
#include "Tessaly/processing/PhotoFileType.h"
#include "recipe/RawValue.h"

namespace tessaly {

using URL = std::filesystem::path;

struct MediaFile {
    URL url;
    bool isRAW = false;
    // The capture date, else the content modification date; nothing when neither is known.
    std::optional<Date> date;
    std::int64_t fileSize = 0;  // 0 when unknown

    // The extension in upper case ("CR3").
    std::string typeLabel() const;

    friend bool operator==(const MediaFile&, const MediaFile&) = default;
};

// One shot. `files` is never empty; in a pair the RAW file comes first.
struct MediaItem {
    std::string id;
    std::vector<MediaFile> files;

    const MediaFile& primary() const { return files.front(); }
    // The first file that is not RAW, else the first: thumbnails are made from it.
    const URL& previewURL() const;
    std::vector<URL> urls() const;
    bool hasRAW() const;
    bool hasBitmap() const;
    bool isPair() const { return hasRAW() && hasBitmap(); }
    // The earliest date among the files.
    std::optional<Date> date() const;
    std::int64_t totalBytes() const;
    // The primary file's name without its extension.
    std::string name() const;
    // The files' type labels joined by " + " ("CR3 + JPG").
    std::string typeLabel() const;

    friend bool operator==(const MediaItem&, const MediaItem&) = default;
};

// The shots of one day, made only by MediaScanner::days.
struct MediaDay {
    std::optional<Date> date;  // the start of the day; nothing for the day of undated shots
    std::vector<MediaItem> items;

    // The date, or the distant past for undated shots.
    Date id() const;

    friend bool operator==(const MediaDay&, const MediaDay&) = default;
};

enum class MediaFilter { all, raw, jpeg };

// "All" (localised), "RAW", "JPEG".
std::string title(MediaFilter filter);
bool matches(MediaFilter filter, const MediaItem& item);
// The files the filter keeps, in the shot's order.
std::vector<MediaFile> files(MediaFilter filter, const MediaItem& item);
// The shot with only the kept files, the same id; nothing when none is kept.
std::optional<MediaItem> restrict(MediaFilter filter, const MediaItem& item);

struct MediaScanner {
    MediaScanner() = delete;

    // The file types a photo may have (HEIC is HEIF here).
    static constexpr auto supportedTypes() { return veldra::allCases<PhotoFileType>(); }

    static constexpr int maxDepth = 6;
    static constexpr int maxFiles = 50000;
    // A file whose name ends with this is a photo's sidecar document.
    static constexpr std::string_view sidecarSuffix = ".vodaz.json";

    // Whether the file is a photo the system handles: not hidden, and of a photo file type by
    // its extension.
    static bool isSupportedImage(const URL& url);
    // Whether the file is a camera RAW file, by its extension (the decoder's own table).
    static bool isRAW(const URL& url);

    // The volume's DCIM folder (when it is one) and then the volume.
    static std::vector<URL> roots(const URL& volume);

    // Walks the roots in order and reports the photos found, through `found` in walk order and
    // in batches of at most 100, at most `limit` in all; the last partial batch is always
    // delivered. Hidden entries, symbolic links, sidecars and the system's folders are passed
    // over; folders `maxDepth` levels below a root are not entered; unreadable folders are
    // passed over silently. `shouldContinue` is asked before each entry; false ends the walk.
    // Both callbacks run on the calling thread.
    static void photoURLs(const URL& volume, int maxDepth, int limit, const std::function<bool()>& shouldContinue,
                          const std::function<void(std::vector<URL>)>& found);

    // Reads a photo's capture date; nothing when the file has none or cannot be read.
    using CaptureDateReader = std::function<std::optional<Date>(const URL&)>;

    // One file: its size, its capture date (MetadataReader::read; else its modification date)
    // and whether it is RAW. The second form reads capture dates with `captureDate`.
    static MediaFile mediaFile(const URL& url);
    static MediaFile mediaFile(const URL& url, const CaptureDateReader& captureDate);

    // Shots from files: per folder and base name (case-insensitive), one RAW with one or two
    // other files is one shot; any other group gives a shot per file.
    static std::vector<MediaItem> pair(const std::vector<MediaFile>& files);

    // The shots by calendar day, newest day first, the undated day last; inside a day newest
    // first, equal dates by name descending. The shots are moved into the days: pass a
    // temporary (or std::move) where the list is not needed afterwards.
    static std::vector<MediaDay> days(std::vector<MediaItem> items, const Calendar& calendar);
};

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::MediaFilter> {
    using F = tessaly::MediaFilter;
    static constexpr std::array values{
        std::pair{F::all, std::string_view{"all"}},
        std::pair{F::raw, std::string_view{"raw"}},
        std::pair{F::jpeg, std::string_view{"jpeg"}},
    };
};

template <>
struct std::hash<tessaly::MediaFile> {
    std::size_t operator()(const tessaly::MediaFile& file) const;
};

template <>
struct std::hash<tessaly::MediaItem> {
    std::size_t operator()(const tessaly::MediaItem& item) const;
};

template <>
struct std::hash<tessaly::MediaDay> {
    std::size_t operator()(const tessaly::MediaDay& day) const;
};
