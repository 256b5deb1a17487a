#include "VodazVivo/app/AppModel.h"

#include "VodazVivo/app/PhotoDocuments.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

namespace {

veldra::EditRecipe newRecipe(const AppModel::BatchEditRule& rule, const veldra::EditRecipe& current) {
    if (const auto* transform = std::get_if<AppModel::RecipeTransform>(&rule)) return (*transform)(current);
    return std::get<veldra::EditRecipe>(rule);
}

} // namespace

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
