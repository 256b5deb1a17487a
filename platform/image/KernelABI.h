#pragma once

// The calling convention of image kernels: plain C functions that process one run of pixels
// per call (a row span of a tile), so their loops vectorise and chained colour kernels run
// back to back while the span is still in cache. The graph calls them; loadable kernel
// libraries export them.
//
// Coordinates are the working space's y-up pixel coordinates; the pixel at column i of a
// span lies at (x0 + i + 0.5, y + 0.5). Pixels are RGBA float32, premultiplied alpha is not
// used. Arguments arrive flattened: a number takes one float, a vector of n takes n.

#ifdef __cplusplus
extern "C" {
#endif

// out: count RGBA pixels. inputs: inputCount pointers, each to count RGBA pixels at the same
// positions as out. out may alias inputs[0].
typedef void (*VzColorSpanFunction)(float* out, const float* const* inputs, int inputCount, const float* args,
                                    int argCount, int count, float x0, float y);

// sourceXY: 2 * count floats, the source position each output pixel samples (pixel-centre
// coordinates, y-up).
typedef void (*VzWarpSpanFunction)(float* sourceXY, const float* args, int argCount, int count, float x0, float y);

#ifdef __cplusplus
}
#endif
