#pragma once

// The settings of one export run and the small values they are made of. Everything in the
// export engine reads them: the planner takes the folder, template and sub-folder rule, the
// image writer the format, quality, colour space, metadata fields and watermark, the size maths
// the size and crop aspect. All are plain values.
//
// The naming and size rules (fileName, SubfolderRule::path, scale, outputPixelSize) are pure
// functions of the settings and their arguments: they touch no file, keep no state and never
// fail. Outputs are never enlarged: every output scale is clamped to 0.01...1.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "Tessaly/export/DateText.h"
#include "Tessaly/export/Watermark.h"
#include "Tessaly/render/ColorSpaces.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"
#include "recipe/Geometry.h"
#include "recipe/RawValue.h"

namespace tessaly {

using PixelSize = platform::image::Size;

enum class ExportFormat { jpeg, heif, png, tiff };

// "JPEG", "HEIF", "PNG", "TIFF (16-bit)" (the last one localised).
std::string title(ExportFormat format);
// Without a dot: "jpg", "heic", "png", "tif".
std::string fileExtension(ExportFormat format);
// The file type, as a MIME type ("image/jpeg", "image/heic", "image/png", "image/tiff").
std::string utType(ExportFormat format);
bool supportsQuality(ExportFormat format);

enum class MetadataPolicy { all, allExceptLocation, allExceptCameraAndLocation, copyrightOnly, none };

bool keepsLocation(MetadataPolicy policy);

// How large an output is. Sizes compare case and payload exactly.
struct ExportSize {
    struct Original {
        friend bool operator==(const Original&, const Original&) = default;
    };
    struct LongEdge {
        std::int64_t pixels;
        friend bool operator==(const LongEdge&, const LongEdge&) = default;
    };
    struct ShortEdge {
        std::int64_t pixels;
        friend bool operator==(const ShortEdge&, const ShortEdge&) = default;
    };
    struct Dimensions {
        std::int64_t width;
        std::int64_t height;
        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };
    struct Percentage {
        double percent;
        friend bool operator==(const Percentage&, const Percentage&) = default;
    };
    struct Megapixels {
        double megapixels;
        friend bool operator==(const Megapixels&, const Megapixels&) = default;
    };

    std::variant<Original, LongEdge, ShortEdge, Dimensions, Percentage, Megapixels> value;

    static ExportSize original() { return {Original{}}; }
    static ExportSize longEdge(std::int64_t pixels) { return {LongEdge{pixels}}; }
    static ExportSize shortEdge(std::int64_t pixels) { return {ShortEdge{pixels}}; }
    static ExportSize dimensions(std::int64_t width, std::int64_t height) { return {Dimensions{width, height}}; }
    static ExportSize percentage(double percent) { return {Percentage{percent}}; }
    static ExportSize megapixels(double megapixels) { return {Megapixels{megapixels}}; }

    // The factor that brings an image of `size` pixels to this size, clamped to 0.01...1; 1 when
    // a side of `size` is not positive.
    double scale(PixelSize size) const;

    friend bool operator==(const ExportSize&, const ExportSize&) = default;
};

// Sharpening for the output medium, applied at the final pixel size.
struct OutputSharpening {
    enum class Medium { screen, matte, glossy };
    enum class Amount { low, standard, high };

    Medium medium;
    Amount amount;

    OutputSharpening(Medium medium, Amount amount) : medium(medium), amount(amount) {}

    // The unsharp mask's radius in output pixels, and its intensity (matte prints take 1.3
    // times the amount's).
    double radius() const;
    double intensity() const;

    // The image sharpened for the medium at its final pixel size: edges repeated outwards so the
    // border is not darkened, an unsharp mask, and the result cropped to the image's extent.
    // Never fails.
    platform::image::Image apply(const platform::image::Image& image) const;

    friend bool operator==(const OutputSharpening&, const OutputSharpening&) = default;
};

// The sub-folder below the output folder: none, or the capture date written with a pattern
// path such as "yyyy/MM".
struct SubfolderRule {
    std::optional<std::string> captureDateFormat;

    static SubfolderRule none() { return {}; }
    static SubfolderRule captureDate(std::string format) { return {std::move(format)}; }
    bool isCaptureDate() const { return captureDateFormat.has_value(); }

    // The relative folder path ("2024/03"), or nothing for `none`, without a date, or when every
    // segment is dropped. The pattern is split at "/" and each segment written as a date; ":"
    // and control characters become "-", spaces and tabs are trimmed, and empty, "." and ".."
    // segments are dropped.
    std::optional<std::string> path(std::optional<Date> captureDate, const TimeZone& timeZone) const;

    friend bool operator==(const SubfolderRule&, const SubfolderRule&) = default;
};

// Writing one output failed.
class ExportError : public std::runtime_error {
public:
    enum class Kind { destinationCreationFailed, writeFailed, renderFailed };

    static ExportError destinationCreationFailed(const std::filesystem::path& destination);
    static ExportError writeFailed(const std::filesystem::path& destination);
    static ExportError renderFailed();

    Kind kind() const { return kind_; }
    const std::filesystem::path& destination() const { return destination_; }
    std::string errorDescription() const { return what(); }

private:
    ExportError(Kind kind, std::filesystem::path destination, const std::string& description)
        : std::runtime_error(description), kind_(kind), destination_(std::move(destination)) {}

    Kind kind_;
    std::filesystem::path destination_;
};

struct ExportSettings {
    ExportFormat format = ExportFormat::jpeg;
    // Meant as 0...1; stored unchecked (the writer clamps it).
    double quality = 0.9;
    ExportSize size = ExportSize::original();
    // Only a ratio narrows the crop, about its centre.
    std::optional<veldra::AspectRatio> cropAspect;
    OutputColorSpace colorSpace = OutputColorSpace::sRGB;
    MetadataPolicy metadata = MetadataPolicy::all;
    std::optional<std::string> copyright;
    std::optional<std::string> creator;
    std::optional<std::int64_t> resolutionPPI;
    std::optional<OutputSharpening> outputSharpening;
    std::string fileNameTemplate = "{name}";
    SubfolderRule subfolder = SubfolderRule::none();
    // An absolute folder; absent: each output goes into its source's folder.
    std::optional<std::filesystem::path> outputDirectory;
    std::optional<Watermark> watermark;

    // Views of `metadata`. Writing true to includesMetadata turns `none` into `all`; writing
    // false sets `none`. Writing true to removesLocation turns `all` into `allExceptLocation`;
    // writing false turns `allExceptLocation` back into `all`. Other policies stay.
    bool includesMetadata() const { return metadata != MetadataPolicy::none; }
    void setIncludesMetadata(bool includes);
    bool removesLocation() const { return metadata != MetadataPolicy::all; }
    void setRemovesLocation(bool removes);

    // True when the sub-folder rule is by capture date or the template holds "{date}".
    bool usesCaptureDate() const;

    // The output file name, extension included. Tokens, replaced in this order: "{index}" (at
    // least three digits), "{date}" (yyyy-MM-dd, empty without a date), "{seq}" and "{seq:D}"
    // (at least D digits, D one digit), "{name}" (the source's base name). Then "/", ":" and
    // control characters become "-"; a name that is empty once spaces and tabs are trimmed is
    // the base name as it stands.
    std::string fileName(const std::filesystem::path& source, std::int64_t index, std::optional<Date> captureDate,
                         const TimeZone& timeZone) const;

    // "{name}" followed by the suffix without its braces ("-web" gives "{name}-web").
    static std::string template_(const std::string& suffix);

    // The geometry with its crop narrowed about its centre to `cropAspect`, in pixel terms of
    // `sourceSize` (the decoded size before quarter turns).
    veldra::Geometry geometry(const veldra::Geometry& geometry, PixelSize sourceSize) const;
    // The crop's size in pixels, fractions kept.
    static PixelSize croppedSize(PixelSize sourceSize, const veldra::Geometry& geometry);
    // `aspect`, inverted when it is not square and lies the other way than `matching`
    // (a square `matching` counts as landscape).
    static double orientedAspect(double aspect, double matching);
    // The output's whole-pixel size: crop aspect, crop, then `size`, rounded half away from zero,
    // each side at least 1.
    PixelSize outputPixelSize(PixelSize sourceSize, const veldra::Geometry& geometry) const;

    friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

// JSON: an object keyed by field name. The seven fields that always have a value are always
// written, absent optionals are left out. Writing throws veldra::EncodingError for a non-finite
// quality, percentage or megapixel count. Reading fails only for a value that is not an
// object; a missing, null or unreadable key gives that field's default and nothing else.
void to_json(nlohmann::json& json, const ExportSettings& settings);
void from_json(const nlohmann::json& json, ExportSettings& settings);

// Read on their own these fail with "Invalid number of keys found, expected one." when the
// object names no case or several.
void to_json(nlohmann::json& json, const ExportSize& size);
void from_json(const nlohmann::json& json, ExportSize& size);
void to_json(nlohmann::json& json, const SubfolderRule& rule);
void from_json(const nlohmann::json& json, SubfolderRule& rule);

} // namespace tessaly

template <>
struct veldra::EnumCases<tessaly::ExportFormat> {
    static constexpr std::array values{
        std::pair{tessaly::ExportFormat::jpeg, std::string_view{"jpeg"}},
        std::pair{tessaly::ExportFormat::heif, std::string_view{"heif"}},
        std::pair{tessaly::ExportFormat::png, std::string_view{"png"}},
        std::pair{tessaly::ExportFormat::tiff, std::string_view{"tiff"}},
    };
};

template <>
struct veldra::EnumCases<tessaly::MetadataPolicy> {
    using P = tessaly::MetadataPolicy;
    static constexpr std::array values{
        std::pair{P::all, std::string_view{"all"}},
        std::pair{P::allExceptLocation, std::string_view{"allExceptLocation"}},
        std::pair{P::allExceptCameraAndLocation, std::string_view{"allExceptCameraAndLocation"}},
        std::pair{P::copyrightOnly, std::string_view{"copyrightOnly"}},
        std::pair{P::none, std::string_view{"none"}},
    };
};

template <>
struct veldra::EnumCases<tessaly::OutputSharpening::Medium> {
    using M = tessaly::OutputSharpening::Medium;
    static constexpr std::array values{
        std::pair{M::screen, std::string_view{"screen"}},
        std::pair{M::matte, std::string_view{"matte"}},
        std::pair{M::glossy, std::string_view{"glossy"}},
    };
};

template <>
struct veldra::EnumCases<tessaly::OutputSharpening::Amount> {
    using A = tessaly::OutputSharpening::Amount;
    static constexpr std::array values{
        std::pair{A::low, std::string_view{"low"}},
        std::pair{A::standard, std::string_view{"standard"}},
        std::pair{A::high, std::string_view{"high"}},
    };
};

template <>
struct std::hash<tessaly::ExportSize> {
    std::size_t operator()(const tessaly::ExportSize& size) const noexcept;
};

template <>
struct std::hash<tessaly::ExportSettings> {
    std::size_t operator()(const tessaly::ExportSettings& settings) const noexcept;
};
