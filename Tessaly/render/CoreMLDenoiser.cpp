/*
 * Blends the output of an installed image model into a picture and manages that model's file.
 * denoise wraps the picture in a node that runs the model on each requested region, then mixes the
 * result with the source by the chosen strength. The lock guards only the model pointer; each node
 * owns a reference, so replacing or unloading the model does not disturb images already built.
 * Installing and uninstalling change the file first and the pointer last, so a failed file step
 * leaves the loaded model in use.
 */
#include "Tessaly/render/CoreMLDenoiser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>


#include "platform/files/AtomicFile.h"
#include "platform/folders/UserFolders.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/vision/ImageModel.h"

namespace tessaly {

namespace fs = std::filesystem;
using platform::image::Image;
using platform::image::PixelBuffer;
using platform::image::Rect;

namespace {

// Pixels beyond a tile that the model reads so its edges see real neighbours.
constexpr int contextMargin = 32;

// The model over the input, evaluated region by region like any filter. The model sees
// sRGB-encoded values, top row first, as image models are trained on; where it fails the input
// shows through.
class ImageModelNode final : public platform::image::Node {
public:
    // Clamping the input repeats its edge pixels outward, so the margin has values to read even at
    // the picture's border.
    ImageModelNode(const Image& input, std::shared_ptr<const platform::vision::ImageModel> model)
        : Node(input.extent(), {input.clampedToExtent()}), model_(std::move(model)) {}

    // Must grow the region by the same margin that evaluate reads: a 100 x 100 tile asks for 164 x
    // 164 input pixels.
    Rect regionOfInterest(std::size_t, const Rect& r) const override {
        return {r.x - contextMargin, r.y - contextMargin, r.width + 2 * contextMargin, r.height + 2 * contextMargin};
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const auto& rect = output.rect;
        const int width = int(rect.width) + 2 * contextMargin, height = int(rect.height) + 2 * contextMargin;
        // Image y grows upward while the model's rows run downward, so row 0 is the highest y. For
        // a tile with y = 0 and height 100, top is 131 and the last of the 164 rows is y = -32.
        const std::int64_t left = rect.x - contextMargin, top = rect.maxY() - 1 + contextMargin;
        std::vector<float> pixels(std::size_t(width) * std::size_t(height) * 4);
        for (int row = 0; row < height; ++row) {
            const float* source = inputs[0].pixel(left, top - row);
            float* target = pixels.data() + std::size_t(row) * width * 4;
            // Every fourth float is alpha, which is copied without the sRGB curve.
            for (int i = 0; i < width * 4; ++i)
                target[i] = i % 4 == 3 ? source[i] : platform::image::sRGBEncode(source[i]);
        }
        std::vector<float> result;
        try {
            result = model_->run(pixels, width, height, {1024, 16, 32});
        } catch (const std::exception&) {
            // The fallback is the encoded input, in the same layout as a result, so the loop below
            // decodes it back to the source values.
            result = std::move(pixels);
        }
        for (std::int64_t y = rect.y; y < rect.maxY(); ++y) {
            const int row = int(top - y);
            // Skips the margin: the tile's top line, y = maxY - 1, is row 32, and its first pixel
            // is 32 pixels into that row.
            const float* source = result.data() + (std::size_t(row) * width + contextMargin) * 4;
            float* target = output.row(y);
            for (std::int64_t i = 0; i < rect.width * 4; ++i)
                target[i] = i % 4 == 3 ? source[i] : platform::image::sRGBDecode(source[i]);
        }
    }

    std::string operation() const override { return "imageModel"; }

private:
    std::shared_ptr<const platform::vision::ImageModel> model_;
};

// The source copied into place: the target is either the old file or the whole new one.
void replaceFile(const fs::path& source, const fs::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw fs::filesystem_error("cannot read the model", source, std::error_code(errno, std::generic_category()));
    try {
        platform::files::writeAtomically(target, [&](int out) {
            char buffer[1 << 16];
            for (;;) {
                // A read may return less than the buffer holds, so the loop goes on until 0 marks
                // the end of the file; an interrupted read is tried again.
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw std::system_error(errno, std::generic_category(), "Could not read " + source.string());
                if (n == 0) break;
                platform::files::writeAll(out, buffer, std::size_t(n));
            }
        });
    } catch (const std::system_error& error) {
        ::close(in);
        // Rethrown with the same error code as filesystem_error, the type install promises its
        // callers.
        throw fs::filesystem_error("cannot install the model", target, error.code());
    }
    ::close(in);
}

} // namespace

const std::shared_ptr<CoreMLDenoiser>& CoreMLDenoiser::shared() {
    static const std::shared_ptr<CoreMLDenoiser> instance = std::make_shared<CoreMLDenoiser>();
    return instance;
}

const std::vector<std::string>& CoreMLDenoiser::modelContentTypes() {
    static const std::vector<std::string> types = {"onnx"};
    return types;
}

fs::path CoreMLDenoiser::modelURL() { return platform::folders::dataFolder() / "Vodaz" / "Models" / "Denoise.onnx"; }

CoreMLDenoiser::CoreMLDenoiser() {
    try {
        model_ = platform::vision::ImageModel::load(modelURL());
    } catch (const std::exception&) {
        // Nothing installed, or nothing usable: neural denoising is simply off.
    }
}

CoreMLDenoiser::CoreMLDenoiser(const fs::path& compiledModelURL)
    : model_(platform::vision::ImageModel::load(compiledModelURL)) {}

bool CoreMLDenoiser::isAvailable() const {
    std::lock_guard guard(lock_);
    return model_ != nullptr;
}

// The unnamed flag is ignored: the blend is the same whether or not the decoder has already
// reduced noise.
Image CoreMLDenoiser::denoise(const Image& image, const veldra::NoiseReduction& settings, bool) const {
    // Written as a negation so that NaN also returns the image untouched.
    if (!(settings.neural > 0)) return image;
    std::shared_ptr<const platform::vision::ImageModel> model;
    {
        // Copying the pointer keeps the lock short and the model alive for the node, even if
        // uninstall runs before the image is rendered.
        std::lock_guard guard(lock_);
        model = model_;
    }
    const Rect extent = image.extent();
    if (!model || extent.isEmpty() || !std::isfinite(extent.width) || !std::isfinite(extent.height)) return image;

    const Image output = Image(std::make_shared<ImageModelNode>(image, std::move(model))).cropped(extent);
    // t is the share of the original: a strength of 25 gives 0.75, and 100 or more gives 0, the
    // model's output alone.
    const double t = 1 - std::min(1.0, settings.neural / 100);
    return platform::image::dissolveTransition(output, image, t).cropped(extent);
}

void CoreMLDenoiser::install(const fs::path& from) {
    // Loading comes first, so a file that is not a usable model throws before the installed one is
    // touched.
    auto loaded = platform::vision::ImageModel::load(from);
    const fs::path target = modelURL();
    fs::create_directories(target.parent_path());
    replaceFile(from, target);
    std::lock_guard guard(lock_);
    model_ = std::move(loaded);
}

void CoreMLDenoiser::uninstall() {
    const fs::path target = modelURL();
    // symlink_status does not follow links, so a dangling link at this path is found and removed
    // as well.
    if (fs::exists(fs::symlink_status(target))) fs::remove_all(target);
    std::lock_guard guard(lock_);
    model_.reset();
}

} // namespace tessaly
