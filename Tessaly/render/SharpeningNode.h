#pragma once

// Sharpening as one operation: the sharpening kernel with its blurred luminance and its edge
// mask computed in the same tile, on single planes, from the image's own pixels.

#include <array>
#include <optional>

#include "platform/image/Image.h"
#include "platform/image/Kernel.h"

namespace tessaly {

// kernel (vz_sharpen) over image with, as its second image, the luminance blur of the image
// with its edges repeated (blurSigma), and as its third the edges (intensity 6) of the sRGB-encoded
// grey image blurred the same way (edgeSigma) and cropped to the extent, then parameters (the
// masking in parameters[2]): the pixels of DetailStage's graph of those steps, without its
// full-size intermediate images. At masking 0 the kernel reads no edges, and none are made.
// The kernel's plane form (vz_sharpen_planes) reads the blur and the edges. Nothing where that
// graph would blur otherwise (sigmas of the recursive filter or reduced guides, exact guides), the
// extent is not whole pixels or the plane form is missing: the caller builds the graph then.
std::optional<platform::image::Image> fusedSharpening(const platform::image::ColorKernel& kernel,
                                                      const platform::image::Image& image, double blurSigma,
                                                      double edgeSigma, const std::array<double, 4>& parameters);

}  // namespace tessaly
