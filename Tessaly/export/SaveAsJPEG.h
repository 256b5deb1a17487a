#pragma once

// Save as JPEG: one JPEG of each chosen photo, next to it or in a chosen folder, under a name
// that keeps the photo's own: IMG_1.CR3 becomes IMG_1.jpg, or "IMG_1 edited.jpg" when the photo
// is a JPEG already or its plain name belongs to a file this system did not write. Numbered
// names use a space ("IMG_1 edited 2.jpg"). A file is replaced only when the answer is `replace`,
// this system wrote it and it is not one of the batch's sources; otherwise both are kept.

#include <optional>
#include <unordered_set>
#include <vector>

#include "Tessaly/export/ExportSettings.h"
#include "Tessaly/export/PlanningTypes.h"

namespace tessaly::SaveAsJPEG {

// " edited"
const std::string& editedSuffix();
// The software name the image writer records in every file; how own outputs are recognised.
const std::string& softwareName();

// JPEG at 0.9, full size, sRGB, everything else at its default; metadata `all` when the export
// defaults keep everything, otherwise `allExceptLocation` (the only privacy choice here).
ExportSettings settings(const ExportSettings& exportDefaults);

// The lower-cased extension is "jpg", "jpeg" or "jpe".
bool isJPEG(const URL& url);

// The file's TIFF software tag is exactly "Vodaz". Any file that cannot be read says no.
bool isWrittenByVodaz(const URL& url);

// The first of parent/"base 2".ext, "base 3".ext, ... for which `isTaken` is false.
URL keepBothURL(const URL& url, const URLPredicate& isTaken);

class Planner {
public:
    Planner(const std::vector<URL>& sources, URLPredicate fileExists, URLPredicate isVodazOutput);

    // The proposal for `source` in `folder` (absent: the photo's own folder); reserves its name.
    Proposal propose(const URL& source, const std::optional<URL>& folder = std::nullopt);
    // A job, or nothing when skipped; may reserve a new name.
    std::optional<Job> resolve(const Proposal& proposal, Conflict answer);

    const std::unordered_set<std::string>& reserved() const { return names_.reserved(); }

private:
    NameReservations names_;
};

struct Jobs {
    std::vector<Job> jobs;
    std::vector<Proposal> skipped;
};

// Every source (not de-duplicated) proposed in the folder `folder` gives for it, then resolved
// with the one answer.
Jobs jobs(const std::vector<URL>& sources, const std::function<std::optional<URL>(const URL&)>& folder,
          Conflict onConflict, URLPredicate fileExists, URLPredicate isVodazOutput);

} // namespace tessaly::SaveAsJPEG
