// Saving the photo's edit document, and the transient notices of the session.

#include <cerrno>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include <QCoreApplication>
#include <QSettings>

#include "recipe/RecipeMerge.h"

#include "VodazVivo/session/BackgroundWork.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

// Texts reach this through QT_TRANSLATE_NOOP, where the translation tools find them.
std::string localized(const char* text) {
    return QCoreApplication::translate("EditorSession", text).toStdString();
}

// The errno a failed write carries, when it carries one.
std::optional<int> errnoOf(const std::exception_ptr& error) {
    std::error_code code;
    try {
        std::rethrow_exception(error);
    } catch (const brenlo::SidecarStoreError& e) {
        code = e.code();
    } catch (const std::system_error& e) {
        code = e.code();
    } catch (...) {
        return std::nullopt;
    }
    if (!code || (code.category() != std::generic_category() && code.category() != std::system_category()))
        return std::nullopt;
    return code.value();
}

} // namespace

std::optional<EditorSession::SidecarStamp> EditorSession::sidecarStamp(const brenlo::SidecarStore& sidecars,
                                                                        const Path& url) {
    const auto file = sidecars.storedURL(url);
    struct stat status {};
    if (!file || ::stat(file->c_str(), &status) != 0) return std::nullopt;
    return SidecarStamp{*file,
                        std::uint64_t(status.st_dev),
                        std::uint64_t(status.st_ino),
                        std::int64_t(status.st_size),
                        std::int64_t(status.st_mtim.tv_sec),
                        std::int64_t(status.st_mtim.tv_nsec)};
}

void EditorSession::scheduleSave(bool immediately) {
    if (!acceptsChanges()) return;
    auto status = saveStatus_;
    status.hasUnsavedChanges = true;
    if (status.state != brenlo::EditSaveStatus::State::failed) status.state = brenlo::EditSaveStatus::State::pending;
    setSaveStatus(std::move(status));

    if (saveTask_) saveTask_->cancel();
    // A zero delay still runs on a later turn of the main thread, never inside this call.
    saveTask_ = services_.clock->after(immediately ? platform::dispatch::Clock::Duration(0) : saveDelay,
                                       [self = shared_from_this()] { self->save(); });
}

void EditorSession::save() {
    // A direct save makes the scheduled one needless.
    if (saveTask_) saveTask_->cancel();
    saveTask_.reset();
    // Before its load the session has no edit of its own; once retired its owner holds it.
    if (!acceptsChanges()) return;
    const brenlo::EditSaveStatus previousStatus = saveStatus_;

    std::optional<veldra::RecipeDocument> saved;
    Path written;
    try {
        mergeStoredChanges();
        saved.emplace(sidecars_.sourceReference(url_), recipe_, annotations_);
        written = sidecars_.save(*saved, url_, savesBesidePhoto_);
    } catch (...) {
        setSaveStatus(brenlo::EditSaveStatus::failed(saveFailureReason(std::current_exception())));
        return;
    }
    const veldra::RecipeDocument& document = *saved;
    stored_ = {sidecarStamp(sidecars_, url_), document.recipe, document.annotations};
    const auto location = sidecars_.location(written, url_);
    setSaveStatus(brenlo::EditSaveStatus::saved(location));
    // The callback may drop the owner's last reference.
    const auto self = shared_from_this();
    if (onSaved_) onSaved_(url_, document);
    showSaveNotice(location, previousStatus);
}

void EditorSession::mergeStoredChanges() {
    auto now = sidecarStamp(sidecars_, url_);
    if (now == stored_.stamp) return;
    const auto newer = sidecars_.load(url_);
    // Removed meanwhile: the session's whole edit is written again.
    if (!newer) {
        stored_.stamp = std::move(now);
        return;
    }
    auto recipe = veldra::mergedRecipe(stored_.recipe, recipe_, newer->recipe);
    auto annotations = veldra::mergedAnnotations(stored_.annotations, annotations_, newer->annotations);
    stored_ = {std::move(now), newer->recipe, newer->annotations};
    setAnnotations(annotations);
    if (recipe == recipe_) return;
    setRecipe(std::move(recipe));
    smartBase_.reset();
    requestPreview(false);
    ensureMattesIfNeeded();
}

std::string EditorSession::saveFailureReason(const std::exception_ptr& error) {
    switch (errnoOf(error).value_or(0)) {
    case EACCES:
    case EPERM:
        //: Reason a save failed
        return localized(QT_TRANSLATE_NOOP("EditorSession", "Vodaz doesn\u2019t have permission to write the edits, "
                                                            "next to the photo or in its own storage."));
    case ENOSPC:
    case EDQUOT:
        //: Reason a save failed
        return localized(QT_TRANSLATE_NOOP("EditorSession", "The disk is full."));
    case EROFS:
        //: Reason a save failed
        return localized(QT_TRANSLATE_NOOP("EditorSession", "The disk is read-only."));
    default:
        break;
    }
    return errorDescription(error);
}

void EditorSession::showSaveNotice(brenlo::SidecarLocation location, const brenlo::EditSaveStatus& previousStatus) {
    std::string text;
    if (location == brenlo::SidecarLocation::applicationStorage) {
        if (previousStatus == brenlo::EditSaveStatus::saved(brenlo::SidecarLocation::applicationStorage)) return;
        if (savesBesidePhoto_)
            //: Notice when edits can’t be saved next to the photo
            text = localized(QT_TRANSLATE_NOOP("EditorSession", "This folder is read-only, so edits are saved in "
                                                                "Vodaz instead of next to the photo."));
        else
            //: Notice when a photo on a memory card is edited
            text = localized(QT_TRANSLATE_NOOP(
                "EditorSession", "Nothing is written to the card. Edits are saved in Vodaz on this computer."));
    } else {
        QSettings settings;
        if (settings.value("SidecarTipShown", false).toBool()) return;
        settings.setValue("SidecarTipShown", true);
        //: One-time tip shown after the first edit is saved
        text = localized(QT_TRANSLATE_NOOP("EditorSession", "Edits are saved automatically in a small file next to "
                                                          "the photo. The original is never changed."));
    }
    showNotice(std::move(text), saveNoticeDuration);
}

void EditorSession::showNotice(std::string text, platform::dispatch::Clock::Duration duration) {
    setNotice(text);
    services_.announce(text);
    if (noticeTask_) noticeTask_->cancel();
    noticeTask_ = services_.clock->after(duration, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->setNotice(std::nullopt);
    });
}

} // namespace vodaz
