#pragma once

// The optional neural denoiser: blends in the output of an image-to-image ONNX model that the
// user installs. The model file lives at modelURL() and is loaded again at the next start.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tessaly/render/Denoising.h"

namespace platform::vision {
class ImageModel;
}

namespace tessaly {

class CoreMLDenoiser final : public Denoising {
public:
    // The one instance of the process, made on first use (which loads the installed model).
    static const std::shared_ptr<CoreMLDenoiser>& shared();
    // The file-name extensions a model may have.
    static const std::vector<std::string>& modelContentTypes();
    // "Vodaz/Models/Denoise.onnx" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
    static std::filesystem::path modelURL();

    // Tries the installed model; without one (or with an unreadable one) there is simply no model.
    CoreMLDenoiser();
    // With that model loaded; throws platform::vision::ModelError when it cannot be.
    explicit CoreMLDenoiser(const std::filesystem::path& compiledModelURL);

    std::string name() const override { return "ONNX"; }
    platform::image::Image denoise(const platform::image::Image& image, const veldra::NoiseReduction& settings,
                                   bool rawNoiseReductionApplied) const override;

    bool isAvailable() const;

    // Loads the model file and, when it loads, copies it next to modelURL() under a temporary
    // name and renames it into place, then uses it. Any failure (ModelError, filesystem_error)
    // leaves the installed file and the loaded model as they were. Blocking: call it off the
    // main thread.
    void install(const std::filesystem::path& from);
    // Removes the installed file (a filesystem_error keeps the model loaded), then unloads.
    void uninstall();

private:
    mutable std::mutex lock_;
    std::shared_ptr<const platform::vision::ImageModel> model_;
};

} // namespace tessaly
