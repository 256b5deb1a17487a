// Rendering cost of the image graph: ten colour kernels and one affine transform over a
// 24-megapixel image, whole and as a 2560 x 1600 region. Reports peak resident memory.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "platform/image/Context.h"
#include "platform/image/Kernel.h"

using namespace platform::image;

namespace {

// Times Context::render on one fixed graph: a half-float gradient is rotated and scaled about its
// centre, cropped back to its own size and passed through ten chained kernels. The graph and the
// output buffer are set up before each timed loop, so only rendering is timed. The source image is
// built once and shared, while each benchmark keeps one Context through all its iterations.
constexpr std::int64_t width = 6000, height = 4000;

// A typical per-pixel adjustment: a gain, an offset and a soft curve on colour, alpha kept.
// Written as kernels are: one flat loop the compiler vectorises.
extern "C" __attribute__((optimize("O3"))) void adjust(float* out, const float* const* in, int, const float* args, int,
                                                      int count, float, float) {
    const float gain = args[0], offset = args[1];
    const float* src = in[0];
    for (int i = 0; i < count * 4; ++i) {
        // Every fourth float is alpha. A weight of 1 or 0 replaces a branch: at i = 3 the source
        // value passes unchanged, while a colour with v = 1 becomes 1 / 1.1, about 0.91.
        float keep = (i & 3) == 3 ? 1.0f : 0.0f;
        float v = src[i] * gain + offset;
        out[i] = keep * src[i] + (1.0f - keep) * (v / (1.0f + 0.1f * std::fabs(v)));
    }
}

const Image& source() {
    static const Image image = [] {
        std::vector<std::uint16_t> pixels(std::size_t(width * height * 4));
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x) {
                std::uint16_t* p = &pixels[std::size_t((y * width + x) * 4)];
                p[0] = floatToHalf(float(x) / width);
                p[1] = floatToHalf(float(y) / height);
                p[2] = floatToHalf(0.5f);
                p[3] = floatToHalf(1.0f);
            }
        return Image::fromRGBAHalf(width, height, std::move(pixels));
    }();
    return image;
}

Image graph() {
    const Image& image = source();
    Rect e = image.extent();
    // The centre moves to the origin first and back last, so it stays in place. The scale makes up
    // for the turn: a corner 3000 across and 2000 up reads at most (2000 cos 0.02 + 3000 sin 0.02)
    // / 1.03, about 1999.6 up, still inside.
    auto turn = AffineTransform::translation(-e.midX(), -e.midY())
                    .concatenating(AffineTransform::rotation(0.02))
                    .concatenating(AffineTransform::scale(1.03, 1.03))
                    .concatenating(AffineTransform::translation(e.midX(), e.midY()));
    // Clamping extends the edge pixels without limit, so samples at the border blend with edge
    // colour, not transparency; the crop makes the extent finite again.
    Image result = image.clampedToExtent().transformed(turn).cropped(e);
    static const ColorKernel kernel("adjust", adjust);
    for (int i = 0; i < 10; ++i) result = *kernel.apply(result.extent(), {result, 1.01 + 0.01 * i, 0.001 * i});
    return result;
}

double processCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// ru_maxrss is in kilobytes on Linux and is the process's highest value so far. It never falls, so
// a benchmark also reports the peak of those run before it.
double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void renderRect(benchmark::State& state, IntRect rect, bool parallel = true) {
    Image image = graph();
    Context::Options options;
    options.parallel = parallel;
    Context context(options);
    std::vector<float> pixels(std::size_t(rect.width * rect.height * 4));
    double cpu = processCPUSeconds();
    for (auto _ : state) {
        context.render(image, rect, pixels.data(), std::size_t(rect.width) * 16, PixelFormat::RGBAf, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["cpuSecondsAllThreads"] = (processCPUSeconds() - cpu) / double(state.iterations());
    state.counters["megapixels"] = double(rect.width * rect.height) / 1e6;
    state.counters["peakMB"] = peakMegabytes();
}

void BM_Whole24MP(benchmark::State& state) { renderRect(state, {0, 0, width, height}); }
void BM_Region2560x1600(benchmark::State& state) { renderRect(state, {1700, 1200, 2560, 1600}); }
// The same work on one thread: the cost without the machine's other load in the way.
void BM_Whole24MPOneThread(benchmark::State& state) { renderRect(state, {0, 0, width, height}, false); }
void BM_Whole24MPTo8BitSRGB(benchmark::State& state) {
    Image image = graph();
    Context context;
    std::vector<std::uint8_t> bytes(std::size_t(width * height * 4));
    for (auto _ : state) {
        context.render(image, {0, 0, width, height}, bytes.data(), std::size_t(width) * 4, PixelFormat::RGBA8,
                       &ColorSpace::sRGB());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["peakMB"] = peakMegabytes();
}

} // namespace

// Registered first so that it runs first: after a whole-image render, its peak memory would
// include that larger one.
BENCHMARK(BM_Region2560x1600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Whole24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Whole24MPOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Whole24MPTo8BitSRGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
