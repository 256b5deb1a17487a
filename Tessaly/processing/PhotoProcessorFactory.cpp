/*
 * Assembles the application's processor by nesting the mask renderer and the combined denoiser
 * inside the pipeline and handing that, with the engine, renderer, analyzer and exporter, to the
 * PhotoProcessor constructor.
 */
#include "Tessaly/processing/PhotoProcessorFactory.h"

#include "Tessaly/export/CoreImageExporter.h"
#include "Tessaly/processing/ImageAnalyzer.h"
#include "Tessaly/render/CompositeDenoiser.h"
#include "Tessaly/render/CoreImageDenoiser.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "Tessaly/render/CoreMLDenoiser.h"
#include "Tessaly/render/MaskRenderer.h"
#include "Tessaly/render/RenderContext.h"

namespace tessaly {

PhotoProcessor makeApplicationPhotoProcessor() {
    auto denoiser = std::make_shared<CompositeDenoiser>(std::vector<std::shared_ptr<const Denoising>>{
        std::make_shared<CoreImageDenoiser>(), CoreMLDenoiser::shared()});
    // The move hands the combined denoiser to the pipeline, so the local pointer is empty
    // afterwards and must not be used again.
    return PhotoProcessor(std::make_shared<CoreImageRAWEngine>(4),
                          ImagePipeline(std::make_shared<CoreImageMaskRenderer>(), std::move(denoiser)),
                          CoreImageRenderer(RenderContext::shared()), std::make_shared<ImageAnalyzer>(),
                          std::make_shared<CoreImageExporter>(RenderContext::shared()));
}

} // namespace tessaly
