#include "VodazVivo/app/AppModel.h"

#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/PhotoDocuments.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

veldra::EditRecipe newRecipe(const AppModel::BatchEditRule& rule, const veldra::EditRecipe& current) {
    if (const auto* transform = std::get_if<AppModel::RecipeTransform>(&rule)) return (*transform)(current);
    return std::get<veldra::EditRecipe>(rule);
}

// Takes its arguments by value: the frame outlives the call that made it.
QCoro::Task<> applyToOne(AppModel::Path url, AppModel* model, AppModel::BatchEditRule rule) {
    model->applyBatchEdit(url, rule);
    co_return;
}

} // namespace

void AppModel::startBatchEdit(const QString& title, BatchEditRule rule) {
    if (!batch_) return;
    batch_->start(title, library_->selectedURLs(), this, std::nullopt,
                  [rule = std::move(rule)](const Path& url, AppModel* model, platform::dispatch::CancellationToken) {
                      return applyToOne(url, model, rule);
                  });
}

void AppModel::applyPreset(const veldra::Preset& preset) {
    if (mode_ == AppMode::develop && editor_) {
        editor_->applyPreset(preset);
        return;
    }
    //: Title of the batch job; %1 is the preset's name
    startBatchEdit(tr("Applying “%1”").arg(QString::fromStdString(preset.displayName())),
                   RecipeTransform([preset](const veldra::EditRecipe& recipe) { return preset.apply(recipe); }));
}

void AppModel::applyBatchEdit(const Path& url, const BatchEditRule& rule) {
    if (editor_ && editor_->url() == url) {
        //: Name of the history step a batch edit makes in the photo open in the editor
        editor_->applyEdit(newRecipe(rule, editor_->recipe()), tr("Batch Edit").toStdString());
        if (editor_->saveStatus().hasUnsavedChanges) editor_->save();
        return;
    }
    auto document = documentToChange(*this, url);
    document.recipe = newRecipe(rule, document.recipe);
    writeDocument(*this, url, document);
    library_->invalidateThumbnail(url);
}

} // namespace vodaz
