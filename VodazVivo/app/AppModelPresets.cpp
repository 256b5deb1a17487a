#include "VodazVivo/app/AppModel.h"

#include <cerrno>
#include <exception>
#include <system_error>

#include "VodazVivo/app/PhotoDocuments.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/files/AtomicFile.h"

namespace vodaz {

namespace {

// Runs a change of the preset store; reloads the list after it, or shows the alert.
template <typename Change>
void changePresets(AppModel& model, const QString& failureTitle, Change change) {
    try {
        change(model.presetStore());
    } catch (const std::exception& error) {
        model.presentError(failureTitle, QString::fromStdString(error.what()));
        return;
    }
    model.setPresets(model.presetStore().all());
}

} // namespace

void AppModel::savePreset(std::string name, veldra::EditCategorySet categories, veldra::EditRecipe recipe) {
    const veldra::Preset preset(veldra::UUID(), std::move(name), std::move(categories), std::move(recipe), false);
    changePresets(*this, tr("Couldn’t Save Preset"), [&](const brenlo::PresetStore& store) { store.save(preset); });
}

void AppModel::renamePreset(const veldra::Preset& preset, std::string name) {
    auto renamed = preset;
    renamed.name = std::move(name);
    changePresets(*this, tr("Couldn’t Rename Preset"), [&](const brenlo::PresetStore& store) { store.save(renamed); });
}

void AppModel::deletePreset(const veldra::Preset& preset) {
    changePresets(*this, tr("Couldn’t Delete Preset"),
                  [&](const brenlo::PresetStore& store) { store.delete_(preset); });
}

void AppModel::importPreset(const Path& url) {
    // Whatever the store says, the user learns which file is no preset.
    try {
        presetStore_.importPreset(url);
    } catch (const std::exception&) {
        //: %1 is the name of the file the user chose to import
        presentError(tr("Couldn’t Import Preset"),
                     tr("“%1” is not a Vodaz preset.").arg(QString::fromStdString(url.filename().string())));
        return;
    }
    setPresets(presetStore_.all());
}

void AppModel::exportPreset(const veldra::Preset& preset, const Path& url) {
    try {
        // Nothing is written to a card; only an earlier preset file is ever replaced.
        if (tessaly::MediaVolume::isOnProtectedMedia(url)) throw std::system_error(EROFS, std::generic_category());
        const auto placement = brenlo::PresetStore::isPresetFile(url) ? platform::files::Placement::replace
                                                                      : platform::files::Placement::failIfTaken;
        platform::files::writeAtomically(url, preset.encoded(), {placement});
    } catch (const std::system_error& error) {
        presentError(tr("Couldn’t Export Preset"), QString::fromStdString(error.code().message()));
    } catch (const std::exception& error) {
        presentError(tr("Couldn’t Export Preset"), QString::fromStdString(error.what()));
    }
}

std::optional<veldra::EditRecipe> AppModel::recipeForCopying() const {
    std::optional<Path> url;
    if (mode_ == AppMode::develop) {
        if (!editor_) return std::nullopt;
        // Until the session has loaded, its photo's document holds the edit.
        if (const auto editor = loadedEditor(*this)) return editor->recipe();
        url = editor_->url();
    }
    if (!url) url = library_->focusedURL();
    if (!url) {
        const auto selected = library_->selectedURLs();
        if (selected.empty()) return std::nullopt;
        url = selected.front();
    }
    if (auto document = currentDocument(*url)) return std::move(document->recipe);
    return veldra::EditRecipe::neutral();
}

void AppModel::pasteSettings(const std::optional<veldra::EditCategorySet>& categories) {
    if (!clipboard_) return;
    const auto chosen = categories.value_or(clipboard_->categories);
    const RecipeTransform pasted([source = clipboard_->recipe, chosen](const veldra::EditRecipe& recipe) {
        return veldra::applying(recipe, source, chosen);
    });
    if (mode_ == AppMode::develop && editor_) {
        changeOpenPhoto(pasted, [source = clipboard_->recipe, chosen](EditorSession& session) {
            session.pasteSettings(source, chosen);
        });
        return;
    }
    //: Title of the batch job that pastes copied settings into the selected photos
    startBatchEdit(tr("Pasting settings"), pasted);
}

} // namespace vodaz
