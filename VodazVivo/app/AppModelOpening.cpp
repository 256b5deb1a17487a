// Moving between the library and the editor: opening a folder or a photo, leaving the editor,
// stepping to the neighbouring photo, and what the selection stands for.

#include <system_error>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailLoader.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/workspace/FilePanels.h"

namespace vodaz {

namespace {

// The path with every symbolic link resolved, as far as it exists.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto result = std::filesystem::weakly_canonical(path, error);
    return error ? path : result;
}

} // namespace

std::filesystem::path AppModel::assetURL(const Path& url) const {
    // The folder is resolved once; every asset is a name in it, so the names are compared.
    const auto& folder = library_->folder();
    if (!folder || library_->assets().empty()) return url;
    const Path libraryFolder = standardized(resolved(*folder));
    const auto assetNamed = [&](const Path& photo) -> std::optional<Path> {
        if (standardized(photo.parent_path()) != libraryFolder) return std::nullopt;
        for (const auto& asset : library_->assets())
            if (asset.url.filename() == photo.filename()) return asset.url;
        return std::nullopt;
    };
    // A link that is itself an asset stays that asset: only its folder is resolved.
    if (const auto asset = assetNamed(resolved(url.parent_path()) / url.filename())) return *asset;
    return assetNamed(resolved(url)).value_or(url);
}

void AppModel::openPhoto(const Path& url, Picture placeholder) {
    const Path photo = assetURL(url);
    recordLocation(NavigationLocation::photo(photo, photoContainer(photo)), HistoryRecording::visit);

    if (editor_ && editor_->url() == photo) {
        setMode(AppMode::develop);
        return;
    }
    saveOpenEditor();

    // A kept edit stays the model's until the session has loaded: until then it is what
    // exports, batch edits and the quit flush find, and changes of the photo go into it.
    std::optional<veldra::RecipeDocument> document;
    if (const auto kept = unsavedDocuments_.find(photo); kept != unsavedDocuments_.end()) document = kept->second;
    if (!placeholder) placeholder = thumbnails_->cache().cachedImage(photo);
    EditorSession::Services sessionServices;
    sessionServices.clock = clock_;
    if (announce_)
        sessionServices.announce = [announce = announce_](const std::string& text) {
            announce(QString::fromStdString(text));
        };
    sessionServices.takeUnsavedDocument = [model = QPointer<AppModel>(this), photo] {
        return model ? model->takeUnsavedDocument(photo) : std::nullopt;
    };
    auto session = EditorSession::make(photo, processor_, sidecars_, segmentation_, std::move(document),
                                       std::move(placeholder), std::move(sessionServices));
    session->setOnSaved([model = QPointer<AppModel>(this)](const Path& saved, const veldra::RecipeDocument& edits) {
        if (model) model->library_->updateAsset(saved, edits);
    });
    session->setUndoManager(undoManager_);

    if (const auto previous = editor_) {
        if (undoManager_) undoManager_->removeAllActions(previous.get());
        previous->setUndoManager(nullptr);
        undoState_->scheduleRefresh();
    }
    setEditor(session);
    library_->setFocusedURL(photo);
    setMode(AppMode::develop);
    loadEditor(QPointer<AppModel>(this), std::move(session));
}

QCoro::Task<> AppModel::loadEditor(QPointer<AppModel>, std::shared_ptr<EditorSession> session) {
    // A failed or replaced session never took the kept edit over: it stays the model's.
    auto load = session->load();
    co_await load;
}

void AppModel::saveOpenEditor() {
    if (!editor_ || !editor_->saveStatus().hasUnsavedChanges) return;
    // save() cancels the pending delayed save and never throws.
    editor_->save();
    if (!editor_->saveStatus().hasUnsavedChanges) return;
    setUnsavedDocument(
        veldra::RecipeDocument(sidecars_.sourceReference(editor_->url()), editor_->recipe(), editor_->annotations()),
        editor_->url());
}

void AppModel::closeEditor() {
    if (editor_) {
        if (editor_->saveStatus().hasUnsavedChanges) editor_->save();
        const Path& url = editor_->url();
        if (!library_->selection().contains(url)) {
            library_->setSelection({url});
            library_->setFocusedURL(url);
        }
        // A gone card keeps no selection.
        if (device_ && !device_->isGone()) device_->focusItem(url);
    }
    setMode(AppMode::library);
}

void AppModel::moveSelection(int offset) {
    std::optional<Path> current;
    if (mode_ == AppMode::develop) {
        if (editor_) current = editor_->url();
    } else {
        current = library_->focusedURL();
    }
    const auto next = library_->neighbor(current, offset);
    if (!next) return;
    if (mode_ == AppMode::develop) {
        openPhoto(*next, nullptr);
        return;
    }
    library_->setFocusedURL(*next);
    library_->setSelection({*next});
}

void AppModel::chooseFolder() {
    //: Open panel button
    const QString prompt = tr("Open");
    const auto folder = filePanels().chooseFolder(
        {tr("Choose a folder of photos. Files stay where they are and are never modified."), prompt, std::nullopt});
    if (!folder) return;
    openFolder(*folder, true, HistoryRecording::visit);
}

QCoro::Task<> AppModel::openFolder(Path url, bool addToRecents, HistoryRecording recording) {
    recordLocation(NavigationLocation::folder(url), recording);
    dropDevice();
    closeEditor();
    return library_->openFolder(std::move(url), addToRecents, std::nullopt);
}

std::vector<std::filesystem::path> AppModel::selectedPhotoURLs() const {
    if (mode_ == AppMode::develop && editor_) return {editor_->url()};
    if (device_) return {};
    return library_->selectedURLs();
}

std::size_t AppModel::selectedPhotoCount() const {
    if (mode_ == AppMode::develop && editor_) return 1;
    if (device_) return 0;
    return library_->selectedCount();
}

std::vector<std::filesystem::path> AppModel::selectedFileURLs() const {
    if (mode_ != AppMode::library || !device_) return selectedPhotoURLs();
    std::vector<Path> files;
    for (const auto& item : device_->selectedItems())
        for (const auto& file : item.files) files.push_back(file.url);
    return files;
}

std::vector<std::filesystem::path> AppModel::exportSourceURLs() const {
    if (mode_ != AppMode::library) return selectedPhotoURLs();
    std::vector<Path> urls;
    if (device_) {
        auto items = device_->selectedItems();
        if (items.empty()) items = device_->shownItems();
        for (const auto& item : items) urls.push_back(item.primary().url);
        return urls;
    }
    if (library_->folder()) {
        urls = library_->selectedURLs();
        if (urls.empty())
            for (const auto& asset : library_->visibleAssets()) urls.push_back(asset.url);
        return urls;
    }
    return selectedPhotoURLs();
}

bool AppModel::isShowingDevice() const { return mode_ == AppMode::library && device_ && !device_->isGone(); }

} // namespace vodaz
