// Cost of each colour kernel per pixel, on one thread, in 256-pixel spans as the renderer calls
// them, with the arguments and input images the image pipeline gives it for the render
// benchmark's full recipe (taken from a render of a small photo-like card).
//
//   color_kernels [--library=FILE ...] [--kernel=NAME ...] [Google Benchmark flags]
//
// Each kernel runs from every library given (by default the resource folder's default library),
// one after the other, so two builds of the kernels compare in one run under the same load.
// A kernel the pipeline calls several times with different arguments (the point colours) is
// measured once per call, "#2" and so on after the first.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tessaly/render/DecodedImage.h"
#include "Tessaly/render/KernelModule.h"
#include "benchmarks/RenderBenchmark.h"
#include "platform/image/BuiltinNodes.h"
#include "platform/image/Context.h"

#include <nlohmann/json.hpp>

using platform::image::Image;
using platform::image::IntRect;

namespace {

constexpr std::int64_t kCardWidth = 768, kCardHeight = 512;
constexpr int kSpan = 256, kRows = 32;

// Every hue across, brightness down, saturation and a fine texture varying: a point colour or a
// colour-mixer band selects a part of it, as in a photo. Linear, a few values above 1.
Image photoLikeCard() {
    std::vector<float> rgba;
    rgba.reserve(std::size_t(kCardWidth * kCardHeight * 4));
    for (std::int64_t y = 0; y < kCardHeight; ++y) {
        for (std::int64_t x = 0; x < kCardWidth; ++x) {
            const float hue = 6.0f * float(x % 256) / 256.0f;
            const float value = 1.4f * std::pow(1.0f - float(y) / float(kCardHeight), 2.2f) + 0.002f;
            const float saturation = 0.15f + 0.8f * float(x / 256) / 2.0f;
            const float texture = 1.0f + 0.05f * std::sin(float(x) * 1.3f) * std::sin(float(y) * 0.9f);
            float c[3];
            for (int k = 0; k < 3; ++k) {
                float h = std::fmod(hue + 4.0f - 2.0f * float(k), 6.0f);  // r at 0, g at 2, b at 4
                float d = std::min(std::fabs(h - 2.0f), 4.0f);
                float f = std::clamp(d - 1.0f, 0.0f, 1.0f);                // hexcone ramp
                c[k] = value * texture * (1.0f - saturation + saturation * f);
            }
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 1.0f});
        }
    }
    return Image::fromRGBAFloat(kCardWidth, kCardHeight, std::move(rgba));
}

// One call the pipeline makes: the kernel's arguments and its input images' pixels over a
// kSpan x kRows rectangle inside its extent.
struct Call {
    std::string label;
    std::string name;
    std::vector<float> arguments;
    std::vector<std::vector<float>> images;  // one per image input; empty when it is the first image
    float x0 = 0, y0 = 0;
};

std::vector<Call> pipelineCalls() {
    const veldra::EditRecipe recipe = render_benchmark::fullRecipe();
    const tessaly::ImagePipeline pipeline = render_benchmark::makePipeline();
    const Image root = pipeline.build(tessaly::PipelineInput(
        tessaly::DecodedImageMaker::make(photoLikeCard(), 1, tessaly::SourceKind::raw, false, false), recipe));
    std::mutex lock;
    std::vector<const platform::image::detail::ColorKernelNode*> nodes;
    platform::image::Context::Options options;
    options.parallel = false;
    options.evaluationObserver = [&](const platform::image::Node& node, const IntRect&) {
        auto* kernel = dynamic_cast<const platform::image::detail::ColorKernelNode*>(&node);
        std::lock_guard guard(lock);
        if (kernel && std::find(nodes.begin(), nodes.end(), kernel) == nodes.end()) nodes.push_back(kernel);
    };
    const platform::image::Context context(options);
    const auto extent = *root.extent().integral();
    context.renderFloat(root, extent);

    std::vector<Call> calls;
    std::map<std::string, int> seen;
    for (const auto* node : nodes) {
        const std::string name = node->arguments()["kernel"];
        if (name.rfind("vz_", 0) != 0) continue;  // the image library's own kernels
        const int index = ++seen[name];
        const auto whole = node->extent().integral();
        if (!whole || whole->width < kSpan || whole->height < kRows) continue;
        const IntRect rect{whole->x, whole->y, kSpan, kRows};
        Call call{index == 1 ? name : name + "#" + std::to_string(index), name, node->flatArguments(), {},
                  float(rect.x), float(rect.y)};
        for (std::size_t k = 0; k < node->inputs().size(); ++k) {
            const Image& input = node->inputs()[k];
            const bool first = k > 0 && input.node() == node->inputs()[0].node();
            call.images.push_back(first ? std::vector<float>{} : context.renderFloat(input, rect));
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

void runKernel(benchmark::State& state, VzColorSpanFunction function, const Call& call) {
    std::vector<float> out(std::size_t(kSpan * kRows * 4));
    std::vector<const float*> inputs(call.images.size());
    for (auto _ : state) {
        for (int row = 0; row < kRows; ++row) {
            const std::size_t offset = std::size_t(row) * kSpan * 4;
            for (std::size_t k = 0; k < call.images.size(); ++k)
                inputs[k] = (call.images[k].empty() ? call.images[0] : call.images[k]).data() + offset;
            function(out.data() + offset, inputs.data(), int(inputs.size()), call.arguments.data(),
                     int(call.arguments.size()), kSpan, call.x0, call.y0 + float(row));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(state.iterations()) * kSpan * kRows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> libraries, kernels;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--library=", 10) == 0) libraries.emplace_back(argv[i] + 10);
        else if (std::strncmp(argv[i], "--kernel=", 9) == 0) kernels.emplace_back(argv[i] + 9);
        else rest.push_back(argv[i]);
    }
    if (libraries.empty())
        libraries.push_back(tessaly::resourceFolder() /
                            (std::string(tessaly::defaultKernelLibraryName) + std::string(tessaly::kernelLibraryExtension)));
    std::vector<tessaly::KernelModule> modules;
    for (const auto& file : libraries) modules.push_back(tessaly::KernelModule::open(file));

    static const std::vector<Call> calls = pipelineCalls();
    for (const Call& call : calls) {
        if (!kernels.empty() && std::find(kernels.begin(), kernels.end(), call.name) == kernels.end()) continue;
        for (std::size_t l = 0; l < modules.size(); ++l) {
            const auto function = modules[l].kernel(call.name, VzKernelKindColor).color;
            const std::string label = call.label + (modules.size() > 1 ? "/" + std::to_string(l) : "");
            benchmark::RegisterBenchmark(label.c_str(), [function, &call](benchmark::State& state) {
                runKernel(state, function, call);
            })->Unit(benchmark::kMicrosecond);
        }
    }
    for (std::size_t l = 0; l < modules.size() && modules.size() > 1; ++l)
        std::cout << "/" << l << ": " << modules[l].file().string() << "\n";
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
