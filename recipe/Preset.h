#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "recipe/EditCategory.h"
#include "recipe/EditRecipe.h"
#include "recipe/UUID.h"

namespace veldra {

// Why a preset file could not be read. The what() text names the case for logs only; it is
// not a message for users.
class PresetFileError : public std::runtime_error {
public:
    enum class Kind { unsupportedVersion, wrongFormat };

    static PresetFileError unsupportedVersion(std::int64_t version);
    static PresetFileError wrongFormat();

    Kind kind() const noexcept { return kind_; }
    // The version found in the file; 0 when it was missing or not a whole number.
    std::int64_t version() const noexcept { return version_; }

    friend bool operator==(const PresetFileError& a, const PresetFileError& b) {
        return a.kind_ == b.kind_ && a.version_ == b.version_;
    }

private:
    PresetFileError(Kind kind, std::int64_t version, const std::string& text)
        : std::runtime_error(text), kind_(kind), version_(version) {}

    Kind kind_;
    std::int64_t version_;
};

// A named set of categories with the recipe values they carry. Applying it copies only those
// categories into a photo's recipe.
struct Preset {
    static constexpr std::string_view fileFormat = "vodaz.preset";
    static constexpr std::int64_t fileVersion = 1;
    static constexpr std::string_view fileExtension = "vzpreset";

    UUID id;
    std::string name;
    EditCategorySet categories;
    EditRecipe recipe;
    bool isBuiltIn = false;

    Preset(UUID id, std::string name, EditCategorySet categories, EditRecipe recipe, bool isBuiltIn)
        : id(id), name(std::move(name)), categories(std::move(categories)), recipe(std::move(recipe)),
          isBuiltIn(isBuiltIn) {}

    // The target with the preset's categories taken from its recipe. A preset whose light
    // exposure is zero leaves the target's exposure alone; any other exposure is set as is.
    EditRecipe apply(const EditRecipe& to) const;

    // The name shown wherever presets are listed: five of the built-in names are translated;
    // every other name, "B&W" and the user's own included, is shown as it stands.
    std::string displayName() const;

    // The preset file's bytes: UTF-8 JSON, keys sorted, holding only the recipe parts of the
    // preset's categories. Throws EncodingError when a value cannot be written.
    std::string encoded() const;

    // Reads a preset file; the result is never built in. Throws PresetFileError for a file that
    // is not a preset of this version, and the JSON reader's DecodingError otherwise.
    static Preset decode(std::string_view from);

    // The six presets that ship with the program, with fixed ids.
    static const std::vector<Preset>& builtIn();

    friend bool operator==(const Preset&, const Preset&) = default;
};

} // namespace veldra

template <>
struct std::hash<veldra::Preset> {
    std::size_t operator()(const veldra::Preset& preset) const noexcept;
};
