/*
 * Finds, keeps and flushes the edit documents of photos. An edit can live in the loaded editor, in
 * the map of unsaved documents or in the stored sidecar, and lookups try them in that order,
 * newest first. Changes to the map are announced with unsavedDocumentsChanged.
 */
#include "VodazVivo/app/AppModel.h"

#include <algorithm>

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

std::optional<veldra::RecipeDocument> AppModel::currentDocument(const Path& url) const {
    if (editor_ && editor_->url() == url && editor_->isLoaded())
        return veldra::RecipeDocument(sidecars_.sourceReference(url), editor_->recipe(), editor_->annotations());
    if (const auto kept = unsavedDocuments_.find(url); kept != unsavedDocuments_.end()) return kept->second;
    try {
        // An unreadable document gives no value instead of an exception, so callers cannot tell
        // the reason.
        return sidecars_.load(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<veldra::RecipeDocument> AppModel::takeUnsavedDocument(const Path& url) {
    std::optional<veldra::RecipeDocument> taken;
    // extract moves the document out without copying it. The signal follows even when nothing was
    // kept for the photo.
    if (auto kept = unsavedDocuments_.extract(url)) taken = std::move(kept.mapped());
    Q_EMIT unsavedDocumentsChanged();
    return taken;
}

void AppModel::setUnsavedDocument(std::optional<veldra::RecipeDocument> document, const Path& url) {
    if (document)
        unsavedDocuments_.insert_or_assign(url, std::move(*document));
    else
        unsavedDocuments_.erase(url);
    Q_EMIT unsavedDocumentsChanged();
}

std::vector<std::string> AppModel::flushUnsavedEdits() {
    // save() cancels the pending delayed save and never throws.
    if (editor_ && editor_->saveStatus().hasUnsavedChanges) editor_->save();

    // The paths are copied first because setUnsavedDocument erases from the map, which would break
    // a loop running over it.
    for (const auto& url : [&] {
             std::vector<Path> urls;
             for (const auto& [url, document] : unsavedDocuments_) urls.push_back(url);
             return urls;
         }()) {
        try {
            sidecars_.save(unsavedDocuments_.at(url), url, !tessaly::MediaVolume::isOnProtectedMedia(url));
            setUnsavedDocument(std::nullopt, url);
        } catch (const std::exception&) {
            // Kept: its name goes into the answer.
        }
    }

    std::vector<std::string> names;
    for (const auto& [url, document] : unsavedDocuments_) names.push_back(url.filename().string());
    std::sort(names.begin(), names.end());
    // Added after sorting, so the open photo comes last: b and a kept with 0 open gives a, b, 0.
    if (editor_ && editor_->saveStatus().hasUnsavedChanges) names.push_back(editor_->url().filename().string());
    return names;
}

void AppModel::revealEditFile() {
    if (!editor_ || !showInFileManager_) return;
    // Does nothing for a photo that has no stored edit file.
    if (const auto stored = sidecars_.storedURL(editor_->url())) showInFileManager_(*stored);
}

} // namespace vodaz
