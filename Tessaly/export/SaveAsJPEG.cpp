/*
 * Plans the names under which JPEG copies of photos are to be saved and supplies the settings for
 * them. jobs() drives a Planner in two passes: propose() picks and reserves a name for each
 * source, then resolve() turns each proposal into a job or a skip. The reservations live in the
 * Planner, so one Planner has to serve a whole batch.
 */
#include "Tessaly/export/SaveAsJPEG.h"

#include "platform/files/AtomicFile.h"

#include "Tessaly/export/ImageTags.h"
#include "Tessaly/processing/PhotoFileType.h"

namespace tessaly::SaveAsJPEG {

const std::string& editedSuffix() {
    static const std::string suffix = " edited";
    return suffix;
}

// Changing this text would make files tagged with the present one count as foreign, so their plain
// names would no longer be reused.
const std::string& softwareName() {
    static const std::string name = "Vodaz";
    return name;
}

ExportSettings settings(const ExportSettings& exportDefaults) {
    ExportSettings result;
    result.format = ExportFormat::jpeg;
    result.quality = 0.9;
    result.size = ExportSize::original();
    result.colorSpace = OutputColorSpace::sRGB;
    result.metadata =
        exportDefaults.metadata == MetadataPolicy::all ? MetadataPolicy::all : MetadataPolicy::allExceptLocation;
    return result;
}

bool isJPEG(const URL& url) { return photoFileType(url) == PhotoFileType::jpeg; }

bool isWrittenByVodaz(const URL& url) {
    const auto tags = readImageTags(url);
    return tags && tags->software == softwareName();
}

URL keepBothURL(const URL& url, const URLPredicate& isTaken) { return platform::files::firstFreeNumbered(url, " ", isTaken); }

Planner::Planner(const std::vector<URL>& sources, URLPredicate fileExists, URLPredicate isVodazOutput)
    : names_(sources, " ", std::move(fileExists), std::move(isVodazOutput)) {}

Proposal Planner::propose(const URL& source, const std::optional<URL>& folder) {
    const URL directory = folder ? *folder : source.parent_path();
    const std::string base = source.filename().stem().string();
    const URL plain = directory / (base + ".jpg");
    // With IMG_1.CR3 and IMG_1.DNG going to one new folder, the first reserves IMG_1.jpg and the
    // second gets "IMG_1 edited.jpg". The output test comes last, so it is asked only about a file
    // that exists.
    const bool plainIsUsable = !isJPEG(source) && !names_.isReserved(plain) &&
                               (!names_.fileExists(plain) || names_.isVodazOutput(plain));
    return names_.propose(source, plainIsUsable ? plain : directory / (base + editedSuffix() + ".jpg"));
}

std::optional<Job> Planner::resolve(const Proposal& proposal, Conflict answer) { return names_.resolve(proposal, answer); }

Jobs jobs(const std::vector<URL>& sources, const std::function<std::optional<URL>(const URL&)>& folder,
          Conflict onConflict, URLPredicate fileExists, URLPredicate isVodazOutput) {
    Planner planner(sources, std::move(fileExists), std::move(isVodazOutput));
    std::vector<Proposal> proposals;
    proposals.reserve(sources.size());
    // Every source gets its proposal before the first is resolved, so a new name chosen by
    // resolve() cannot claim one that a later source is about to be offered.
    for (const auto& source : sources) proposals.push_back(planner.propose(source, folder ? folder(source) : std::nullopt));
    Jobs result;
    for (const auto& proposal : proposals) {
        if (auto job = planner.resolve(proposal, onConflict))
            result.jobs.push_back(std::move(*job));
        else
            result.skipped.push_back(proposal);
    }
    return result;
}

} // namespace tessaly::SaveAsJPEG
