// Preset files from hostile bytes, read as the preset store reads them. What reads back writes
// again and reads back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recipe/JSONCoding.h"
#include "recipe/Preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto preset = veldra::Preset::decode(std::string_view(reinterpret_cast<const char*>(data), size));
        const auto again = veldra::Preset::decode(preset.encoded());
        const auto& neutral = veldra::EditRecipe::neutral();
        if (again.id != preset.id || again.name != preset.name || again.categories != preset.categories ||
            again.apply(neutral) != preset.apply(neutral)) {
            __builtin_trap();
        }
    } catch (const veldra::DecodingError&) {
    } catch (const veldra::PresetFileError&) {
    }
    return 0;
}
