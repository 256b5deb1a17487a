/*
 * Plans a batch before rendering: repeated sources are dropped, a folder is picked for each
 * remaining one, a dated sub-folder and file name are added, and the resulting proposal is
 * resolved into a job or skipped. Name reservations live in the Planner, so proposals returns it
 * with its results and resolving must continue on that same object. Questions about the disk go
 * through predicates supplied by the caller or by the default folders. The installed
 * protected-media test is shared by the whole process and guarded by a mutex.
 */
#include "Tessaly/export/ExportPlan.h"

#include "platform/files/AtomicFile.h"

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/export/ImageTags.h"
#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/media/MediaVolume.h"
#include "recipe/UUID.h"

namespace tessaly {

namespace ExportPlan {
namespace {

std::mutex protectedMediaLock;
URLPredicate& protectedMediaTest() {
    static URLPredicate test;
    return test;
}

std::optional<veldra::Date> modificationDate(const URL& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Only the instants a Date can hold.
    constexpr auto largest = std::chrono::duration_cast<std::chrono::seconds>(veldra::Date::duration::max()).count() / 2;
    // The limit is half of what a Date can hold, in either direction, which leaves room to add the
    // nanoseconds without overflow.
    if (info.st_mtim.tv_sec > largest || info.st_mtim.tv_sec < -largest) return std::nullopt;
    return veldra::Date(std::chrono::duration_cast<veldra::Date::duration>(std::chrono::seconds(info.st_mtim.tv_sec)) +
                        std::chrono::duration_cast<veldra::Date::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

} // namespace

URL numberedURL(const URL& url, const URLPredicate& isTaken) { return platform::files::firstFreeNumbered(url, "-", isTaken); }

std::optional<veldra::Date> captureDate(const URL& photo) {
    if (const auto tags = readImageTags(photo)) {
        const auto& text = tags->dateTimeOriginal ? tags->dateTimeOriginal : tags->dateTime;
        if (text)
            if (auto date = MetadataReader::parseDate(*text)) return date;
    }
    return modificationDate(photo);
}

std::map<URL, veldra::Date> captureDates(const std::vector<URL>& photos, const ExportSettings& settings) {
    std::map<URL, veldra::Date> dates;
    if (!settings.usesCaptureDate()) return dates;
    for (const auto& photo : photos)
        if (auto date = captureDate(photo)) dates.emplace(photo, *date);
    return dates;
}

// Creating a file gives an answer that permission bits cannot, for instance on a read-only mount.
// A missing folder also counts as not writable, since open creates no directories. The random name
// with O_EXCL keeps the probe from opening, and then deleting, a file that already exists.
bool canWrite(const URL& folder) {
    const URL probe = folder / (".vodaz-write-check-" + veldra::UUID().uuidString());
    const int file = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (file < 0) return false;
    ::close(file);
    ::unlink(probe.c_str());
    return true;
}

std::optional<URL> destinationOffCard(const std::optional<URL>& destination, const URL& fallback,
                                      const URLPredicate& isProtected) {
    if (!destination) return std::nullopt;
    return isProtected(*destination) ? fallback : *destination;
}

void setProtectedMediaTest(URLPredicate test) {
    std::lock_guard lock(protectedMediaLock);
    protectedMediaTest() = std::move(test);
}

bool isOnProtectedMedia(const URL& url) {
    // The test is copied under the lock and called after its release, so a slow test does not hold
    // up other threads and one that installs another test does not deadlock.
    URLPredicate test;
    {
        std::lock_guard lock(protectedMediaLock);
        test = protectedMediaTest();
    }
    return test ? test(url) : MediaVolume::isOnProtectedMedia(url);
}

Folders::Folders(const ExportSettings& settings, URL fallback, URLPredicate isWritable, URLPredicate isProtected)
    : outputDirectory_(settings.outputDirectory), fallback_(std::move(fallback)), isWritable_(std::move(isWritable)),
      isProtected_(std::move(isProtected)) {}

// Verdicts are kept per candidate for the life of the object, so a folder that becomes writable
// midway keeps its first answer. Protection is checked before writability, so no probe file is
// ever created on a protected card. The fall-back folder is returned without being judged itself.
URL Folders::folder(const URL& source) {
    const URL candidate = outputDirectory_ ? *outputDirectory_ : source.parent_path();
    auto verdict = usable_.find(candidate);
    if (verdict == usable_.end()) {
        // A folder the user chose is never probed, but still never a memory card.
        const bool usable = !isProtected_(candidate) && (outputDirectory_ || isWritable_(candidate));
        verdict = usable_.emplace(candidate, usable).first;
    }
    return verdict->second ? candidate : fallback_;
}

Folders defaultFolders(const ExportSettings& settings) {
    return Folders(settings, fallbackExportDirectory(), canWrite, isOnProtectedMedia);
}

// The time zone is read once here, so a change of the system's zone during planning cannot split a
// batch between two zones.
Planner::Planner(const std::vector<URL>& sources, ExportSettings settings, URLPredicate fileExists,
                 URLPredicate isVodazOutput, CaptureDateLookup captureDate)
    : settings_(std::move(settings)), captureDate_(std::move(captureDate)), timeZone_(currentTimeZone()),
      names_(sources, "-", std::move(fileExists), std::move(isVodazOutput)) {}

// One date and one zone serve both the sub-folder and the file name, so the two cannot disagree.
// The date is looked up only if the settings use it, which spares opening the photo; a date that
// is not found is passed on as absent. The sub-folder is also added below a fall-back folder.
SaveAsJPEG::Proposal Planner::propose(const URL& source, std::int64_t index, const URL& folder) {
    const auto date = settings_.usesCaptureDate() ? captureDate_(source) : std::nullopt;
    URL directory = folder;
    if (const auto sub = settings_.subfolder.path(date, timeZone_)) directory /= *sub;
    return names_.propose(source, directory / settings_.fileName(source, index, date, timeZone_));
}

std::optional<SaveAsJPEG::Job> Planner::resolve(const SaveAsJPEG::Proposal& proposal, SaveAsJPEG::Conflict answer) {
    return names_.resolve(proposal, answer);
}

Proposals proposals(const std::vector<URL>& sources, const ExportSettings& settings, std::optional<Folders> folders,
                    URLPredicate fileExists, URLPredicate isVodazOutput, CaptureDateLookup captureDate) {
    std::vector<URL> batch;
    std::vector<std::int64_t> indices;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // For sources a, b, a, c the batch is a, b, c with indices 1, 2, 4: the repeat is dropped
        // but its number is not reused. Paths are compared as written, so two spellings of one
        // file count as two sources.
        if (!seen.insert(sources[i].native()).second) continue;
        batch.push_back(sources[i]);
        indices.push_back(static_cast<std::int64_t>(i) + 1);
    }
    Folders resolver = folders ? std::move(*folders) : defaultFolders(settings);
    // The planner is given the complete batch before the first proposal, so a name can be checked
    // against sources that come later.
    Proposals result{Planner(batch, settings, std::move(fileExists), std::move(isVodazOutput), std::move(captureDate)),
                     {}};
    result.proposals.reserve(batch.size());
    // Order matters: each proposal reserves its name, so when two sources want the same one, the
    // earlier source gets it.
    for (std::size_t i = 0; i < batch.size(); ++i)
        result.proposals.push_back(result.planner.propose(batch[i], indices[i], resolver.folder(batch[i])));
    return result;
}

Jobs jobs(const std::vector<URL>& sources, const ExportSettings& settings, SaveAsJPEG::Conflict onConflict,
          std::optional<Folders> folders, URLPredicate fileExists, URLPredicate isVodazOutput,
          CaptureDateLookup captureDate) {
    auto planned = proposals(sources, settings, std::move(folders), std::move(fileExists), std::move(isVodazOutput),
                             std::move(captureDate));
    Jobs result;
    // Resolving starts after every source has proposed. A new name reserved here for a conflict is
    // therefore chosen with the whole batch's names already taken, not just those of earlier
    // sources.
    for (const auto& proposal : planned.proposals) {
        if (auto job = planned.planner.resolve(proposal, onConflict))
            result.jobs.push_back(std::move(*job));
        else
            result.skipped.push_back(proposal);
    }
    return result;
}

} // namespace ExportPlan
} // namespace tessaly
