#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/image/Image.h"
#include "platform/image/Kernel.h"

namespace tessaly {

// What a blur keeps: all four channels, or the luminance alone (in r, g and b; alpha blurred as
// well) for guides whose readers use only luminance, at a fraction of the cost.
enum class BlurOf { colour, luminance };

// The blur every render stage uses: the image's edge pixels repeated outward, a Gaussian of
// standard deviation sigma pixels, cropped back to the image's extent. A sigma of 0.05 or less
// gives the image itself. Large blurs (the guides of tone, clarity, dehaze and masks) are
// computed on a copy reduced so that sigma stays at least 8 of its pixels, then read back with
// bilinear interpolation: within a fraction of an 8-bit step of the exact blur, at a fraction of
// its cost and memory.
platform::image::Image edgeClampedBlur(const platform::image::Image& image, double sigma,
                                       BlurOf of = BlurOf::colour);

// The factor (a whole number) edgeClampedBlur averages an image down by before a blur of sigma,
// when it blurs a reduced copy (sigma at least twice 8 pixels); nothing when it blurs at full size.
std::optional<double> reducedBlurFactor(double sigma);

// A blur edgeClampedBlur computes on a copy reduced by a whole factor: the blurred copy (a stage,
// opaque two reduced pixels past the image's extent) and the factor that scales it back.
struct ReducedBlur {
    platform::image::Image blurred;
    double factor;
};

// edgeClampedBlur's reduced copy blurred, for readers that read it back themselves; nothing where
// edgeClampedBlur blurs at full size (or exact guides are asked for).
std::optional<ReducedBlur> reducedEdgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of);

// The same with the reduced copy made by reduce(factor): the pixels edgeClampedBoxReduced gives
// of the image, computed some other way.
std::optional<ReducedBlur> reducedEdgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of,
                                                  const std::function<platform::image::Image(int factor)>& reduce);

// The part of a reduced blur readBackCubic reads for the full-size pixels of r.
platform::image::Rect cubicReadBackRegion(const platform::image::Rect& r, double factor);

// The pixels of region of a reduced blur read back at full size with Catmull-Rom interpolation,
// one value per pixel into out (rows outStride floats apart, region's lowest row first), from
// plane: one value per pixel of the blur's rect (pixel (i, j) centred at ((i + 0.5) factor,
// (j + 0.5) factor)), rows rowStride floats apart; rows and columns past rect repeat its edge.
// Each pixel's value is the same whatever the region holding it. Its error is a small fraction of
// bilinear read-back's (an eighth of the blur's curvature), which a reader dividing by the guide
// magnifies past an 8-bit step (dehaze's transmission).
void readBackCubic(const float* plane, const platform::image::IntRect& rect, std::ptrdiff_t rowStride, double factor,
                   const platform::image::IntRect& region, float* out, std::ptrdiff_t outStride);

// The blur at full resolution whatever its size: the reference the reduced one is measured against.
platform::image::Image exactEdgeClampedBlur(const platform::image::Image& image, double sigma,
                                            BlurOf of = BlurOf::colour);

// kernel over image with, as its second image, edgeClampedBlur(source, sigma, BlurOf::luminance)
// (source: the image itself or one of its extent computed from it), then the other arguments:
// how tone and local contrast take their base. Where the blur is computed on a reduced copy, the
// kernel's node reads that copy back itself, row by row (the same sample positions and
// arithmetic as the read-back, so the same pixels), instead of reading a full-size image of it.
// Nothing when the arguments do not fit the kernel.
std::optional<platform::image::Image> applyWithLuminanceBase(const platform::image::ColorKernel& kernel,
                                                             const platform::image::Image& image,
                                                             const platform::image::Image& source, double sigma,
                                                             const std::vector<platform::image::KernelArgument>& rest);

// The same with the base blurred from greyKernel over image, a kernel writing grey, opaque
// pixels (vz_log_luma): its reduced copy is averaged from the kernel's values row by row, without
// a full-size image of them (the same pixels).
std::optional<platform::image::Image> applyWithLuminanceBase(const platform::image::ColorKernel& kernel,
                                                             const platform::image::Image& image,
                                                             const platform::image::ColorKernel& greyKernel,
                                                             double sigma,
                                                             const std::vector<platform::image::KernelArgument>& rest);

// While one lives, graphs built on its thread use exact four-channel blurs: for comparing a whole
// pipeline's output with and without reduced and luminance guides.
class ExactGuidesScope {
public:
    ExactGuidesScope();
    ~ExactGuidesScope();
    ExactGuidesScope(const ExactGuidesScope&) = delete;
    ExactGuidesScope& operator=(const ExactGuidesScope&) = delete;

    // Whether one lives on this thread.
    static bool active();

private:
    bool previous_;
};

}  // namespace tessaly
