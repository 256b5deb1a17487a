// Sidecar documents and stored recipes from hostile bytes, read as the sidecar store and the
// settings clipboard read them. What reads back writes again and reads back the same.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recipe/EditRecipe.h"
#include "recipe/JSONCoding.h"
#include "recipe/RecipeDocument.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto document = veldra::RecipeDocument::decode(bytes);
        if (veldra::RecipeDocument::decode(document.encoded()) != document) __builtin_trap();
    } catch (const veldra::DecodingError&) {
    } catch (const veldra::RecipeDocumentError&) {
    }
    try {
        const auto recipe = veldra::EditRecipe::decodeWithDefaults(veldra::parseJSON(bytes));
        if (veldra::EditRecipe::decodeWithDefaults(nlohmann::json(recipe)) != recipe) __builtin_trap();
    } catch (const veldra::DecodingError&) {
    }
    return 0;
}
