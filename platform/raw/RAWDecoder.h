#pragma once

#include "platform/memory/LargeBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A RAW photo decoder on LibRaw. The file is opened from bytes in memory and unpacked once;
// each output image is then processed from the kept sensor data with the current parameters,
// so changing a parameter never reads or unpacks the file again. Bayer sensors go through our
// own pipeline (black and white levels, white balance, demosaic at the output scale, noise
// reduction, camera matrix, highlights, tone); other sensors through LibRaw's processing.
// A decoder is not thread-safe: one user at a time.
namespace platform::raw {

namespace stages {
class OutputRows;
}

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// Linear extended sRGB (D65 white), RGBA half floats (IEEE binary16) with alpha 1, rows from the top.
struct RGBAImage {
    int width = 0;
    int height = 0;
    double scale = 1; // output size relative to the decoder's native size
    memory::Buffer<std::uint16_t> pixels;
};

// The decoder's settings. A new decoder holds the file's own defaults.
struct Parameters {
    double scaleFactor = 1;                 // output size relative to the native size, 0.01 to 1
    bool draftMode = false;                 // half-resolution demosaic, upsampled where needed
    double extendedDynamicRangeAmount = 0;  // 0 clips the output to 0...1; above 0 keeps brighter values
    double exposure = 0;                    // EV
    double baselineExposure = 0;            // EV, the file's own by default
    double boostAmount = 1;                 // strength of the base tone curve, 0 = linear
    double shadowBoostAmount = 1;           // 0 to 2
    bool gamutMapping = true;               // bring colours outside sRGB inside, keeping luminance
    bool highlightRecovery = true;          // rebuild clipped channels from the others instead of clipping to white
    double neutralTemperature = 5500;       // kelvin; the file's as-shot value by default
    double neutralTint = 0;
    bool lensCorrection = false;
    double luminanceNoiseReductionAmount = 0; // 0 to 1
    double colorNoiseReductionAmount = 0;     // 0 to 1
    double colorNoiseReductionSmoothness = 0.5; // 0 to 1: how far colour is averaged
    double colorNoiseReductionDetail = 0.5;     // 0 to 1: how much colour detail is kept
    double detailAmount = 0;                 // 0 to 3: fine texture the luminance noise reduction keeps
    double contrastAmount = 0;               // 0 to 1: local contrast the luminance noise reduction keeps
    double sharpnessAmount = 0;              // 0 to 1
    double moireReductionAmount = 0;
    double localToneMapAmount = 0;
    bool operator==(const Parameters&) const = default;
};

struct Support {
    bool highlightRecovery = false;
    bool lensCorrection = false;
    bool luminanceNoiseReduction = false;
    bool colorNoiseReduction = false;
    bool sharpness = false;
    bool contrast = false;
    bool detail = false;
    bool moireReduction = false;
    bool localToneMap = false;
};

struct CameraInfo {
    std::string make;
    std::string model;
    std::string lens;
};

class RAWDecoder {
public:
    // Opens and unpacks; nothing when the bytes are not a RAW photo LibRaw can unpack.
    static std::unique_ptr<RAWDecoder> make(std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    // Reads the whole file first; nothing when it cannot be read or decoded.
    static std::unique_ptr<RAWDecoder> make(const std::string& path);
    ~RAWDecoder();
    RAWDecoder(const RAWDecoder&) = delete;
    RAWDecoder& operator=(const RAWDecoder&) = delete;

    Size nativeSize() const; // full size with the file's orientation applied
    const CameraInfo& camera() const;
    const Support& support() const;
    const Parameters& defaults() const;

    const std::vector<std::string>& supportedDecoderVersions() const;
    const std::string& decoderVersion() const;
    // A version the decoder does not offer is ignored.
    void setDecoderVersion(const std::string& version);

    Parameters parameters;

    // Sets the neutral temperature and tint so that the photo is neutral around a point of the
    // output image (pixels at the current scale, origin at the bottom left).
    void setNeutralLocation(double x, double y);

    // Processes with the current parameters; nothing when processing fails. The same image is
    // returned again while the parameters stay the same.
    std::shared_ptr<const RGBAImage> outputImage();
    // The same, handed over whole: for a decoder used once, this saves copying the pixels.
    std::optional<RGBAImage> takeOutputImage();
    // A buffer the next output may be made in when it has that output's size (an earlier
    // output's, no longer read by anyone): its pages need no faulting in again.
    void reuseForOutput(memory::Buffer<std::uint16_t> pixels);
    // The same for an output wanted once: processed band by band through the output step, with
    // only the output image-sized, and nothing kept for a later output.
    std::optional<RGBAImage> singleOutputImage();

    // The output of outputImage() for a reader that has it made as it reads: its size and scale,
    // pixels not made yet, and what makes its rows into them (from any thread, each row once;
    // it keeps what it reads alive, so the decoder may change or go meanwhile). Nothing where the
    // output is made whole (an orientation that transposes, lens correction) or processing
    // fails: takeOutputImage then makes it or fails.
    struct OutputInRows {
        RGBAImage image;
        std::shared_ptr<const stages::OutputRows> rows;
    };
    std::optional<OutputInRows> outputInRows();

private:
    void finish(RGBAImage& image, int cameraWidth) const;
    struct State;
    explicit RAWDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

} // namespace platform::raw
