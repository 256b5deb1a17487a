/*
 * Holds the parts of the output jobs that need no AppModel: progress titles and notices, the
 * questions about taken names, the list a batch works through, and the checks on where a file may
 * go. Photos are matched by photoKey throughout, so a batch must be looked up with the same key it
 * was built with, which its lookup methods see to. Disk and media checks come in as predicates
 * where the caller should decide them.
 */
#include "VodazVivo/app/OutputJobs.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include <QCoreApplication>

#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/processing/RadianceHDRMerger.h"
#include "recipe/EditCategory.h"

namespace vodaz::outputs {

namespace {

QString nameOf(const Path& url) { return QString::fromStdString(url.filename().string()); }

} // namespace

// Works on the text of the path alone, so it also serves files that don't exist yet, and symbolic
// links stay unresolved. For example, /a/b/../c.jpg becomes /a/c.jpg. A relative path depends on
// the current directory.
Path photoKey(const Path& url) { return std::filesystem::absolute(url).lexically_normal(); }

QString exportTitle(bool quickConversion, const std::vector<Path>& items) {
    const int count = static_cast<int>(items.size());
    if (quickConversion) {
        if (count == 1)
            return QCoreApplication::translate("AppModel", "Converting “%1”", "Progress title: one photo's file name")
                .arg(nameOf(items.front()));
        return QCoreApplication::translate("AppModel", "Converting %n photos", "Progress title", count);
    }
    if (count == 1) return QCoreApplication::translate("AppModel", "Exporting", "Progress title of one photo");
    return QCoreApplication::translate("AppModel", "Exporting %n photos", "Progress title", count);
}

QString saveAsJPEGTitle() { return QCoreApplication::translate("AppModel", "Saving as JPEG", "Progress title"); }

QString hdrTitle(int photos) {
    return QCoreApplication::translate("AppModel", "Merging %n photos to HDR", "Progress title", photos);
}

QString copyTitle(int files) { return QCoreApplication::translate("AppModel", "Copying %n files", "Progress title", files); }

QString savedNoticeText(const Path& file) {
    return QCoreApplication::translate("AppModel", "Saved as “%1”.", "Notice after Save as JPEG: the file name")
        .arg(nameOf(file));
}

// Gives one choice per proposal, in the same order, so the caller can pair them by index. An
// unanswered question drops the earlier answers too and returns nullopt.
QCoro::Task<std::optional<std::vector<Conflict>>> askConflictChoices(std::vector<Proposal> proposals,
                                                                    std::shared_ptr<OutputPanels> panels) {
    std::vector<Conflict> choices;
    choices.reserve(proposals.size());
    // The number of conflicts still undecided, the one being asked about included. With three
    // conflicts the questions show 3, 2 and 1; if the second answer applies to all, the third
    // conflict takes it without a question.
    int open = static_cast<int>(std::count_if(proposals.begin(), proposals.end(), [](const Proposal& p) {
        return p.conflict;
    }));
    std::optional<Conflict> sticky;
    for (const auto& proposal : proposals) {
        if (!proposal.conflict) {
            // Only fills the slot to keep the indexes aligned; there is nothing to decide here.
            choices.push_back(Conflict::keepBoth);
            continue;
        }
        if (sticky) {
            choices.push_back(*sticky);
            --open;
            continue;
        }
        auto question = panels->askConflict(proposal.destination, open);
        const auto answer = co_await question;
        if (!answer) co_return std::nullopt;
        choices.push_back(answer->choice);
        if (answer->applyToAll) sticky = answer->choice;
        --open;
    }
    co_return choices;
}

// Null for a photo that is skipped or not in the batch. The pointer leads into the map, so it
// lives no longer than the batch.
const Job* OutputBatch::job(const Path& item) const {
    const auto found = jobs.find(photoKey(item));
    return found == jobs.end() ? nullptr : &found->second;
}

const Path* OutputBatch::skippedDestination(const Path& item) const {
    const auto found = skipped.find(photoKey(item));
    return found == skipped.end() ? nullptr : &found->second;
}

// Lists the photos with a job first, then the skipped ones, as keys rather than as the caller
// spelled them.
OutputBatch outputBatch(const std::vector<Job>& jobs, const std::vector<Proposal>& skipped) {
    OutputBatch batch;
    std::set<Path> listed;
    for (const auto& job : jobs) {
        const auto key = photoKey(job.source);
        // The first entry for a photo wins. The set spans both loops, so a photo that has a job
        // cannot also be listed as skipped, and no photo is started twice.
        if (!listed.insert(key).second) continue;
        batch.items.push_back(key);
        batch.jobs.emplace(key, job);
    }
    for (const auto& proposal : skipped) {
        const auto key = photoKey(proposal.source);
        if (!listed.insert(key).second) continue;
        batch.items.push_back(key);
        batch.skipped.emplace(key, proposal.destination);
    }
    return batch;
}

std::vector<Path> blockedPhotos(const std::vector<Path>& photos, const tessaly::URLPredicate& isProtected,
                                const tessaly::URLPredicate& canWrite) {
    // Remembers the answer per folder: 300 photos from one folder cost a single canWrite call.
    // Photos on protected media never get that far.
    std::map<Path, bool> writable;
    std::vector<Path> blocked;
    for (const auto& photo : photos) {
        bool isBlocked = isProtected(photo);
        if (!isBlocked) {
            const auto folder = photoKey(photo).parent_path();
            auto known = writable.find(folder);
            if (known == writable.end()) known = writable.emplace(folder, canWrite(folder)).first;
            isBlocked = !known->second;
        }
        if (isBlocked) blocked.push_back(photo);
    }
    return blocked;
}

// Three tests, from cheap to thorough: the path's text, the path with its links resolved, and the
// file's identity on disk. The last also finds a hard link under another name.
bool isSameFile(const Path& chosen, const Path& photo) {
    const auto lowered = [](const Path& url) {
        // Ignoring case errs towards "same": two files that differ only in case are treated as one
        // even where the file system keeps them apart.
        return QString::fromStdString(photoKey(url).string()).toLower();
    };
    if (lowered(chosen) == lowered(photo)) return true;
    std::error_code error;
    // The weak form accepts a chosen file that doesn't exist yet. An error here only moves on to
    // the next test.
    const auto resolvedChosen = std::filesystem::weakly_canonical(chosen, error);
    if (!error) {
        const auto resolvedPhoto = std::filesystem::weakly_canonical(photo, error);
        if (!error && resolvedChosen == resolvedPhoto) return true;
    }
    return std::filesystem::equivalent(chosen, photo, error) && !error;
}

MatteNeeds matteNeeds(const veldra::EditRecipe& recipe) {
    MatteNeeds needs;
    // A kind found once stays set, so a sky in one mask and a subject in another ask for both
    // mattes.
    for (const auto& mask : recipe.masks)
        for (const auto& component : mask.components) {
            needs.sky = needs.sky || component.shape.kind() == veldra::MaskShape::Kind::sky;
            needs.subject = needs.subject || component.shape.kind() == veldra::MaskShape::Kind::subject;
        }
    return needs;
}

bool rendersEdits(tessaly::ExportLook look, const std::optional<veldra::RecipeDocument>& document) {
    return look == tessaly::ExportLook::edits && document && veldra::hasUserAdjustments(document->recipe);
}

// Only the last extension is dropped: IMG_1.CR3 gives IMG_1-HDR.tif.
Path hdrFileName(const Path& firstPhoto) { return Path(firstPhoto.stem().string() + "-HDR.tif"); }

Path writeHDR(const platform::image::Image& merged, const Path& firstPhoto, const tessaly::URLPredicate& isProtected) {
    // The order of the folders is the order of preference; the first that takes the file ends the
    // search.
    for (const auto& folder : tessaly::RadianceHDRMerger::outputFolders(firstPhoto, isProtected)) {
        std::error_code ignored;
        // The error needs no handling here: if the folder is missing after this, the write fails
        // and the next folder is tried.
        std::filesystem::create_directories(folder, ignored);
        try {
            const auto url = tessaly::PhotoProcessor::uniqueURL(folder / hdrFileName(firstPhoto));
            return tessaly::RadianceHDRMerger::write(merged, url);
        } catch (const std::exception&) {
            // This folder cannot take it; the next one may.
        }
    }
    // Reached when there was no folder to try or none took the file. The separate reasons are not
    // kept.
    throw std::system_error(std::make_error_code(std::errc::permission_denied));
}

QString hdrNotice(const Path& output, const Path& firstPhoto, bool firstOnCard) {
    const auto folder = photoKey(output).parent_path();
    // Tested before firstOnCard, because a file beside the first photo needs no explanation of why
    // it went elsewhere.
    if (folder == photoKey(firstPhoto).parent_path())
        return QCoreApplication::translate("AppModel", "HDR image saved next to the originals as “%1”.",
                                           "Notice after an HDR merge: the output's file name")
            .arg(nameOf(output));
    const auto folderName = QString::fromStdString(folder.filename().string());
    if (firstOnCard)
        return QCoreApplication::translate("AppModel",
                                           "HDR image saved to Pictures › %1 as “%2” (Vodaz never writes to a "
                                           "memory card).",
                                           "Notice after an HDR merge: folder name, file name")
            .arg(folderName, nameOf(output));
    return QCoreApplication::translate("AppModel",
                                       "HDR image saved to Pictures › %1 as “%2” (the original folder isn’t "
                                       "writable).",
                                       "Notice after an HDR merge: folder name, file name")
        .arg(folderName, nameOf(output));
}

CopyPlan copyPlan(const std::vector<tessaly::MediaItem>& items) {
    CopyPlan plan;
    for (const auto& item : items)
        for (const auto& url : item.urls()) {
            const auto key = photoKey(url);
            // A file listed by two items is copied once and keeps the date of the first. If one
            // item has A.CR3 and A.JPG and a later one A.JPG again, the plan holds two files.
            if (plan.dates.emplace(key, item.date()).second) plan.files.push_back(key);
        }
    return plan;
}

} // namespace vodaz::outputs
