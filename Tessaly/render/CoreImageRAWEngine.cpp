/*
 * Turns RAW and bitmap files into decoded images and reports what a file supports. The RAW decodes
 * get a filter from makeRAWFilter, read the decoder's defaults, let configure write the recipe
 * into it and then ask for output. Previews keep the configured filter in a cache and make new
 * output only when its parameters have changed. A capabilities query leaves its filter in a
 * one-place spare slot, which the next makeRAWFilter call takes or discards. The preview cache,
 * the spare slot and each kept decoder have their own locks.
 */
#include "Tessaly/render/CoreImageRAWEngine.h"

#include "platform/codecs/BitmapDecoder.h"
#include "platform/image/Filters.h"
#include "platform/image/SharedPixels.h"
#include "platform/raw/RAWFileTypes.h"
#include "platform/raw/RawStages.h"
#include "recipe/EditRecipe.h"

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// Errors carry the last path component only, without the directories.
std::string fileName(const std::filesystem::path& url) {
    return url.filename().string();
}

// Images are not enlarged here: 1.5 becomes 1, while 0 and negative scales become 0.01.
double clampedScale(double scale) {
    return scale <= 0.01 ? 0.01 : (scale > 1 ? 1 : scale);
}

// At or below a gives a, above b gives b; anything else (NaN included) passes unchanged.
double clamp(double value, double a, double b) {
    return value <= a ? a : (value > b ? b : value);
}

// Only the engine's own errors and file-reading errors leave the engine: anything else a
// decoder throws on a hostile file (out of memory among them) is that file's decoding error.
template <typename Body>
auto guarded(const std::filesystem::path& url, Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const RAWEngineError&) {
        // This handler and the next must stay ahead of the catch-all, which would otherwise
        // replace their errors with a generic one.
        throw;
    } catch (const std::filesystem::filesystem_error&) {
        throw;
    } catch (...) {
        if (CoreImageRAWEngine::isRAW(url)) {
            throw RAWEngineError::unsupportedCamera(fileName(url));
        }
        throw RAWEngineError::unreadable(fileName(url));
    }
}

// The Lanczos scale and aspect ratio that take a w x h image read at a reduced size to the
// size the full-size image would reach at `scale`: each axis from its own target.
std::pair<double, double> finishingScale(int width, int height, int fullWidth, int fullHeight, double scale) {
    auto axis = [&](int size, int fullSize) {
        // Rounded up to whole pixels. For a full width of 6001 at scale 0.25 the target is 1501; a
        // copy read at 3001 pixels then needs s = 1501 / 3001, about 0.50017.
        const double target = std::ceil(fullSize * scale);
        double s = target / size;
        // The division can round so that size * s lands a hair above the target, and rounding up
        // would then add a pixel. Stepping s down one representable value at a time removes that
        // excess.
        while (std::ceil(size * s) > target) {
            s = std::nextafter(s, 0.0);
        }
        return s;
    };
    const double sx = axis(width, fullWidth);
    const double sy = axis(height, fullHeight);
    // The aspect ratio applies to the width on top of the common scale, so the width ends up
    // scaled by sy * (sx / sy) = sx.
    return {sy, sx / sy};
}

// Pixels shared by the images made of them; when the last one goes, they return to the spare
// slot of the decoder that made them, if it still exists.
std::shared_ptr<const platform::memory::Buffer<std::uint16_t>> recycled(
    platform::memory::Buffer<std::uint16_t> pixels, const std::shared_ptr<ReusableRAWDecoder::SpareOutput>& spare) {
    using Pixels = platform::memory::Buffer<std::uint16_t>;
    auto owned = std::make_unique<Pixels>(std::move(pixels));
    std::shared_ptr<const Pixels> shared(owned.get(), [slot = std::weak_ptr(spare)](const Pixels* released) {
        // Takes ownership straight away, so the Buffer object is deleted on every path, whether or
        // not its contents move to the slot. The cast is allowed because the object was created
        // non-const.
        std::unique_ptr<Pixels> buffer(const_cast<Pixels*>(released));
        if (auto spare = slot.lock()) {
            // Runs inside a shared pointer's deleter, where an escaping exception would end the
            // program.
            try {
                std::lock_guard guard(spare->lock);
                spare->pixels = std::move(*buffer);
            } catch (...) {
                // Not taken back: freed with the unique_ptr.
            }
        }
    });
    owned.release();
    return shared;
}

// Rows of a decoder's output made at a time for a render that reads it: a few dozen bands, each
// a tenth of a millisecond or so on one thread at preview sizes.
constexpr std::int64_t outputBandRows = 32;

DecodedImage rawImage(platform::raw::RGBAImage output) {
    auto image = platform::image::Image::fromRGBAHalf(output.width, output.height, std::move(output.pixels));
    // The scale passed on is the one the decoder reports for its output, not the one that was
    // requested.
    return DecodedImageMaker::make(image.translatedToOrigin(), output.scale, SourceKind::raw, true, true);
}

} // namespace

// A limit below 2, zero and negative ones included, becomes 1.
CoreImageRAWEngine::CoreImageRAWEngine(int cacheLimit)
    : cache_(std::make_shared<FileDataCache>(cacheLimit >= 2 ? cacheLimit : 1)),
      previewDecoders_(std::make_shared<PreviewDecoderCache>()),
      spare_(std::make_shared<SpareDecoder>()) {}

bool CoreImageRAWEngine::isRAW(const std::filesystem::path& url) {
    return platform::raw::isRAWFileName(url);
}

// Answers false instead of throwing, whatever goes wrong. It builds its own filter from the path
// and reads bitmaps directly, so neither cache_ nor spare_ is involved.
bool CoreImageRAWEngine::canDecode(const std::filesystem::path& url) {
    try {
        if (isRAW(url)) {
            auto filter = RAWFilter::make(url.string());
            if (!filter) {
                return false;
            }
            // The cheapest output that still runs the whole processing.
            filter->parameters.scaleFactor = 0.01;
            filter->parameters.draftMode = true;
            return filter->outputImage() != nullptr;
        }
        return platform::codecs::bitmapSize(*readWholeFile(url)).has_value();
    } catch (...) {
        return false;
    }
}

// For callers that have no use for the file's bytes; capabilitiesOf needs them to fill the spare
// slot.
std::unique_ptr<RAWFilter> CoreImageRAWEngine::makeRAWFilter(const std::filesystem::path& url) {
    FileBytes bytes;
    return makeRAWFilter(url, bytes);
}

std::unique_ptr<RAWFilter> CoreImageRAWEngine::makeRAWFilter(const std::filesystem::path& url, FileBytes& bytes) {
    bytes = cache_->data(url);
    {
        std::lock_guard guard(spare_->lock);
        // Taken out whether or not it matches, so a spare is handed out at most once and one for
        // another file is dropped here. Callers change the filter's parameters, so two of them
        // must not get the same one.
        std::unique_ptr<RAWFilter> spare = std::move(spare_->filter);
        // The path alone is not enough: the file may have been rewritten since, so the bytes must
        // also match what the cache returns now.
        const bool same = spare_->url == url && spare_->bytes == bytes;
        spare_->bytes.reset();
        if (spare && same) {
            return spare;
        }
    }
    auto filter = RAWFilter::make(bytes);
    if (!filter) {
        throw RAWEngineError::unsupportedCamera(fileName(url));
    }
    return filter;
}

SourceCapabilities CoreImageRAWEngine::capabilities(const std::filesystem::path& url) {
    return guarded(url, [&] { return capabilitiesOf(url); });
}

SourceCapabilities CoreImageRAWEngine::capabilitiesOf(const std::filesystem::path& url) {
    if (!isRAW(url)) {
        std::optional<std::array<int, 2>> size;
        // A file that cannot be read is treated like one whose size cannot be found: both leave
        // size empty and end in the unreadable error, although guarded would have let the file
        // error through.
        try {
            size = platform::codecs::bitmapSize(*readWholeFile(url));
        } catch (const std::filesystem::filesystem_error&) {
        }
        if (!size) {
            throw RAWEngineError::unreadable(fileName(url));
        }
        return SourceCapabilities(SourceKind::bitmap, {static_cast<double>((*size)[0]), static_cast<double>((*size)[1])});
    }
    FileBytes bytes;
    auto filter = makeRAWFilter(url, bytes);
    // The output at the decoder's own settings has the native size; a tiny draft proves that
    // the file processes without paying for a full-size image.
    const platform::raw::Parameters defaults = filter->parameters;
    filter->parameters.scaleFactor = 0.01;
    filter->parameters.draftMode = true;
    if (!filter->outputImage()) {
        throw RAWEngineError::unsupportedCamera(fileName(url));
    }
    // Undoes the probe's settings before the values below are copied. The decode that later takes
    // this filter from the spare slot reads its defaults from it too, and would otherwise take
    // over draft mode and the 0.01 scale.
    filter->parameters = defaults;
    const auto native = filter->nativeSize();
    SourceCapabilities c(SourceKind::raw, {static_cast<double>(native.width), static_cast<double>(native.height)});
    const auto& support = filter->support();
    const auto& p = filter->parameters;
    // Rounds to single precision, as configure does when it stores an amount, so reported defaults
    // compare equal to stored ones: 0.1 becomes about 0.1000000015.
    auto widened = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    c.decoderVersions = filter->supportedDecoderVersions();
    c.defaultDecoderVersion = filter->decoderVersion();
    c.supportsHighlightRecovery = support.highlightRecovery;
    c.supportsLensCorrection = support.lensCorrection;
    c.supportsLuminanceNoiseReduction = support.luminanceNoiseReduction;
    c.supportsColorNoiseReduction = support.colorNoiseReduction;
    c.supportsSharpness = support.sharpness;
    c.supportsContrast = support.contrast;
    c.supportsDetail = support.detail;
    c.supportsMoireReduction = support.moireReduction;
    c.supportsLocalToneMap = support.localToneMap;
    c.asShotTemperature = widened(p.neutralTemperature);
    c.asShotTint = widened(p.neutralTint);
    c.baselineExposure = widened(p.baselineExposure);
    c.defaultLuminanceNoiseReduction = widened(p.luminanceNoiseReductionAmount);
    c.defaultColorNoiseReduction = widened(p.colorNoiseReductionAmount);
    c.defaultLensCorrection = p.lensCorrection;
    c.defaultLocalToneMap = widened(p.localToneMapAmount);
    c.defaultMoireReduction = widened(p.moireReductionAmount);
    c.defaultSharpness = widened(p.sharpnessAmount);
    // Unpacking is a good part of a decode: the decode that usually follows takes this decoder.
    std::lock_guard guard(spare_->lock);
    // Replaces whatever the slot held. The three fields change together under the lock because
    // makeRAWFilter checks the path and bytes before it gives the filter away.
    spare_->url = url;
    spare_->bytes = std::move(bytes);
    spare_->filter = std::move(filter);
    return c;
}

DecodedImage CoreImageRAWEngine::decode(const std::filesystem::path& url, const veldra::EditRecipe& recipe, double scale,
                                        RenderQuality quality) {
    return guarded(url, [&] { return freshDecode(url, recipe, scale, quality); });
}

DecodedImage CoreImageRAWEngine::freshDecode(const std::filesystem::path& url, const veldra::EditRecipe& recipe,
                                             double scale, RenderQuality quality) {
    const double clamped = clampedScale(scale);
    if (isRAW(url)) {
        auto filter = makeRAWFilter(url);
        // Has to come before configure, which overwrites many of these fields and works out detail
        // and contrast from the defaults.
        const auto defaults = RAWDecoderDefaults::read(*filter, recipe.raw.decoderVersion);
        configure(*filter, recipe, quality, defaults, false, clamped);
        auto output = filter->singleOutputImage();
        if (!output) {
            throw RAWEngineError::unsupportedCamera(fileName(url));
        }
        return rawImage(std::move(*output));
    }
    FileBytes bytes = cache_->data(url);
    // Scales from 0.999 up count as full size and skip the resampling: at 6000 pixels wide the
    // difference is at most 6 pixels.
    const bool rescale = clamped < 0.999;
    platform::codecs::BitmapDecodeOptions options;
    // Lets the reader return an image that is already smaller. If 8000 pixels at scale 0.2 come
    // back as 2000, finishingScale has 1600 / 2000 = 0.8 left to do; a limit of 1 asks for the
    // full size.
    options.reductionLimit = rescale ? clamped : 1.0;
    options.extendedRange = quality != RenderQuality::interactive;
    auto bitmap = platform::codecs::decodeBitmap(*bytes, options);
    if (!bitmap) {
        throw RAWEngineError::unreadable(fileName(url));
    }
    auto image = platform::image::Image::fromRGBAFloat(bitmap->width, bitmap->height, std::move(bitmap->pixels));
    if (rescale) {
        // What is left of the scale after a reader's cheaper reduced decode.
        const auto [remaining, aspectRatio] =
            finishingScale(bitmap->width, bitmap->height, bitmap->fullWidth, bitmap->fullHeight, clamped);
        if (auto scaled = platform::image::lanczosScaleTransform(image, remaining, aspectRatio)) {
            image = *scaled;
        }
    }
    return DecodedImageMaker::make(image.translatedToOrigin(), clamped, SourceKind::bitmap, false, false);
}

DecodedImage CoreImageRAWEngine::decodeForPreview(const std::filesystem::path& url, const veldra::EditRecipe& recipe,
                                                  double scale, RenderQuality quality) {
    // Bitmaps have no filter to keep, and a full-quality render gets a filter of its own, so
    // neither takes up a place in the preview cache.
    if (!isRAW(url) || quality == RenderQuality::full) {
        return decode(url, recipe, scale, quality);
    }
    return guarded(url, [&] { return reusedDecode(url, recipe, scale, quality); });
}

DecodedImage CoreImageRAWEngine::reusedDecode(const std::filesystem::path& url, const veldra::EditRecipe& recipe,
                                              double scale, RenderQuality quality) {
    // Holds what configure cannot switch on a kept filter. As-shot mode is part of it because
    // configure writes no neutral values in that mode, so a filter that once had a custom
    // temperature would keep it. The decoder version is there because the stored defaults were
    // read for it.
    PreviewDecoderCache::Key key{url, FileIdentity::of(url), quality == RenderQuality::interactive, recipe.raw.decoderVersion,
                                 recipe.whiteBalance.mode == veldra::WhiteBalance::Mode::asShot};
    std::shared_ptr<ReusableRAWDecoder> decoder;
    {
        std::lock_guard guard(previewDecoders_->lock);
        decoder = previewDecoders_->decoder(key);
    }
    if (!decoder) {
        // Built without holding the cache lock, so previews with a decoder at hand are not held
        // up. Two threads may both miss and both build one; using what insert returns leaves the
        // choice to the cache.
        auto filter = makeRAWFilter(url);
        const auto defaults = RAWDecoderDefaults::read(*filter, recipe.raw.decoderVersion);
        auto made = std::make_shared<ReusableRAWDecoder>(std::move(filter), defaults);
        std::lock_guard guard(previewDecoders_->lock);
        decoder = previewDecoders_->insert(std::move(made), key);
    }
    // Held to the end of the call, because the filter's parameters, its output and lastRendered
    // must stay in step. The cache lock is already released, so other decoders can work meanwhile.
    std::lock_guard guard(decoder->lock);
    RAWFilter& filter = *decoder->filter;
    configure(filter, recipe, quality, decoder->defaults, true, clampedScale(scale));
    // A recipe edit that changes no decoder parameter gets the previous image back without another
    // decode.
    if (!decoder->lastRendered || !(decoder->lastRendered->parameters == filter.parameters)) {
        // Dropping the last image can run the deleter from recycled, which takes the spare lock
        // itself, so this must happen before that lock is taken below. It also puts the old buffer
        // in the slot in time for reuse, unless a caller still holds the image.
        decoder->lastRendered.reset(); // its pixels go before the next ones are made
        {
            std::lock_guard spareGuard(decoder->spare->lock);
            filter.reuseForOutput(std::move(decoder->spare->pixels));
            // Leaves the slot plainly empty instead of in a moved-from state.
            decoder->spare->pixels = {};
        }
        // The output step made as the render reads its rows, where it can be: the render's first
        // tiles start on the first rows made instead of after the last.
        platform::image::Image image;
        double outputScale = 1;
        if (auto inRows = filter.outputInRows()) {
            auto& output = inRows->image;
            // Taken before the buffer moves into recycled. The row maker writes through this
            // pointer later, so it relies on a moved Buffer keeping its storage at the same
            // address.
            std::uint16_t* pixels = output.pixels.data();
            auto make = [rows = std::move(inRows->rows), pixels](std::int64_t first, std::int64_t last) {
                rows->make(static_cast<int>(first), static_cast<int>(last), pixels);
            };
            image = platform::image::imageOfSharedRGBAHalf(
                output.width, output.height, recycled(std::move(output.pixels), decoder->spare),
                std::make_shared<platform::image::RowsOnDemand>(output.height, outputBandRows, std::move(make)));
            outputScale = output.scale;
        } else {
            // Without row-wise output the whole image is made here, before the render starts.
            auto output = filter.takeOutputImage();
            if (!output) {
                throw RAWEngineError::unsupportedCamera(fileName(url));
            }
            image = platform::image::imageOfSharedRGBAHalf(output->width, output->height,
                                                           recycled(std::move(output->pixels), decoder->spare));
            outputScale = output->scale;
        }
        // Stored only once the output exists: after a throw lastRendered stays empty, and the next
        // call decodes again instead of returning a stale image.
        decoder->lastRendered = ReusableRAWDecoder::Rendered{filter.parameters, image.translatedToOrigin(), outputScale};
    }
    // The caller's image shares its pixels with lastRendered, so the buffer goes back to the spare
    // slot only when both are gone.
    return DecodedImageMaker::make(decoder->lastRendered->image, decoder->lastRendered->scale, SourceKind::raw, true, true);
}

std::optional<NeutralWhiteBalance> CoreImageRAWEngine::neutralWhiteBalance(const std::filesystem::path& url,
                                                                           platform::image::Point point,
                                                                           const veldra::EditRecipe& recipe) {
    // A bitmap has no RAW decoder to ask for a neutral point.
    if (!isRAW(url)) {
        return std::nullopt;
    }
    return guarded(url, [&]() -> std::optional<NeutralWhiteBalance> {
        auto filter = makeRAWFilter(url);
        const auto defaults = RAWDecoderDefaults::read(*filter, recipe.raw.decoderVersion);
        configure(*filter, recipe, RenderQuality::preview, defaults, false, 1);
        // The output at scale 1 has the native size; it need not be made to know that.
        const auto size = filter->nativeSize();
        // The point is given as fractions of the image, and y is flipped for the decoder. In a
        // 6000 x 4000 image, (0.25, 0.25) becomes (1500, 3000). The temperature and tint are read
        // back from the parameters afterwards.
        filter->setNeutralLocation(size.width * point.x, (1 - point.y) * size.height);
        return NeutralWhiteBalance{static_cast<float>(filter->parameters.neutralTemperature),
                                   static_cast<float>(filter->parameters.neutralTint)};
    });
}

// Writes the recipe into the filter's parameters, leaving alone the fields its decoder does not
// support. With onlyChanged false the filter must still hold its own defaults, since optional
// amounts missing from the recipe are not written. With it true, those amounts return to the given
// defaults, because an earlier recipe may have set them.
void CoreImageRAWEngine::configure(RAWFilter& filter, const veldra::EditRecipe& recipe, RenderQuality quality,
                                   const RAWDecoderDefaults& defaults, bool onlyChanged, double scale) {
    auto& p = filter.parameters;
    const auto& support = filter.support();
    // The decoder holds single-precision amounts; a NaN on either side counts as a change.
    auto set = [&](double& field, double value) {
        // Narrowed before the comparison because the field holds a narrowed value: a plain 0.1
        // would never equal the stored 0.1000000015.
        const double decoderValue = static_cast<float>(value);
        if (!onlyChanged || !(field == decoderValue)) {
            field = decoderValue;
        }
    };
    auto setSwitch = [&](bool& field, bool value) {
        if (!onlyChanged || field != value) {
            field = value;
        }
    };
    // Optional recipe amounts: untouched on a fresh decoder, back to the default on a reused one.
    auto setOptional = [&](double& field, const std::optional<double>& value, double low, double high, float fallback) {
        if (value) {
            set(field, std::isnan(low) ? *value : clamp(*value, low, high));
        } else if (onlyChanged) {
            set(field, fallback);
        }
    };
    const auto& raw = recipe.raw;
    const auto& noise = recipe.detail.noiseReduction;
    set(p.scaleFactor, scale);
    setSwitch(p.draftMode, quality == RenderQuality::interactive);
    set(p.extendedDynamicRangeAmount, 1.0);
    set(p.exposure, recipe.light.exposure);
    setOptional(p.baselineExposure, raw.baselineExposure, std::nan(""), 0, defaults.baselineExposure);
    set(p.boostAmount, clamp(raw.baseCurve, 0, 1));
    set(p.shadowBoostAmount, clamp(raw.shadowBoost, 0, 2));
    setSwitch(p.gamutMapping, raw.gamutMapping);
    if (support.highlightRecovery) {
        setSwitch(p.highlightRecovery, raw.highlightRecovery);
    }
    // As shot writes nothing, so the neutral values the filter came with stay in force.
    if (recipe.whiteBalance.mode != veldra::WhiteBalance::Mode::asShot) {
        set(p.neutralTemperature, clamp(recipe.whiteBalance.temperature, 2000, 50000));
        set(p.neutralTint, clamp(recipe.whiteBalance.tint, -150, 150));
    }
    if (support.lensCorrection) {
        setSwitch(p.lensCorrection, recipe.optics.lensCorrection);
    }
    // Panel amounts run from 0 to 100 and the decoder's from 0 to 1, so 25 becomes 0.25.
    if (support.luminanceNoiseReduction) {
        set(p.luminanceNoiseReductionAmount, clamp(noise.luminance / 100, 0, 1));
    }
    if (support.colorNoiseReduction) {
        set(p.colorNoiseReductionAmount, clamp(noise.color / 100, 0, 1));
        // Colour noise is reduced here only, so the decoder honours the panel's other two settings.
        set(p.colorNoiseReductionSmoothness, clamp(noise.colorSmoothness / 100, 0, 1));
        set(p.colorNoiseReductionDetail, clamp(noise.colorDetail / 100, 0, 1));
    }
    if (support.detail) {
        // The middle of the slider, 50, keeps the decoder's default. With a default of 1.2, a
        // setting of 75 gives 1.5 * 1.2 = 1.8. Results above 3 are capped, and negative or NaN
        // ones become 0.
        const double detail = noise.luminanceDetail / 50 * defaults.detailAmount;
        set(p.detailAmount, detail > 0 ? std::min(detail, 3.0) : 0.0);
    }
    if (support.contrast) {
        const double d = defaults.contrastAmount;
        // Runs from the default at 0 to full contrast at 100: a default of 0.4 with the slider at
        // 50 gives 0.4 + 0.5 * 0.6 = 0.7. The next line turns negative or NaN results into 0.
        const double contrast = d + noise.luminanceContrast / 100 * (1 - d);
        set(p.contrastAmount, contrast > 0 ? std::min(contrast, 1.0) : 0.0);
    }
    // This amount and the two after it are optional in the recipe, so unset ones end up at the
    // decoder's default and not at 0.
    if (support.sharpness) {
        setOptional(p.sharpnessAmount, raw.sharpness, 0, 1, defaults.sharpnessAmount);
    }
    if (support.moireReduction) {
        setOptional(p.moireReductionAmount, raw.moireReduction, 0, 1, defaults.moireReductionAmount);
    }
    if (support.localToneMap) {
        setOptional(p.localToneMapAmount, raw.decoderLocalToneMap, 0, 1, defaults.localToneMapAmount);
    }
}

} // namespace tessaly
