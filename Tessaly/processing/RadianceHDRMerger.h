#pragma once

// Merging a bracket (photos of one scene at different exposures) into one linear image of
// high dynamic range, written as a half-float RGBA TIFF in extended linear sRGB.
//
// Frames are brought to the bracket's median exposure, optionally laid over the reference frame
// (the one nearest the median), weighted per pixel by the kernels vz_hdr_contribution (trust in
// well-exposed values, less for pixels that disagree with the reference: ghosts) and
// vz_hdr_normalize (the weighted sum over the summed weights). The merge builds a lazy graph;
// only the small alignment pictures are rendered before `write`.

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/image/Bitmap.h"
#include "platform/image/Image.h"

namespace tessaly {

struct BracketFrame {
    std::filesystem::path url;
    double exposureOffset = 0; // EV relative to the bracket's median; positive is brighter

    BracketFrame(std::filesystem::path url, double exposureOffset)
        : url(std::move(url)), exposureOffset(exposureOffset) {}

    // One frame per photo, in the given order, each offset from the median exposure value (the
    // upper middle one for an even count). A photo's exposure value is
    // log2(time x ISO / aperture^2) when all three are known and positive, else its exposure
    // compensation, else 0. Never fails.
    static std::vector<BracketFrame> frames(const std::vector<std::filesystem::path>& urls);

    friend bool operator==(const BracketFrame&, const BracketFrame&) = default;
};

struct HDRMergeOptions {
    bool align = true;
    double deghosting = 0.5; // used clamped to 0...1; 0 or below means none

    HDRMergeOptions() = default;
    HDRMergeOptions(bool align, double deghosting) : align(align), deghosting(deghosting) {}
    friend bool operator==(const HDRMergeOptions&, const HDRMergeOptions&) = default;
};

// what() is the user-facing message.
class HDRMergeError : public std::runtime_error {
public:
    enum class Kind { unreadable, needsTwoFrames, differentSizes };

    static HDRMergeError unreadable(const std::string& fileName);
    static HDRMergeError needsTwoFrames();
    static HDRMergeError differentSizes();

    Kind kind() const noexcept { return kind_; }
    const std::string& fileName() const noexcept { return fileName_; }
    friend bool operator==(const HDRMergeError& a, const HDRMergeError& b) {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::unreadable || a.fileName_ == b.fileName_);
    }

private:
    HDRMergeError(Kind kind, std::string fileName, const std::string& message);
    Kind kind_;
    std::string fileName_;
};

class HDRMerging {
public:
    virtual ~HDRMerging() = default;
    // Synchronous: callers run it off the main thread. Throws HDRMergeError.
    virtual platform::image::Image merge(const std::vector<BracketFrame>& frames, const HDRMergeOptions& options) const = 0;
};

class RadianceHDRMerger : public HDRMerging {
public:
    using Pair = std::pair<platform::image::Image, double>; // image and exposure offset

    // Loads the frames one after another (the first failure ends the merge) and merges them.
    // The result is in linear light, cropped to the reference frame's size at (0, 0).
    platform::image::Image merge(const std::vector<BracketFrame>& frames, const HDRMergeOptions& options) const override;

    // The merge of images already decoded. Throws HDRMergeError (needsTwoFrames,
    // differentSizes) before any image work, and std::runtime_error when the merge kernels
    // cannot be loaded.
    static platform::image::Image merge(const std::vector<Pair>& pairs, const HDRMergeOptions& options);

    // Renders the image into a half-float RGBA TIFF in extended linear sRGB, values above 1
    // kept, through a hidden temporary file beside the destination that is then moved into
    // place without replacing anything: a name taken meanwhile gets the next "-N". Returns the
    // name written. Throws TIFFWriteError.
    static std::filesystem::path write(const platform::image::Image& image, const std::filesystem::path& url);

    // The first photo's own folder, then fallbackDirectory(); only the latter when isProtected
    // says the photo lies on protected media. Creates and tests nothing.
    static std::vector<std::filesystem::path> outputFolders(
        const std::filesystem::path& firstPhoto, const std::function<bool(const std::filesystem::path&)>& isProtected);
    // "Vodaz HDR" in the user's pictures folder.
    static std::filesystem::path fallbackDirectory();

    // The steps of a merge, open for tests.
    // A RAW photo as the decoder's linear rendering (as-shot white balance, no tone curve or
    // shadow boost), any other photo as decoded with its orientation applied. Throws
    // HDRMergeError::unreadable with the file's name.
    static platform::image::Image loadFrame(const std::filesystem::path& url);
    // The move, in full-size pixels with y up, that lays frame over reference; nothing when the
    // pictures cannot be registered.
    static std::optional<platform::image::Point> alignmentShift(const platform::image::Image& frame,
                                                                const platform::image::Image& reference);
    // The image scaled by scale, clamped to 1, as an 8-bit sRGB picture; nothing when it cannot be rendered.
    static std::optional<platform::image::BitmapImage> alignmentImage(const platform::image::Image& image, double scale);
    // The kernel's ghost parameter g: 4 without deghosting, 4 - 3.7 min(1, deghosting) otherwise.
    static double ghostParameter(double deghosting);
};

} // namespace tessaly
