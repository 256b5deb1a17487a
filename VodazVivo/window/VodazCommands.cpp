/*
 * Answers the menus' two enablement questions from the current model's mode and contents; without
 * a model both answers are negative.
 */
#include "VodazVivo/window/VodazCommands.h"

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"

namespace vodaz {

bool VodazCommands::isEditing() const {
    const auto* current = model();
    return current && current->mode() == AppMode::develop && current->editor();
}

// The returned pointer shares ownership, so the gallery lives while the caller holds it.
std::shared_ptr<DeviceGalleryModel> VodazCommands::activeDevice() const {
    const auto* current = model();
    if (!current || current->mode() != AppMode::library) return nullptr;
    const auto& gallery = current->device();
    return gallery && !gallery->isGone() ? gallery : nullptr;
}

} // namespace vodaz
