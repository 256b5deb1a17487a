#pragma once

// The pieces of the output jobs (export and quick conversion, Save as JPEG, HDR merge, copying
// from a card) that do not need the application model: their progress titles, the name-conflict
// walk, the batch's items and lookups, which photos Save as JPEG cannot write beside, the mattes
// an output render needs, where an HDR merge lands and what the user is told about it.
//
// Photos are compared by their lexically normal absolute path, as the batch runner hands them
// back; a photo listed twice is one item, with its first job.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "Tessaly/export/PlanningTypes.h"
#include "Tessaly/export/QuickConvertPreset.h"
#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/app/OutputPanels.h"
#include "platform/image/Image.h"
#include "recipe/EditRecipe.h"
#include "recipe/RecipeDocument.h"

namespace vodaz::outputs {

using Path = std::filesystem::path;
using tessaly::SaveAsJPEG::Conflict;
using tessaly::SaveAsJPEG::Job;
using tessaly::SaveAsJPEG::Proposal;

// The key under which a photo is looked up in a batch.
Path photoKey(const Path& url);

// "Exporting" / "Exporting 3 photos"; "Converting “IMG_1.CR3”" / "Converting 3 photos".
QString exportTitle(bool quickConversion, const std::vector<Path>& items);
QString saveAsJPEGTitle();
QString hdrTitle(int photos);
QString copyTitle(int files);
// "Saved as “IMG_1.jpg”."
QString savedNoticeText(const Path& file);

// One choice per proposal, in order, or nothing when the user cancelled: a proposal without a
// clash keeps both (its proposed name); a clash takes the sticky choice of an earlier "Apply to
// All", else asks, telling the alert how many clashes are still open, this one included.
QCoro::Task<std::optional<std::vector<Conflict>>> askConflictChoices(std::vector<Proposal> proposals,
                                                                    std::shared_ptr<OutputPanels> panels);

// What one output batch works through: its items in order, each once, and per item its job
// (the first one given for it) or the existing file that a skipped proposal leaves in place.
struct OutputBatch {
    std::vector<Path> items;
    std::map<Path, Job> jobs;
    std::map<Path, Path> skipped;

    const Job* job(const Path& item) const;
    const Path* skippedDestination(const Path& item) const;
};
OutputBatch outputBatch(const std::vector<Job>& jobs, const std::vector<Proposal>& skipped = {});

// The photos, in order, whose JPEG cannot go beside them: those on protected media, and the
// others whose folder fails the write probe (each folder probed once).
std::vector<Path> blockedPhotos(const std::vector<Path>& photos, const tessaly::URLPredicate& isProtected,
                                const tessaly::URLPredicate& canWrite);

// Whether a file chosen in the save panel is the photo itself: the same path ignoring case, the
// same file after resolving links, or the same device and inode (a hard link).
bool isSameFile(const Path& chosen, const Path& photo);

// Which segmentation mattes the recipe's masks use.
struct MatteNeeds {
    bool sky = false;
    bool subject = false;
    bool any() const { return sky || subject; }
};
MatteNeeds matteNeeds(const veldra::EditRecipe& recipe);

// An export renders the photo's edits only with the look `edits` and a document whose recipe
// has user adjustments; otherwise it writes the photo as shot.
bool rendersEdits(tessaly::ExportLook look, const std::optional<veldra::RecipeDocument>& document);

// "IMG_1-HDR.tif" for IMG_1.CR3.
Path hdrFileName(const Path& firstPhoto);
// Writes the merged image into the first candidate folder that takes it (the photo's own, then
// the pictures fall-back; only the latter for a photo on protected media), each made first, at
// the first free name; returns the file written. Throws the system's permission error when no
// folder takes it. Blocks: call it off the main thread.
Path writeHDR(const platform::image::Image& merged, const Path& firstPhoto, const tessaly::URLPredicate& isProtected);
// The notice after a merge: beside the originals, or in a pictures folder because the first
// photo is on a memory card or its folder cannot be written.
QString hdrNotice(const Path& output, const Path& firstPhoto, bool firstOnCard);

// A copy from a card: every file of every shot, in order, each once, with its shot's date.
struct CopyPlan {
    std::vector<Path> files;
    std::map<Path, std::optional<tessaly::Date>> dates;
};
CopyPlan copyPlan(const std::vector<tessaly::MediaItem>& items);

} // namespace vodaz::outputs
