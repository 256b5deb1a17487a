#include "platform/image/Node.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/image/math/PixelMath.h"

namespace platform::image {

Node::Node(Rect extent, std::vector<Image> inputs) : extent_(extent), inputs_(std::move(inputs)) {}

Node::~Node() = default;

Rect Node::regionOfInterest(std::size_t, const Rect& outputRect) const { return outputRect; }

nlohmann::json Node::arguments() const { return nlohmann::json::object(); }

void sampleBilinearPremultiplied(const PixelBuffer& b, double x, double y, float* out) {
    // Pixel centres sit at half-integers: shift so that pixel i is at i.
    double fx = x - 0.5, fy = y - 0.5;
    double x0f = std::floor(fx), y0f = std::floor(fy);
    float tx = float(fx - x0f), ty = float(fy - y0f);
    const IntRect& r = b.rect;
    out[0] = out[1] = out[2] = out[3] = 0;
    if (!(x0f >= double(r.x - 1)) || !(x0f < double(r.maxX())) || !(y0f >= double(r.y - 1)) ||
        !(y0f < double(r.maxY())))
        return;
    std::int64_t x0 = std::int64_t(x0f), y0 = std::int64_t(y0f);
    const float w[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    const std::int64_t xs[2] = {x0, x0 + 1}, ys[2] = {y0, y0 + 1};
    for (int k = 0; k < 4; ++k) {
        std::int64_t px = xs[k & 1], py = ys[k >> 1];
        if (w[k] == 0 || px < r.x || px >= r.maxX() || py < r.y || py >= r.maxY()) continue;
        const float* p = b.pixel(px, py);
        const float wa = w[k] * p[3];
        for (int c = 0; c < 3; ++c) out[c] += wa * p[c];
        out[3] += wa;
    }
}

void unpremultiply(float* p) {
    const float inverse = math::inverseAlpha(p[3]);
    for (int c = 0; c < 3; ++c) p[c] *= inverse;
    if (inverse == 0) p[3] = 0;
}

void sampleBilinear(const PixelBuffer& b, double x, double y, float* out) {
    sampleBilinearPremultiplied(b, x, y, out);
    unpremultiply(out);
}

} // namespace platform::image
