#pragma once

// Output planning of an export or conversion batch: before anything is rendered, where each
// output goes, under which name, and what happens to a file of that name already there.
//
// Two steps. Propose: per source, the output folder (the chosen one or the photo's own, replaced
// by the fall-back folder when it is on protected media or, for the photo's own folder, cannot
// be written), the sub-folder and the file name. No two outputs of a batch, and no output and
// source, share a path key; a free name that exists on disk is proposed as a conflict. Resolve:
// with one answer per proposal, each becomes a job or is skipped. A file is replaced only when
// this system wrote it and it is not one of the batch's sources; otherwise the output takes a
// hyphen-numbered name (IMG_1-2.jpg).

#include <map>
#include <optional>
#include <unordered_set>
#include <vector>

#include "Tessaly/export/ExportSettings.h"
#include "Tessaly/export/PlanningTypes.h"

namespace tessaly::ExportPlan {

// The first of parent/base-2.ext, base-3.ext, ... for which `isTaken` is false.
URL numberedURL(const URL& url, const URLPredicate& isTaken);

// The photo's capture date: Exif DateTimeOriginal, else TIFF DateTime, read as local wall-clock
// time; when neither is stored as text or the chosen text does not parse, the file's
// modification date; nothing when that cannot be read either.
std::optional<veldra::Date> captureDate(const URL& photo);

// The capture dates found for the photos, read one after another; empty without opening a file
// when the settings use no date. Blocks: call it off the main thread.
std::map<URL, veldra::Date> captureDates(const std::vector<URL>& photos, const ExportSettings& settings);

// Whether a file can be created in the folder: an empty probe ".vodaz-write-check-<UUID>" is
// created exclusively and removed at once.
bool canWrite(const URL& folder);

// A destination on protected media becomes `fallback`; absent stays absent.
std::optional<URL> destinationOffCard(const std::optional<URL>& destination, const URL& fallback,
                                      const URLPredicate& isProtected);

// The protected-media test the default folders use (a memory card is protected):
// MediaVolume::isOnProtectedMedia unless another is installed (tests). Install one before
// planning starts; planning on other threads reads it; an empty function restores the default.
void setProtectedMediaTest(URLPredicate test);
bool isOnProtectedMedia(const URL& url);

// The output folder of each source of one batch, each distinct candidate judged once.
class Folders {
public:
    Folders(const ExportSettings& settings, URL fallback, URLPredicate isWritable, URLPredicate isProtected);

    // The chosen folder, else the source's own; the fall-back folder when that is on protected
    // media or (the source's own folder only) cannot be written.
    URL folder(const URL& source);

    const std::optional<URL>& outputDirectory() const { return outputDirectory_; }
    const URL& fallback() const { return fallback_; }

private:
    std::optional<URL> outputDirectory_;
    URL fallback_;
    URLPredicate isWritable_;
    URLPredicate isProtected_;
    std::map<URL, bool> usable_;
};

// The default folders: fall-back "Vodaz Converted", the write probe, the protected-media test.
Folders defaultFolders(const ExportSettings& settings);

// Names the outputs of one batch.
class Planner {
public:
    Planner(const std::vector<URL>& sources, ExportSettings settings, URLPredicate fileExists,
            URLPredicate isVodazOutput, CaptureDateLookup captureDate);

    // The proposal for `source` (1-based `index` in the batch) in `folder`; reserves its name.
    SaveAsJPEG::Proposal propose(const URL& source, std::int64_t index, const URL& folder);
    // A job, or nothing when skipped; may reserve a new name.
    std::optional<SaveAsJPEG::Job> resolve(const SaveAsJPEG::Proposal& proposal, SaveAsJPEG::Conflict answer);

    const ExportSettings& settings() const { return settings_; }
    const std::unordered_set<std::string>& reserved() const { return names_.reserved(); }

private:
    ExportSettings settings_;
    CaptureDateLookup captureDate_;
    TimeZone timeZone_;
    SaveAsJPEG::NameReservations names_;
};

struct Proposals {
    Planner planner;
    std::vector<SaveAsJPEG::Proposal> proposals;
};

struct Jobs {
    std::vector<SaveAsJPEG::Job> jobs;
    std::vector<SaveAsJPEG::Proposal> skipped;
};

// One proposal per distinct source (a repeated path is planned once), in order; a source's
// index is the 1-based position of its first occurrence. Without folders, the default ones.
Proposals proposals(const std::vector<URL>& sources, const ExportSettings& settings, std::optional<Folders> folders,
                    URLPredicate fileExists, URLPredicate isVodazOutput, CaptureDateLookup captureDate);

// proposals, then every proposal resolved with the one answer.
Jobs jobs(const std::vector<URL>& sources, const ExportSettings& settings, SaveAsJPEG::Conflict onConflict,
          std::optional<Folders> folders, URLPredicate fileExists, URLPredicate isVodazOutput,
          CaptureDateLookup captureDate);

} // namespace tessaly::ExportPlan
