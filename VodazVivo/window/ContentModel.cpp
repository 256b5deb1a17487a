/*
 * Derives what the window shows from the app model, the library, the open editor or card, and two
 * stored settings: which detail view, whether inspector, filmstrip and saved notice appear, and
 * the title and subtitle. The getters compute their answer on each call and cache nothing. The
 * signals of those sources are funnelled into one `changed`, after which a listener reads the
 * getters again. A getter that starts reading another source therefore needs that source's signal
 * connected too, or the window keeps showing the old value.
 */
#include "VodazVivo/window/ContentModel.h"

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/settings/SettingsStore.h"

namespace vodaz {

namespace {

// These keys are both read by the getters and matched in the `valueChanged` handler, so a setting
// missing from that comparison would not refresh the window.
const QString showInspectorKey = QStringLiteral("ShowInspector");
const QString showFilmstripKey = QStringLiteral("ShowFilmstrip");

QString photoCount(qsizetype count, bool scanning) {
    return scanning
               //: Window subtitle while photos are still being found; the argument is their count
               ? ContentModel::tr("%1 photos, scanning…").arg(count)
               //: Window subtitle; the argument is the number of photos shown
               : ContentModel::tr("%1 photos").arg(count);
}

QString fileName(const std::filesystem::path& url) {
    return QString::fromStdString(url.filename().string());
}

} // namespace

// An applicationStorage location gets its own text; any other location of a saved edit reads as
// beside the original. The switch has no default, so compilers that check enum coverage can point
// out a new state; until handled, it would read "No edits".
QString saveStatusSubtitle(const brenlo::EditSaveStatus& status) {
    using State = brenlo::EditSaveStatus::State;
    switch (status.state) {
    case State::saved:
        return status.location == brenlo::SidecarLocation::applicationStorage
                   //: Window subtitle: the edit document is kept in the application's own storage
                   ? ContentModel::tr("Edits saved in Vodaz")
                   //: Window subtitle: the edit document is beside the photo
                   : ContentModel::tr("Edits saved next to the original");
    case State::failed:
        //: Window subtitle: the last save failed
        return ContentModel::tr("Edits not saved");
    case State::pending:
        //: Window subtitle: an edit waits for its automatic save
        return ContentModel::tr("Saving…");
    case State::unedited:
        break;
    }
    //: Window subtitle: the photo has no edits
    return ContentModel::tr("No edits");
}

QString windowTitleText(const QString& title, const QString& subtitle) {
    QString text = subtitle.isEmpty() ? title : title + QStringLiteral(" — ") + subtitle;
    // Qt treats "[*]" in a window title as the modified marker and a doubled one as literal text.
    // Replacing after the join covers both parts: "a[*].jpg" becomes "a[*][*].jpg" and is
    // displayed as "a[*].jpg".
    return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

ContentModel::ContentModel(AppModel& model, QObject* parent) : QObject(parent), model_(&model) {
    auto* library = &model.library();
    for (auto signal : {&AppModel::modeChanged, &AppModel::savedNoticeChanged})
        connect(&model, signal, this, &ContentModel::changed);
    connect(&model, &AppModel::editorChanged, this, [this] {
        // Reconnects before announcing the change, so the new editor is already followed when
        // listeners run.
        followEditorAndDevice();
        Q_EMIT changed();
    });
    connect(&model, &AppModel::deviceChanged, this, [this] {
        followEditorAndDevice();
        Q_EMIT changed();
    });
    for (auto signal : {&LibraryModel::folderChanged, &LibraryModel::assetsChanged,
                        &LibraryModel::isLoadingDetailsChanged, &LibraryModel::filterChanged})
        connect(library, signal, this, &ContentModel::changed);
    connect(&platform::settings::SettingsStore::shared(), &platform::settings::SettingsStore::valueChanged, this,
            [this](const QString& key) {
                if (key == showInspectorKey || key == showFilmstripKey) Q_EMIT changed();
            });
    // An editor or card that was there before construction sends no change signal for this object,
    // so it is picked up here.
    followEditorAndDevice();
}

// Safe to call repeatedly: the earlier connections are dropped first. Without that, an editor that
// stayed while the card changed would be connected twice and emit `changed` twice per signal.
void ContentModel::followEditorAndDevice() {
    for (const auto& connection : followed_) disconnect(connection);
    followed_.clear();
    if (const auto& editor = model_->editor()) {
        for (auto signal : {&EditorSession::isLoadedChanged, &EditorSession::saveStatusChanged})
            followed_.push_back(connect(editor.get(), signal, this, &ContentModel::changed));
    }
    if (const auto& gallery = model_->device()) {
        for (auto signal : {&DeviceGalleryModel::itemsChanged, &DeviceGalleryModel::isScanningChanged,
                            &DeviceGalleryModel::isGoneChanged, &DeviceGalleryModel::needsAccessChanged})
            followed_.push_back(connect(gallery.get(), signal, this, &ContentModel::changed));
    }
}

// The mode decides first: in develop a present card is ignored, and without an editor the result
// is noPhotoSelected.
ContentModel::Detail ContentModel::detail() const {
    if (model_->mode() == AppMode::develop) return model_->editor() ? Detail::editor : Detail::noPhotoSelected;
    return model_->device() ? Detail::deviceGallery : Detail::libraryGrid;
}

bool ContentModel::showsInspector() const {
    return model_->mode() == AppMode::develop &&
           platform::settings::SettingsStore::shared().boolValue(showInspectorKey, true);
}

bool ContentModel::showsFilmstrip() const {
    // Tests the unfiltered assets, so a filter that hides every photo does not remove the
    // filmstrip.
    return detail() == Detail::editor && platform::settings::SettingsStore::shared().boolValue(showFilmstripKey, true) &&
           !model_->library().assets().empty();
}

bool ContentModel::showsSavedNotice() const {
    const auto shown = detail();
    return model_->savedNotice() && (shown == Detail::libraryGrid || shown == Detail::editor);
}

void ContentModel::setInspectorPresented(bool presented) {
    // Outside develop `showsInspector` is false whatever is stored, so a panel reporting itself
    // hidden there must not overwrite the user's choice.
    if (model_->mode() != AppMode::develop) return;
    platform::settings::SettingsStore::shared().setValue(showInspectorKey, presented);
}

// Falls through from editor to card to folder. Develop mode without an editor thus still names the
// card or folder, although `detail` reports noPhotoSelected.
QString ContentModel::title() const {
    if (model_->mode() == AppMode::develop && model_->editor()) return fileName(model_->editor()->url());
    if (const auto& gallery = model_->device()) return QString::fromStdString(gallery->volume().name);
    if (const auto& folder = model_->library().folder()) return fileName(*folder);
    //: Window title with no folder open and no card shown
    return tr("No Folder");
}

QString ContentModel::subtitle() const {
    if (model_->mode() == AppMode::develop && model_->editor()) {
        const auto& editor = *model_->editor();
        // Empty until the photo has loaded, which makes `windowTitleText` leave out the dash as
        // well.
        return editor.isLoaded() ? saveStatusSubtitle(editor.saveStatus()) : QString();
    }
    if (const auto& gallery = model_->device()) {
        //: Window subtitle of a card that must first be granted access
        if (gallery->needsAccess()) return tr("Access needed");
        //: Window subtitle of a card that was unmounted
        if (gallery->isGone()) return tr("Disconnected");
        return photoCount(qsizetype(gallery->items().size()), gallery->isScanning());
    }
    if (!model_->library().folder()) return {};
    // Counts the photos left by the filter: 40 assets with 12 visible read "12 photos".
    return photoCount(qsizetype(model_->library().visibleAssets().size()), model_->library().isLoadingDetails());
}

} // namespace vodaz
