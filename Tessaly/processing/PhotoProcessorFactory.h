#pragma once

// The processor the application uses, built from the standard parts: the LibRaw engine with a
// file cache of 4, the pipeline with the mask renderer and the Tessaly-then-ONNX denoiser, the
// renderer and the exporter over the shared rendering context, and the image analyzer. Each
// call builds a new processor with caches of its own (decoded files and decodes); only the
// rendering context and the neural denoiser are shared between them.

#include "Tessaly/processing/PhotoProcessor.h"

namespace tessaly {

PhotoProcessor makeApplicationPhotoProcessor();

} // namespace tessaly
