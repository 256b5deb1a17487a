/*
 * Turns a card or drive into a gallery in stages, each a stateless function fed by the result of
 * the one before. The folder walk lists the DCIM folder and then the volume and hands out photo
 * paths in batches; each path becomes a file record with size, date and RAW flag; records are
 * grouped into shots by folder and base name; shots are sorted into calendar days. The later
 * stages work on values in memory and depend on each shot holding at least one file. Failures of
 * the file system show up as skipped folders or empty fields.
 */
#include "Tessaly/media/MediaScanner.h"

#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "recipe/Hashing.h"
#include "recipe/Localization.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace tessaly {
namespace {

using Path = std::filesystem::path;

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isASCII(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text, the usual case for camera file names, is folded byte by byte without a temporary
// string; other text goes through the general lowercasing.
void appendLowercased(std::string& out, std::string_view text) {
    if (!isASCII(text)) {
        out += lowercased(text);
        return;
    }
    for (char c : text) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Changes the letters a to z and leaves other bytes alone, so the bytes of a UTF-8 character stay
// intact.
std::string asciiUppercased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The extension without its dot; a name that is only a dot and letters has none.
std::string extensionOf(const Path& url) {
    // An extension from std::filesystem starts with its dot, so substr(1) is valid once it is
    // known not to be empty.
    const std::string extension = url.extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

// A path's folder, name, base name and extension (without its dot) as std::filesystem splits
// them, without building paths: pairing splits tens of thousands.
struct NameParts {
    std::string_view folder;
    std::string_view name;
    std::string_view stem;
    std::string_view extension;
};

// "/card/DCIM/IMG_1.CR3" gives folder "/card/DCIM", name "IMG_1.CR3", stem "IMG_1" and extension
// "CR3". The parts are views into the argument, so the caller's string must outlive them.
NameParts nameParts(std::string_view path) {
    NameParts parts;
    const auto slash = path.rfind('/');
    // A slash at position 0 is itself the folder: "/a.jpg" lies in "/", not in an empty path.
    parts.folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash == 0 ? 1 : slash);
    parts.name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = parts.name.rfind('.');
    // A leading dot starts a hidden name, not an extension, and ".." is excluded by name because
    // its last dot is at position 1.
    const bool hasExtension = dot != std::string_view::npos && dot > 0 && parts.name != "..";
    parts.stem = hasExtension ? parts.name.substr(0, dot) : parts.name;
    parts.extension = hasExtension ? parts.name.substr(dot + 1) : std::string_view();
    return parts;
}

// The path without "." and ".." and without a trailing separator.
Path standardized(const Path& url) {
    Path path = url.lexically_normal();
    // Normalizing "/card/" keeps the final separator, which leaves an empty file name; its parent
    // path is "/card". The root "/" has no relative part and is left as it is.
    if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
    return path;
}

// Matched exactly, case included, against a folder's own name at any depth below a root. A root
// itself is not tested against this set.
const std::unordered_set<std::string_view>& skippedFolderNames() {
    static const std::unordered_set<std::string_view> names{"System",   "Library", "Applications", "Developer", "private",
                                                            "usr",      "bin",     "sbin",         "opt",       "cores",
                                                            "node_modules", "DerivedData", "Caches"};
    return names;
}

enum class EntryKind { file, directory, link, unknown };

struct Entry {
    std::string name;
    EntryKind kind = EntryKind::unknown;
};

// The visible entries of a folder, by name; nothing when it cannot be listed.
std::optional<std::vector<Entry>> visibleEntries(const Path& folder) {
    // The deleter closes the directory on each way out, including an exception while the entries
    // grow.
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory) return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(directory.get())) {
        // This also drops "." and "..", which would otherwise lead the walk back into the same
        // folder or its parent.
        if (item->d_name[0] == '.') continue;
        EntryKind kind = EntryKind::unknown;
        switch (item->d_type) {
        case DT_DIR: kind = EntryKind::directory; break;
        case DT_LNK: kind = EntryKind::link; break;
        // Kept as unknown so that the caller pays for an lstat just for these entries.
        case DT_UNKNOWN: kind = EntryKind::unknown; break;
        default: kind = EntryKind::file; break;
        }
        entries.push_back({item->d_name, kind});
    }
    // readdir promises no order; sorting by bytes makes the walk, and so the photos that fit under
    // a limit, repeatable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

// What a file system that does not fill in entry types says on asking; unknown when lstat fails.
EntryKind kindOf(const Path& url) {
    struct stat info {};
    // lstat describes a link itself, where stat would describe its target and hide that there was
    // a link.
    if (::lstat(url.c_str(), &info) != 0) return EntryKind::unknown;
    if (S_ISLNK(info.st_mode)) return EntryKind::link;
    if (S_ISDIR(info.st_mode)) return EntryKind::directory;
    return EntryKind::file;
}

Date modificationDate(const struct stat& info) {
    using namespace std::chrono;
    // Both parts are added at nanosecond precision before the one conversion, which cuts off
    // whatever is finer than a Date tick.
    return Date(duration_cast<Date::duration>(seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec)));
}

} // namespace

std::string MediaFile::typeLabel() const {
    return asciiUppercased(extensionOf(url));
}

const URL& MediaItem::previewURL() const {
    for (const auto& file : files)
        if (!file.isRAW) return file.url;
    // Reached when the files are all RAW; front() needs the shot to hold at least one file.
    return files.front().url;
}

std::vector<URL> MediaItem::urls() const {
    std::vector<URL> all;
    all.reserve(files.size());
    for (const auto& file : files) all.push_back(file.url);
    return all;
}

bool MediaItem::hasRAW() const {
    return std::any_of(files.begin(), files.end(), [](const MediaFile& file) { return file.isRAW; });
}

bool MediaItem::hasBitmap() const {
    return std::any_of(files.begin(), files.end(), [](const MediaFile& file) { return !file.isRAW; });
}

// Files without a date are passed over, so one dated file is enough: a RAW file at 10:02 and a
// JPEG at 10:01 give 10:01.
std::optional<Date> MediaItem::date() const {
    std::optional<Date> earliest;
    for (const auto& file : files)
        if (file.date && (!earliest || *file.date < *earliest)) earliest = file.date;
    return earliest;
}

std::int64_t MediaItem::totalBytes() const {
    std::int64_t total = 0;
    for (const auto& file : files) total += file.fileSize;
    return total;
}

std::string MediaItem::name() const {
    return primary().url.stem().string();
}

std::string MediaItem::typeLabel() const {
    std::string label;
    for (const auto& file : files) {
        if (!label.empty()) label += " + ";
        label += file.typeLabel();
    }
    return label;
}

// Undated shots share the smallest Date as their id, so code that must tell them from a dated day
// has to look at `date` itself.
Date MediaDay::id() const {
    return date.value_or(Date::min());
}

std::string title(MediaFilter filter) {
    switch (filter) {
    case MediaFilter::all: return veldra::localized("All", "Device gallery filter: all photos");
    case MediaFilter::raw: return "RAW";
    case MediaFilter::jpeg: return "JPEG";
    }
    return {};
}

// A pair matches both raw and jpeg. The jpeg case accepts any file that is not RAW, so a HEIF file
// counts too.
bool matches(MediaFilter filter, const MediaItem& item) {
    switch (filter) {
    case MediaFilter::all: return true;
    case MediaFilter::raw: return item.hasRAW();
    case MediaFilter::jpeg: return item.hasBitmap();
    }
    return false;
}

// For jpeg the left side of the comparison is false, so files with isRAW false are kept; for raw
// it is true and the RAW files are kept.
std::vector<MediaFile> files(MediaFilter filter, const MediaItem& item) {
    std::vector<MediaFile> kept;
    for (const auto& file : item.files)
        if (filter == MediaFilter::all || (filter == MediaFilter::raw) == file.isRAW) kept.push_back(file);
    return kept;
}

std::optional<MediaItem> restrict(MediaFilter filter, const MediaItem& item) {
    auto kept = files(filter, item);
    // Returning nothing here upholds the rule that a shot has at least one file, on which
    // primary() and previewURL() rely.
    if (kept.empty()) return std::nullopt;
    return MediaItem{item.id, std::move(kept)};
}

// Judges the name alone, and the hidden test comes first: ".IMG_1.JPG" is refused although its
// extension is a photo's.
bool MediaScanner::isSupportedImage(const URL& url) {
    const std::string name = url.filename().string();
    if (name.empty() || name.front() == '.') return false;
    return photoFileType(url).has_value();
}

bool MediaScanner::isRAW(const URL& url) {
    return CoreImageRAWEngine::isRAW(url);
}

std::vector<URL> MediaScanner::roots(const URL& volume) {
    std::error_code error;
    // The overload with an error code reports a missing or unreadable DCIM as false instead of
    // throwing. DCIM comes first so that camera photos are reached before a limit is used up
    // elsewhere.
    if (std::filesystem::is_directory(volume / "DCIM", error)) return {volume / "DCIM", volume};
    return {volume};
}

// Keeps its own stack of open folders, each with the index of its next entry, and resumes a parent
// where it left off once a child is done. The count and the unfinished batch carry over from one
// root to the next, so `limit` holds for the whole call.
void MediaScanner::photoURLs(const URL& volume, int maxDepth, int limit,
                             const std::function<bool()>& shouldContinue,
                             const std::function<void(std::vector<URL>)>& found) {
    constexpr std::size_t batchSize = 100;
    std::vector<URL> batch;
    int count = 0;
    // Holds root paths, not every folder entered; a tree without links reaches each folder once by
    // itself.
    std::unordered_set<std::string> visited;
    struct Folder {
        Path url;
        std::vector<Entry> entries;
        std::size_t next = 0;
        int depth = 0;  // below the root
    };
    bool stopped = false;
    for (const auto& root : roots(volume)) {
        if (stopped) break;
        // The same spelling is needed here as in the paths built from folder and entry name, or
        // the lookup in `visited` would miss the DCIM folder.
        const Path start = standardized(root);
        auto rootEntries = visibleEntries(start);
        if (!rootEntries) continue;
        // Keeps the walk of the whole volume out of the DCIM folder walked before.
        visited.insert(start.string());
        // Depth-first, in name order, without recursion: a card may hold any nesting.
        std::vector<Folder> stack;
        stack.push_back({start, std::move(*rootEntries), 0, 0});
        while (!stack.empty() && !stopped) {
            // This reference is good until the stack changes: a push may move the folders, so the
            // branch that pushes goes straight on to the next round.
            Folder& folder = stack.back();
            if (folder.next == folder.entries.size()) {
                stack.pop_back();
                continue;
            }
            // The index moves on before the entry is handled, so coming back from a subfolder
            // continues with the entry after it.
            const Entry& entry = folder.entries[folder.next++];
            // Tested before the entry is used, so a limit of 0 reports nothing. The flag ends the
            // loop over the roots as well.
            if (!shouldContinue() || count >= limit) {
                stopped = true;
                break;
            }
            Path url = folder.url / entry.name;
            const EntryKind kind = entry.kind == EntryKind::unknown ? kindOf(url) : entry.kind;
            // Following links could lead off the volume or round in a circle.
            if (kind == EntryKind::link) continue;
            if (kind == EntryKind::directory) {
                const int depth = folder.depth + 1;
                // With a maxDepth of 6, folders at depths 1 to 5 are listed and those at depth 6
                // are not; with 1, just the root's own files are seen. Depth restarts at 0 for
                // each root, so photos under DCIM can lie one level deeper than the volume's own
                // walk would allow.
                if (depth >= maxDepth || skippedFolderNames().contains(entry.name) || visited.contains(url.string()))
                    continue;
                if (auto entries = visibleEntries(url)) stack.push_back({std::move(url), std::move(*entries), 0, depth});
                continue;
            }
            if (!isSupportedImage(url) || endsWith(entry.name, sidecarSuffix)) continue;
            batch.push_back(std::move(url));
            ++count;
            if (batch.size() == batchSize) {
                found(std::move(batch));
                // A moved-from vector has no promised contents, so the batch is reset before it is
                // filled again.
                batch = {};
            }
        }
    }
    // Also runs after a stop, so photos found before shouldContinue returned false still arrive.
    if (!batch.empty()) found(std::move(batch));
}

MediaFile MediaScanner::mediaFile(const URL& url) {
    return mediaFile(url, [](const URL& photo) -> std::optional<Date> {
        const auto metadata = MetadataReader::read(photo);
        return metadata ? metadata->captureDate : std::nullopt;
    });
}

MediaFile MediaScanner::mediaFile(const URL& url, const CaptureDateReader& captureDate) {
    MediaFile file;
    file.url = url;
    file.isRAW = isRAW(url);
    // Unlike the walk, stat follows a link, so size and date are those of the target. When it
    // fails, the size stays 0 and the date unset.
    struct stat info {};
    if (::stat(url.c_str(), &info) == 0) {
        file.fileSize = std::int64_t(info.st_size);
        file.date = modificationDate(info);
    }
    // An empty std::function would throw when called, so it is tested first. A capture date
    // replaces the modification date; a reader that finds none leaves it in place.
    if (captureDate)
        if (auto date = captureDate(url)) file.date = date;
    return file;
}

// One pass puts each file in the group of its folder and base name, a second turns the groups into
// shots in order of first appearance. Folder names keep their case: "/card/DCIM/IMG_1.CR3" and
// "/card/DCIM/img_1.jpg" share the key "/card/DCIM/img_1".
std::vector<MediaItem> MediaScanner::pair(const std::vector<MediaFile>& files) {
    // A card holds tens of thousands of files in a few folders, reported folder by folder: each
    // folder is standardized once, and a group's files are chained by index, not kept in lists.
    struct Group {
        std::size_t first, last, count;
    };
    std::unordered_map<std::string, std::size_t> groupOfKey;
    groupOfKey.reserve(files.size());
    std::vector<std::string> keys;  // in order of first appearance
    std::vector<Group> groups;
    // next[i] is the following file of the same group, and files.size() marks the end of a chain.
    // For files 0 and 2 in one group of three files, next[0] is 2 and next[2] is 3.
    std::vector<std::size_t> next(files.size(), files.size());
    std::unordered_map<std::string, std::string> folderKeys;
    std::string_view lastFolder;
    // Points at a value inside folderKeys; an unordered_map keeps its elements in place when it
    // grows, so the pointer survives later insertions.
    const std::string* lastFolderKey = nullptr;
    std::string key;
    for (std::size_t index = 0; index < files.size(); ++index) {
        const NameParts parts = nameParts(files[index].url.native());
        // Neighbouring files from one folder skip the map lookup. The view compared here points
        // into `files`, which does not change during the call.
        if (!lastFolderKey || parts.folder != lastFolder) {
            auto folderKey = folderKeys.find(std::string(parts.folder));
            if (folderKey == folderKeys.end()) {
                std::string standardFolder = standardized(Path(std::string(parts.folder))).native();
                // The separator is added once per folder; "/" already ends in one, and a second
                // would give "//img_1".
                if (standardFolder != "/") standardFolder += '/';
                folderKey = folderKeys.emplace(std::string(parts.folder), std::move(standardFolder)).first;
            }
            lastFolder = parts.folder;
            lastFolderKey = &folderKey->second;
        }
        key.assign(*lastFolderKey);
        appendLowercased(key, parts.stem);
        // groups.size() is the index the group will get if the key is new, which keeps `keys` and
        // `groups` in step.
        auto [found, added] = groupOfKey.try_emplace(key, groups.size());
        if (added) {
            keys.push_back(key);
            groups.push_back({index, index, 1});
        } else {
            Group& group = groups[found->second];
            // The old last file must be linked before `last` is overwritten, or the chain would
            // break.
            next[group.last] = index;
            group.last = index;
            ++group.count;
        }
    }

    std::vector<MediaItem> items;
    // There are at most as many shots as files, so this one reservation is enough.
    items.reserve(files.size());
    // On a case-sensitive file system A.JPG and a.jpg share an identifier; a later shot whose
    // identifier is taken gets its exact file name appended, so identifiers stay unique. The
    // set views the identifiers held by `items`, which never reallocates.
    std::unordered_set<std::string_view> ids;
    ids.reserve(files.size());
    // Two files A.JPG and a.jpg in "/card" both ask for "/card/a.jpg"; the second becomes
    // "/card/a.jpg/a.jpg". The loop repeats should that be taken too.
    const auto add = [&](std::string id, std::vector<MediaFile> shotFiles) {
        while (ids.contains(id)) id += "/" + std::string(nameParts(shotFiles.front().url.native()).name);
        items.push_back(MediaItem{std::move(id), std::move(shotFiles)});
        // The view must come from the stored item, since the local string has been moved from and
        // ends with the call.
        ids.insert(items.back().id);
    };
    std::vector<const MediaFile*> others;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        std::size_t rawCount = 0;
        for (auto i = group.first; i < files.size(); i = next[i]) rawCount += files[i].isRAW;
        // A RAW file with a JPEG and a HEIF makes one shot of three. Two RAW files, four files of
        // one name, or a group without RAW fall through to single shots, because it is unclear
        // which belong together.
        if (rawCount == 1 && (group.count == 2 || group.count == 3)) {
            std::vector<MediaFile> shotFiles;
            shotFiles.reserve(group.count);
            others.clear();
            for (auto i = group.first; i < files.size(); i = next[i]) {
                if (files[i].isRAW)
                    shotFiles.push_back(files[i]);
                else
                    others.push_back(&files[i]);
            }
            // Sorting by name makes the order inside a shot independent of the order in which the
            // files were passed in.
            std::sort(others.begin(), others.end(), [](const MediaFile* a, const MediaFile* b) {
                return nameParts(a->url.native()).name < nameParts(b->url.native()).name;
            });
            for (const auto* file : others) shotFiles.push_back(*file);
            // A combined shot's id has no extension, while a single file's id below has one, so
            // "/card/img_1" and "/card/img_1.jpg" stay apart.
            add(keys[g], std::move(shotFiles));
            continue;
        }
        for (auto i = group.first; i < files.size(); i = next[i]) {
            std::string id = keys[g] + ".";
            appendLowercased(id, nameParts(files[i].url.native()).extension);
            add(std::move(id), {files[i]});
        }
    }
    return items;
}

std::vector<MediaDay> MediaScanner::days(std::vector<MediaItem> items, const Calendar& calendar) {
    // Photos of one day come together: remember the days already found and ask the calendar
    // only for a date outside all of them.
    std::map<Date, Date> knownDays;  // start -> start of the next day
    const auto startOfDay = [&](Date date) {
        // upper_bound gives the first known day starting after the date, so the day before it in
        // the map is the one candidate. Its end must be checked too: with only 5 March known, a
        // photo of 7 March finds 5 March but lies past its end.
        auto after = knownDays.upper_bound(date);
        if (after != knownDays.begin()) {
            auto day = std::prev(after);
            if (date < day->second) return day->first;
        }
        const Date start = calendar.startOfDay(date);
        knownDays[start] = calendar.startOfNextDay(date);
        return start;
    };
    // What display order compares, worked out once per shot.
    struct Placed {
        Date date;
        std::string_view name;
        // Points into `items`, which must not grow or shrink until the shots have been moved out.
        MediaItem* item;
    };
    std::map<Date, std::vector<Placed>> dated;
    std::vector<Placed> undated;
    for (auto& item : items) {
        const auto date = item.date();
        // Undated shots get equal dates here, so their order comes down to the name.
        const Placed placed{date.value_or(Date::min()), nameParts(item.primary().url.native()).stem, &item};
        if (date)
            dated[startOfDay(*date)].push_back(placed);
        else
            undated.push_back(placed);
    }
    const auto inDisplayOrder = [](std::vector<Placed>& shots) {
        // Names compare byte by byte, so at equal dates IMG_9 comes before IMG_10. Shots equal in
        // both keep the order they came in.
        std::stable_sort(shots.begin(), shots.end(), [](const Placed& a, const Placed& b) {
            if (a.date != b.date) return a.date > b.date;
            return a.name > b.name;
        });
        std::vector<MediaItem> ordered;
        ordered.reserve(shots.size());
        // Moving starts after sorting is finished, since the sort keys include views into the
        // items.
        for (const auto& shot : shots) ordered.push_back(std::move(*shot.item));
        return ordered;
    };
    std::vector<MediaDay> result;
    result.reserve(dated.size() + 1);
    // The map runs from oldest to newest day, so it is read backwards.
    for (auto day = dated.rbegin(); day != dated.rend(); ++day)
        result.push_back(MediaDay{day->first, inDisplayOrder(day->second)});
    if (!undated.empty()) result.push_back(MediaDay{std::nullopt, inDisplayOrder(undated)});
    return result;
}

} // namespace tessaly

std::size_t std::hash<tessaly::MediaFile>::operator()(const tessaly::MediaFile& file) const {
    std::size_t seed = veldra::hashValues(file.url.string(), file.isRAW, file.fileSize);
    // Whether a date exists is mixed in separately, so a missing date and a date of zero ticks
    // give different input to the hash.
    veldra::hashCombine(seed, file.date.has_value());
    if (file.date) veldra::hashCombine(seed, std::hash<std::int64_t>{}(file.date->time_since_epoch().count()));
    return seed;
}

std::size_t std::hash<tessaly::MediaItem>::operator()(const tessaly::MediaItem& item) const {
    std::size_t seed = veldra::hashValues(item.id);
    // Files are mixed in by position, matching equality, which also compares them in order.
    for (const auto& file : item.files) veldra::hashCombine(seed, std::hash<tessaly::MediaFile>{}(file));
    return seed;
}

std::size_t std::hash<tessaly::MediaDay>::operator()(const tessaly::MediaDay& day) const {
    std::size_t seed = std::hash<std::int64_t>{}(day.id().time_since_epoch().count());
    // id() turns a missing date into the smallest Date; this flag keeps an undated day distinct
    // from a day with that very date.
    veldra::hashCombine(seed, day.date.has_value());
    for (const auto& item : day.items) veldra::hashCombine(seed, std::hash<tessaly::MediaItem>{}(item));
    return seed;
}
