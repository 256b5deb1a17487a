#pragma once

#include "platform/memory/LargeBuffer.h"
#include "platform/raw/ColorTemperature.h"

#include <cstdint>
#include <memory>
#include <vector>

// The processing steps of the Bayer pipeline. Camera images are interleaved RGB float32 in the
// sensor's orientation, white balanced, with 1.0 at the lowest channel's clipping point. Every
// buffer is left uninitialised and first touched by the parallel loop that fills it.
namespace platform::raw::stages {

// A Bayer mosaic: each row and each column of a 2x2 cell has one green.
struct Mosaic {
    const std::uint16_t* data = nullptr; // first visible pixel
    int pitch = 0;                       // elements per row
    int width = 0;
    int height = 0;
    int color[2][2] = {};                // 0 red, 1 green, 2 blue at (row & 1, column & 1)
    float black[2][2] = {};
    float white = 1;
};

struct CameraImage {
    int width = 0;
    int height = 0;
    memory::Buffer<float> rgb;
    memory::Buffer<float> localLogLuminance; // blurred log2 luminance for local tone mapping, or empty
};

// Where each colour's data actually clips, as a fraction of black...white: many sensors
// saturate a little below the white level their files state, and many add a little noise after
// clipping. A colour whose brightest readings pile up above 3/4 of the range, at one level or
// scattered a few units around it, clips at the pile's lowest readings; otherwise at 1.
Vector3 saturation(const Mosaic& mosaic);

// Each 2x2 cell becomes one pixel (greens averaged).
CameraImage halfSize(const Mosaic& mosaic, const Vector3& multipliers);
// Full-resolution demosaic with gradient-corrected linear interpolation; clipLevels as in treatHighlights.
CameraImage demosaic(const Mosaic& mosaic, const Vector3& multipliers, const Vector3& clipLevels);
// Clipped pixels (a channel at its clip level, white balanced) rebuilt from their brightest
// channel, or clipped to white (the lowest clip level) in every channel. Done right after the
// demosaic, before resampling and smoothing blur the clipping point.
void treatHighlights(CameraImage& image, const Vector3& clipLevels, bool recovery);
// Area average when shrinking, bilinear when growing.
CameraImage resampled(CameraImage image, int width, int height);

// What makes the camera image from the mosaic: 2x2 cells (half) or the demosaic, highlight
// treatment, then resampling to width x height.
struct Development {
    bool half = false;
    Vector3 multipliers{1, 1, 1};
    Vector3 clipLevels{1, 1, 1};
    bool highlightRecovery = true;
    int width = 0;
    int height = 0;
};

// Buffers a band's steps reuse from the bands before.
class Scratch;

// The source samples and weights of one output index when resampling.
struct ResamplingSpan {
    int first = 0;
    std::vector<float> weights;
};

// Rows of the developed image made on demand from the mosaic, a band at a time, so that no
// whole-image intermediate exists: equal to resampled(treatHighlights(halfSize or demosaic)).
// Safe to use from several threads at once.
class Developer {
public:
    Developer(const Mosaic& mosaic, const Development& development);
    int width() const { return development_.width; }
    int height() const { return development_.height; }
    // Rows first...last - 1, interleaved RGB, width() * 3 values a row.
    void rows(int first, int last, float* out) const;
    void rows(int first, int last, float* out, Scratch& scratch) const;

private:
    void sourceRows(int first, int last, float* out, Scratch& scratch) const;
    void sourceRow(int row, const float* plane, int planeFirst, float* sites, float* out) const;

    const Mosaic& mosaic_;
    Development development_;
    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    float clip_[3] = {};
    float white_ = 1;
    std::vector<ResamplingSpan> columns_; // empty when the size stays
    std::vector<ResamplingSpan> rows_;
};

// The whole developed image, made band by band.
CameraImage developed(const Mosaic& mosaic, const Development& development);

// Chroma (red and blue against green) smoothed over a radius growing with the amount and the
// smoothness; detail keeps part of each pixel's own colour; luminance kept.
void reduceColorNoise(CameraImage& image, double amount, double scale, double smoothness = 0.5, double detail = 0.5);
// Luminance pulled towards its local mean where the difference looks like noise. Detail (0 to 3,
// 1 neutral) narrows what counts as noise, keeping finer texture; contrast (0 to 1) gives back the
// coarser part of what was removed, keeping local contrast while the pixel-level noise stays gone.
void reduceLuminanceNoise(CameraImage& image, double amount, double detail = 1, double contrast = 0);
// Unsharp mask of the luminance with a one-pixel radius.
void sharpen(CameraImage& image, double amount);
// False colour of fine repeating detail: chroma pulled towards its mean over a few pixels.
void reduceMoire(CameraImage& image, double amount, double scale);
// Fills localLogLuminance: log2 luminance averaged over about 3 % of the image's shorter side.
void measureLocalLuminance(CameraImage& image);

// The noise and detail steps of the camera image, in their order.
struct Smoothing {
    double scale = 1; // of the camera image against the sensor
    double colorNoise = 0;
    double colorSmoothness = 0.5;
    double colorDetail = 0.5;
    double luminanceNoise = 0;
    double detail = 1;
    double contrast = 0;
    double moire = 0;
    double sharpness = 0;
};
void smooth(CameraImage& image, const Smoothing& smoothing);
// How many rows above and below a pixel its smoothed value depends on.
int reach(const Smoothing& smoothing);

struct ToneSettings {
    Matrix3 cameraToOutput{};   // white-balanced camera RGB to linear sRGB, white to white
    float gain = 1;
    bool gamutMapping = true;
    double boost = 1;
    double shadowBoost = 1;
    bool clipToWhite = true;
    double localToneMap = 0;    // 0 to 1: how far large-scale brightness moves towards mid grey
    int flip = 0;               // 1 mirror columns, 2 mirror rows, 4 transpose (applied first)
};

// Colour matrix, exposure, gamut, tone and orientation into RGBA half floats; made in `reuse`
// when it has the output's size (a buffer of an earlier output, whose pages are in place).
memory::Buffer<std::uint16_t> toOutput(const CameraImage& image, const ToneSettings& settings, int& width, int& height,
                                       memory::Buffer<std::uint16_t> reuse = {});

// The output step of toOutput a band of output rows at a time, for an output read while it is
// made: rows first...last - 1 of the same halves toOutput gives, into an output image of
// width() x height() RGBA halves. Each row is made once; bands may be made from several threads
// at once. Not where the orientation transposes (a band of output rows would need every source
// row): possible() says.
class OutputRows {
public:
    OutputRows(std::shared_ptr<const CameraImage> image, const ToneSettings& settings);
    ~OutputRows();
    OutputRows(const OutputRows&) = delete;
    OutputRows& operator=(const OutputRows&) = delete;

    static bool possible(const ToneSettings& settings) { return (settings.flip & 4) == 0; }
    int width() const;
    int height() const;
    void make(int first, int last, std::uint16_t* out) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Develop and smooth band by band, each band with the rows its smoothing reaches: equal to
// smooth(developed(...)) but for the rounding of the running sums, which start again in each band.
CameraImage developedAndSmoothed(const Mosaic& mosaic, const Development& development, const Smoothing& smoothing);

// Develop, smooth and toOutput band by band, for an image made once: each band's rows pass
// through every step while they are in cache, and only the output is image-sized. Equal to
// toOutput(smooth(developed(...))) but for the rounding of the smoothing's running sums, which
// start again in each band. No local tone map (it averages over a large part of the image).
memory::Buffer<std::uint16_t> developedOutput(const Mosaic& mosaic, const Development& development,
                                              const Smoothing& smoothing, const ToneSettings& settings, int& width,
                                              int& height);

} // namespace platform::raw::stages
