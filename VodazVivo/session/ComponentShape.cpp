/*
 * Replaces the shape of one mask component as a live change within an open interaction; the
 * history step comes later, when endInteraction commits the recipe.
 */
#include <algorithm>

#include "VodazVivo/session/EditorSession.h"

namespace vodaz {

void EditorSession::setComponentShape(veldra::MaskShape shape, const veldra::UUID& componentID,
                                      const veldra::UUID& maskID) {
    beginInteraction();
    const auto mask = std::find_if(recipe_.masks.begin(), recipe_.masks.end(),
                                   [&](const veldra::LocalMask& candidate) { return candidate.id == maskID; });
    if (mask == recipe_.masks.end()) return;
    // A number that is not finite could never be saved.
    if (!veldra::hasFiniteNumbers(shape)) return;
    // The change gets an index because it edits whatever recipe it is handed, and an iterator
    // would fit only the masks of recipe_.
    const auto index = std::size_t(mask - recipe_.masks.begin());
    changeRecipeLive([&](veldra::EditRecipe& recipe) {
        for (auto& component : recipe.masks[index].components)
            if (component.id == componentID) component.shape = std::move(shape);
    });
}

} // namespace vodaz
