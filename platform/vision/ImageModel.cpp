/*
 * Runs an ONNX model over a picture tile by tile. Loading parses the file once, so a bad model
 * fails there, and keeps its bytes so that further nets can be built when runs overlap. Each run
 * borrows a net from a pool guarded by a mutex, adds up the weighted tile results, and divides by
 * the summed weights at the end. The net then goes back to the pool, except after an OpenCV
 * failure.
 */
#include "platform/vision/ImageModel.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace platform::vision {

struct ImageModel::Impl {
    // Not changed once loading is done, which lets take() parse from them without holding the
    // lock.
    std::vector<uchar> bytes;
    // Nets keep per-run state, so each concurrent run takes its own; idle ones are reused.
    std::mutex lock;
    std::vector<cv::dnn::Net> idle;

    cv::dnn::Net take() {
        {
            std::lock_guard guard(lock);
            if (!idle.empty()) {
                cv::dnn::Net net = idle.back();
                idle.pop_back();
                return net;
            }
        }
        // Reached after the lock's scope has closed, so a slow parse does not hold up other runs
        // taking or returning nets.
        return parse(bytes);
    }
    void giveBack(cv::dnn::Net net) {
        std::lock_guard guard(lock);
        idle.push_back(std::move(net));
    }

    static cv::dnn::Net parse(const std::vector<uchar>& bytes) {
        try {
            cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes);
            if (net.empty()) throw ModelError("The file holds no model.");
            return net;
        } catch (const cv::Exception& error) {
            throw ModelError("The model could not be loaded: " + error.msg);
        }
    }
};

ImageModel::ImageModel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr can only delete Impl where that type is complete.
ImageModel::~ImageModel() = default;

std::shared_ptr<const ImageModel> ImageModel::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ModelError("The model file could not be read: " + file.string());
    auto impl = std::make_unique<Impl>();
    impl->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw ModelError("The model file could not be read: " + file.string());
    // The net parsed to check the file becomes the first idle one, so the first run need not parse
    // again.
    impl->idle.push_back(Impl::parse(impl->bytes));
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<const ImageModel>(new ImageModel(std::move(impl)));
}

namespace {

struct Span {
    int start, length;
};

// Tiles of `valid` pixels covering [0, extent), neighbours sharing at least `overlap` pixels;
// the last one ends at the far edge.
std::vector<Span> tileSpans(int extent, int valid, int overlap) {
    if (extent <= valid) return {{0, extent}};
    // Must stay positive or the loop would not end; run() caps the overlap at half of valid. With
    // extent 1000, valid 448 and overlap 16 the stride is 432 and tiles start at 0, 432 and 552,
    // the last pulled back to end at the edge and sharing 328 pixels.
    const int stride = valid - overlap;
    std::vector<Span> spans;
    for (int start = 0;; start += stride) {
        if (start + valid >= extent) {
            spans.push_back({extent - valid, valid});
            break;
        }
        spans.push_back({start, valid});
    }
    return spans;
}

// Cross-fade weight of position i in a tile: rises over the overlap on sides that have a neighbour.
float rampWeight(int i, const Span& span, int extent, int overlap) {
    float w = 1;
    // The + 1 keeps weights above zero. With overlap 16 this side rises from 1/17 to 16/17 while
    // the neighbour falls from 16/17 to 1/17, so an ordinary overlap sums to 1.
    if (span.start > 0) w = std::min(w, float(i + 1) / float(overlap + 1));
    if (span.start + span.length < extent) w = std::min(w, float(span.length - i) / float(overlap + 1));
    return w;
}

} // namespace

std::vector<float> ImageModel::run(std::span<const float> rgba, int width, int height, const TileLayout& layout) const {
    if (width <= 0 || height <= 0) return {};
    const std::size_t n = std::size_t(width) * std::size_t(height);
    if (rgba.size() < 4 * n) throw std::invalid_argument("model input needs 4 floats per pixel");
    const int margin = std::max(0, layout.margin);
    const int valid = layout.tileSize - 2 * margin;
    if (valid < 2) throw std::invalid_argument("tile size leaves no room inside its margins");
    // A picture smaller than a tile shrinks the tile to fit, so every span along an axis has the
    // same length and one blob serves all tiles.
    const int validX = std::min(valid, width), validY = std::min(valid, height);
    const int overlapX = std::clamp(layout.overlap, 0, validX / 2), overlapY = std::clamp(layout.overlap, 0, validY / 2);

    std::vector<float> out(4 * n, 0.0f);
    std::vector<float> weights(n, 0.0f);
    const auto columns = tileSpans(width, validX, overlapX);
    const auto rows = tileSpans(height, validY, overlapY);

    cv::dnn::Net net = impl_->take();
    const int patchW = validX + 2 * margin, patchH = validY + 2 * margin;
    const int dims[4] = {1, 3, patchH, patchW};
    cv::Mat blob(4, dims, CV_32F);
    float* planes = blob.ptr<float>();
    const std::size_t plane = std::size_t(patchW) * patchH;
    try {
        for (const Span& row : rows)
            for (const Span& column : columns) {
                for (int py = 0; py < patchH; ++py) {
                    // Margins reaching outside the picture repeat its edge pixels; inside it they
                    // read the real neighbours.
                    const int sy = std::clamp(row.start - margin + py, 0, height - 1);
                    for (int px = 0; px < patchW; ++px) {
                        const int sx = std::clamp(column.start - margin + px, 0, width - 1);
                        const float* p = rgba.data() + 4 * (std::size_t(sy) * width + sx);
                        const std::size_t k = std::size_t(py) * patchW + px;
                        // Interleaved RGBA becomes three separate planes; alpha is not given to
                        // the model.
                        planes[k] = p[0];
                        planes[plane + k] = p[1];
                        planes[2 * plane + k] = p[2];
                    }
                }
                net.setInput(blob);
                cv::Mat result = net.forward();
                // Checked before any output is read, since the indexing below relies on these
                // dimensions and on floats.
                if (result.dims != 4 || result.size[0] != 1 || result.size[1] < 3 || result.size[2] != patchH ||
                    result.size[3] != patchW || result.type() != CV_32F)
                    throw ModelError("The model did not return an image of the size it was given.");
                const float* r = result.ptr<float>();
                for (int y = 0; y < row.length; ++y) {
                    const float wy = rampWeight(y, row, height, overlapY);
                    for (int x = 0; x < column.length; ++x) {
                        const float w = wy * rampWeight(x, column, width, overlapX);
                        // Skips the margin in the model's output, while the next index places the
                        // same pixel in the whole picture.
                        const std::size_t k = std::size_t(y + margin) * patchW + std::size_t(x + margin);
                        const std::size_t i = std::size_t(row.start + y) * width + std::size_t(column.start + x);
                        out[4 * i] += w * r[k];
                        out[4 * i + 1] += w * r[plane + k];
                        out[4 * i + 2] += w * r[2 * plane + k];
                        weights[i] += w;
                    }
                }
            }
    } catch (const cv::Exception& error) {
        // The net is not given back here: its state after a failed run is unknown, and a later run
        // can parse a new one.
        throw ModelError("The model failed: " + error.msg);
    } catch (const ModelError&) {
        impl_->giveBack(std::move(net)); // it ran; only its answer did not fit
        throw;
    }
    impl_->giveBack(std::move(net));

    for (std::size_t i = 0; i < n; ++i) {
        // Above zero for each pixel, as the tiles cover the picture and the ramps stay positive.
        // Dividing also evens out the wider overlap of a last tile, where weights can sum to more
        // than 1.
        const float w = weights[i];
        out[4 * i] /= w;
        out[4 * i + 1] /= w;
        out[4 * i + 2] /= w;
        out[4 * i + 3] = rgba[4 * i + 3];
    }
    return out;
}

} // namespace platform::vision
