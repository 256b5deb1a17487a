// Auto Straighten's measurement: the refined horizon angle of a 1024-pixel render (two
// measurements and one straightened render between them).

#include <benchmark/benchmark.h>

#include "Tessaly/processing/HorizonDetector.h"
#include "Tessaly/render/ColorSpaces.h"
#include "tests/fixtures/Fixtures.h"

namespace {

// Times the refined and the single horizon measurement on the same generated seascape. Each
// benchmark makes its bitmap before the loop, so only the detector is timed. The float picture has
// three values a pixel and the bitmap four bytes, hence the separate indices, with alpha set
// opaque and rows packed at 4096 bytes.
platform::image::BitmapImage render1024() {
    const auto picture = fixtures::seascape(1024, 683, 2.5);
    platform::image::BitmapImage bitmap{1024, 683, platform::image::PixelFormat::RGBA8, &tessaly::ColorSpaces::sRGB(),
                                        1024 * 4, {}};
    bitmap.bytes.resize(bitmap.bytesPerRow * 683);
    for (std::size_t i = 0, n = std::size_t(1024) * 683; i < n; ++i) {
        // Rounds to the nearest byte: 0.5 gives 127.5, stored as 128. Values must lie in 0 to 1,
        // as the cast wraps: 1.01 would become 258, stored as 2.
        for (int c = 0; c < 3; ++c) bitmap.bytes[i * 4 + c] = std::uint8_t(std::lround(picture.rgb[i * 3 + c] * 255));
        bitmap.bytes[i * 4 + 3] = 255;
    }
    return bitmap;
}

void RefinedHorizon1024(benchmark::State& state) {
    const auto bitmap = render1024();
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::HorizonDetector::refinedStraightenAngle(bitmap));
}

void OneMeasurement1024(benchmark::State& state) {
    const auto bitmap = render1024();
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::HorizonDetector::straightenAngle(bitmap));
}

} // namespace

BENCHMARK(RefinedHorizon1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneMeasurement1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
