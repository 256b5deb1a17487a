#include "VodazVivo/app/PhotoDocuments.h"

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

veldra::RecipeDocument documentToChange(const AppModel& model, const std::filesystem::path& url) {
    if (const auto kept = model.unsavedDocuments().find(url); kept != model.unsavedDocuments().end())
        return kept->second;
    if (auto stored = model.sidecars().load(url)) return std::move(*stored);
    return veldra::RecipeDocument(model.sidecars().sourceReference(url), veldra::EditRecipe::neutral(), {});
}

void writeDocument(AppModel& model, const std::filesystem::path& url, const veldra::RecipeDocument& document) {
    model.sidecars().save(document, url, !tessaly::MediaVolume::isOnProtectedMedia(url));
    if (model.unsavedDocuments().contains(url)) model.setUnsavedDocument(std::nullopt, url);
    model.library().updateAsset(url, document);
}

} // namespace vodaz
