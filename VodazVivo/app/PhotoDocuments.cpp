/*
 * Reads and writes edit documents through the model's sidecar store, its map of unsaved documents
 * and its library. A change starts from documentToChange and ends in writeDocument, which is a
 * batch of one passed to writeDocuments. Keeping a single save path means the unsaved map and the
 * library are updated by the same rules for one photo or many.
 */
#include "VodazVivo/app/PhotoDocuments.h"

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"

#include <map>

namespace vodaz {

std::shared_ptr<EditorSession> loadedEditor(const AppModel& model) {
    const auto& editor = model.editor();
    // Null stands for three cases alike: no session, one that has not loaded, and one that is
    // retired.
    return editor && editor->isLoaded() && !editor->isRetired() ? editor : nullptr;
}

veldra::RecipeDocument documentToChange(const AppModel& model, const std::filesystem::path& url) {
    // The unsaved document must win over the stored one, or a change would start from older edits
    // and drop those still waiting to be saved.
    if (const auto kept = model.unsavedDocuments().find(url); kept != model.unsavedDocuments().end())
        return kept->second;
    if (auto stored = model.sidecars().load(url)) return std::move(*stored);
    return veldra::RecipeDocument(model.sidecars().sourceReference(url), veldra::EditRecipe::neutral(), {});
}

void writeDocument(AppModel& model, const std::filesystem::path& url, const veldra::RecipeDocument& document) {
    const auto errors = writeDocuments(model, {{url, document}});
    // One document in gives exactly one error slot out, so front() is valid here.
    if (errors.front()) std::rethrow_exception(errors.front());
}

std::vector<std::exception_ptr> writeDocuments(AppModel& model, const std::vector<PhotoDocument>& documents) {
    // Photos of one folder share their medium: it is examined once.
    std::map<std::filesystem::path, bool> besideByFolder;
    std::vector<brenlo::SidecarStore::SaveRequest> requests;
    requests.reserve(documents.size());
    for (const auto& [url, document] : documents) {
        // The false is only a placeholder until the check below fills it in. The first photo met
        // in a folder decides for the others there.
        const auto [folder, isNew] = besideByFolder.try_emplace(url.parent_path(), false);
        if (isNew) folder->second = !tessaly::MediaVolume::isOnProtectedMedia(url);
        // The request takes the address of the caller's document, not of a copy, so `documents`
        // must stay unchanged until the save returns.
        requests.push_back({&document, url, folder->second});
    }
    const auto outcomes = model.sidecars().save(requests);

    std::vector<std::exception_ptr> errors(documents.size());
    std::vector<PhotoDocument> saved;
    saved.reserve(documents.size());
    // Outcomes are matched to documents by index, so requests must be built in the same order with
    // none left out.
    for (std::size_t i = 0; i < documents.size(); ++i) {
        if (outcomes[i].error) {
            errors[i] = outcomes[i].error;
            continue;
        }
        const auto& url = documents[i].first;
        // Dropped only once the save has succeeded; until then this may be the sole copy of the
        // edits.
        if (model.unsavedDocuments().contains(url)) model.setUnsavedDocument(std::nullopt, url);
        saved.push_back(documents[i]);
    }
    // The library is told once for the whole batch, after the loop, with the saved documents only.
    model.library().updateAssets(saved);
    return errors;
}

} // namespace vodaz
