/*
 * Holds what graph nodes share: their identity, default behaviour and bilinear sampling. A node
 * takes a serial number when built and works out its result key on first request, from its own
 * description and its inputs' keys or from the serial alone. The sampling functions weight colour
 * by alpha while they add up pixels and divide it out at the end.
 */
#include "platform/image/Node.h"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/image/PixelFormat.h"
#include "platform/image/math/PixelMath.h"

namespace platform::image {

namespace {
// Only uniqueness matters, so the constructor's increment can be relaxed.
std::atomic<std::uint64_t> nextSerial{1};

// 64-bit FNV-1a, then mixed so that nearby inputs spread.
struct KeyHasher {
    std::uint64_t state = 0xcbf29ce484222325ull;
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) state = (state ^ bytes[i]) * 0x100000001b3ull;
    }
    // The closing zero byte separates neighbouring texts: without it "ab", "c" and "a", "bc" would
    // feed the same bytes.
    void add(std::string_view text) {
        add(text.data(), text.size());
        const char end = 0;
        add(&end, 1);
    }
    void add(std::uint64_t value) { add(&value, sizeof value); }
    void add(double value) { add(&value, sizeof value); }
    std::uint64_t finish() const {
        std::uint64_t z = state + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // Zero is kept out of the results because resultKey() reads a stored 0 as not yet
        // computed.
        return z == 0 ? 1 : z;
    }
};
} // namespace

void Node::evaluateRoundedToHalves(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const {
    evaluate(output, inputs);
    auto round = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t y = from; y < to; ++y)
            roundToHalves(output.row(y), output.row(y), std::size_t(output.rect.width) * 4);
    };
    // A tile on the thread that made it; a node evaluated whole (a guide's blur), which made its
    // output in parallel, in parallel too.
    if (evaluation() == Evaluation::region) return round(output.rect.y, output.rect.maxY());
    using Rows = tbb::blocked_range<std::int64_t>;
    tbb::parallel_for(Rows(output.rect.y, output.rect.maxY(), 16),
                      [&](const Rows& rows) { round(rows.begin(), rows.end()); });
}

// This default and the two below throw, so a node evaluated in parts has to override all three.
std::vector<double> Node::evaluatePart(const PixelBuffer&) const {
    throw std::logic_error(operation() + " is not evaluated in parts");
}

void Node::combineParts(std::vector<double>&, const std::vector<double>&) const {
    throw std::logic_error(operation() + " is not evaluated in parts");
}

void Node::finishParts(const PixelBuffer&, const std::vector<double>&) const {
    throw std::logic_error(operation() + " is not evaluated in parts");
}

Node::Node(Rect extent, std::vector<Image> inputs)
    : extent_(extent), inputs_(std::move(inputs)), serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

// Nodes that describe their result get equal keys when an equal graph is built again; the others
// are keyed by serial, which also makes the keys of nodes reading them specific to that instance.
// Threads may compute the key at the same time without a lock, since they arrive at the same
// value.
std::uint64_t Node::resultKey() const {
    if (const std::uint64_t known = key_.load(std::memory_order_acquire)) return known;
    KeyHasher hasher;
    if (describesResult()) {
        hasher.add(operation());
        hasher.add(arguments().dump());
        hasher.add(resultDetails());
        if (extent_.isInfinite()) {
            hasher.add(std::string_view("infinite"));
        } else {
            for (double v : {extent_.x, extent_.y, extent_.width, extent_.height}) hasher.add(v);
        }
        // The inputs are added in order, so A over B and B over A get different keys.
        for (const Image& input : inputs_) hasher.add(input.node()->resultKey());
    } else {
        hasher.add(std::string_view("instance"));
        hasher.add(serial_);
    }
    const std::uint64_t key = hasher.finish();
    key_.store(key, std::memory_order_release);
    return key;
}

Node::~Node() = default;

// By default a node reads each input over just the rectangle it writes. One that moves pixels or
// reads neighbours needs its own version.
Rect Node::regionOfInterest(std::size_t, const Rect& outputRect) const { return outputRect; }

nlohmann::json Node::arguments() const { return nlohmann::json::object(); }

void sampleBilinearPremultiplied(const PixelBuffer& b, double x, double y, float* out) {
    // Pixel centres sit at half-integers: shift so that pixel i is at i.
    double fx = x - 0.5, fy = y - 0.5;
    // At x = 3.0, fx is 2.5, so columns 2 and 3 weigh half each; at x = 2.5, a pixel centre,
    // column 2 has all the weight.
    double x0f = std::floor(fx), y0f = std::floor(fy);
    float tx = float(fx - x0f), ty = float(fy - y0f);
    const IntRect& r = b.rect;
    out[0] = out[1] = out[2] = out[3] = 0;
    // The negated comparisons also catch NaN, and they come before the casts, which are undefined
    // for values out of range. One pixel below the rectangle is let through because its upper or
    // right neighbour may still lie inside.
    if (!(x0f >= double(r.x - 1)) || !(x0f < double(r.maxX())) || !(y0f >= double(r.y - 1)) ||
        !(y0f < double(r.maxY())))
        return;
    std::int64_t x0 = std::int64_t(x0f), y0 = std::int64_t(y0f);
    const float w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const std::int64_t xs[2] = {x0, x0 + 1}, ys[2] = {y0, y0 + 1};
    for (int k = 0; k < 4; ++k) {
        std::int64_t px = xs[k & 1], py = ys[k >> 1];
        // Pixels outside count as transparent, so alpha fades at the edges. Skipping zero weights
        // also keeps an infinity or NaN in an unused neighbour from spoiling the sum.
        if (w[k] == 0 || px < r.x || px >= r.maxX() || py < r.y || py >= r.maxY()) continue;
        const float* p = b.pixel(px, py);
        // Weighting by alpha keeps the colour of transparent pixels out. Halfway between opaque
        // red and transparent green the sum is (0.5, 0, 0, 0.5), which unpremultiply turns into
        // red at half alpha.
        const float wa = w[k] * p[3];
        for (int c = 0; c < 3; ++c) out[c] += wa * p[c];
        out[3] += wa;
    }
}

void unpremultiply(float* p) {
    const float inverse = math::inverseAlpha(p[3]);
    for (int c = 0; c < 3; ++c) p[c] *= inverse;
    // When the inverse is 0 the colour has just become 0, and clearing alpha too leaves a fully
    // transparent pixel.
    if (inverse == 0) p[3] = 0;
}

void sampleBilinear(const PixelBuffer& b, double x, double y, float* out) {
    sampleBilinearPremultiplied(b, x, y, out);
    unpremultiply(out);
}

} // namespace platform::image
