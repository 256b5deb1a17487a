// Rendering the heavy named filters on photo-sized images through the graph's context.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/image/ColorSpace.h"
#include "platform/image/Context.h"
#include "platform/image/Filters.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/math/ColorFunctions.h"
#include "platform/image/math/GaussianBlur.h"

#include <tbb/task_arena.h>

namespace {

using namespace platform::image;

Image photo(std::int64_t width, std::int64_t height) {
    std::vector<float> pixels(std::size_t(width * height * 4));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = float((i * 2654435761u) % 1000) / 1000.0f;
    return Image::fromRGBAFloat(width, height, std::move(pixels));
}

// Renders image over rect into a buffer kept across iterations.
void renderEach(benchmark::State& state, const std::function<Image()>& build, const IntRect& rect) {
    const Context context;
    std::vector<float> out(std::size_t(rect.width * rect.height * 4));
    for (auto _ : state) {
        // Built anew each time, as the pipeline does per render: nothing is cached across renders.
        const Image image = build();
        context.render(image, rect, out.data(), std::size_t(rect.width) * 16, PixelFormat::RGBAf, nullptr);
        benchmark::ClobberMemory();
    }
}

// Edge-clamped blur, as the render stages use it.
void BM_GaussianBlur(benchmark::State& state) {
    const std::int64_t width = state.range(0), height = width * 2 / 3;
    const double sigma = double(state.range(1));
    const Image source = photo(width, height);
    renderEach(
        state, [&] { return gaussianBlur(source.clampedToExtent(), sigma).cropped(source.extent()); },
        {0, 0, width, height});
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " sigma " + std::to_string(state.range(1)));
}
BENCHMARK(BM_GaussianBlur)->ArgsProduct({{2450, 6000}, {2, 30, 210}})->Unit(benchmark::kMillisecond)->UseRealTime();

// A grey tile's direct blur, along x then along y, on one thread: what the sharpening node and
// the luminance base of a kernel do per tile (tiles 240 or 256 wide, 96 at a preview's right edge).
void BM_TileTapSums(benchmark::State& state) {
    const int n = int(state.range(0));
    const double sigma = double(state.range(1)) / 100;
    const std::vector<float> taps = math::gaussianKernel(sigma);
    const int count = int(taps.size()), rows = 240 + count - 1;
    std::vector<float> source(std::size_t(rows) * (n + count)), band(std::size_t(rows) * n), out(std::size_t(240) * n);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = float((i * 2654435761u) % 1000) / 1000.0f;
    for (auto _ : state) {
        for (int b = 0; b < rows; ++b)
            math::tapSums(&source[std::size_t(b) * (n + count)], 1, taps.data(), count, &band[std::size_t(b) * n], n);
        for (int j = 0; j < 240; ++j) math::tapSums(&band[std::size_t(j) * n], n, taps.data(), count, &out[std::size_t(j) * n], n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 240 * n);
}
BENCHMARK(BM_TileTapSums)->ArgsProduct({{240, 242, 256, 96}, {100, 192}})->Unit(benchmark::kMicrosecond);

// The texture base's blur of one 240 x 229 tile (sigma 2.88, a margin of 12) on one thread: the
// luminance of a float source read out of cache (tiles taken in turn from 72 MB), blurred.
void BM_TileLuminanceBlur(benchmark::State& state) {
    constexpr int width = 240, height = 229, margin = 12, sourceWidth = width + 2 * margin,
                  sourceHeight = height + 2 * margin, tiles = 64;
    const std::size_t floats = std::size_t(4) * sourceWidth * sourceHeight;
    std::vector<float> sources(floats * tiles), plane(std::size_t(width) * height);
    for (std::size_t i = 0; i < sources.size(); ++i)
        sources[i] = i % 4 == 3 ? 1.0f : float((i * 2654435761u) % 1000) / 1000.0f;
    tbb::task_arena one(1);
    int next = 0;
    for (auto _ : state) {
        const math::ConstPixelView view{&sources[floats * std::size_t(next)], sourceWidth, sourceHeight,
                                        4 * std::ptrdiff_t(sourceWidth)};
        next = (next + 1) % tiles;
        one.execute([&] { math::luminanceGaussianBlurPlane(view, margin, margin, width, height, plane.data(), 2.88); });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_TileLuminanceBlur)->Unit(benchmark::kMicrosecond);

// A reduced guide's grey blur as a whole (clarity's 800 x 533 at sigma 9.6, tone's 240 x 160 at
// 8.4), on one thread or all, into the edge-clamped rect the guide keeps: a source read out of
// cache (taken in turn from 8 copies), as in a render, where it comes from the reduction just made.
void BM_WholeGreyBlur(benchmark::State& state) {
    const int width = int(state.range(0)), height = width * 2 / 3, copies = 8;
    tbb::task_arena arena(state.range(1) > 0 ? int(state.range(1)) : tbb::task_arena::automatic);
    const double sigma = width > 400 ? 9.6 : 8.4;
    const std::size_t floats = std::size_t(4) * width * height;
    std::vector<float> sources(floats * copies), out(std::size_t(4) * (width + 2) * (height + 3));
    for (std::size_t i = 0; i < sources.size(); ++i)
        sources[i] = i % 4 == 3 ? 1.0f : float((i * 2654435761u) % 1000) / 1000.0f;
    int next = 0;
    for (auto _ : state) {
        const math::ConstPixelView view{&sources[floats * std::size_t(next)], width, height, 4 * std::ptrdiff_t(width)};
        next = (next + 1) % copies;
        arena.execute([&] {
            math::luminanceGaussianBlur(view, -1, -1,
                                        {out.data(), width + 2, height + 3, 4 * std::ptrdiff_t(width + 2)}, sigma);
        });
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WholeGreyBlur)->ArgsProduct({{800, 240}, {1, 0}})->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LanczosDownscale(benchmark::State& state) {
    const Image source = photo(6000, 4000);
    renderEach(state, [&] { return *lanczosScaleTransform(source, 0.4, 1); }, {0, 0, 2400, 1600});
    state.SetLabel("6000x4000 -> 2400x1600");
}
BENCHMARK(BM_LanczosDownscale)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerspectiveTransform(benchmark::State& state) {
    const Image source = photo(6000, 4000);
    renderEach(
        state,
        [&] { return perspectiveTransform(source, {0, 3700}, {6000, 4000}, {5800, 0}, {300, 150})->cropped(source.extent()); },
        {0, 0, 6000, 4000});
    state.SetLabel("6000x4000");
}
BENCHMARK(BM_PerspectiveTransform)->Unit(benchmark::kMillisecond)->UseRealTime();

// The straighten of a 2400 px preview (a slight turn and the zoom that hides its corners), on one
// thread: the rotated bilinear samples, read from tiles as the render's (half floats converted
// into each tile's buffer first: a small part of the time).
void BM_Straighten2400x1600(benchmark::State& state) {
    std::vector<std::uint16_t> halves(std::size_t(2400 * 1600 * 4));
    for (std::size_t i = 0; i < halves.size(); ++i) halves[i] = floatToHalf(float((i * 2654435761u) % 1000) / 1000.0f);
    const Image source = Image::fromRGBAHalf(2400, 1600, std::move(halves));
    // The graph's values for a 2.5 degree turn about the centre, as the straighten builds it.
    const AffineTransform turn{1.0634641561066165, -0.04643184780501994, 0.04643184780501994, 1.0634641561066165,
                               -113.30246557195551, 4.946892480730867};
    Context::Options options;
    options.parallel = false;
    const Context context(options);
    const IntRect rect{120, 80, 2160, 1440};
    std::vector<float> out(std::size_t(rect.width * rect.height * 4));
    for (auto _ : state) {
        const Image image = source.clampedToExtent().transformed(turn, Sampling::highQuality);
        context.render(image, rect, out.data(), std::size_t(rect.width) * 16, PixelFormat::RGBAf, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetLabel("2160x1440 of 2400x1600, one thread");
}
BENCHMARK(BM_Straighten2400x1600)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sRGB curves, table-driven, against the same formula through powf (the yardstick), over a
// million values spread over 0...1.2.
std::vector<float> curveInputs() {
    std::vector<float> values(1 << 20);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float((i * 2654435761u) % 1000000) / 1000000.0f * 1.2f;
    return values;
}

template <float (*Curve)(float)>
void curveEach(benchmark::State& state) {
    const std::vector<float> in = curveInputs();
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = Curve(in[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
}

float powfEncode(float v) {
    const float a = std::fabs(v);
    return std::copysign(a <= 0.0031308f ? 12.92f * a : 1.055f * std::pow(a, 1.0f / 2.4f) - 0.055f, v);
}
float powfDecode(float v) {
    const float a = std::fabs(v);
    return std::copysign(a <= 0.04045f ? a / 12.92f : std::pow((a + 0.055f) / 1.055f, 2.4f), v);
}
float tableEncode(float v) { return sRGBEncode(v); }
float tableDecode(float v) { return sRGBDecode(v); }

BENCHMARK(curveEach<tableEncode>)->Name("BM_SRGBEncode/table");
BENCHMARK(curveEach<powfEncode>)->Name("BM_SRGBEncode/powf");
BENCHMARK(curveEach<tableDecode>)->Name("BM_SRGBDecode/table");
BENCHMARK(curveEach<powfDecode>)->Name("BM_SRGBDecode/powf");

}  // namespace

// The per-pixel colour functions on one thread, in 256-pixel spans as the renderer calls them,
// over photo-like values (a few above 1 and below 0): the tone curve's table (1024 samples over
// 0...4) and the grey of colour controls, the sharpening edge mask's input.
template <void (*Span)(float*, const float*, int)>
void spanEach(benchmark::State& state) {
    std::vector<float> in(256 * 64 * 4);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float((i * 2654435761u) % 1200) / 1000.0f - 0.05f;
    std::vector<float> out(in.size());
    for (auto _ : state) {
        for (std::size_t row = 0; row < 64; ++row) Span(out.data() + row * 1024, in.data() + row * 1024, 256);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 256 * 64);
}

const math::ColorCurves& toneCurve() {
    static const math::ColorCurves curves = [] {
        math::ColorCurves c;
        c.domain0 = 0;
        c.domain1 = 4;
        for (int i = 0; i < 1024; ++i) {
            const float x = float(i) / 1023 * 4;
            for (float k : {1.0f, 0.9f, 1.1f}) c.table.push_back(x < 1 ? std::pow(x, k) : x);
        }
        return c;
    }();
    return curves;
}
void curvesSpan(float* out, const float* in, int count) { math::colorCurves(toneCurve(), out, in, count); }
void greySpan(float* out, const float* in, int count) { math::colorControls({0, 0, 1}, out, in, count); }

void encodeSpan(float* out, const float* in, int count) {
    std::copy(in, in + 4 * count, out);
    ColorSpace::extendedSRGB().convertFromWorking(out, std::size_t(count));
}
void decodeSpan(float* out, const float* in, int count) {
    std::copy(in, in + 4 * count, out);
    ColorSpace::extendedSRGB().convertToWorking(out, std::size_t(count));
}

BENCHMARK(spanEach<curvesSpan>)->Name("BM_ColorCurves/span");
BENCHMARK(spanEach<encodeSpan>)->Name("BM_ExtendedSRGB/encode span");
BENCHMARK(spanEach<decodeSpan>)->Name("BM_ExtendedSRGB/decode span");
BENCHMARK(spanEach<greySpan>)->Name("BM_ColorControls/span");

// The mask blends (results rounded to half floats, as held passes ask) in the same spans, a grey
// mask ramping across each span; 8 rows (in the core's cache) or 64.
template <void (*Blend)(float*, const float*, const float*, const float*, int)>
void blendEach(benchmark::State& state) {
    const std::size_t rows = std::size_t(state.range(0));
    std::vector<float> input(256 * rows * 4), background(input.size()), mask(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = float((i * 2654435761u) % 1200) / 1000.0f - 0.05f;
        background[i] = float((i * 40503u) % 1000) / 1000.0f;
        mask[i] = i % 4 == 3 ? 1.0f : float(i / 4 % 256) / 255.0f;
    }
    std::vector<float> out(input.size());
    for (auto _ : state) {
        for (std::size_t row = 0; row < rows; ++row)
            Blend(out.data() + row * 1024, input.data() + row * 1024, background.data() + row * 1024,
                  mask.data() + row * 1024, 256);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * rows) * 256);
}
void maskBlend(float* out, const float* input, const float* background, const float* mask, int count) {
    math::blendWithMask(out, input, background, mask, count, true);
}
void scaledMaskBlend(float* out, const float* input, const float* background, const float* mask, int count) {
    math::blendWithScaledMask(out, input, background, mask, 0.6f, count, true);
}
void transparentBlend(float* out, const float*, const float* background, const float*, int count) {
    math::blendOverTransparent(out, background, 0.0f, count, true);
}
BENCHMARK(blendEach<maskBlend>)->Name("BM_BlendWithMask/span")->Arg(8)->Arg(64);
BENCHMARK(blendEach<scaledMaskBlend>)->Name("BM_BlendWithScaledMask/span")->Arg(8)->Arg(64);
BENCHMARK(blendEach<transparentBlend>)->Name("BM_BlendOverTransparent/span")->Arg(8)->Arg(64);

// The preview's 8-bit read-back of working-space pixels, same spans, over smooth ramps (as a
// photo's neighbours are: its table reads stay near each other).
void BM_EightBitReadBack(benchmark::State& state) {
    std::vector<float> in(256 * 64 * 4);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = float(i % 1024 + i / 1024 * 3 % 7) / 900.0f - 0.05f;
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        for (std::size_t row = 0; row < 64; ++row)
            ColorSpace::sRGB().convertFromWorkingTo8Bit(in.data() + row * 1024, out.data() + row * 1024, 256);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 256 * 64);
}
BENCHMARK(BM_EightBitReadBack);

BENCHMARK_MAIN();
