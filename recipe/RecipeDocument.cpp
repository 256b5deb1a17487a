/*
 * Turns a photo's document into JSON text and back. Writing puts source, recipe and annotations
 * into one object stamped with the current version. Reading parses the bytes, checks the version,
 * lifts the object to the current layout, lays it over a template of defaults and only then
 * decodes the three parts. The template comes from the same writing path, so a member added to the
 * stored form gets its default for older documents too.
 */
#include "recipe/RecipeDocument.h"

#include <algorithm>

#include "recipe/FieldList.h"
#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"

namespace veldra {

PhotoAnnotations::PhotoAnnotations(std::int64_t rating, PhotoFlag flag, ColorLabel colorLabel)
    : rating(std::clamp<std::int64_t>(rating, 0, 5)), flag(flag), colorLabel(colorLabel) {}

// Writing, reading and hashing the annotations all go through the field helpers, so a new member
// has to be listed here to take part. The specialisation must stand before the first call of those
// helpers, or the primary template would be instantiated instead.
template <>
struct FieldList<PhotoAnnotations> {
    using T = PhotoAnnotations;
    static constexpr auto fields =
        std::make_tuple(Field{"rating", &T::rating}, Field{"flag", &T::flag}, Field{"colorLabel", &T::colorLabel});
};

void to_json(JSON& json, const PhotoAnnotations& annotations) { json = encodeFields(annotations); }
void from_json(const JSON& json, PhotoAnnotations& annotations) {
    annotations = decodeFields<PhotoAnnotations>(json);
}

void to_json(JSON& json, const SourceReference& source) {
    // Built apart and moved in: `json` may be a value under construction, which nothing frees
    // when writing the date fails half-way.
    JSON object = JSON::object();
    object["fileName"] = source.fileName;
    coding::putOptional(object, "fileSize", source.fileSize);
    // A source without a date gets no such key at all, rather than a null.
    if (source.modificationDate) object["modificationDate"] = iso8601String(*source.modificationDate);
    json = std::move(object);
}

void from_json(const JSON& json, SourceReference& source) {
    source.fileName = coding::required<std::string>(json, "fileName");
    source.fileSize = coding::optional<std::int64_t>(json, "fileSize");
    // Cleared first because the target may already hold a date, which would otherwise survive
    // reading an object without one. Text that is present but does not parse is an error, not an
    // absent date.
    source.modificationDate = std::nullopt;
    if (const auto text = coding::optional<std::string>(json, "modificationDate")) {
        source.modificationDate = dateFromISO8601(*text);
        if (!source.modificationDate)
            throw DecodingError(DecodingError::Kind::dataCorrupted, "modificationDate",
                                "Expected date string to be ISO8601-formatted.");
    }
}

RecipeDocumentError RecipeDocumentError::unsupportedFutureVersion(std::int64_t version) {
    return {Kind::unsupportedFutureVersion, version, "unsupportedFutureVersion(" + std::to_string(version) + ")"};
}

RecipeDocumentError RecipeDocumentError::notAnObject() { return {Kind::notAnObject, 0, "notAnObject"}; }

RecipeDocumentError RecipeDocumentError::missingVersion() { return {Kind::missingVersion, 0, "missingVersion"}; }

namespace {

// The version written is the current one, whatever version the document was read from, so saving
// an old document upgrades it. Each element is a pair starting with a string, which makes nlohmann
// build an object and not an array.
JSON storedForm(const RecipeDocument& document) {
    return JSON{{"version", RecipeDocument::currentVersion},
                {"source", document.source},
                {"recipe", document.recipe},
                {"annotations", document.annotations}};
}

// A document of nothing but defaults, as stored documents are merged over.
const JSON& documentTemplate() {
    // Encoded to text and parsed again, so that the template has just the form a stored document
    // has after parsing. Built once, on the first call.
    static const JSON value =
        parseJSON(RecipeDocument(SourceReference(""), EditRecipe(), PhotoAnnotations()).encoded());
    return value;
}

// The version as a whole number, integral reals included; nothing for anything else.
std::optional<std::int64_t> storedVersion(const JSON& object) {
    const auto found = object.find("version");
    if (found == object.end() || !found->is_number()) return std::nullopt;
    // A version such as 2.5 ends up as nothing here, and decode then reports missingVersion, as it
    // does for an absent key.
    try {
        return coding::decodeInt(*found);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The last component of a slash-separated path, trailing slashes ignored ("/" stays "/").
std::string lastPathComponent(const std::string& path) {
    // For "/a/b.jpg/", end is 7 (the g) and slash is 2, so the five characters from 3 on are
    // returned: "b.jpg".
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : "/";
    const auto slash = path.find_last_of('/', end);
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end + 1 - start);
}

// Sorts the flat "adjustments" of version 1 into the groups of the current recipe. The result is
// built from empty, so a key not named here is dropped. find gives end() on a value that is not an
// object, so `old` may be of any JSON type.
JSON liftVersion1(const JSON& old) {
    const auto adjustmentsFound = old.find("adjustments");
    const JSON adjustments =
        adjustmentsFound != old.end() && adjustmentsFound->is_object() ? *adjustmentsFound : JSON::object();
    const auto copied = [&](std::initializer_list<const char*> keys) {
        JSON group = JSON::object();
        // A key the old document lacks stays absent, which lets the template supply its default.
        // Values are copied without a type check.
        for (const char* key : keys)
            if (const auto found = adjustments.find(key); found != adjustments.end()) group[key] = *found;
        return group;
    };

    JSON recipe = JSON::object();
    recipe["light"] = copied({"exposure", "contrast", "highlights", "shadows", "whites", "blacks"});
    // Only a numeric temperature makes the white balance custom: 5200 without a tint becomes mode
    // "custom", temperature 5200, tint 0. A tint alone is dropped, and the group is left to the
    // template.
    if (const auto temperature = adjustments.find("temperature");
        temperature != adjustments.end() && temperature->is_number()) {
        const auto tint = adjustments.find("tint");
        recipe["whiteBalance"] = JSON{{"mode", "custom"},
                                      {"temperature", *temperature},
                                      {"tint", tint != adjustments.end() && tint->is_number() ? *tint : JSON(0)}};
    }
    recipe["color"] = copied({"vibrance", "saturation"});

    JSON lifted = JSON::object();
    lifted["recipe"] = std::move(recipe);
    // A string source is a path, of which only the file name is kept. Any other form passes
    // through for the reader to judge.
    if (const auto source = old.find("source"); source != old.end())
        lifted["source"] =
            source->is_string() ? JSON{{"fileName", lastPathComponent(source->get<std::string>())}} : *source;
    if (const auto rating = old.find("rating"); rating != old.end() && rating->is_number()) {
        try {
            lifted["annotations"] = JSON{{"rating", coding::decodeInt(*rating)}};
        } catch (const DecodingError&) {
            // not a whole number: the rating is dropped
        }
    }
    return lifted;
}

} // namespace

JSON RecipeMigrator::migrate(const JSON& object, std::int64_t version) {
    // Versions of 0 and below count as version 1. Either branch yields an object, which the
    // assignment of the version below needs, as operator[] with a key throws on other JSON types.
    JSON lifted = version <= 1 ? liftVersion1(object) : object.is_object() ? object : JSON::object();
    lifted["version"] = RecipeDocument::currentVersion;
    return lifted;
}

std::string RecipeDocument::encoded() const { return prettyJSONText(storedForm(*this)); }

// The version is checked before any content is touched, so a newer document is refused as such and
// not for some member this code cannot read.
RecipeDocument RecipeDocument::decode(std::string_view bytes) {
    const JSON object = parseJSON(bytes);
    if (!object.is_object()) throw RecipeDocumentError::notAnObject();
    const auto version = storedVersion(object);
    if (!version) throw RecipeDocumentError::missingVersion();
    if (*version > currentVersion) throw RecipeDocumentError::unsupportedFutureVersion(*version);

    const JSON merged = deepMerge(documentTemplate(), RecipeMigrator::migrate(object, *version));
    // Read in the stored form's key order, so the first failure is the one reported.
    coding::required<std::int64_t>(merged, "version");
    auto source = coding::required<SourceReference>(merged, "source");
    auto recipe = coding::required<EditRecipe>(merged, "recipe");
    const auto annotations = coding::required<PhotoAnnotations>(merged, "annotations");
    return RecipeDocument(std::move(source), std::move(recipe), annotations);
}

} // namespace veldra

std::size_t
std::hash<veldra::PhotoAnnotations>::operator()(const veldra::PhotoAnnotations& annotations) const noexcept {
    return veldra::hashFields(annotations);
}

std::size_t std::hash<veldra::SourceReference>::operator()(const veldra::SourceReference& source) const noexcept {
    // The date enters the hash as its tick count, and a missing date as an empty optional.
    std::optional<veldra::Date::rep> ticks;
    if (source.modificationDate) ticks = source.modificationDate->time_since_epoch().count();
    return veldra::hashValues(source.fileName, source.fileSize, ticks);
}
