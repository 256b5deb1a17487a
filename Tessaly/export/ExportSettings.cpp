/*
 * Maps export options to labels, suffixes and sharpening numbers, builds the export errors, and
 * carries the settings to and from JSON. The settings writer nests the size, sub-folder and
 * watermark objects in its own. The settings reader fills a fresh default object key by key and
 * assigns it to the caller's only at the end. The size and sub-folder readers throw on bad input;
 * the settings reader catches that for each key, so a damaged field costs only itself. The hashes
 * at the end take in each field that the defaulted equality compares.
 */
#include "Tessaly/export/ExportSettings.h"

#include "Tessaly/export/CaseCoding.h"
#include "Tessaly/export/FileURL.h"
#include "recipe/Hashing.h"
#include "recipe/JSONCoding.h"
#include "recipe/Localization.h"

namespace tessaly {

using veldra::JSON;
namespace vc = veldra::coding;

std::string title(ExportFormat format) {
    switch (format) {
    case ExportFormat::jpeg: return "JPEG";
    case ExportFormat::heif: return "HEIF";
    case ExportFormat::png: return "PNG";
    case ExportFormat::tiff: return veldra::localized("TIFF (16-bit)", "Export file format");
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast. With no
    // default label, the compiler can warn when a new format has no case here.
    return {};
}

// The suffix is not the name stored in JSON: heif is stored as "heif" but gives "heic", and tiff
// gives "tif".
std::string fileExtension(ExportFormat format) {
    switch (format) {
    case ExportFormat::jpeg: return "jpg";
    case ExportFormat::heif: return "heic";
    case ExportFormat::png: return "png";
    case ExportFormat::tiff: return "tif";
    }
    return {};
}

std::string utType(ExportFormat format) {
    switch (format) {
    case ExportFormat::jpeg: return "image/jpeg";
    case ExportFormat::heif: return "image/heic";
    case ExportFormat::png: return "image/png";
    case ExportFormat::tiff: return "image/tiff";
    }
    return {};
}

bool supportsQuality(ExportFormat format) { return format == ExportFormat::jpeg || format == ExportFormat::heif; }

bool keepsLocation(MetadataPolicy policy) { return policy == MetadataPolicy::all; }

double OutputSharpening::radius() const {
    switch (medium) {
    case Medium::screen: return 0.6;
    case Medium::matte: return 1.3;
    case Medium::glossy: return 1.0;
    }
    // Zero is left for a value outside the enumerators; each real medium has returned by now.
    return 0;
}

double OutputSharpening::intensity() const {
    double base = 0;
    switch (amount) {
    case Amount::low: base = 0.25; break;
    case Amount::standard: base = 0.5; break;
    case Amount::high: base = 0.85; break;
    }
    // Standard on matte gives 0.5 * 1.3 = 0.65, and high on matte gives 1.105, so the result may
    // exceed 1.
    return medium == Medium::matte ? base * 1.3 : base;
}

namespace {

// The last path component, as the error texts name the file.
std::string lastComponent(const std::filesystem::path& url) {
    auto name = url.filename();
    // A path that ends in "/" has an empty filename: for "/out/Web/" the parent path is
    // "/out/Web", which yields "Web". The root has no name either way and gives an empty string.
    if (name.empty()) name = url.parent_path().filename();
    return name.string();
}

// Fills the first "%@" only and does not scan the inserted name, so a file name that itself holds
// "%@" stays whole. A translation without the placeholder is returned unchanged.
std::string withName(const std::string& localizedTemplate, const std::string& name) {
    std::string text = localizedTemplate;
    if (const auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
    return text;
}

} // namespace

// The message shows just the last component, while destination() keeps the full path.
ExportError ExportError::destinationCreationFailed(const std::filesystem::path& destination) {
    return {Kind::destinationCreationFailed, destination,
            withName(veldra::localized("Could not create \u201c%@\u201d."), lastComponent(destination))};
}

ExportError ExportError::writeFailed(const std::filesystem::path& destination) {
    return {Kind::writeFailed, destination,
            withName(veldra::localized("Could not write \u201c%@\u201d."), lastComponent(destination))};
}

// This kind carries an empty destination, so callers should look at kind() before they use the
// path.
ExportError ExportError::renderFailed() {
    return {Kind::renderFailed, {}, veldra::localized("The image could not be rendered.")};
}

void ExportSettings::setIncludesMetadata(bool includes) {
    if (!includes)
        metadata = MetadataPolicy::none;
    else if (metadata == MetadataPolicy::none)
        metadata = MetadataPolicy::all;
}

void ExportSettings::setRemovesLocation(bool removes) {
    if (removes && metadata == MetadataPolicy::all)
        metadata = MetadataPolicy::allExceptLocation;
    else if (!removes && metadata == MetadataPolicy::allExceptLocation)
        metadata = MetadataPolicy::all;
}

// JSON

void to_json(JSON& json, const ExportSize& size) {
    // Each alternative becomes one named case with its payload: longEdge(2048) passes "longEdge"
    // with {"_0": 2048}. Unnamed payloads use the key "_0", while dimensions names its two sides.
    std::visit(
        [&](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            // The last branch takes whatever the earlier tests did not, which today is Megapixels.
            // A new alternative needs its own branch, or it lands there and must have a
            // `megapixels` member to compile.
            if constexpr (std::is_same_v<T, ExportSize::Original>)
                json = coding::caseObject("original");
            else if constexpr (std::is_same_v<T, ExportSize::LongEdge>)
                json = coding::caseObject("longEdge", JSON{{"_0", item.pixels}});
            else if constexpr (std::is_same_v<T, ExportSize::ShortEdge>)
                json = coding::caseObject("shortEdge", JSON{{"_0", item.pixels}});
            else if constexpr (std::is_same_v<T, ExportSize::Dimensions>)
                json = coding::caseObject("dimensions", JSON{{"width", item.width}, {"height", item.height}});
            else if constexpr (std::is_same_v<T, ExportSize::Percentage>)
                json = coding::caseObject("percentage", JSON{{"_0", vc::encode(item.percent)}});
            else
                json = coding::caseObject("megapixels", JSON{{"_0", vc::encode(item.megapixels)}});
        },
        size.value);
}

void from_json(const JSON& json, ExportSize& size) {
    // These names must match the ones to_json writes, or stored sizes could not be read back.
    const auto key = coding::singleCaseKey(
        json, {"original", "longEdge", "shortEdge", "dimensions", "percentage", "megapixels"});
    const JSON& fields = coding::caseFields(json, key);
    // `size` is assigned only after the payload has been read, so a throw leaves it as it was. The
    // numbers are stored as read, with no range check here.
    size = vc::withKey(key, [&] {
        if (key == "original") return ExportSize::original();
        if (key == "longEdge") return ExportSize::longEdge(vc::required<std::int64_t>(fields, "_0"));
        if (key == "shortEdge") return ExportSize::shortEdge(vc::required<std::int64_t>(fields, "_0"));
        if (key == "dimensions")
            return ExportSize::dimensions(vc::required<std::int64_t>(fields, "width"),
                                          vc::required<std::int64_t>(fields, "height"));
        if (key == "percentage") return ExportSize::percentage(vc::required<double>(fields, "_0"));
        // Five of the six accepted names are tested above, so only megapixels gets here.
        return ExportSize::megapixels(vc::required<double>(fields, "_0"));
    });
}

// The presence of the format decides the case, not its content: an empty format string is still
// written as captureDate.
void to_json(JSON& json, const SubfolderRule& rule) {
    json = rule.captureDateFormat ? coding::caseObject("captureDate", JSON{{"format", *rule.captureDateFormat}})
                                  : coding::caseObject("none");
}

void from_json(const JSON& json, SubfolderRule& rule) {
    const auto key = coding::singleCaseKey(json, {"none", "captureDate"});
    const JSON& fields = coding::caseFields(json, key);
    // "format" is required for captureDate alone; a throw while reading it leaves `rule`
    // untouched.
    rule = key == "none" ? SubfolderRule::none()
                         : SubfolderRule::captureDate(
                               vc::withKey(key, [&] { return vc::required<std::string>(fields, "format"); }));
}

namespace {

// nlohmann turns a brace list of pairs that start with a string into an object, so this is an
// object with two keys, not an array.
JSON encodeSharpening(const OutputSharpening& sharpening) {
    return JSON{{"medium", veldra::rawValue(sharpening.medium)}, {"amount", veldra::rawValue(sharpening.amount)}};
}

// OutputSharpening has no default constructor, so this returns a value where the other readers
// fill a reference. Both keys are required: half a sharpening is dropped as a whole by
// readTolerantly.
OutputSharpening decodeSharpening(const JSON& json) {
    vc::requireObject(json);
    return {vc::required<OutputSharpening::Medium>(json, "medium"),
            vc::required<OutputSharpening::Amount>(json, "amount")};
}

// Reads one key; a missing, null or unreadable value leaves the field at its default.
template <typename Read>
void readTolerantly(const JSON& object, std::string_view key, Read&& read) {
    const JSON* value = vc::optionalValue(object, key);
    if (!value) return;
    // The callers' lambdas assign only once decoding has succeeded, which is what keeps the
    // default intact after a throw. Exceptions of other kinds pass through.
    try {
        read(*value);
    } catch (const veldra::DecodingError&) {
    } catch (const nlohmann::json::exception&) {
    }
}

} // namespace

void to_json(JSON& json, const ExportSettings& settings) {
    // Starting from an empty object discards whatever `json` held before.
    json = JSON::object();
    json["format"] = veldra::rawValue(settings.format);
    json["quality"] = vc::encode(settings.quality);
    json["size"] = vc::encode(settings.size);
    vc::putOptional(json, "cropAspect", settings.cropAspect);
    json["colorSpace"] = veldra::rawValue(settings.colorSpace);
    json["metadata"] = veldra::rawValue(settings.metadata);
    vc::putOptional(json, "copyright", settings.copyright);
    vc::putOptional(json, "creator", settings.creator);
    vc::putOptional(json, "resolutionPPI", settings.resolutionPPI);
    if (settings.outputSharpening) json["outputSharpening"] = encodeSharpening(*settings.outputSharpening);
    json["fileNameTemplate"] = settings.fileNameTemplate;
    json["subfolder"] = vc::encode(settings.subfolder);
    if (settings.outputDirectory) json["outputDirectory"] = fileURLString(*settings.outputDirectory, true);
    if (settings.watermark) json["watermark"] = vc::encode(*settings.watermark);
}

void from_json(const JSON& json, ExportSettings& settings) {
    // This check stands outside the tolerant reads, so a value that is not an object throws and
    // `settings` stays unchanged.
    vc::requireObject(json);
    // Reading into a new object means an absent key gives the default, not the value `settings`
    // held before the call.
    ExportSettings read;
    readTolerantly(json, "format", [&](const JSON& v) { read.format = vc::decode<ExportFormat>(v); });
    readTolerantly(json, "quality", [&](const JSON& v) { read.quality = vc::decode<double>(v); });
    // The strict ExportSize reader runs inside the tolerant one: an object naming both longEdge
    // and percentage throws there, and the size stays original.
    readTolerantly(json, "size", [&](const JSON& v) { read.size = vc::decode<ExportSize>(v); });
    readTolerantly(json, "cropAspect", [&](const JSON& v) { read.cropAspect = vc::decode<veldra::AspectRatio>(v); });
    readTolerantly(json, "colorSpace", [&](const JSON& v) { read.colorSpace = vc::decode<OutputColorSpace>(v); });
    readTolerantly(json, "metadata", [&](const JSON& v) { read.metadata = vc::decode<MetadataPolicy>(v); });
    readTolerantly(json, "copyright", [&](const JSON& v) { read.copyright = vc::decode<std::string>(v); });
    readTolerantly(json, "creator", [&](const JSON& v) { read.creator = vc::decode<std::string>(v); });
    readTolerantly(json, "resolutionPPI", [&](const JSON& v) { read.resolutionPPI = vc::decode<std::int64_t>(v); });
    readTolerantly(json, "outputSharpening", [&](const JSON& v) { read.outputSharpening = decodeSharpening(v); });
    readTolerantly(json, "fileNameTemplate",
                   [&](const JSON& v) { read.fileNameTemplate = vc::decode<std::string>(v); });
    readTolerantly(json, "subfolder", [&](const JSON& v) { read.subfolder = vc::decode<SubfolderRule>(v); });
    readTolerantly(json, "outputDirectory", [&](const JSON& v) {
        // Text that is no usable file URL gives nullopt without a throw, so outputs then go to
        // their sources' folders.
        read.outputDirectory = pathFromFileURL(vc::decode<std::string>(v));
    });
    readTolerantly(json, "watermark", [&](const JSON& v) { read.watermark = decodeWatermark(v); });
    settings = std::move(read);
}

} // namespace tessaly

std::size_t std::hash<tessaly::ExportSize>::operator()(const tessaly::ExportSize& size) const noexcept {
    using S = tessaly::ExportSize;
    // Seeding with the case index separates cases with equal payloads, such as longEdge(1000) and
    // shortEdge(1000). Original has no payload and adds nothing more.
    std::size_t seed = size.value.index();
    std::visit(
        [&](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, S::LongEdge> || std::is_same_v<T, S::ShortEdge>)
                veldra::hashInto(seed, item.pixels);
            else if constexpr (std::is_same_v<T, S::Dimensions>)
                veldra::hashCombine(seed, veldra::hashValues(item.width, item.height));
            else if constexpr (std::is_same_v<T, S::Percentage>)
                veldra::hashInto(seed, item.percent);
            else if constexpr (std::is_same_v<T, S::Megapixels>)
                veldra::hashInto(seed, item.megapixels);
        },
        size.value);
    return seed;
}

std::size_t std::hash<tessaly::ExportSettings>::operator()(const tessaly::ExportSettings& s) const noexcept {
    // A new settings field belongs in this hash too. Leaving it out would stay correct, but
    // settings that differ in that field alone would collide.
    std::size_t seed = veldra::hashValues(s.format, s.quality, s.size, s.cropAspect, s.colorSpace, s.metadata,
                                          s.copyright, s.creator, s.resolutionPPI);
    // The presence flag goes in first, so absent sharpening is hashed as a state of its own.
    veldra::hashCombine(seed, s.outputSharpening.has_value());
    if (s.outputSharpening)
        veldra::hashCombine(seed, veldra::hashValues(s.outputSharpening->medium, s.outputSharpening->amount));
    veldra::hashCombine(seed, veldra::hashValues(s.fileNameTemplate, s.subfolder.captureDateFormat));
    // The library's path hash agrees with path equality, which compares components: "a//b" equals
    // "a/b", so hashing the raw strings would break the hash contract.
    veldra::hashCombine(seed, s.outputDirectory ? std::filesystem::hash_value(*s.outputDirectory) : 0);
    veldra::hashCombine(seed, veldra::hashValues(s.watermark));
    return seed;
}
