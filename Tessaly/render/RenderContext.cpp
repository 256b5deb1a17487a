#include "Tessaly/render/RenderContext.h"

#include <thread>

#include "Tessaly/render/ColorSpaces.h"

namespace tessaly {

namespace {
std::optional<RenderDevice> defaultDevice() {
    unsigned cores = std::thread::hardware_concurrency();
    return RenderDevice{"CPU", cores > 0 ? cores : 1};
}

platform::image::Context::Options contextOptions() {
    platform::image::Context::Options options;
    options.workingColorSpace = &ColorSpaces::working();
    options.workingFormat = platform::image::PixelFormat::RGBAh;
    options.cacheIntermediates = true;
    options.name = "Vodaz";
    return options;
}
} // namespace

const std::shared_ptr<RenderContext>& RenderContext::shared() {
    static const std::shared_ptr<RenderContext> context = std::make_shared<RenderContext>();
    return context;
}

RenderContext::RenderContext() : device_(defaultDevice()), context_(contextOptions()) {}

} // namespace tessaly
