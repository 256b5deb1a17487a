#pragma once

// Gaussian blur of a float RGBA buffer, in place, all four channels. Past the buffer's edges
// the edge pixels repeat, so a buffer that covers an image's whole extent is blurred exactly
// as the image clamped to its extent would be.

#include "platform/image/math/PixelMath.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace platform::image::math {

// Blurs with sigma at or below this leave the image untouched.
inline constexpr double kNoBlurSigma = 0.05;

// From this sigma on the recursive filter is used: its cost does not grow with sigma.
inline constexpr double kRecursiveBlurSigma = 3.0;

// Normalised taps w[0..2r] of the Gaussian truncated at r = ceil(4 sigma) (a lost mass below 1e-4).
std::vector<float> gaussianKernel(double sigma);

// How far the exact blur reaches, ceil(4 sigma) pixels: what a finite extent grows by. Not
// what a region must read: see gaussianBlurReadMargin.
int gaussianBlurMargin(double sigma);

// The margin a region of interest grows by so that blurring the region matches blurring the whole
// image: the recursive filter's tail reaches past 4 sigma, so it reads 6 sigma, which brings the
// difference down to a few 1e-4 of the values' range. Every operation that blurs the region it
// is handed (the blur itself, the unsharp mask) reads this far.
int gaussianBlurReadMargin(double sigma);

// Out of place: out pixel (i, j) lies where source pixel (i + offsetX, j + offsetY) does, and
// source indices past the buffer's edges repeat its edge pixels. out must not overlap source,
// except that the recursive blur may run in place on a buffer with offsets 0.
//
// gaussianBlurExact: direct separable convolution with gaussianKernel, the reference.
// gaussianBlurRecursive: third-order recursive (IIR) filter run forwards and backwards on each
// axis, started at both edges from the exact state of a repeated edge pixel; its cost does not
// depend on sigma. It reads whole rows and columns of the source.
// gaussianBlur: the exact blur below kRecursiveBlurSigma, the recursive one from there on, a
// copy at or below kNoBlurSigma.
// Both blurs end with settleAlphaAndDenormals: alpha within 0...1, no denormal values.
void gaussianBlurExact(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma);
void gaussianBlurRecursive(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma);
void gaussianBlur(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma);

// The blur of the luminance alone (kLumaR r + kLumaG g + kLumaB b; a grey pixel's own value
// within float rounding), in each colour channel of out, and of alpha, for guides whose readers
// use only luminance. The same positions, edges and choice of filter as gaussianBlur, on one
// channel (two where a source pixel is not opaque), in single precision up to a sigma of 6 and
// in double beyond (float's rounding would show): within about 1e-5 of the values' range of
// the luminance of gaussianBlur's result. luminanceGaussianBlurToHalves: the same with every value
// then rounded to the nearest half float (roundToHalves), each row as it is written.
void luminanceGaussianBlur(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma);
void luminanceGaussianBlurToHalves(ConstPixelView source, int offsetX, int offsetY, PixelView out, double sigma);

// out[i] = the sum over k = 0 ... count-1 of taps[k] * base[k * step + i], for i < n, summed in k
// order from 0: the direct convolution's own sums, for operations that blur planes of their own.
// out must not overlap what the sums read (some outputs are written twice).
void tapSums(const float* base, std::ptrdiff_t step, const float* taps, int count, float* out, int n);

// luminanceGaussianBlur (ToHalves) made as a source's rows are written, for one source size, window
// and sigma: rows() takes each band of source rows (filtered along x, the luminance of an opaque
// source; from any threads at once, each row once) as it is written, finish() does the rest once
// every row has been taken. Where the source is not opaque, the sigma is below
// kRecursiveBlurSigma or rows were not taken, finish blurs the whole source instead. The same
// floats as luminanceGaussianBlur either way.
class LuminanceBlurInRows {
public:
    LuminanceBlurInRows(int sourceWidth, int sourceHeight, int offsetX, int offsetY, int width, int height,
                        double sigma);
    ~LuminanceBlurInRows();
    LuminanceBlurInRows(const LuminanceBlurInRows&) = delete;
    LuminanceBlurInRows& operator=(const LuminanceBlurInRows&) = delete;

    // The rows a band should have (the last fewer): those the filter takes along x at once.
    static int bandRows();
    // Source rows first ... first + band.height - 1 (band: whole rows, of the source's width).
    void rows(ConstPixelView band, int first);
    // out (width x height, its pixel (i, j) at source pixel (i + offsetX, j + offsetY)) from the
    // rows taken, or from source whole.
    void finish(ConstPixelView source, PixelView out, bool roundedToHalves);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// luminanceGaussianBlur of an opaque source before its values are spread to four channels: one
// float a pixel, plane row j (width floats, rows width apart) out row j's. False, writing
// nothing, when a source pixel is not opaque (luminanceGaussianBlur then blurs alpha as well).
// spreadLuminanceRow writes a row of it as luminanceGaussianBlur does: the value in r, g and b
// (values too small for a normal float as 0), alpha 1.
bool luminanceGaussianBlurPlane(ConstPixelView source, int offsetX, int offsetY, int width, int height, float* plane,
                                double sigma);
void spreadLuminanceRow(const float* plane, float* rgba, int width);

// luminanceGaussianBlurPlane whatever the source's alpha: false where a source pixel is not
// opaque, alpha (a plane as plane) then holding the blurred alpha; left as it was otherwise.
// spreadLuminanceRow with alpha writes such a row's pixels as luminanceGaussianBlur does (alpha
// within 0...1, NaN to 0; alpha null: 1).
bool luminanceGaussianBlurPlanes(ConstPixelView source, int offsetX, int offsetY, int width, int height,
                                 float* plane, float* alpha, double sigma);
// The grey spreadLuminanceRow writes in r, g and b, one float a pixel.
void settledLuminanceRow(const float* plane, float* grey, int width);
void spreadLuminanceRow(const float* plane, const float* alpha, float* rgba, int width);

// In place over a whole buffer.
void gaussianBlurExact(PixelView image, double sigma);
void gaussianBlurRecursive(PixelView image, double sigma);
void gaussianBlur(PixelView image, double sigma);

}  // namespace platform::image::math
