// The export tools' flat arguments as export settings and a look: the same choices as the
// Export sheet, each checked as it is read. The first unusable argument fails the call before
// anything is made; the output folder is made last.

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <system_error>
#include <utility>

#include <QCoro/QCoroFuture>

#include "Brenlo/SecurityScope.h"
#include "Olvani/AgentToolCatalog.h"
#include "Tessaly/export/CoreImageWatermark.h"
#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/agent-tools/AgentToolbox.h"
#include "VodazVivo/export-sheet/ExportSheet.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/BackgroundWork.h"

namespace vodaz {

namespace {

using olvani::JSONValue;
using tessaly::ExportSettings;
using tessaly::ExportSize;
using tessaly::MetadataPolicy;
using tessaly::OutputSharpening;
using tessaly::Watermark;

// A list of accepted argument spellings paired with the value each one stands for. An
// initializer_list doesn't own its elements: the namespace-scope tables below keep their backing
// arrays alive for the life of the program, while a list written inside a call lasts only until
// that call's full expression ends. Don't store a Names that was passed in as a parameter.
template <typename Value>
using Names = std::initializer_list<std::pair<std::string_view, Value>>;

// A linear search by exact, case-sensitive spelling, so "JPEG" doesn't match "jpeg". The value is
// returned as a copy, so the result stays good after a temporary list is gone. An unknown name
// gives nullopt, and the caller decides whether that is an error or is passed over.
template <typename Value>
std::optional<Value> named(std::string_view name, Names<Value> names) {
    for (const auto& [text, value] : names)
        if (text == name) return value;
    return std::nullopt;
}

// The pointer goes into the argument map, so it is good only while that map lives unchanged. The
// three typed readers below build on this and pass the same kind of pointer on. They return null
// both for a missing key and for a value of another JSON type, so for them a mistyped argument
// counts as not given.
const JSONValue* argument(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto found = arguments.find(key);
    return found == arguments.end() ? nullptr : &found->second;
}

const std::string* text(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto* value = argument(arguments, key);
    return value ? value->stringValue() : nullptr;
}

const double* number(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto* value = argument(arguments, key);
    return value ? value->numberValue() : nullptr;
}

const bool* flag(const AgentToolbox::Arguments& arguments, std::string_view key) {
    const auto* value = argument(arguments, key);
    return value ? value->boolValue() : nullptr;
}

const Names<MetadataPolicy> metadataNames{{"all", MetadataPolicy::all},
                                          {"all_except_location", MetadataPolicy::allExceptLocation},
                                          {"all_except_camera_and_location", MetadataPolicy::allExceptCameraAndLocation},
                                          {"copyright_only", MetadataPolicy::copyrightOnly},
                                          {"none", MetadataPolicy::none}};
const Names<OutputSharpening::Medium> mediumNames{{"screen", OutputSharpening::Medium::screen},
                                                  {"matte", OutputSharpening::Medium::matte},
                                                  {"glossy", OutputSharpening::Medium::glossy}};
const Names<OutputSharpening::Amount> amountNames{{"low", OutputSharpening::Amount::low},
                                                  {"standard", OutputSharpening::Amount::standard},
                                                  {"high", OutputSharpening::Amount::high}};
const Names<Watermark::Position> positionNames{
    {"top_left", Watermark::Position::topLeft},       {"top", Watermark::Position::top},
    {"top_right", Watermark::Position::topRight},     {"left", Watermark::Position::left},
    {"center", Watermark::Position::center},          {"right", Watermark::Position::right},
    {"bottom_left", Watermark::Position::bottomLeft}, {"bottom", Watermark::Position::bottom},
    {"bottom_right", Watermark::Position::bottomRight}};

// The count read from `key`, raised to `floor`.
std::int64_t pixels(const AgentToolbox::Arguments& arguments, std::string_view key, std::int64_t floor = 1) {
    // requiredPixels has already thrown for a count that is missing or below 1, so the floor only
    // lifts small valid counts. With a floor of 16, a count of 10 becomes 16 and 2000 stays 2000,
    // but 0 still fails the call.
    return std::max(AgentToolbox::requiredPixels(arguments, key), floor);
}

void megapixels(const AgentToolbox::Arguments& arguments, ExportSettings& settings) {
    const auto* value = number(arguments, "megapixels");
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with zero and negative numbers.
    if (!value || !(*value > 0)) throw AgentToolError("Missing megapixels");
    settings.size = ExportSize::megapixels(*value);
}

void format(const AgentToolbox::Arguments& arguments, ExportSettings& settings) {
    // A missing or unknown format leaves settings.format as the preset or the starting settings
    // had it; no error is raised.
    if (const auto* name = text(arguments, "format"))
        if (const auto found = AgentToolbox::exportFormat(*name)) settings.format = *found;
}

void fileName(const AgentToolbox::Arguments& arguments, ExportSettings& settings) {
    // An empty name counts as not given, so it can't replace a template that is already set.
    if (const auto* name = text(arguments, "file_name"); name && !name->empty()) settings.fileNameTemplate = *name;
}

// A picture the watermark names is loaded off the main thread; one that cannot be fails the call.
QCoro::Task<> validateWatermark(const ExportSettings& settings) {
    // Taken by reference, so the caller must keep the settings alive until this task is done. Both
    // choice methods do so by holding them in their own coroutine frame and awaiting at once.
    if (!settings.watermark) co_return;
    // The watermark is copied into the job, so the background work shares nothing with the
    // settings of the waiting call.
    auto checking = runInBackground([watermark = *settings.watermark] {
        tessaly::validate(watermark);
        return true;
    });
    auto outcome = co_await checking;
    // takeValue is where a failure from the background job comes out. It is turned into an
    // AgentToolError with the same message, so the caller sees it like a bad argument.
    try {
        outcome.takeValue();
    } catch (const std::exception& error) {
        throw AgentToolError(error.what());
    }
}

} // namespace

// Replaces the whole settings object with what the preset makes of it. It therefore has to run
// before the other arguments are applied, so that a format or size in the same call overrides the
// preset's. A missing or unknown preset leaves the settings as they are.
void AgentToolbox::quickConvertSettings(const Arguments& arguments, ExportSettings& settings) {
    const auto* name = text(arguments, "preset");
    if (!name) return;
    // "small" is accepted as another spelling of the preset whose id is "email"; other names are
    // compared with the ids as given.
    const std::string id = *name == "small" ? "email" : *name;
    const auto& presets = tessaly::QuickConvertPreset::all();
    const auto preset = std::find_if(presets.begin(), presets.end(), [&](const auto& each) { return each.id == id; });
    if (preset != presets.end()) settings = preset->apply(std::move(settings));
}

std::optional<tessaly::ExportFormat> AgentToolbox::exportFormat(std::string_view name) {
    return named<tessaly::ExportFormat>(name, {{"jpeg", tessaly::ExportFormat::jpeg},
                                               {"heif", tessaly::ExportFormat::heif},
                                               {"png", tessaly::ExportFormat::png},
                                               {"tiff", tessaly::ExportFormat::tiff}});
}

// A key that is absent, a value integerArgument can't read as an integer, and a count below 1 all
// raise the same "Missing" error. Callers can rely on a result of at least 1.
std::int64_t AgentToolbox::requiredPixels(const Arguments& arguments, std::string_view key) {
    const auto* value = argument(arguments, key);
    const auto count = value ? olvani::AgentToolCatalog::integerArgument(*value) : std::nullopt;
    if (!count || *count < 1) throw AgentToolError("Missing " + std::string(key));
    return *count;
}

// Applies the arguments both export tools share on top of what the preset, format and size have
// set. A key that is absent leaves its field alone. Some values throw partway through, with
// earlier fields already written, so the settings must be dropped after an error; both callers
// work on their own copy.
void AgentToolbox::exportSettings(const Arguments& arguments, ExportSettings& settings) {
    if (const auto* name = text(arguments, "color_space")) {
        if (*name == "sRGB") settings.colorSpace = tessaly::OutputColorSpace::sRGB;
        if (*name == "displayP3") settings.colorSpace = tessaly::OutputColorSpace::displayP3;
    }
    // The two flags come before the named policy, so when a call gives both, the policy assigned
    // last is the one that stands in settings.metadata.
    if (const auto* includes = flag(arguments, "include_metadata")) settings.setIncludesMetadata(*includes);
    if (const auto* removes = flag(arguments, "remove_location")) settings.setRemovesLocation(*removes);
    if (const auto* name = text(arguments, "metadata")) {
        const auto policy = named(*name, metadataNames);
        if (!policy) throw AgentToolError("Unknown metadata " + *name + ".");
        settings.metadata = *policy;
    }
    const auto optionalText = [&](std::string_view key, std::optional<std::string>& field) {
        if (const auto* value = text(arguments, key))
            field = value->empty() ? std::nullopt : std::optional<std::string>(*value);
    };
    optionalText("copyright", settings.copyright);
    optionalText("creator", settings.creator);
    // Only a number changes the resolution. Anything from 1 up is capped at maximumPPI, while 0, a
    // negative number or one that can't be read as an integer clears the field, leaving no
    // resolution set.
    if (const auto* value = argument(arguments, "resolution_ppi"); value && value->numberValue()) {
        const auto ppi = olvani::AgentToolCatalog::integerArgument(*value);
        settings.resolutionPPI =
            ppi && *ppi >= 1 ? std::optional<std::int64_t>(std::min(*ppi, maximumPPI)) : std::nullopt;
    }
    if (const auto* name = text(arguments, "output_sharpening")) {
        if (*name == "none") {
            settings.outputSharpening.reset();
        } else {
            const auto medium = named(*name, mediumNames);
            if (!medium) throw AgentToolError("Unknown output_sharpening " + *name + ".");
            // A new medium keeps the amount already chosen and falls back to standard only when
            // sharpening was off.
            const auto amount =
                settings.outputSharpening ? settings.outputSharpening->amount : OutputSharpening::Amount::standard;
            settings.outputSharpening = OutputSharpening(*medium, amount);
        }
    }
    // Read after output_sharpening so both can be given in one call: "matte" with "high" on
    // settings without sharpening first makes matte at standard, then raises it to high. With
    // sharpening off, the amount is still checked for a known name but has nothing to change.
    if (const auto* name = text(arguments, "sharpening_amount")) {
        const auto amount = named(*name, amountNames);
        if (!amount) throw AgentToolError("Unknown sharpening_amount " + *name + ".");
        if (settings.outputSharpening) settings.outputSharpening->amount = *amount;
    }
    if (const auto* rule = text(arguments, "subfolder"))
        settings.subfolder = rule->empty() || *rule == "none" ? tessaly::SubfolderRule::none()
                                                               : tessaly::SubfolderRule::captureDate(*rule);
    // A value of the wrong kind is passed on too. It then fails for lack of a type instead of
    // being skipped.
    if (const auto* value = argument(arguments, "watermark")) watermark(*value, settings);
}

bool AgentToolbox::isInstalledFontFamily(const std::string& family) {
    // Asks the list the Export sheet itself offers, so the tools and the sheet accept the same
    // families.
    return ExportSheet::watermarkFontFamilies().contains(QString::fromStdString(family));
}

void AgentToolbox::watermark(const JSONValue& value, ExportSettings& settings) {
    // Works on a copy of the current watermark, or of the default when there is none, and stores
    // it only at the end. Properties that aren't given keep their values, and an error on the way
    // leaves settings.watermark untouched. The type is required even when only, say, the opacity
    // changes.
    auto mark = settings.watermark.value_or(Watermark(Watermark::Text{}, std::nullopt, Watermark::Color::white(),
                                                      Watermark::Position::bottomRight, 20, 3, 0.7));
    // A value that isn't an object is read as an empty one. The empty map is static because
    // `properties` is a reference and needs something that outlives this line.
    static const Arguments none;
    const auto* object = value.objectValue();
    const auto& properties = object ? *object : none;
    const auto* type = text(properties, "type");
    if (!type || (*type != "none" && *type != "text" && *type != "image"))
        throw AgentToolError("watermark type must be none, text or image.");
    if (*type == "none") {
        settings.watermark.reset();
        return;
    }
    if (*type == "text") {
        const auto* content = text(properties, "text");
        // Trimming is only for the test: text of nothing but white space is refused, while
        // accepted text is stored with its own spaces.
        if (!content || QString::fromStdString(*content).trimmed().isEmpty()) throw AgentToolError("Missing watermark text.");
        mark.content = Watermark::Text{*content};
    } else {
        const auto* path = text(properties, "image");
        if (!path || path->empty()) throw AgentToolError("Missing watermark image.");
        const Path url = std::filesystem::absolute(expandingTilde(*path)).lexically_normal();
        std::error_code error;
        // A folder or device would give a bookmark the renderer can never read.
        std::optional<brenlo::Data> bookmark;
        // The error_code overload gives false instead of throwing when the path can't be examined,
        // so a missing, unreadable or non-file path ends in the one message below.
        if (std::filesystem::is_regular_file(url, error)) bookmark = brenlo::SecurityScope::bookmark(url, true);
        if (!bookmark) throw AgentToolError("The watermark image " + url.string() + " doesn't exist.");
        mark.content = Watermark::Image{std::move(*bookmark), url.filename().string()};
    }
    if (const auto* family = text(properties, "font")) {
        if (family->empty())
            mark.fontFamily.reset();
        else if (!isInstalledFontFamily(*family))
            throw AgentToolError("Unknown font family " + *family + ".");
        else
            mark.fontFamily = *family;
    }
    if (const auto* color = text(properties, "color")) {
        const auto read = hexColor(*color);
        if (!read) throw AgentToolError("Unknown color " + *color + "; use #RRGGBB.");
        mark.color = *read;
    }
    if (const auto* position = text(properties, "position")) {
        const auto found = named(*position, positionNames);
        if (!found) throw AgentToolError("Unknown watermark position " + *position + ".");
        mark.position = *found;
    }
    // Numbers outside the range are pulled to its nearest end, not refused; a missing or
    // non-numeric value keeps the mark's current one.
    const auto clamped = [&](std::string_view key, double& field, veldra::ClosedRange<double> range) {
        if (const auto* given = number(properties, key)) field = std::clamp(*given, range.lowerBound, range.upperBound);
    };
    clamped("size", mark.size, Watermark::sizeRange);
    clamped("margin", mark.margin, Watermark::marginRange);
    clamped("opacity", mark.opacity, Watermark::opacityRange);
    settings.watermark = std::move(mark);
}

// Takes six hex digits with or without one leading #. "#FF8000" is read as 0xFF8000; the shifts by
// 16, 8 and 0 pick out 255, 128 and 0, which become 1.0, about 0.502 and 0.0.
std::optional<Watermark::Color> AgentToolbox::hexColor(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    // The check makes the parse below certain to succeed: six hex digits are at most 0xFFFFFF and
    // fit in 32 bits. The unsigned char parameter matters, as isxdigit is undefined for negative
    // values.
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return std::nullopt;
    std::uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    const auto component = [&](int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; };
    return Watermark::Color{component(16), component(8), component(0)};
}

// The folder may not exist yet, so the question is put to its nearest existing ancestor. For
// /Volumes/Card/new/sub where only /Volumes/Card exists, the loop steps up twice and asks about
// /Volumes/Card. It stops at the root at the latest.
bool AgentToolbox::folderIsOnProtectedMedia(const Path& folder) {
    auto existing = std::filesystem::absolute(folder).lexically_normal();
    // A path that ended in a separator has an empty last part after normalizing; this drops it so
    // the folder itself is examined first.
    if (existing.has_relative_path() && existing.filename().empty()) existing = existing.parent_path();
    std::error_code error;
    while (!std::filesystem::exists(existing, error) && existing != existing.root_path())
        existing = existing.parent_path();
    return tessaly::MediaVolume::isOnProtectedMedia(existing);
}

// nullopt means no folder was chosen. The protected-media check has to stay ahead of
// create_directories, or a refused call would already have written to the card. A folder that
// already exists is not an error.
std::optional<AgentToolbox::Path> AgentToolbox::outputDirectory(const Arguments& arguments) {
    const auto* name = text(arguments, "directory");
    if (!name || name->empty()) return std::nullopt;
    const Path folder = std::filesystem::absolute(expandingTilde(*name)).lexically_normal();
    if (folderIsOnProtectedMedia(folder))
        throw AgentToolError("Can't write to a memory card: Vodaz never writes to one. Leave out directory to save next "
                             "to the originals (photos on a card go to ~/Pictures/Vodaz Converted).");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw AgentToolError(error.message());
    return folder;
}

// The arguments are taken by value because the coroutine suspends: pointers from text and number
// go into this frame's copy and stay good after the co_await. The preset comes first since it
// replaces everything, and the output folder last, so an earlier error leaves no new folder
// behind.
QCoro::Task<AgentToolbox::ExportChoice> AgentToolbox::exportChoice(Arguments arguments) {
    ExportChoice choice;
    auto& settings = choice.settings;
    quickConvertSettings(arguments, settings);
    format(arguments, settings);
    if (const auto* quality = number(arguments, "quality")) settings.quality = std::clamp(*quality, 0.0, 1.0);

    // A long_edge without a size is enough to choose that mode. An unknown size matches no branch
    // below and leaves the size the preset set.
    std::optional<std::string> mode;
    if (const auto* size = text(arguments, "size"))
        mode = *size;
    else if (argument(arguments, "long_edge"))
        mode = "long_edge";
    if (mode == "long_edge") {
        settings.size = ExportSize::longEdge(pixels(arguments, "long_edge"));
    } else if (mode == "short_edge") {
        settings.size = ExportSize::shortEdge(pixels(arguments, "short_edge"));
    } else if (mode == "fit_within") {
        // Read in a statement of its own because C++ doesn't fix the order in which call arguments
        // are evaluated; with both missing, the error names width.
        const auto width = pixels(arguments, "width");
        settings.size = ExportSize::dimensions(width, pixels(arguments, "height"));
    } else if (mode == "percentage") {
        const auto* percent = number(arguments, "percentage");
        // Clamped to 1 through 100, so 250 becomes 100 and 0.5 becomes 1; without a number the
        // size is 100 percent.
        settings.size = ExportSize::percentage(percent ? std::clamp(*percent, 1.0, 100.0) : 100.0);
    } else if (mode == "megapixels") {
        megapixels(arguments, settings);
    } else if (mode == "original") {
        settings.size = ExportSize::original();
    }

    exportSettings(arguments, settings);
    auto validating = validateWatermark(settings);
    co_await validating;
    fileName(arguments, settings);
    if (const auto* look = text(arguments, "look"); look && *look == "original")
        choice.look = tessaly::ExportLook::original;
    settings.outputDirectory = outputDirectory(arguments);
    co_return choice;
}

// Starts from the sheet's remembered state instead of fresh settings, so whatever the call leaves
// out stays as last used. The steps then run in the same order as in exportChoice, with a quality
// floor of 0.3 and sides of at least 16 pixels.
QCoro::Task<AgentToolbox::ExportChoice> AgentToolbox::quickConvertChoice(Arguments arguments,
                                                                         tessaly::ExportSheetState remembered) {
    ExportChoice choice{std::move(remembered.settings), remembered.look};
    auto& settings = choice.settings;
    quickConvertSettings(arguments, settings);
    format(arguments, settings);
    if (const auto* quality = number(arguments, "quality")) settings.quality = std::clamp(*quality, 0.3, 1.0);

    // The sheet never offers a side under 16 pixels.
    constexpr std::int64_t smallest = 16;
    // Here a size has to be named: a long_edge without it is not read, and the remembered size
    // stays.
    if (const auto* size = text(arguments, "size")) {
        if (*size == "original") {
            settings.size = ExportSize::original();
        } else if (*size == "50%" || *size == "25%") {
            settings.size = ExportSize::percentage(*size == "50%" ? 50 : 25);
        } else if (*size == "long_edge") {
            settings.size = ExportSize::longEdge(pixels(arguments, "long_edge", smallest));
        } else if (*size == "short_edge") {
            settings.size = ExportSize::shortEdge(pixels(arguments, "short_edge", smallest));
        } else if (*size == "fit_within") {
            const auto width = pixels(arguments, "width", smallest);
            settings.size = ExportSize::dimensions(width, pixels(arguments, "height", smallest));
        } else if (*size == "megapixels") {
            megapixels(arguments, settings);
        }
    }
    if (const auto* crop = text(arguments, "crop"))
        settings.cropAspect = *crop == "none" ? std::nullopt : aspectRatio(*crop);
    if (const auto* look = text(arguments, "look")) {
        if (*look == "edits") choice.look = tessaly::ExportLook::edits;
        if (*look == "original") choice.look = tessaly::ExportLook::original;
    }

    exportSettings(arguments, settings);
    auto validating = validateWatermark(settings);
    co_await validating;
    // The suffix is turned into a template first, so a non-empty file_name in the same call
    // replaces it.
    if (const auto* suffix = text(arguments, "suffix")) settings.fileNameTemplate = ExportSettings::template_(*suffix);
    fileName(arguments, settings);
    // An absent directory keeps the remembered folder. One that is given but empty, or isn't text,
    // makes outputDirectory return nullopt and so clears it.
    if (argument(arguments, "directory")) settings.outputDirectory = outputDirectory(arguments);
    co_return choice;
}

} // namespace vodaz
