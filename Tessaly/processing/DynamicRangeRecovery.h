#pragma once

// One-shot recovery of a high-contrast photo: pulls highlights and whites down, lifts the deep
// shadows as far as the noise allows, deepens the black point, adds local tone mapping,
// highlight compression and clarity, and turns on the decoder's highlight recovery. Every value
// written is finite and limited to its range.

#include "Tessaly/processing/ImageAnalysisResult.h"
#include "recipe/EditRecipe.h"

namespace tessaly::DynamicRangeRecovery {

// The base recipe with the recovery at `strength` (0-100; more acts as 100, less as 0) written
// over whites, highlights, shadows, blacks, contrast, clarity (never lowered), local tone
// mapping, highlight compression and highlight recovery. The analysis should be corrected for
// the photo's ISO.
veldra::EditRecipe recipe(const ImageAnalysisResult& analysis, const veldra::EditRecipe& base, double strength);

} // namespace tessaly::DynamicRangeRecovery
