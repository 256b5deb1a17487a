/*
 * Sets up contexts that work in the working colour space with RGBAh pixels and keep intermediate
 * results.
 */
#include "Tessaly/render/RenderContext.h"

#include "Tessaly/render/ColorSpaces.h"

namespace tessaly {

namespace {
platform::image::Context::Options contextOptions() {
    platform::image::Context::Options options;
    // The options hold a pointer, so the colour space must outlive every context made from them.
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

RenderContext::RenderContext() : device_(std::nullopt), context_(contextOptions()) {}

} // namespace tessaly
