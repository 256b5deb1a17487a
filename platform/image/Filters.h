#pragma once

// The named filters of the image graph, one file each under filters/.
//
// What every filter shares:
// - Building one computes nothing: it returns a new Image over a node that states the filter's
//   extent and, for each output rectangle, the region of each input it reads. Pixels come only
//   when a Context renders.
// - Extent: a per-pixel filter keeps its input's extent (with several inputs, their union); a
//   neighbourhood filter keeps its input's extent, so near a finite edge it reads the
//   transparent pixels beyond (clamp the input to its extent first to avoid that); generators
//   cover the whole plane. Filters that differ say so.
// - Region of interest: the same rectangle for per-pixel filters; for neighbourhood filters the
//   rectangle grown by the filter's reach, which each filter states.
// - Neutral arguments, where a filter names them, give back the input image itself.
// - Invalid arguments that leave no sensible image (a zero scale, degenerate corners, a
//   malformed table) give no image: std::nullopt.
// - Colours are working-space RGBA (linear extended sRGB, straight alpha); alpha passes through
//   unchanged unless a filter says otherwise.

#include <optional>
#include <vector>

#include "platform/image/ColorSpace.h"
#include "platform/image/Image.h"
#include "platform/image/math/ColorFunctions.h"

namespace platform::image {

// Gaussian of standard deviation sigma pixels, all four channels. sigma <= 0.05 gives the input.
// Reach ceil(4 sigma), and a region reads 6 sigma around it from sigma 3 on. A finite extent grows
// by the reach; an infinite one stays infinite. Alpha stays within 0...1. From
// sigma 3 on a recursive filter is used, within 1 % of the exact one. From sigma 24 on the source
// is blurred once as a whole; an input clamped to a finite extent is then blurred from that
// extent's pixels alone, and beyond that extent the result repeats its blurred edge.
Image gaussianBlur(const Image& input, double sigma);

// gaussianBlur of the input's luminance alone (Rec. 709 weights of linear sRGB; a grey image's
// own value), in r, g and b, and of its alpha: for guides whose readers use only luminance, at a
// fraction of the cost (one channel, two where the input is not opaque). Within about 1e-5 of
// the values' range of the luminance of gaussianBlur's result.
Image luminanceGaussianBlur(const Image& input, double sigma);

// gaussianBlur (luminance: luminanceGaussianBlur) of the input clamped to its finite extent,
// blurred once as a whole whatever sigma from 3 on: for small images every pixel of which is
// read (guides blurred on a reduced copy), where tiles would each blur a margin of 6 sigma
// around them. Beyond the extent the result repeats its blurred edge. Below sigma 3, or for an
// empty or infinite extent, the tiled blur of the input clamped to its extent.
Image wholeEdgeClampedBlur(const Image& input, double sigma, bool luminance);

// White balance: colours seen under the light `neutral` (kelvin, tint) made to look as if seen
// under `targetNeutral`; the model is in math/TemperatureAndTint.h. Equal arguments still build
// the (identity) filter.
Image temperatureAndTint(const Image& input, Point neutral, Point targetNeutral);

// Three curves, red, green and blue, sampled evenly over domain.x...domain.y and interleaved
// (r, g, b per sample), applied to the colour encoded in colorSpace (null: the working values),
// and continued past the domain along the end segments. Nothing unless the data holds at least
// two whole samples and the domain is not empty.
std::optional<Image> colorCurves(const Image& input, std::vector<float> curvesData, Point domain,
                                 const ColorSpace* colorSpace);

// out = r R + g G + b B + a A + bias, per channel; the default is the identity.
using ColorMatrixVectors = math::ColorMatrix;
Image colorMatrix(const Image& input, const ColorMatrixVectors& vectors);

// Saturation about Rec. 709 luma, then brightness added, then contrast about 0.5. (1, 0, 1) gives
// the input.
Image colorControls(const Image& input, double saturation, double brightness, double contrast);

// The sRGB transfer curve, mirrored for negative values and unbounded above 1.
Image linearToSRGBToneCurve(const Image& input);

// Sobel gradient magnitude of each colour channel in value per pixel, times intensity. Reach 1.
Image edges(const Image& input, double intensity);

// Minimum of each channel over a disc of radius pixels. Reach floor(radius); radius < 1 gives the
// input.
Image morphologyMinimum(const Image& input, double radius);
// Reduced factor times (an integer of 2 or more) by averaging each factor x factor block
// (alpha-weighted): pixel (i, j) covers [i f, (i + 1) f) x [j f, (j + 1) f) of the input. The
// extent holds the whole blocks inside the input's; empty when none is.
Image boxReduced(const Image& input, int factor);
// The input clamped to its extent (whole pixels) reduced as boxReduced reduces, over the blocks
// covering the extent and one more on each side: blocks reaching past an edge average its pixels
// repeated, as a blur of the clamped input sees them, and the outer blocks equal every block
// further out, so the reduced copy clamped to its own extent is the whole clamped input reduced.
// Reads only inside the extent. Any other extent (fractional, infinite) is reduced as boxReduced.
Image edgeClampedBoxReduced(const Image& input, int factor);
// edgeClampedBoxReduced(kernelOutput, factor) where kernelOutput is a colour kernel of one image
// (of the same extent): the kernel runs inside the reduction, over its input's rows. Then the
// kernel's full-size output need not be held for the reduction when other readers read it too:
// those compute it in their own tiles. Any other image is reduced as edgeClampedBoxReduced does.
Image edgeClampedBoxReducedThrough(const Image& kernelOutput, int factor);
// The reduced pixels edgeClampedBoxReduced gives of a whole-pixel extent.
IntRect edgeClampedBlocks(const IntRect& extent, int factor);
// The pixels of extent that the blocks of reduced rect r read, places past it clamped to it.
IntRect clampedBlockSources(const IntRect& r, int factor, const IntRect& extent);

// One pixel, at the whole-pixel origin of extent: the maximum or the mean of each channel over the
// pixels of extent (made whole outward, limited to the input's extent). Extent: that pixel.
// Nothing when the area holds no pixel.
std::optional<Image> areaMaximum(const Image& input, const Rect& extent);
std::optional<Image> areaAverage(const Image& input, const Rect& extent);

// background + (input - background) m, where m is the mask's grey value (Rec. 709 luma): the
// input where the mask is 1, the background where it is 0 or outside the mask's extent.
// Extent: input's and background's union.
Image blendWithMask(const Image& input, const Image& background, const Image& mask);
// The same with the mask's red value times scale as the weight (a grey mask and its amount in
// one step).
Image blendWithScaledMask(const Image& input, const Image& background, const Image& mask, double scale);

// Removes fine detail whose luma stays below noiseLevel and sharpens detail above twice it by
// sharpness; math/Neighbourhood.h has the formula. Reach 1.
Image noiseReduction(const Image& input, double noiseLevel, double sharpness);

// input (1 - t) + target t, all four channels, t clamped to 0...1. Extent: the union.
Image dissolveTransition(const Image& input, const Image& target, double time);

// Lanczos-3 resampling by scale (x by scale * aspectRatio): output pixel centre X samples the
// input at X / scale, so the extent scales about the origin, made whole outward. 100 x 60 at 0.5
// is 50 x 30. Edges neither darken nor turn transparent. Reach 3 / min(1, scale) input pixels.
// Nothing for a scale or aspect ratio that is not positive and finite.
std::optional<Image> lanczosScaleTransform(const Image& input, double scale, double aspectRatio);

// The projective map taking the input extent's corners onto the four points, sampled
// bilinearly; pixels it does not cover are transparent. Extent: the points' bounding box.
// Nothing for an infinite or empty input or degenerate corners.
std::optional<Image> perspectiveTransform(const Image& input, Point topLeft, Point topRight, Point bottomRight,
                                          Point bottomLeft);

// rgb -> sign(rgb) |rgb|^power.
Image gammaAdjust(const Image& input, double power);

// color0 before point0, color1 beyond point1, an S-shaped ramp between.
Image smoothLinearGradient(Point point0, Point point1, Color color0, Color color1);

// color0 within radius0 of center, color1 from radius1 on, linear between.
Image radialGradient(Point center, double radius0, double radius1, Color color0, Color color1);

// input + background, all four channels. Extent: the union.
Image additionCompositing(const Image& input, const Image& background);

// Each channel clamped to minComponents...maxComponents.
Image colorClamp(const Image& input, Color minComponents, Color maxComponents);

// rgb + intensity (rgb - Gaussian blur of sigma radius). Reads around a region as far as the
// blur does (6 sigma from sigma 3 on).
Image unsharpMask(const Image& input, double radius, double intensity);

} // namespace platform::image
