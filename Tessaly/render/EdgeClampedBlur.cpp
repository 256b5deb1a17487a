#include "Tessaly/render/EdgeClampedBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Tessaly/render/KernelLibrary.h"

#include "platform/image/BuiltinNodes.h"
#include "platform/image/Filters.h"
#include "platform/image/Node.h"
#include "platform/image/PixelFormat.h"
#include "platform/image/TargetClones.h"
#include "platform/image/WideRegisters.h"
#include "platform/image/math/GaussianBlur.h"
#include "platform/image/math/PixelMath.h"
#include "platform/image/math/Prefetch.h"
#include "platform/memory/BlockPool.h"

namespace tessaly {

namespace {

thread_local bool exactGuides = false;

// A blur of at least this many reduced pixels is smooth enough for bilinear read-back.
constexpr double reducedSigma = 8;

platform::image::Image blur(const platform::image::Image& image, double sigma, BlurOf of) {
    return of == BlurOf::luminance ? platform::image::luminanceGaussianBlur(image, sigma)
                                   : platform::image::gaussianBlur(image, sigma);
}

}  // namespace

std::optional<double> reducedBlurFactor(double sigma) {
    const double factor = std::floor(sigma / reducedSigma);
    if (!(factor >= 2)) return std::nullopt;
    return factor;
}

platform::image::Image exactEdgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of) {
    if (!(sigma > 0.05)) return image;
    return blur(image.clampedToExtent(), sigma, of).cropped(image.extent());
}

namespace {

// How the image is averaged down by a whole factor before its blur (edgeClampedBoxReduced, or
// the same pixels computed otherwise).
using Reduce = std::function<platform::image::Image(int factor)>;

// Kernels cheap enough per pixel to run again inside the reduction of a guide taken from their
// output (exposure, channel gains): their full-size output is then made in its other readers'
// tiles instead of held between passes (a pass to write and read it, and at full size two
// hundred megabytes more at once).
std::shared_ptr<const platform::image::detail::ColorKernelNode> cheapKernel(const platform::image::Image& image) {
    auto kernel = std::dynamic_pointer_cast<const platform::image::detail::ColorKernelNode>(image.node());
    if (!kernel || kernel->inputs().size() != 1 || kernel->inputs()[0].extent() != image.extent()) return nullptr;
    return kernel->name() == "vz_exposure" || kernel->name() == "vz_channel_gain" ? kernel : nullptr;
}

std::optional<ReducedBlur> reducedBlur(const platform::image::Image& image, double sigma, BlurOf of,
                                       const Reduce& reduce = {}, bool cubic = false) {
    const std::optional<double> reduction = reducedBlurFactor(sigma);
    const auto extent = image.extent();
    if (!reduction || image.isEmpty() || extent.isInfinite()) return std::nullopt;
    const double factor = *reduction;
    // Averaged down with the image's edges repeated into the blocks past them, read only inside
    // the extent (no edge copies of the full image): the reduced copy's own edge then repeats
    // outward as the clamped image's blocks would.
    const int whole = int(std::min(factor, 1e6));
    const platform::image::Image reduced = reduce               ? reduce(whole)
                                           : cheapKernel(image) ? platform::image::edgeClampedBoxReducedThrough(image, whole)
                                                                : platform::image::edgeClampedBoxReduced(image, whole);
    if (reduced.isEmpty()) return std::nullopt;
    const auto covering = platform::image::Rect{extent.x / factor, extent.y / factor, extent.width / factor,
                                                extent.height / factor}
                              .integral();
    if (!covering) return std::nullopt;
    // The box of the reduction already blurs by about factor / sqrt(12) full pixels.
    const double boxSigma = factor / std::sqrt(12.0);
    const double remaining = std::sqrt(std::max(sigma * sigma - boxSigma * boxSigma, 0.0)) / factor;
    // Reduced pixels beyond the covering ones (one for bilinear read-back, two for cubic), so
    // read-back inside the extent sees only opaque pixels; a stage, so the guide is kept while
    // only later sliders move.
    const int margin = cubic ? 2 : 1;
    const platform::image::IntRect kept{covering->x - margin, covering->y - margin, covering->width + 2 * margin,
                                        covering->height + 2 * margin};
    // Blurred as a whole: every reduced pixel is read, and tiles would each blur a margin of six
    // sigma around them (several times their own area at these sizes). Not for the cubic
    // read-back's guide: a whole blur reads its input held in half floats, whose rounding
    // dehaze's division by the transmission magnifies; tiles read the reduced copy in floats.
    const platform::image::Image blurred =
        cubic ? blur(reduced.clampedToExtent(), remaining, of)
              : platform::image::wholeEdgeClampedBlur(reduced, remaining, of == BlurOf::luminance);
    return ReducedBlur{blurred.cropped(platform::image::Rect::fromInt(kept)).asStage(), factor};
}

using platform::image::AffineTransform;
using platform::image::PixelBuffer;

// edgeClampedBoxReduced(kernel over image, factor) for a colour kernel that writes grey, opaque
// pixels (v, v, v, 1) (vz_log_luma): the kernel runs over the input's rows into scratch and its
// values are summed there, without a full-size image of them. The same sums in the same order as
// the reduction's, so the same pixels.
// With through (a colour kernel of the image alone), the kernel runs over through's output, made
// from the image span by span.
class ReducedGreyKernelNode final : public platform::image::Node {
public:
    // extent: the reduced pixels; source: the kernel output's extent (whole pixels), whose edges
    // the blocks past it repeat.
    ReducedGreyKernelNode(const platform::image::ColorKernel& kernel, const platform::image::Image& image,
                          const platform::image::IntRect& extent, const platform::image::IntRect& source, int factor,
                          std::shared_ptr<const platform::image::detail::ColorKernelNode> through = nullptr)
        : Node(platform::image::Rect::fromInt(extent), {image}), name_(kernel.name()), function_(kernel.function()),
          source_(source), factor_(factor), through_(std::move(through)) {}

    platform::image::Rect regionOfInterest(std::size_t, const platform::image::Rect& r) const override {
        return platform::image::Rect::fromInt(platform::image::clampedBlockSources(r.integralClamped(), factor_, source_));
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const PixelBuffer& in = inputs[0];
        const std::int64_t f = factor_;
        const platform::image::IntRect& o = output.rect;
        if (o.isEmpty()) return;
        const std::int64_t span = o.width * f;
        // The columns read: where blocks reach past the source's edges, fewer than their places,
        // whose values then repeat the edge's.
        const platform::image::IntRect read = platform::image::clampedBlockSources(o, factor_, source_);
        const bool clamped = read.x != o.x * f || read.width != span;
        auto line = [&](std::int64_t y) { return std::clamp(y, source_.y, source_.maxY() - 1); };
        thread_local std::vector<float> values, placed;
        values.resize(4 * std::size_t(read.width));
        if (clamped) placed.resize(4 * std::size_t(span));
        std::vector<double> sums(std::size_t(o.width));
        constexpr std::int64_t chunk = 256;
        thread_local std::vector<float> made(4 * chunk); // through's output of a chunk
        for (std::int64_t y = o.y; y < o.maxY(); ++y) {
            std::fill(sums.begin(), sums.end(), 0.0);
            for (std::int64_t place = y * f; place < (y + 1) * f; ++place) {
                const std::int64_t sy = line(place), next = line(place + 1);
                for (std::int64_t x = 0; x < read.width; x += chunk) {
                    // The next row's chunk asked for beside this one's work: the whole row asked
                    // for at once (hundreds of lines) filled the queue of misses and waited on it.
                    if (next != sy && next < in.rect.maxY())
                        platform::image::math::prefetchPixels(in.pixel(read.x + x, next), std::min(chunk, read.width - x));
                    const float* source = in.pixel(read.x + x, sy);
                    const int count = int(std::min(chunk, read.width - x));
                    if (through_) {
                        const auto& arguments = through_->flatArguments();
                        through_->function()(made.data(), &source, 1, arguments.data(), int(arguments.size()), count,
                                             float(read.x + x), float(sy));
                        source = made.data();
                    }
                    function_(values.data() + 4 * x, &source, 1, nullptr, 0, count, float(read.x + x), float(sy));
                }
                const float* v = values.data();
                if (clamped) {
                    for (std::int64_t i = 0; i < span; ++i)
                        placed[4 * std::size_t(i)] =
                            values[4 * std::size_t(std::clamp(o.x * f + i, source_.x, source_.maxX() - 1) - read.x)];
                    v = placed.data();
                }
                // Four outputs side by side: four chains of adds, each in its own order.
                std::int64_t x = 0;
                for (; x + 4 <= o.width; x += 4, v += 16 * f) {
                    double s0 = sums[std::size_t(x)], s1 = sums[std::size_t(x) + 1], s2 = sums[std::size_t(x) + 2],
                           s3 = sums[std::size_t(x) + 3];
                    for (std::int64_t k = 0; k < f; ++k) {
                        s0 += v[4 * k];
                        s1 += v[4 * (f + k)];
                        s2 += v[4 * (2 * f + k)];
                        s3 += v[4 * (3 * f + k)];
                    }
                    sums[std::size_t(x)] = s0;
                    sums[std::size_t(x) + 1] = s1;
                    sums[std::size_t(x) + 2] = s2;
                    sums[std::size_t(x) + 3] = s3;
                }
                for (; x < o.width; ++x) {
                    double s = sums[std::size_t(x)];
                    for (std::int64_t k = 0; k < f; ++k, v += 4) s += v[0];
                    sums[std::size_t(x)] = s;
                }
            }
            float* d = output.row(y);
            const double area = double(f * f);
            for (std::int64_t x = 0; x < o.width; ++x, d += 4) {
                const float value = float(sums[std::size_t(x)] / area);
                d[0] = value;
                d[1] = value;
                d[2] = value;
                d[3] = 1; // the kernel writes opaque pixels
            }
        }
    }

    std::string operation() const override { return "boxReduce"; }
    bool describesResult() const override { return true; }
    // The kernel's value of a pixel does not depend on where its span starts.
    bool independentOfTiles() const override { return true; }
    std::string resultDetails() const override {
        return platform::image::kernelAddressBytes(function_) + (through_ ? through_->resultDetails() : std::string());
    }
    nlohmann::json arguments() const override {
        nlohmann::json a{{"factor", factor_}, {"kernel", name_}, {"arguments", nlohmann::json::array({{{"image", 0}}})}};
        if (through_) a["through"] = through_->arguments();
        return a;
    }

private:
    std::string name_;
    VzColorSpanFunction function_;
    platform::image::IntRect source_;
    int factor_;
    std::shared_ptr<const platform::image::detail::ColorKernelNode> through_;
};

// Vectors of 8 or 16 floats and their shuffle masks (the attribute takes no size that depends on
// a template).
template <int Lanes>
struct Vectors;
template <>
struct Vectors<8> {
    using Floats = float __attribute__((vector_size(32)));
    using Mask = std::int32_t __attribute__((vector_size(32)));
};
template <>
struct Vectors<16> {
    using Floats = float __attribute__((vector_size(64)));
    using Mask = std::int32_t __attribute__((vector_size(64)));
};

// Output pixel c = value and alpha of (1 - t) lower + t upper (premultiplied pairs), the value
// divided by alpha, as (v, v, v, alpha): the arithmetic of math::blendRowsAndUnpremultiply for
// one colour channel. An alpha at or below kMinimumAlpha (or NaN) gives a transparent pixel.
// With Grey only the values, one float per pixel. Lanes pixels a step in vector registers, the
// same operations on each; none of the products and sums fused (the file is built without
// contraction). Called with the lanes 0 ... Lanes - 1, whose masks it makes.
template <int Lanes, bool Grey, int... L>
[[gnu::always_inline]] inline void mixRowsIn(const float* lower, const float* upper, float t, std::size_t count,
                                             float* out, std::integer_sequence<int, L...>) {
    using platform::image::math::kMinimumAlpha;
    using Floats = typename Vectors<Lanes>::Floats;
    using Mask = typename Vectors<Lanes>::Mask;
    const float s = 1 - t;
    const Floats minimum = Floats{} + kMinimumAlpha, one = Floats{} + 1.0f, zero = Floats{};
    // Even floats (values) and odd ones (alphas) of two vectors; quarter k of the pixels spread
    // to (v, v, v, alpha).
    constexpr Mask values{(2 * L)...}, alphas{(2 * L + 1)...};
    constexpr auto quarter = [](int k, int l) { return Lanes / 4 * k + l / 4 + (l % 4 == 3 ? Lanes : 0); };
    constexpr Mask spread[4] = {{quarter(0, L)...}, {quarter(1, L)...}, {quarter(2, L)...}, {quarter(3, L)...}};
    std::size_t c = 0;
    for (; c + Lanes <= count; c += Lanes) {
        Floats l0, l1, u0, u1;
        std::memcpy(&l0, lower + 2 * c, sizeof l0);
        std::memcpy(&l1, lower + 2 * c + Lanes, sizeof l1);
        std::memcpy(&u0, upper + 2 * c, sizeof u0);
        std::memcpy(&u1, upper + 2 * c + Lanes, sizeof u1);
        const Floats v = s * __builtin_shuffle(l0, l1, values) + t * __builtin_shuffle(u0, u1, values);
        const Floats a = s * __builtin_shuffle(l0, l1, alphas) + t * __builtin_shuffle(u0, u1, alphas);
        // a > minimum: false for NaN, as __builtin_isgreater.
        const Mask shown = a > minimum;
        const Floats visible = shown ? one : zero, kept = shown ? a : minimum;
        const Floats value = v * (visible / kept), alpha = visible * kept;
        if constexpr (Grey) {
            std::memcpy(out + c, &value, sizeof value);
            continue;
        }
        float* d = out + 4 * c;
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const Floats pixels = __builtin_shuffle(value, alpha, spread[k]);
            std::memcpy(d + Lanes * k, &pixels, sizeof pixels);
        }
    }
    for (; c < count; ++c) {
        const float v = s * lower[2 * c] + t * upper[2 * c];
        const float a = s * lower[2 * c + 1] + t * upper[2 * c + 1];
        const bool shown = __builtin_isgreater(a, kMinimumAlpha);
        const float visible = shown ? 1.0f : 0.0f;
        const float kept = shown ? a : kMinimumAlpha;
        const float value = v * (visible / kept);
        if constexpr (Grey) {
            out[c] = value;
            continue;
        }
        float* d = out + 4 * c;
        d[0] = value;
        d[1] = value;
        d[2] = value;
        d[3] = visible * kept;
    }
}

// Eight pixels a step (one register with AVX2: built for it as well and chosen at load time).
VZ_BASELINE_AND_X86_64_V3 void mixRows(const float* lower, const float* upper, float t, std::size_t count,
                                       float* out, bool grey) {
    if (grey) return mixRowsIn<8, true>(lower, upper, t, count, out, std::make_integer_sequence<int, 8>{});
    mixRowsIn<8, false>(lower, upper, t, count, out, std::make_integer_sequence<int, 8>{});
}

#if VZ_TARGET_VERSIONS
// Sixteen pixels a step, where the processor has 512-bit registers.
VZ_WIDE void mixRowsWide(const float* lower, const float* upper, float t, std::size_t count, float* out,
                         bool grey) {
    if (grey) return mixRowsIn<16, true>(lower, upper, t, count, out, std::make_integer_sequence<int, 16>{});
    mixRowsIn<16, false>(lower, upper, t, count, out, std::make_integer_sequence<int, 16>{});
}
#endif

void widestMixRows(const float* lower, const float* upper, float t, std::size_t count, float* out, bool grey) {
#if VZ_TARGET_VERSIONS
    if (platform::image::hasWideRegisters()) return mixRowsWide(lower, upper, t, count, out, grey);
#endif
    mixRows(lower, upper, t, count, out, grey);
}

// values[i] and alphas[i]: the r and alpha of pixel i of line, for i < count; eight pixels a step
// (built for AVX2 as well, chosen at load time).
VZ_BASELINE_AND_X86_64_V3 void redsAndAlphas(const float* line, std::size_t count, float* values, float* alphas) {
    using Eight = float __attribute__((vector_size(32)));
    using Index = std::int32_t __attribute__((vector_size(32)));
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Eight p0, p1, p2, p3;
        std::memcpy(&p0, line + 4 * i, sizeof p0);
        std::memcpy(&p1, line + 4 * i + 8, sizeof p1);
        std::memcpy(&p2, line + 4 * i + 16, sizeof p2);
        std::memcpy(&p3, line + 4 * i + 24, sizeof p3);
        // r0 r1 r2 r3 a0 a1 a2 a3, then pixels 4-7 the same.
        const Index pick{0, 4, 8, 12, 3, 7, 11, 15};
        const Eight low = __builtin_shuffle(p0, p1, pick), high = __builtin_shuffle(p2, p3, pick);
        const Eight r = __builtin_shuffle(low, high, Index{0, 1, 2, 3, 8, 9, 10, 11});
        const Eight a = __builtin_shuffle(low, high, Index{4, 5, 6, 7, 12, 13, 14, 15});
        std::memcpy(values + i, &r, sizeof r);
        std::memcpy(alphas + i, &a, sizeof a);
    }
    for (; i < count; ++i) {
        values[i] = line[4 * i];
        alphas[i] = line[4 * i + 3];
    }
}

// out[2 c] and out[2 c + 1]: value and alpha of (1 - t) p + t q for the guide pixels p and q at
// columns left[c] and left[c] + 1 (values and alphas one float a column), t = weight[c], both
// premultiplied: math::blendAlongRow's arithmetic for one colour channel. Eight outputs a step in
// vector registers (built for AVX2 as well, chosen at load time; nothing fused, the file is built
// without contraction), the pixels picked from eight columns from left[c] on: guides are reduced
// by 2 or more, so eight outputs span at most five columns. values and alphas hold eight floats
// past the last column read.
VZ_BASELINE_AND_X86_64_V3 void blendColumns(const float* values, const float* alphas, const std::int32_t* left,
                                            const float* weight, std::size_t count, float* out) {
    using Eight = float __attribute__((vector_size(32)));
    using Index = std::int32_t __attribute__((vector_size(32)));
    std::size_t c = 0;
    for (; c + 8 <= count; c += 8) {
        const std::int32_t base = left[c];
        if (left[c + 7] - base > 6) break;
        Index at;
        std::memcpy(&at, left + c, sizeof at);
        at -= base;
        Eight v, a, t;
        std::memcpy(&v, values + base, sizeof v);
        std::memcpy(&a, alphas + base, sizeof a);
        std::memcpy(&t, weight + c, sizeof t);
        const Index next = at + 1;
        const Eight wp = (1 - t) * __builtin_shuffle(a, at), wq = t * __builtin_shuffle(a, next);
        const Eight value = wp * __builtin_shuffle(v, at) + wq * __builtin_shuffle(v, next), alpha = wp + wq;
        const Eight low = __builtin_shuffle(value, alpha, Index{0, 8, 1, 9, 2, 10, 3, 11});
        const Eight high = __builtin_shuffle(value, alpha, Index{4, 12, 5, 13, 6, 14, 7, 15});
        std::memcpy(out + 2 * c, &low, sizeof low);
        std::memcpy(out + 2 * c + 8, &high, sizeof high);
    }
    for (; c < count; ++c) {
        const std::int32_t l = left[c];
        const float t = weight[c];
        const float wp = (1 - t) * alphas[l], wq = t * alphas[l + 1];
        out[2 * c] = wp * values[l] + wq * values[l + 1];
        out[2 * c + 1] = wp + wq;
    }
}

// A colour kernel over an image with a base (a luminance blur) as its second image that the node
// makes itself, a row at a time, and the kernel's other arguments. Where the kernel has a form
// reading its base as a grey plane (planes), the node hands it one float per pixel.
class BaseKernelNode : public platform::image::Node {
public:
    BaseKernelNode(const platform::image::ColorKernel& kernel, const platform::image::ColorKernel* planes,
                   const platform::image::Rect& extent, std::vector<platform::image::Image> inputs,
                   std::vector<float> flat, nlohmann::json plain, nlohmann::json base)
        : Node(extent, std::move(inputs)), name_(kernel.name()), function_(kernel.function()),
          planes_(planes ? planes->function() : nullptr), flat_(std::move(flat)), plain_(std::move(plain)),
          base_(std::move(base)) {}

    std::string operation() const override { return "colorKernel"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override {
        return platform::image::kernelAddressBytes(function_) +
               (planes_ ? platform::image::kernelAddressBytes(planes_) : std::string());
    }
    nlohmann::json arguments() const override {
        nlohmann::json list = nlohmann::json::array({{{"image", 0}}, {{"image", 1}}});
        for (const auto& value : plain_) list.push_back(value);
        nlohmann::json result = {{"kernel", name_}, {"arguments", list}};
        result.update(base_);
        return result;
    }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const final {
        run(output, inputs, false);
    }
    void evaluateRoundedToHalves(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const final {
        run(output, inputs, true);
    }

protected:
    // The output, each span rounded to half floats as it is done when round is set.
    virtual void run(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool round) const = 0;

    // Whether the base is handed over as a grey plane (one float a pixel) instead of pixels.
    bool greyBase() const { return planes_ != nullptr; }

    // The kernel over output row y, columns x0...x0 + width - 1, with base the row's base (grey
    // values or pixels, as greyBase says).
    void runRow(const PixelBuffer& output, const PixelBuffer& image, std::int64_t y, const float* base,
                bool round) const {
        const VzColorSpanFunction function = planes_ ? planes_ : function_;
        const std::int64_t stride = planes_ ? 1 : 4;
        constexpr std::int64_t span = 256;
        const platform::image::IntRect& o = output.rect;
        const float* pointers[2];
        // The image is a buffer far larger than the caches: its next row is asked for while
        // this one is worked on.
        if (y + 1 < image.rect.maxY()) platform::image::math::prefetchPixels(image.pixel(o.x, y + 1), o.width);
        for (std::int64_t x = o.x; x < o.maxX(); x += span) {
            const int count = int(std::min(span, o.maxX() - x));
            pointers[0] = image.pixel(x, y);
            pointers[1] = base + stride * (x - o.x);
            float* out = output.pixel(x, y);
            function(out, pointers, 2, flat_.data(), int(flat_.size()), count, float(x), float(y));
            if (round) platform::image::roundToHalves(out, out, 4 * std::size_t(count));
        }
    }

private:
    std::string name_;
    VzColorSpanFunction function_, planes_;
    std::vector<float> flat_;
    nlohmann::json plain_, base_;
};

// A colour kernel whose second image is a grey guide (r = g = b: a luminance blur) given
// reduced by a whole factor: for each output row the node samples the guide as
// guide.transformed(scale(factor), Sampling::linear) would for a tile of its rectangle, in one
// row of scratch, and runs the kernel over it. Only the guide's r and alpha are read.
class GuidedKernelNode final : public BaseKernelNode {
public:
    GuidedKernelNode(const platform::image::ColorKernel& kernel, const platform::image::ColorKernel* planes,
                     const platform::image::Image& image, const platform::image::Image& guide, double factor,
                     std::vector<float> flat, nlohmann::json plain)
        : BaseKernelNode(kernel, planes, image.extent(), {image, guide}, std::move(flat), std::move(plain),
                         {{"baseScale", factor}}),
          scale_(AffineTransform::scale(factor, factor)), inverse_(*scale_.inverted()) {}

    platform::image::Rect regionOfInterest(std::size_t index, const platform::image::Rect& r) const override {
        if (index == 0) return r;
        const platform::image::Rect source = inverse_.apply(r);
        return source.isEmpty() ? source : source.insetBy(-1, -1);
    }

private:
    void run(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool round) const override;

    AffineTransform scale_, inverse_;
};

void GuidedKernelNode::run(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool round) const {
    using platform::image::Point;
    const PixelBuffer& image = inputs[0];
    const PixelBuffer& guide = inputs[1];
    const platform::image::IntRect& r = guide.rect;
    const platform::image::IntRect& o = output.rect;
    if (o.isEmpty()) return;
    const AffineTransform& m = inverse_;
    // The positions of the tile's read-back: x along a row from its first column on, y per row.
    const double startX = m.apply(Point{double(o.x) + 0.5, double(o.y) + 0.5}).x;
    auto positionX = [&](std::int64_t i) { return startX + m.a * double(i) - 0.5; };
    auto insideX = [&](double fx) { return fx >= double(r.x) && fx < double(r.maxX() - 1); };
    // The interior columns (both neighbours in the buffer) are one run: positions grow with i.
    std::int64_t begin = 0;
    while (begin < o.width && !insideX(positionX(begin))) ++begin;
    std::int64_t end = begin;
    while (end < o.width && insideX(positionX(end))) ++end;

    // Each interior column's left guide column (counted from the first one any reads) and weight.
    thread_local std::vector<std::int32_t> left;
    thread_local std::vector<float> weight, blended[2], row, values, alphas;
    left.clear();
    weight.clear();
    std::int64_t firstColumn = 0;
    for (std::int64_t k = begin; k < end; ++k) {
        const double fx = positionX(k);
        std::int64_t xi = std::int64_t(fx);
        xi -= double(xi) > fx;
        if (k == begin) firstColumn = xi - r.x;
        left.push_back(std::int32_t(xi - r.x - firstColumn));
        weight.push_back(float(fx - double(xi)));
    }
    const std::size_t interior = left.size();
    // The guide columns read, and room for a step's whole vector past the last.
    const std::size_t columns = interior > 0 ? std::size_t(left.back()) + 2 : 0;
    values.assign(columns + 8, 0.0f);
    alphas.assign(columns + 8, 0.0f);
    for (auto& b : blended) b.resize(2 * interior);
    const bool grey = greyBase();
    const std::size_t stride = grey ? 1 : 4;
    row.resize(4 * std::size_t(o.width));
    std::int64_t blendedRow[2] = {0, 0};
    bool blendedValid[2] = {false, false};

    // A guide row blended along x: value and alpha, premultiplied (math::blendAlongRow's
    // arithmetic for the channels read).
    auto blendAlong = [&](int slot, std::int64_t yi) {
        redsAndAlphas(guide.row(yi) + 4 * firstColumn, columns, values.data(), alphas.data());
        // The guide row after it is needed a few output rows on: asked for now, it is not waited for then.
        if (yi + 1 < r.maxY())
            platform::image::math::prefetchPixels(guide.row(yi + 1) + 4 * firstColumn, std::int64_t(columns));
        blendColumns(values.data(), alphas.data(), left.data(), weight.data(), interior, blended[slot].data());
        blendedRow[slot] = yi;
        blendedValid[slot] = true;
    };
    auto slotOf = [&](std::int64_t yi) {
        for (int k = 0; k < 2; ++k)
            if (blendedValid[k] && blendedRow[k] == yi) return k;
        return -1;
    };

    for (std::int64_t y = o.y; y < o.maxY(); ++y) {
        float* g = row.data();
        const double fy = m.apply(Point{double(o.x) + 0.5, double(y) + 0.5}).y - 0.5;
        const bool interiorRow = fy >= double(r.y) && fy < double(r.maxY() - 1);
        if (interiorRow && interior > 0) {
            std::int64_t yi = std::int64_t(fy);
            yi -= double(yi) > fy;
            int lower = slotOf(yi), upper = slotOf(yi + 1);
            if (lower < 0) blendAlong(lower = upper == 0 ? 1 : 0, yi);
            if (upper < 0) blendAlong(upper = 1 - lower, yi + 1);
            // Two blended rows mixed and divided by alpha (math::blendRowsAndUnpremultiply's
            // arithmetic), spread to r, g and b.
            widestMixRows(blended[lower].data(), blended[upper].data(), float(fy - double(yi)), interior,
                          g + stride * std::size_t(begin), grey);
        }
        for (std::int64_t i = 0; i < o.width; ++i) {
            if (interiorRow && interior > 0 && i == begin) i = end;
            if (i >= o.width) break;
            float pixel[4];
            platform::image::sampleBilinear(guide, positionX(i) + 0.5, fy + 0.5, pixel);
            std::memcpy(g + stride * std::size_t(i), pixel, stride * sizeof(float));
        }
        runRow(output, image, y, g, round);
    }
}

// A colour kernel whose second image is the luminance blur of a source of the image's extent (a
// whole-pixel one), a direct convolution blurred tile by tile as the blur's own node does
// (luminanceGaussianBlur over the source clamped to its extent, read with the blur's margin
// around the tile): the node blurs each tile's luminance into a plane and hands the kernel a grey
// row of it at a time, instead of writing and reading a four-channel tile of the blur. The
// source is read within its extent, its edges repeated by the blur itself: the clamp's copy of
// every tile's region is not made.
class BlurredBaseKernelNode final : public BaseKernelNode {
public:
    BlurredBaseKernelNode(const platform::image::ColorKernel& kernel, const platform::image::ColorKernel* planes,
                          const platform::image::Image& image, const platform::image::Image& source, double sigma,
                          std::vector<float> flat, nlohmann::json plain)
        : BaseKernelNode(kernel, planes, image.extent(), {image, source}, std::move(flat), std::move(plain),
                         {{"baseSigma", sigma}}),
          sigma_(sigma), margin_(platform::image::math::gaussianBlurReadMargin(sigma)),
          sourceExtent_(*source.extent().integral()) {}

    platform::image::Rect regionOfInterest(std::size_t index, const platform::image::Rect& r) const override {
        return index == 0 ? r : r.insetBy(-margin_, -margin_).intersection(platform::image::Rect::fromInt(sourceExtent_));
    }

private:
    void run(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool round) const override;

    double sigma_;
    int margin_;
    platform::image::IntRect sourceExtent_;
};

void BlurredBaseKernelNode::run(const PixelBuffer& output, std::span<const PixelBuffer> inputs, bool round) const {
    namespace math = platform::image::math;
    const PixelBuffer& image = inputs[0];
    const PixelBuffer& source = inputs[1];
    const platform::image::IntRect& o = output.rect;
    // Only the source's extent: the blur repeats its edges as the clamp to it would.
    const platform::image::IntRect read = source.rect.intersection(sourceExtent_);
    if (o.isEmpty() || read.isEmpty()) return;
    const int width = int(o.width), height = int(o.height);
    const math::ConstPixelView view{source.pixel(read.x, read.y), int(read.width), int(read.height), source.rowStride};
    const int offsetX = int(o.x - read.x), offsetY = int(o.y - read.y);
    // Scratch from the pool, not per thread: the blur runs parallel loops, during which this
    // thread may evaluate another tile.
    auto& pool = platform::memory::BlockPool::scratch();
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    std::shared_ptr<std::byte> block = pool.take(2 * pixels * sizeof(float));
    float* plane = reinterpret_cast<float*>(block.get());
    float* alpha = plane + pixels;
    // Not opaque: alpha blurred as well.
    const bool opaque = math::luminanceGaussianBlurPlanes(view, offsetX, offsetY, width, height, plane, alpha, sigma_);
    thread_local std::vector<float> row;
    row.resize(4 * std::size_t(width));
    for (std::int64_t y = o.y; y < o.maxY(); ++y) {
        const std::size_t j = std::size_t(y - o.y) * std::size_t(width);
        if (greyBase())
            math::settledLuminanceRow(plane + j, row.data(), width);
        else
            math::spreadLuminanceRow(plane + j, opaque ? nullptr : alpha + j, row.data(), width);
        const float* g = row.data();
        runRow(output, image, y, g, round);
    }
}

}  // namespace

std::optional<ReducedBlur> reducedEdgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of) {
    return reducedEdgeClampedBlur(image, sigma, of, {});
}

std::optional<ReducedBlur> reducedEdgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of,
                                                  const std::function<platform::image::Image(int factor)>& reduce) {
    if (exactGuides || image.extent().isInfinite()) return std::nullopt;
    return reducedBlur(image, sigma, of, reduce, true);
}

platform::image::Rect cubicReadBackRegion(const platform::image::Rect& r, double factor) {
    if (r.isEmpty()) return r;
    const platform::image::Rect source{r.x / factor, r.y / factor, r.width / factor, r.height / factor};
    return source.insetBy(-2, -2);
}

namespace {

// Catmull-Rom weights of taps -1, 0, 1 and 2 at fraction t between taps 0 and 1.
std::array<float, 4> catmullRom(double t) {
    const double t2 = t * t, t3 = t2 * t;
    return {float(0.5 * (-t3 + 2 * t2 - t)), float(0.5 * (3 * t3 - 5 * t2 + 2)), float(0.5 * (-3 * t3 + 4 * t2 + t)),
            float(0.5 * (t3 - t2))};
}

// The reduced pixel whose centre is at or below full-size pixel p's centre, and the fraction past
// it: from p's place within its block, so each place has the same weights wherever it lies.
std::pair<std::int64_t, double> reducedPosition(std::int64_t p, std::int64_t factor) {
    const std::int64_t place = (p % factor + factor) % factor;
    const double f = (double(place) + 0.5) / double(factor) - 0.5;
    const double below = std::floor(f);
    return {(p - place) / factor + std::int64_t(below), f - below};
}

// d[k] for k < width, the values along a reduced row: place p's outputs (k = first[p] + whole m)
// mix line[start[p] + m + 0 ... 3] by weights[p], ((w0 c0 + w1 c1) + w2 c2) + w3 c3. Eight
// outputs of a place a step in vector registers (built for AVX2 as well, chosen at load time;
// nothing fused, the file is built without contraction).
VZ_BASELINE_AND_X86_64_V3 void cubicAlongRow(const float* line, std::int64_t whole, const std::array<float, 4>* weights,
                                             const std::int64_t* first, const std::int64_t* start, float* d,
                                             std::int64_t width) {
    using Eight = float __attribute__((vector_size(32)));
    for (std::int64_t p = 0; p < whole; ++p) {
        if (first[p] >= width) continue;
        const std::int64_t count = (width - first[p] + whole - 1) / whole;
        const auto [w0, w1, w2, w3] = weights[p];
        const float* c = line + start[p];
        float* o = d + first[p];
        std::int64_t m = 0;
        for (; m + 8 <= count; m += 8) {
            Eight c0, c1, c2, c3;
            std::memcpy(&c0, c + m, sizeof c0);
            std::memcpy(&c1, c + m + 1, sizeof c1);
            std::memcpy(&c2, c + m + 2, sizeof c2);
            std::memcpy(&c3, c + m + 3, sizeof c3);
            const Eight v = w0 * c0 + w1 * c1 + w2 * c2 + w3 * c3;
            for (int i = 0; i < 8; ++i) o[whole * (m + i)] = v[i];
        }
        for (; m < count; ++m) o[whole * m] = w0 * c[m] + w1 * c[m + 1] + w2 * c[m + 2] + w3 * c[m + 3];
    }
}

// o[k] = ((w0 r0[k] + w1 r1[k]) + w2 r2[k]) + w3 r3[k] for k < width, eight a step (as above).
VZ_BASELINE_AND_X86_64_V3 void cubicDownColumns(const float* r0, const float* r1, const float* r2, const float* r3,
                                                const std::array<float, 4>& w, float* o, std::int64_t width) {
    using Eight = float __attribute__((vector_size(32)));
    const auto [w0, w1, w2, w3] = w;
    std::int64_t k = 0;
    for (; k + 8 <= width; k += 8) {
        Eight a, b, c, e;
        std::memcpy(&a, r0 + k, sizeof a);
        std::memcpy(&b, r1 + k, sizeof b);
        std::memcpy(&c, r2 + k, sizeof c);
        std::memcpy(&e, r3 + k, sizeof e);
        const Eight v = w0 * a + w1 * b + w2 * c + w3 * e;
        std::memcpy(o + k, &v, sizeof v);
    }
    for (; k < width; ++k) o[k] = w0 * r0[k] + w1 * r1[k] + w2 * r2[k] + w3 * r3[k];
}

}  // namespace

void readBackCubic(const float* plane, const platform::image::IntRect& rect, std::ptrdiff_t rowStride, double factor,
                   const platform::image::IntRect& region, float* out, std::ptrdiff_t outStride) {
    if (region.isEmpty()) return;
    if (rect.isEmpty()) throw std::logic_error("readBackCubic: no guide pixels");
    const auto whole = std::int64_t(factor);
    // The taps' offset from a block's reduced pixel and their weights, by a pixel's place in its
    // block: the same along rows and down columns.
    thread_local std::vector<std::array<float, 4>> weights;
    thread_local std::vector<std::int64_t> offsets;
    weights.resize(std::size_t(whole));
    offsets.resize(std::size_t(whole));
    for (std::int64_t place = 0; place < whole; ++place) {
        const auto [tap, t] = reducedPosition(place, whole);
        weights[std::size_t(place)] = catmullRom(t);
        offsets[std::size_t(place)] = tap;
    }
    auto placeOf = [&](std::int64_t p) { return (p % whole + whole) % whole; };
    // Each reduced row read, interpolated along x once (edges repeated), then the output rows
    // mixed from four of them: the vertical step, over contiguous rows, is most of the work.
    const std::int64_t width = region.width;
    const std::int64_t firstColumn = reducedPosition(region.x, whole).first - 1;
    const std::int64_t lastColumn = reducedPosition(region.maxX() - 1, whole).first + 2;
    const std::int64_t firstRow = reducedPosition(region.y, whole).first - 1;
    const std::int64_t lastRow = reducedPosition(region.maxY() - 1, whole).first + 2;
    // Each place's first output along a row and the line index of its first tap.
    thread_local std::vector<std::int64_t> first, start;
    first.resize(std::size_t(whole));
    start.resize(std::size_t(whole));
    const std::int64_t place0 = placeOf(region.x), block0 = (region.x - place0) / whole;
    for (std::int64_t p = 0; p < whole; ++p) {
        const std::int64_t k = (p - place0 + whole) % whole;
        first[std::size_t(p)] = k;
        start[std::size_t(p)] = block0 + (place0 + k) / whole + offsets[std::size_t(p)] - 1 - firstColumn;
    }
    thread_local std::vector<float> line, along;
    line.resize(std::size_t(lastColumn - firstColumn + 1));
    along.resize(std::size_t((lastRow - firstRow + 1) * width));
    for (std::int64_t j = firstRow; j <= lastRow; ++j) {
        const float* source = plane + (std::clamp(j, rect.y, rect.maxY() - 1) - rect.y) * rowStride;
        for (std::int64_t i = firstColumn; i <= lastColumn; ++i)
            line[std::size_t(i - firstColumn)] = source[std::clamp(i, rect.x, rect.maxX() - 1) - rect.x];
        cubicAlongRow(line.data(), whole, weights.data(), first.data(), start.data(),
                      along.data() + (j - firstRow) * width, width);
    }
    for (std::int64_t y = region.y; y < region.maxY(); ++y) {
        const std::int64_t place = placeOf(y), tap = (y - place) / whole + offsets[std::size_t(place)] - 1;
        const float* r0 = along.data() + (tap - firstRow) * width;
        cubicDownColumns(r0, r0 + width, r0 + 2 * width, r0 + 3 * width, weights[std::size_t(place)],
                         out + (y - region.y) * outStride, width);
    }
}

platform::image::Image edgeClampedBlur(const platform::image::Image& image, double sigma, BlurOf of) {
    using platform::image::AffineTransform;
    using platform::image::Sampling;
    // The reference: full resolution, all four channels.
    if (exactGuides) return exactEdgeClampedBlur(image, sigma);
    const auto reduced = reducedBlur(image, sigma, of);
    if (!reduced) return exactEdgeClampedBlur(image, sigma, of);
    return reduced->blurred.transformed(AffineTransform::scale(reduced->factor, reduced->factor), Sampling::linear)
        .cropped(image.extent());
}

namespace {

std::optional<platform::image::Image> withLuminanceBase(const platform::image::ColorKernel& kernel,
                                                        const platform::image::Image& image,
                                                        const platform::image::Image& source, double sigma,
                                                        const std::vector<platform::image::KernelArgument>& rest,
                                                        const Reduce& reduce) {
    std::vector<platform::image::KernelArgument> arguments{image, source};
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    // The kernel's own check of the arguments (the node it makes is not used).
    if (!kernel.apply(image.extent(), arguments)) return std::nullopt;
    const bool inside = !exactGuides && source.extent() == image.extent();
    const auto reduced = inside ? reducedBlur(source, sigma, BlurOf::luminance, reduce) : std::nullopt;
    // Without a reduction the blur is of full resolution, tile by tile; below the recursive
    // filter's sigma (the direct convolution) each of its pixels is the same whatever the tiles
    // and the source region the renderer hands over.
    const auto whole = image.extent().integral();
    const bool tiled = !reduced && inside && sigma > platform::image::math::kNoBlurSigma &&
                       sigma < platform::image::math::kRecursiveBlurSigma && !image.isEmpty() && whole &&
                       platform::image::Rect::fromInt(*whole) == image.extent();
    if (!reduced && !tiled) {
        arguments[1] = edgeClampedBlur(source, sigma, BlurOf::luminance);
        return kernel.apply(image.extent(), arguments);
    }
    std::vector<float> flat;
    nlohmann::json plain = nlohmann::json::array();
    for (const auto& argument : rest) {
        const auto* numbers = argument.numbers();
        if (!numbers) return std::nullopt;
        flat.insert(flat.end(), numbers->begin(), numbers->end());
        plain.push_back(numbers->size() == 1 ? nlohmann::json((*numbers)[0]) : nlohmann::json(*numbers));
    }
    // The kernel's grey-plane form, from the same library.
    const platform::image::ColorKernel* planes = nullptr;
    if (Kernels::tryColor(kernel.name()) == &kernel) planes = Kernels::tryColor(kernel.name() + "_planes");
    if (!reduced)
        return platform::image::Image(std::make_shared<BlurredBaseKernelNode>(kernel, planes, image, source, sigma,
                                                                              std::move(flat), std::move(plain)));
    return platform::image::Image(std::make_shared<GuidedKernelNode>(kernel, planes, image, reduced->blurred,
                                                                     reduced->factor, std::move(flat), std::move(plain)));
}

}  // namespace

std::optional<platform::image::Image> applyWithLuminanceBase(const platform::image::ColorKernel& kernel,
                                                             const platform::image::Image& image,
                                                             const platform::image::Image& source, double sigma,
                                                             const std::vector<platform::image::KernelArgument>& rest) {
    return withLuminanceBase(kernel, image, source, sigma, rest, {});
}

std::optional<platform::image::Image> applyWithLuminanceBase(const platform::image::ColorKernel& kernel,
                                                             const platform::image::Image& image,
                                                             const platform::image::ColorKernel& greyKernel,
                                                             double sigma,
                                                             const std::vector<platform::image::KernelArgument>& rest) {
    const std::optional<platform::image::Image> source = greyKernel.apply(image.extent(), {image});
    if (!source) return std::nullopt;
    auto reduce = [&](int factor) {
        const platform::image::Image boxed = platform::image::edgeClampedBoxReduced(*source, factor);
        const auto whole = source->extent().integral();
        if (boxed.isEmpty() || boxed.extent() == source->extent() || !whole ||
            platform::image::Rect::fromInt(*whole) != source->extent())
            return boxed;
        auto through = cheapKernel(image);
        const platform::image::Image& input = through ? through->inputs()[0] : image;
        return platform::image::Image(std::make_shared<ReducedGreyKernelNode>(
            greyKernel, input, *boxed.extent().integral(), *whole, factor, std::move(through)));
    };
    return withLuminanceBase(kernel, image, *source, sigma, rest, reduce);
}

ExactGuidesScope::ExactGuidesScope() : previous_(exactGuides) { exactGuides = true; }

ExactGuidesScope::~ExactGuidesScope() { exactGuides = previous_; }

bool ExactGuidesScope::active() { return exactGuides; }

}  // namespace tessaly
