#include "Tessaly/export/SaveAsJPEG.h"

#include "platform/files/AtomicFile.h"

#include "Tessaly/export/ImageTags.h"
#include "Tessaly/processing/PhotoFileType.h"

namespace tessaly::SaveAsJPEG {

const std::string& editedSuffix() {
    static const std::string suffix = " edited";
    return suffix;
}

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
    : fileExists_(std::move(fileExists)), isVodazOutput_(std::move(isVodazOutput)) {
    for (const auto& source : sources) sources_.insert(keys_(source));
    reserved_ = sources_;
}

URL Planner::freeNumberedURL(const URL& url) {
    return keepBothURL(url, [&](const URL& candidate) {
        return reserved_.count(keys_(candidate)) != 0 || fileExists_(candidate);
    });
}

Proposal Planner::propose(const URL& source, const std::optional<URL>& folder) {
    const URL directory = folder ? *folder : source.parent_path();
    const std::string base = source.filename().stem().string();
    const URL plain = directory / (base + ".jpg");
    const bool plainIsUsable = !isJPEG(source) && reserved_.count(keys_(plain)) == 0 &&
                               (!fileExists_(plain) || isVodazOutput_(plain));
    URL candidate = plainIsUsable ? plain : directory / (base + editedSuffix() + ".jpg");
    auto key = keys_(candidate);
    if (reserved_.count(key) != 0) {
        candidate = freeNumberedURL(candidate);
        key = keys_(candidate);
    }
    reserved_.insert(std::move(key));
    const bool conflict = fileExists_(candidate);
    return {source, std::move(candidate), conflict};
}

std::optional<Job> Planner::resolve(const Proposal& proposal, Conflict answer) {
    if (!proposal.conflict) return Job(proposal.source, proposal.destination, false);
    if (answer == Conflict::skip) return std::nullopt;
    // Only an earlier output of this system that is not a source is overwritten; anything else
    // at the " edited" name is kept and the output numbered beside it.
    if (answer == Conflict::replace && sources_.count(keys_(proposal.destination)) == 0 &&
        isVodazOutput_(proposal.destination))
        return Job(proposal.source, proposal.destination, true);
    URL renamed = freeNumberedURL(proposal.destination);
    reserved_.insert(keys_(renamed));
    return Job(proposal.source, std::move(renamed), false);
}

Jobs jobs(const std::vector<URL>& sources, const std::function<std::optional<URL>(const URL&)>& folder,
          Conflict onConflict, URLPredicate fileExists, URLPredicate isVodazOutput) {
    Planner planner(sources, std::move(fileExists), std::move(isVodazOutput));
    std::vector<Proposal> proposals;
    proposals.reserve(sources.size());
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
