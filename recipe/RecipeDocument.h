#pragma once

// The per-photo sidecar document: which photo file it belongs to, the photo's recipe and its
// annotations. Only bytes go in and out here; where documents are stored is the storage
// library's business.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "recipe/Date.h"
#include "recipe/EditRecipe.h"
#include "recipe/RawValue.h"

namespace veldra {

enum class PhotoFlag { none, pick, reject };

template <>
struct EnumCases<PhotoFlag> {
    static constexpr std::array values{
        std::pair{PhotoFlag::none, std::string_view{"none"}},
        std::pair{PhotoFlag::pick, std::string_view{"pick"}},
        std::pair{PhotoFlag::reject, std::string_view{"reject"}},
    };
};

enum class ColorLabel { none, red, yellow, green, blue, purple };

template <>
struct EnumCases<ColorLabel> {
    static constexpr std::array values{
        std::pair{ColorLabel::none, std::string_view{"none"}},
        std::pair{ColorLabel::red, std::string_view{"red"}},
        std::pair{ColorLabel::yellow, std::string_view{"yellow"}},
        std::pair{ColorLabel::green, std::string_view{"green"}},
        std::pair{ColorLabel::blue, std::string_view{"blue"}},
        std::pair{ColorLabel::purple, std::string_view{"purple"}},
    };
};

struct PhotoAnnotations {
    std::int64_t rating = 0; // stars, 0 to 5
    PhotoFlag flag = PhotoFlag::none;
    ColorLabel colorLabel = ColorLabel::none;

    PhotoAnnotations() = default;
    // Clamps the rating into 0...5; a stored rating is read as it stands.
    PhotoAnnotations(std::int64_t rating, PhotoFlag flag, ColorLabel colorLabel);

    friend bool operator==(const PhotoAnnotations&, const PhotoAnnotations&) = default;
};

// The photo file a document belongs to. fileName is data only: never build a path from it.
struct SourceReference {
    std::string fileName;
    std::optional<std::int64_t> fileSize;
    std::optional<Date> modificationDate;

    SourceReference() = default;
    explicit SourceReference(std::string fileName, std::optional<std::int64_t> fileSize = std::nullopt,
                             std::optional<Date> modificationDate = std::nullopt)
        : fileName(std::move(fileName)), fileSize(fileSize), modificationDate(modificationDate) {}

    friend bool operator==(const SourceReference&, const SourceReference&) = default;
};

// Failures of reading a document beyond those of the JSON parser and decoder. Carries no text
// of its own; what() names the case.
class RecipeDocumentError : public std::runtime_error {
public:
    enum class Kind { unsupportedFutureVersion, notAnObject, missingVersion };

    static RecipeDocumentError unsupportedFutureVersion(std::int64_t version);
    static RecipeDocumentError notAnObject();
    static RecipeDocumentError missingVersion();

    Kind kind() const noexcept { return kind_; }
    // The stored version of unsupportedFutureVersion; 0 for the other cases.
    std::int64_t version() const noexcept { return version_; }

    friend bool operator==(const RecipeDocumentError& a, const RecipeDocumentError& b) {
        return a.kind_ == b.kind_ && a.version_ == b.version_;
    }

private:
    RecipeDocumentError(Kind kind, std::int64_t version, const std::string& description)
        : std::runtime_error(description), kind_(kind), version_(version) {}

    Kind kind_;
    std::int64_t version_;
};

struct RecipeDocument {
    static constexpr std::int64_t currentVersion = 2;

    SourceReference source;
    EditRecipe recipe;
    PhotoAnnotations annotations;

    RecipeDocument() = default;
    RecipeDocument(SourceReference source, EditRecipe recipe, PhotoAnnotations annotations)
        : source(std::move(source)), recipe(std::move(recipe)), annotations(annotations) {}

    // UTF-8 JSON of the current version, pretty-printed with sorted keys. Throws EncodingError
    // when a real anywhere in the recipe is not finite.
    std::string encoded() const;

    // Reads the current version and every older one. Throws DecodingError when the bytes are not
    // JSON or the content has the wrong form, RecipeDocumentError for a top level that is not an
    // object, a missing version or a newer version.
    static RecipeDocument decode(std::string_view bytes);

    friend bool operator==(const RecipeDocument&, const RecipeDocument&) = default;
};

// Lifts a stored document object to the current version.
struct RecipeMigrator {
    // Never fails: whatever an old document holds that cannot be lifted is dropped, and
    // wrong types are left for the reader to refuse.
    static nlohmann::json migrate(const nlohmann::json& object, std::int64_t version);
};

void to_json(nlohmann::json& json, const PhotoAnnotations& annotations);
void from_json(const nlohmann::json& json, PhotoAnnotations& annotations);
void to_json(nlohmann::json& json, const SourceReference& source);
void from_json(const nlohmann::json& json, SourceReference& source);

} // namespace veldra

template <>
struct std::hash<veldra::PhotoAnnotations> {
    std::size_t operator()(const veldra::PhotoAnnotations& annotations) const noexcept;
};

template <>
struct std::hash<veldra::SourceReference> {
    std::size_t operator()(const veldra::SourceReference& source) const noexcept;
};
