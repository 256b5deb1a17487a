/*
 * Fills a table of callbacks that forward to the application model, so a holder of the table can
 * open, rate, flag, adjust and export photos without calling the model itself. State such as the
 * selection, presets and clipboard is asked for at the time of each call, so answers follow later
 * changes.
 */
#include "VodazVivo/libraryviews/PhotoActions.h"

#include "VodazVivo/app/BatchController.h"

namespace vodaz {

PhotoActions PhotoActions::of(AppModel& model) {
    // The callbacks capture this bare pointer and own nothing, so the model must outlive the table
    // and every copy of it.
    AppModel* app = &model;
    PhotoActions actions;
    actions.openPhoto = [app](const Path& url) { app->openPhoto(url, nullptr); };
    // The open finishes on its own; its failures reach the model's alert.
    actions.openFolder = [app](const Path& folder) { auto open = app->openFolder(folder, true, HistoryRecording::visit); };
    actions.chooseFolder = [app] { app->chooseFolder(); };
    actions.moveSelection = [app](int offset) { app->moveSelection(offset); };
    actions.selectedPhotoURLs = [app] { return app->selectedPhotoURLs(); };
    actions.setRating = [app](Change change, const std::vector<Path>& urls, std::int64_t rating) {
        app->setRating(change, urls, rating);
    };
    actions.setFlag = [app](Change change, const std::vector<Path>& urls, veldra::PhotoFlag flag) {
        app->setFlag(change, urls, flag);
    };
    actions.setColorLabel = [app](Change change, const std::vector<Path>& urls, veldra::ColorLabel label) {
        app->setColorLabel(change, urls, label);
    };
    actions.presets = [app] { return app->presets(); };
    actions.applyPreset = [app](const veldra::Preset& preset) { app->applyPreset(preset); };
    actions.hasClipboard = [app] { return app->clipboard().has_value(); };
    actions.pasteSettings = [app] { app->pasteSettings(); };
    actions.autoAdjust = [app](bool landscape) { app->autoAdjust(landscape); };
    actions.recoverDynamicRange = [app](double strength) { app->recoverDynamicRange(strength); };
    // The list is taken by value and moved on, so the model receives a list of its own that does
    // not depend on the caller's.
    actions.mergeToHDR = [app](std::vector<Path> urls, bool align, double deghosting) {
        app->mergeToHDR(std::move(urls), align, deghosting);
    };
    // The batch is tested for null first; having none counts as not running.
    actions.isBatchRunning = [app] { return app->batch() && app->batch()->isRunning(); };
    actions.saveAsJPEG = [app](std::vector<Path> urls) { app->saveAsJPEG(std::move(urls)); };
    actions.presentExport = [app](std::vector<Path> urls) { app->presentExport(std::move(urls)); };
    actions.showInFileManager = [app](const Path& url) { app->showInFileManager(url); };
    return actions;
}

} // namespace vodaz
