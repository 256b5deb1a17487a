/*
 * Applies presets to recipes, converts them to and from a JSON file and supplies the fixed
 * built-in list. Writing picks from the whole recipe's JSON just the keys that belong to the
 * preset's categories. Reading checks the format, then the version, and only then the content,
 * where an unusable id, name, category list or settings value of the wrong JSON type falls back to
 * a default instead of failing. Errors from parsing the text or decoding the recipe pass through
 * to the caller.
 */
#include "recipe/Preset.h"

#include <algorithm>

#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace veldra {

PresetFileError PresetFileError::unsupportedVersion(std::int64_t version) {
    return PresetFileError(Kind::unsupportedVersion, version,
                           "PresetFileError.unsupportedVersion(" + std::to_string(version) + ")");
}

// The version is fixed at 0 because == compares it as well, so two errors of this kind are equal.
PresetFileError PresetFileError::wrongFormat() { return PresetFileError(Kind::wrongFormat, 0, "PresetFileError.wrongFormat"); }

namespace {

// The recipe keys whose values a category carries in a preset file's settings.
std::vector<std::string> recipeKeys(EditCategory category) {
    // This category spans two recipe keys. The others use their raw value as the key, so that text
    // has to match the key in the recipe's JSON or the values are left out of the file.
    if (category == EditCategory::hsl) return {"hsl", "pointColors"};
    return {rawValue(category)};
}

// A whole number within the 64-bit range, integral reals included; nothing for anything else.
std::optional<std::int64_t> wholeNumber(const JSON& value) {
    try {
        // Turning the decoding error into an empty result lets decode() report an unreadable
        // version as unsupportedVersion(0).
        return coding::decodeInt(value);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

EditRecipe Preset::apply(const EditRecipe& to) const {
    EditRecipe result = applying(to, recipe, categories);
    // The light category brings its exposure along, so a zero has to be undone afterwards. A
    // target at 0.7 stays at 0.7 under "Natural" but goes to 0.3 under "Bright Foreground". It
    // follows that a preset cannot reset exposure to 0.
    if (categories.contains(EditCategory::light) && recipe.light.exposure == 0) result.light.exposure = to.light.exposure;
    return result;
}

std::string Preset::displayName() const {
    static const std::string_view translated[] = {"Natural", "Landscape", "Bright Foreground", "High Contrast", "Soft"};
    // The flag is tested as well as the name, so a user's own preset called "Soft" keeps its text
    // untranslated.
    if (isBuiltIn && std::find(std::begin(translated), std::end(translated), name) != std::end(translated))
        return localized(name, "Built-in preset");
    return name;
}

std::string Preset::encoded() const {
    JSON recipeJSON = coding::encode(recipe);
    if (!recipeJSON.is_object()) recipeJSON = JSON::object();

    JSON settings = JSON::object();
    JSON categoryTexts = JSON::array();
    for (auto category : categories) {
        categoryTexts.push_back(rawValue(category));
        // A key absent from the recipe's JSON is skipped, while its category is still listed;
        // reading then takes the recipe's default for it.
        for (const auto& key : recipeKeys(category))
            if (auto found = recipeJSON.find(key); found != recipeJSON.end()) settings[key] = *found;
    }

    JSON file = JSON::object();
    // isBuiltIn is not written, and decode() sets it to false, so a built-in preset that goes
    // through a file does not compare equal to its source.
    file["format"] = std::string(fileFormat);
    file["version"] = fileVersion;
    file["id"] = id.uuidString();
    file["name"] = name;
    file["categories"] = std::move(categoryTexts);
    file["settings"] = std::move(settings);
    return prettyJSONText(file);
}

Preset Preset::decode(std::string_view from) {
    const JSON file = parseJSON(from);
    if (!file.is_object()) throw PresetFileError::wrongFormat();

    const auto format = file.find("format");
    // The type test must come before get_ref, which throws the JSON library's own error for a
    // value that is not a string.
    if (format == file.end() || !format->is_string() || format->get_ref<const std::string&>() != fileFormat)
        throw PresetFileError::wrongFormat();

    const auto versionValue = file.find("version");
    const auto version = versionValue == file.end() ? std::nullopt : wholeNumber(*versionValue);
    if (!version) throw PresetFileError::unsupportedVersion(0);
    // Older versions are refused just like newer ones; there is no conversion between them.
    if (*version != fileVersion) throw PresetFileError::unsupportedVersion(*version);

    EditCategorySet categories;
    if (const auto texts = file.find("categories"); texts != file.end() && texts->is_array()) {
        bool allTexts = true;
        // A single item that is not text discards the whole list, whereas an unknown text is
        // merely skipped. A known name followed by the number 3 yields no categories; the same
        // name followed by an unknown one keeps the first.
        for (const auto& text : *texts) allTexts = allTexts && text.is_string();
        if (allTexts)
            for (const auto& text : *texts)
                if (auto category = fromRawValue<EditCategory>(text.get_ref<const std::string&>()))
                    categories.insert(*category);
    }

    const auto settings = file.find("settings");
    // The settings are handed over whole, whatever the categories say. Values outside the listed
    // categories may end up in the recipe, but apply() does not copy them.
    EditRecipe recipe = EditRecipe::decodeWithDefaults(settings != file.end() && settings->is_object() ? *settings
                                                                                                       : JSON::object());

    std::optional<UUID> id;
    if (const auto text = file.find("id"); text != file.end() && text->is_string())
        id = UUID::fromString(text->get_ref<const std::string&>());

    std::string name = "Untitled";
    if (const auto text = file.find("name"); text != file.end() && text->is_string())
        name = text->get<std::string>();

    // UUID() stands in when the id is missing, is not text or cannot be parsed.
    return Preset(id.value_or(UUID()), std::move(name), std::move(categories), std::move(recipe), false);
}

namespace {

UUID builtInID(char last) {
    // The argument must be a hexadecimal digit: it completes the 32 digits of the id, and the
    // parsed result is dereferenced without a test.
    return *UUID::fromString(std::string("00000000-0000-0000-0000-00000000000") + last);
}

Preset builtInPreset(char idDigit, const char* name, EditCategorySet categories, auto&& adjust) {
    EditRecipe recipe;
    // adjust starts from a default recipe, so each preset below sets only the values that differ
    // from it.
    adjust(recipe);
    return Preset(builtInID(idDigit), name, std::move(categories), std::move(recipe), true);
}

} // namespace

const std::vector<Preset>& Preset::builtIn() {
    using C = EditCategory;
    // The list is built on the first call and shared by later ones, so the returned reference
    // stays valid until the program ends. The digits are fixed ids and not positions; 3 is not
    // used, and renumbering would change a preset's identity.
    static const std::vector<Preset> presets{
        builtInPreset('1', "Natural", {C::light, C::color},
                      [](EditRecipe& r) {
                          r.light.contrast = 5;
                          r.light.highlights = -15;
                          r.light.shadows = 10;
                          r.color.vibrance = 10;
                      }),
        builtInPreset('2', "Landscape", {C::light, C::toneCurve, C::color, C::presence},
                      [](EditRecipe& r) {
                          r.light.contrast = 10;
                          r.light.highlights = -30;
                          r.light.shadows = 25;
                          // A value takes effect only if its category is listed above; without
                          // C::toneCurve this curve would never reach a photo.
                          r.toneCurve.rgb = points(ToneCurve::Preset::mediumContrast);
                          r.color.vibrance = 20;
                          r.presence.clarity = 12;
                          r.presence.dehaze = 8;
                      }),
        builtInPreset('4', "Bright Foreground", {C::light, C::toneMapping},
                      [](EditRecipe& r) {
                          // Being nonzero, this exposure replaces the target's own rather than
                          // adding to it.
                          r.light.exposure = 0.3;
                          r.light.highlights = -45;
                          r.light.shadows = 70;
                          r.light.blacks = 10;
                          r.toneMapping.localToneMapping = 25;
                      }),
        builtInPreset('5', "High Contrast", {C::light, C::toneCurve, C::presence},
                      [](EditRecipe& r) {
                          r.light.contrast = 40;
                          r.light.whites = 15;
                          r.light.blacks = -15;
                          r.toneCurve.rgb = points(ToneCurve::Preset::strongContrast);
                          r.presence.clarity = 15;
                      }),
        builtInPreset('6', "Soft", {C::light, C::color, C::presence},
                      [](EditRecipe& r) {
                          r.light.contrast = -25;
                          r.light.highlights = -20;
                          r.light.shadows = 20;
                          r.color.saturation = -8;
                          r.presence.texture = -10;
                          r.presence.clarity = -20;
                      }),
        builtInPreset('7', "B&W", {C::light, C::color, C::hsl},
                      [](EditRecipe& r) {
                          r.light.contrast = 20;
                          // C::hsl is listed although nothing in it is set here, so applying the
                          // preset puts default hsl values in place of the target's.
                          r.color.saturation = -100;
                      }),
    };
    return presets;
}

} // namespace veldra

std::size_t std::hash<veldra::Preset>::operator()(const veldra::Preset& preset) const noexcept {
    std::size_t seed = veldra::hashValues(preset.id, preset.name, preset.categories.size());
    // The hash depends on the order of iteration, so equal category sets must iterate in the same
    // order for equal presets to hash alike.
    for (auto category : preset.categories) veldra::hashInto(seed, veldra::rawValue(category));
    veldra::hashInto(seed, preset.recipe);
    veldra::hashInto(seed, preset.isBuiltIn);
    return seed;
}
