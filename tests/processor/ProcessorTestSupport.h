/*
 * Paints pictures in memory in place of decoding files, so that tests can predict each pixel. Both
 * kinds of decode end in one painting routine, which logs the scale, waits, fails if told to and
 * then fills the float pixels. The settings are mostly plain fields, to be set before renders
 * start on other threads; the counters and the failure switch are atomic, and a mutex guards the
 * logged scales and quality. The request helper leaves colours unconverted, so a result's pixel
 * can be traced back to its place in the frame.
 */
#pragma once

// A processor over the real pipeline, renderer and analyser, with an engine that draws known
// pictures and counts its decodes, or with the real LibRaw engine.

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Tessaly/processing/ImageAnalyzer.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/MaskRenderer.h"
#include "Tessaly/render/RAWEngineError.h"
#include "Tessaly/render/RenderContext.h"

namespace processor_tests {

// Decodes any path into a picture of fullSize x scale: red rises left to right, green bottom to
// top (so every pixel tells where it is), blue fixed; or one colour everywhere.
class FakeEngine : public tessaly::RAWProcessing {
public:
    platform::image::Size fullSize{400, 300};
    // When set, it replaces both ramps and the fixed blue; values below 0 or above 1 are stored as
    // they are.
    std::optional<std::array<float, 3>> colour;
    float blue = 0.25f;
    tessaly::SourceKind kind = tessaly::SourceKind::bitmap;
    int extraPixels = 0; // added to each side of every decode
    std::chrono::milliseconds delay{0};
    std::atomic<bool> failing{false};
    std::atomic<int> decodes{0};
    std::atomic<int> previewDecodes{0};
    std::atomic<int> capabilitiesAsked{0};

    // Covers both kinds of decode, failed ones included, since the scale is logged before the
    // failure check; -1 means none has been logged yet.
    double lastScale() const {
        std::lock_guard lock(mutex_);
        return scales_.empty() ? -1 : scales_.back();
    }
    // Recorded by decode alone; decodeForPreview leaves it as it was.
    std::optional<tessaly::RenderQuality> lastQuality() const {
        std::lock_guard lock(mutex_);
        return quality_;
    }

    tessaly::SourceCapabilities capabilities(const std::filesystem::path& url) override {
        ++capabilitiesAsked;
        if (failing) throw tessaly::RAWEngineError::unreadable(url.filename().string());
        return tessaly::SourceCapabilities(kind, fullSize);
    }
    tessaly::DecodedImage decode(const std::filesystem::path& url, const veldra::EditRecipe&, double scale,
                                 tessaly::RenderQuality quality) override {
        ++decodes;
        {
            std::lock_guard lock(mutex_);
            quality_ = quality;
        }
        return make(url, scale);
    }
    tessaly::DecodedImage decodeForPreview(const std::filesystem::path& url, const veldra::EditRecipe&, double scale,
                                           tessaly::RenderQuality) override {
        ++previewDecodes;
        return make(url, scale);
    }
    bool canDecode(const std::filesystem::path&) override { return true; }
    std::optional<tessaly::NeutralWhiteBalance> neutralWhiteBalance(const std::filesystem::path&,
                                                                    platform::image::Point,
                                                                    const veldra::EditRecipe&) override {
        return std::nullopt;
    }

    // Reads the two counters one after the other, so the sum is a true snapshot only while no
    // decode is starting.
    int allDecodes() const { return decodes + previewDecodes; }

private:
    tessaly::DecodedImage make(const std::filesystem::path& url, double scale) {
        {
            // The lock ends before the delay, so slow decodes can overlap and lastScale need not
            // wait for them.
            std::lock_guard lock(mutex_);
            scales_.push_back(scale);
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        // Checked after the delay, so a test can make a decode fail while it is under way.
        if (failing) throw tessaly::RAWEngineError::unreadable(url.filename().string());
        // Keeps at least one pixel a side before the extra ones: 6000 x 4000 at 1024 / 6000 gives
        // 1024 x 683. The extra pixels do not change the scale reported with the picture.
        const auto w = std::int64_t(std::max(1.0, std::round(fullSize.width * scale))) + extraPixels;
        const auto h = std::int64_t(std::max(1.0, std::round(fullSize.height * scale))) + extraPixels;
        std::vector<float> pixels(std::size_t(w * h * 4));
        for (std::int64_t row = 0; row < h; ++row) {
            const std::int64_t y = h - 1 - row; // rows are stored top first
            for (std::int64_t x = 0; x < w; ++x) {
                float* p = &pixels[std::size_t((row * w + x) * 4)];
                if (colour) {
                    p[0] = (*colour)[0], p[1] = (*colour)[1], p[2] = (*colour)[2];
                } else {
                    // Pixel centres are encoded, so 400 columns run from 0.00125 to 0.99875 and
                    // never reach 0 or 1.
                    p[0] = float((x + 0.5) / double(w));
                    p[1] = float((y + 0.5) / double(h));
                    p[2] = blue;
                }
                p[3] = 1;
            }
        }
        return tessaly::DecodedImageMaker::make(platform::image::Image::fromRGBAFloat(w, h, std::move(pixels)), scale,
                                                kind, false, false);
    }

    mutable std::mutex mutex_;
    std::vector<double> scales_;
    std::optional<tessaly::RenderQuality> quality_;
};

// The null argument leaves the pipeline without a denoiser; a test that needs one builds its own
// processor.
inline tessaly::PhotoProcessor makeProcessor(std::shared_ptr<tessaly::RAWProcessing> engine) {
    return tessaly::PhotoProcessor(
        std::move(engine),
        tessaly::ImagePipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(), nullptr),
        tessaly::CoreImageRenderer(tessaly::RenderContext::shared()), std::make_shared<tessaly::ImageAnalyzer>(),
        std::make_shared<tessaly::CoreImageExporter>());
}

// Whole frame, 8-bit working values (no conversion), no overlay, no histogram.
inline tessaly::PreviewRequest previewRequest(double scale,
                                              std::optional<platform::image::Rect> region = std::nullopt) {
    return tessaly::PreviewRequest(
        scale, region, tessaly::RenderQuality::preview,
        tessaly::PipelineOptions(true, true, tessaly::OutputTransform::none()),
        tessaly::AnalysisOverlay(tessaly::AnalysisOverlay::Kind::none(), 1.0, 0.0), tessaly::ColorSpaces::working(),
        false, false, false);
}

} // namespace processor_tests
