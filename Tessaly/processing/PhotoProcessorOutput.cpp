// The processor's outputs: files written through the writer, size estimates and free names.

#include "Tessaly/processing/PhotoProcessor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "Tessaly/export/ExportFolders.h"
#include "Tessaly/export/QuickConvertPreset.h"
#include "platform/files/AtomicFile.h"
#include "recipe/UUID.h"

namespace tessaly {

namespace {

using platform::files::Placement;
using platform::image::Image;
using platform::image::Rect;

// The same file by device and inode: on Linux letter case makes different files, and a hard
// link or a symbolic link reaches the same one under another name.
bool isSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {}, sb {};
    // stat follows links, so a symbolic link to the photo compares equal to it. A path that cannot
    // be examined, such as a destination not yet written, counts as a different file.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Only a file (or a link) may be replaced; a folder at the name counts as taken.
bool isReplaceable(const std::filesystem::path& path) {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling link can still be replaced. A
    // missing path gives false, which sends the callers to the move that claims a free name.
    const auto status = std::filesystem::symlink_status(path, error);
    return !error && (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status));
}

void removeQuietly(const std::filesystem::path& path) {
    // The error_code overload keeps a failed clean-up from hiding the error a caller is about to
    // throw.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Puts a finished temporary file in place of the destination: a rename over it, or, where the
// file system refuses that, the old file set aside by hand first. The temporary file is gone
// afterwards either way.
void replaceOutput(const std::filesystem::path& destination, const std::filesystem::path& temporary) {
    const auto folder = destination.parent_path();
    std::error_code error;
    std::filesystem::rename(temporary, destination, error);
    if (!error) {
        platform::files::syncFolder(folder);
        return;
    }
    // The old file stays in the same folder, so setting it aside is a plain rename within one file
    // system, and the fresh UUID keeps its name clear of others.
    const auto aside = folder / ("." + veldra::UUID().uuidString() + ".vodaz-replaced");
    std::filesystem::rename(destination, aside, error);
    // Nothing has moved yet at this point: the old file is still at the destination, and only the
    // new one is discarded.
    if (error) {
        removeQuietly(temporary);
        throw std::filesystem::filesystem_error("Could not set the old file aside", destination, aside, error);
    }
    std::filesystem::rename(temporary, destination, error);
    if (error) {
        // The way back has its own error code, so that error still holds why the new file could
        // not be moved. If the old file cannot be put back either, the exception names the path
        // where it was kept.
        std::error_code back;
        std::filesystem::rename(aside, destination, back);
        removeQuietly(temporary);
        if (back) throw std::filesystem::filesystem_error("Could not replace the file; the old one is kept as", aside,
                                                          destination, error);
        throw std::filesystem::filesystem_error("Could not move the new file to", temporary, destination, error);
    }
    // The old file is deleted only once the new one stands at the destination. A failure here is
    // ignored, since the output is already in place.
    removeQuietly(aside);
    platform::files::syncFolder(folder);
}

// Each side of size rounded half away from zero, at least 1.
PixelSize wholePixels(PixelSize size) {
    // The lower limit keeps a very thin output from vanishing: 1000.5 x 0.3 becomes 1001 x 1.
    return {std::max(1.0, std::round(size.width)), std::max(1.0, std::round(size.height))};
}

// A render one or two pixels larger than expected (the crop's rounding outwards) is cut to
// the expected size at its origin; anything else stays as built.
Image trimmed(const Image& image, PixelSize expected) {
    const Rect e = image.extent();
    const double dw = e.width - expected.width, dh = e.height - expected.height;
    // With 1500 x 1000 expected, a 1502 x 1001 render is cut, but one 1499 wide is left alone
    // because dw is -1 and cropping cannot add pixels. The cut starts at the extent's own origin,
    // which need not be zero.
    if (dw >= 0 && dh >= 0 && dw <= 2 && dh <= 2) return image.cropped({e.x, e.y, expected.width, expected.height});
    return image;
}

} // namespace

// Chooses the recipe, options and decode quality together. For a RAW file the quality is left
// empty, so that each caller picks its own default; a bitmap fixes it to interactive.
PhotoProcessor::Look PhotoProcessor::originalLook(const Path& photo) const {
    const auto kind = capabilities(photo).kind;
    if (kind == SourceKind::raw) return {veldra::EditRecipe::neutral(), PipelineOptions(), std::nullopt};
    veldra::EditRecipe recipe = veldra::EditRecipe::neutral();
    recipe.detail.noiseReduction.color = 0;
    return {recipe, PipelineOptions(true, true, OutputTransform::none()), RenderQuality::interactive};
}

// Works on a copy of the recipe whose geometry is replaced by the one the settings give, and uses
// that copy for both the decode and the pipeline. The order matters: the geometry decides the
// cropped size, that decides the scale, and the scale decides the decode quality and the final
// trim.
Image PhotoProcessor::outputImage(const Path& photo, const veldra::EditRecipe& recipe, const ExportSettings& settings,
                                  const PipelineOptions& options, const SegmentationMattes& mattes,
                                  std::optional<RenderQuality> quality, const CancellationToken& cancellation) const {
    const PixelSize size = capabilities(photo).pixelSize;
    veldra::EditRecipe output = recipe;
    output.geometry = settings.geometry(recipe.geometry, size);
    const PixelSize cropped = ExportSettings::croppedSize(size, output.geometry);
    const double scale = settings.size.scale(cropped);
    // Only an output at the photo's own size needs the full-quality decode.
    const RenderQuality decodeQuality = quality ? *quality : (scale >= 0.999 ? RenderQuality::full : RenderQuality::preview);
    DecodedImage decoded = cachedDecode(photo, output, scale, decodeQuality, false);
    Image image = pipeline.build(PipelineInput(decoded, output, mattes), options);
    // A crop of 3000 x 2001 at scale 0.5 is expected as 1500 x 1001, since 1000.5 rounds up.
    // Trimming comes before sharpening, so the sharpening is applied to the frame that is written.
    image = trimmed(image, wholePixels({cropped.width * scale, cropped.height * scale}));
    if (settings.outputSharpening) image = settings.outputSharpening->apply(image);
    cancellation.checkCancellation();
    return image;
}

// On success the caller owns the returned file and must move or remove it; on failure the reserved
// file is removed here before the error goes on.
PhotoProcessor::Path PhotoProcessor::writeTemporary(const Image& image, const Path& source, const Path& destination,
                                                    const ExportSettings& settings) const {
    platform::files::TemporaryFile reserved;
    try {
        // Creating the file reserves the name; the descriptor is then closed because the exporter
        // writes by path.
        reserved = platform::files::createTemporaryBeside(destination);
    } catch (const platform::files::TemporaryFileError&) {
        throw ExportError::destinationCreationFailed(destination);
    }
    ::close(reserved.fd);
    try {
        exporter->export_(image, source, reserved.path, settings);
    } catch (const ExportError& error) {
        removeQuietly(reserved.path);
        // The hidden name is ours; the user knows the file by its destination.
        if (error.kind() == ExportError::Kind::destinationCreationFailed)
            throw ExportError::destinationCreationFailed(destination);
        if (error.kind() == ExportError::Kind::writeFailed) throw ExportError::writeFailed(destination);
        throw;
    } catch (...) {
        removeQuietly(reserved.path);
        throw;
    }
    return reserved.path;
}

PhotoProcessor::Path PhotoProcessor::write(const Image& image, const Path& source, const ExportSettings& settings,
                                           const SaveAsJPEG::Job& job) const {
    const Path& destination = job.destination;
    // A bare file name has no parent folder, so there is nothing to create.
    if (destination.has_parent_path()) std::filesystem::create_directories(destination.parent_path());
    // If the destination is the photo itself or a folder, the request to replace is dropped and
    // the output takes a numbered name instead. This is decided before the temporary file is
    // written.
    const bool replacing = job.replacing && !isSameFile(source, destination) && isReplaceable(destination);
    const Path temporary = writeTemporary(image, source, destination, settings);
    if (replacing) {
        replaceOutput(destination, temporary);
        return destination;
    }
    return platform::files::moveIntoPlace(temporary, destination, Placement::numberIfTaken, "-");
}

PhotoProcessor::Path PhotoProcessor::export_(const Path& photo, const veldra::EditRecipe& recipe,
                                             const ExportSettings& settings, const SegmentationMattes& mattes,
                                             const SaveAsJPEG::Job& job, const CancellationToken& cancellation) const {
    // The render, with its cancellation check, is complete before write() creates a folder or
    // file; write() has no check of its own.
    const Image image = outputImage(photo, recipe, settings, PipelineOptions(), mattes, std::nullopt, cancellation);
    return write(image, photo, settings, job);
}

PhotoProcessor::Path PhotoProcessor::exportOriginal(const Path& photo, const ExportSettings& settings,
                                                    const SaveAsJPEG::Job& job,
                                                    const CancellationToken& cancellation) const {
    const Look look = originalLook(photo);
    // The photo as shot has no masks to fill, hence the empty mattes. The settings still decide
    // its geometry, size and sharpening.
    const Image image =
        outputImage(photo, look.recipe, settings, look.options, SegmentationMattes(), look.quality, cancellation);
    return write(image, photo, settings, job);
}

PhotoProcessor::Path PhotoProcessor::export_(const Path& photo, const veldra::EditRecipe& recipe,
                                             const ExportSettings& settings, const SegmentationMattes& mattes,
                                             const Path& destination, bool replacing,
                                             const CancellationToken& cancellation) const {
    const Image image = outputImage(photo, recipe, settings, PipelineOptions(), mattes, std::nullopt, cancellation);
    const Path temporary = writeTemporary(image, photo, destination, settings);
    // The temporary file is ours until it is moved, so a cancelled export has to remove it before
    // throwing.
    if (cancellation.isCancelled()) {
        removeQuietly(temporary);
        throw platform::dispatch::CancellationError();
    }
    // Unlike write(), this looks at the destination after the file is written, so the choice
    // reflects what is there just before the move.
    if (replacing && !isSameFile(photo, destination) && isReplaceable(destination)) {
        replaceOutput(destination, temporary);
        return destination;
    }
    return platform::files::moveIntoPlace(temporary, destination, Placement::numberIfTaken, " ");
}

// Renders a small sample along the same steps as outputImage, encodes it in memory, and
// extrapolates its byte count from the sample's pixels to those of the real output.
std::int64_t PhotoProcessor::estimatedFileSize(const Path& photo, const std::optional<veldra::EditRecipe>& recipe,
                                               const ExportSettings& settings, double sampleLongEdge,
                                               const CancellationToken& cancellation) const {
    // The conversion to a whole number is defined only for these.
    if (!std::isfinite(sampleLongEdge) || sampleLongEdge < double(std::numeric_limits<int>::min()) ||
        sampleLongEdge > double(std::numeric_limits<int>::max()))
        return 0;
    const PixelSize size = capabilities(photo).pixelSize;
    const Look look = recipe ? Look{*recipe, PipelineOptions(), std::nullopt} : originalLook(photo);
    // The target comes from the caller's settings and the unmodified geometry; only the sample
    // below uses the reduced size.
    const PixelSize target = settings.outputPixelSize(size, look.recipe.geometry);

    const auto longEdge = std::int64_t(sampleLongEdge);
    ExportSettings sampleSettings = settings;
    sampleSettings.size = ExportSize::longEdge(longEdge);
    veldra::EditRecipe sampleRecipe = look.recipe;
    sampleRecipe.geometry = sampleSettings.geometry(look.recipe.geometry, size);
    const PixelSize cropped = ExportSettings::croppedSize(size, sampleRecipe.geometry);
    // A 6000 x 4000 crop sampled at 1200 gives 0.2. An 800 pixel crop would give 1.5 and is held
    // at 1, so the sample is not enlarged; a zero or negative long edge ends at 0.01. An empty
    // crop skips the division.
    const double scale = cropped.width > 0 && cropped.height > 0
                             ? std::clamp(double(longEdge) / std::max(cropped.width, cropped.height), 0.01, 1.0)
                             : 1.0;

    DecodedImage decoded =
        cachedDecode(photo, sampleRecipe, scale, look.quality.value_or(RenderQuality::preview), false);
    Image sample = pipeline.build(PipelineInput(decoded, sampleRecipe, SegmentationMattes()), look.options);
    sample = trimmed(sample, wholePixels({cropped.width * scale, cropped.height * scale}));
    // Sharpening changes how well the pixels compress, so the sample gets the same sharpening as
    // the output.
    if (settings.outputSharpening) sample = settings.outputSharpening->apply(sample);
    cancellation.checkCancellation();

    // Encoding to memory is called on CoreImageExporter, so with any other exporter the estimate
    // comes from a standard one made for this call.
    auto encoder = std::dynamic_pointer_cast<const CoreImageExporter>(exporter);
    if (!encoder) encoder = std::make_shared<CoreImageExporter>(RenderContext::shared());
    const auto bytes = encoder->encodedData(sample, photo, sampleSettings);
    const Rect extent = sample.extent();
    const double samplePixels = extent.width * extent.height;
    // Written as a negation so that a NaN area also returns 0. Otherwise a 1200 x 800 sample for a
    // 6000 x 4000 output means 25 times the pixels, which the format's exponent turns into a
    // factor for the bytes.
    if (!(samplePixels > 0)) return 0;
    return FileSizeEstimate::extrapolate(std::int64_t(bytes.size()), samplePixels, target.width * target.height,
                                         settings.format);
}

PhotoProcessor::Path PhotoProcessor::uniqueURL(const Path& url) { return platform::files::uniquePath(url); }

// The qualified name is needed: without it the call would find this member and recurse without
// end.
PhotoProcessor::Path PhotoProcessor::fallbackExportDirectory() { return tessaly::fallbackExportDirectory(); }

} // namespace tessaly
