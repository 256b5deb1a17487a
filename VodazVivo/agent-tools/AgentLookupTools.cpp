// The tools the dispatcher answers itself: a photo's recipe, the presets and the volumes.

#include <nlohmann/json.hpp>

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceMonitor.h"
#include "VodazVivo/session/EditorSession.h"
#include "recipe/EditRecipe.h"

namespace vodaz {

QCoro::Task<AgentToolbox::Reply> AgentToolbox::getRecipe(ToolCall call) {
    auto resolving = session(requiredPhotoURL("path", call.arguments));
    const auto photoSession = co_await resolving;
    // The session's recipe as it stands, edits not saved yet included.
    const nlohmann::json recipe = photoSession->recipe();
    co_return textReply(jsonReply(olvani::JSONValue::parse(recipe.dump())));
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::listPresets(ToolCall) {
    std::vector<PresetInfo> presets;
    for (const auto& preset : model().presets()) {
        PresetInfo row{preset.name, preset.isBuiltIn, {}};
        // The set iterates in the categories' own order.
        for (const auto category : preset.categories) row.categories.push_back(veldra::rawValue(category));
        presets.push_back(std::move(row));
    }
    co_return textReply(jsonReply(presets));
}

AgentToolbox::DeviceInfo AgentToolbox::deviceInfo(const tessaly::MediaVolume& volume) const {
    const auto& shown = model().device();
    return DeviceInfo{volume.name, volume.url.string(),
                      volume.kind() == tessaly::MediaVolume::Kind::card ? "memory card" : "drive",
                      shown && shown->volume().url == volume.url};
}

QCoro::Task<AgentToolbox::Reply> AgentToolbox::listDevices(ToolCall) {
    std::vector<DeviceInfo> devices;
    for (const auto& volume : model().devices().volumes()) devices.push_back(deviceInfo(volume));
    co_return textReply(jsonReply(devices));
}

} // namespace vodaz
