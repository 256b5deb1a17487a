#pragma once

// An image-to-image neural model (an ONNX file) run with OpenCV's DNN module. The model sees
// RGB planes (NCHW, 1 x 3 x H x W floats) and must answer with an image of the same size (its
// first three channels are read). A photo never goes to the model whole: it is cut into tiles
// that overlap, each read with a margin of real (or edge-repeated) pixels that is thrown away
// afterwards, and the overlaps are blended with linear ramps so no seam shows.

#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace platform::vision {

class ModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TileLayout {
    int tileSize = 512; // pixels per side given to the model, margins included
    int margin = 32;    // pixels on each side of a tile that feed the model but not the result
    int overlap = 16;   // pixels shared by neighbouring tiles, cross-faded
};

class ImageModel {
public:
    // Reads and parses the model; throws ModelError when the file cannot be read or is no model
    // this runtime can run.
    static std::shared_ptr<const ImageModel> load(const std::filesystem::path& file);

    ~ImageModel();
    ImageModel(const ImageModel&) = delete;
    ImageModel& operator=(const ImageModel&) = delete;

    // rgba: width x height RGBA floats, top row first. Returns the model's output in the same
    // layout, alpha copied from the input. Safe to call from several threads at once. Throws
    // ModelError when the model fails or answers with another size, std::invalid_argument for
    // a pixel array too short or a layout without room for pixels.
    std::vector<float> run(std::span<const float> rgba, int width, int height, const TileLayout& layout = {}) const;

private:
    struct Impl;
    explicit ImageModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::vision
