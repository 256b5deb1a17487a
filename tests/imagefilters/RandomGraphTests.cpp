// Random image graphs of the operations renders are built from (crops, affine and perspective
// transforms, blurs, colour and warp kernels, composites) over sources with fractional extents
// and transparent parts. Rendered in one piece, in small tiles and region by region, they must
// agree and hold no NaN or infinity.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/image/Context.h"
#include "platform/image/Filters.h"
#include "platform/image/Kernel.h"
#include "platform/image/Node.h"

using namespace platform::image;

namespace {

// out = in * gain + offset on colour; alpha kept.
void gainSpan(float* out, const float* const* inputs, int, const float* args, int, int count, float, float) {
    for (int i = 0; i < count; ++i) {
        const float* p = inputs[0] + 4 * i;
        float* o = out + 4 * i;
        for (int c = 0; c < 3; ++c) o[c] = p[c] * args[0] + args[1];
        o[3] = p[3];
    }
}

// The mean of two images, alpha included.
void meanSpan(float* out, const float* const* inputs, int, const float*, int, int count, float, float) {
    for (int i = 0; i < 4 * count; ++i) out[i] = 0.5f * (inputs[0][i] + inputs[1][i]);
}

// A ripple along x of amplitude args[0] pixels.
void rippleSpan(float* sourceXY, const float* args, int, int count, float x0, float y) {
    for (int i = 0; i < count; ++i) {
        const float x = x0 + float(i) + 0.5f;
        sourceXY[2 * i] = x + args[0] * std::sin(0.37f * (y + 0.5f));
        sourceXY[2 * i + 1] = y + 0.5f;
    }
}

class GraphMaker {
public:
    explicit GraphMaker(unsigned seed) : rng_(seed) {}

    Image make(int depth) {
        if (depth == 0) return source();
        Image input = make(depth - 1);
        const Rect e = input.extent();
        switch (pick(9)) {
        case 0: return input.cropped({e.x + real(-2, 0.4 * e.width), e.y + real(-2, 0.4 * e.height),
                                      real(0.6, 1.1) * e.width, real(0.6, 1.1) * e.height});
        case 1: {
            const AffineTransform t = AffineTransform::rotation(real(-0.6, 0.6))
                                          .concatenating(AffineTransform::scale(real(0.4, 2.2), real(0.4, 2.2)))
                                          .concatenating(AffineTransform::translation(real(-9, 9), real(-9, 9)));
            return input.transformed(t, pick(2) ? Sampling::linear : Sampling::highQuality);
        }
        case 2: {
            const double sigma = std::array{0.6, 1.7, 3.5, 7.3, 12.0}[std::size_t(pick(5))];
            // Unclamped, the blur fades into the transparent surroundings; clamped, edges repeat.
            return pick(2) ? gaussianBlur(input, sigma) : gaussianBlur(input.clampedToExtent(), sigma).cropped(e);
        }
        case 3: return *ColorKernel("gain", gainSpan).apply(e, {input, real(0.3, 1.8), real(-0.2, 0.3)});
        case 4: {
            const Image other = make(depth - 1);
            return *ColorKernel("mean", meanSpan).apply(e.unionWith(other.extent()), {input, other});
        }
        case 5: return input.composited(make(depth - 1));
        case 6: {
            auto jitter = [&](double x, double y) {
                return Point{x + real(-0.3, 0.3) * e.width, y + real(-0.3, 0.3) * e.height};
            };
            if (auto warped = perspectiveTransform(input, jitter(e.minX(), e.maxY()), jitter(e.maxX(), e.maxY()),
                                                   jitter(e.maxX(), e.minY()), jitter(e.minX(), e.minY())))
                return *warped;
            return input;
        }
        case 7: return unsharpMask(input, std::array{1.5, 4.0}[std::size_t(pick(2))], real(0.3, 1.2));
        default: {
            const double amplitude = real(0.5, 4);
            return *WarpKernel("ripple", rippleSpan)
                        .apply(e, [amplitude](const Rect& r) { return r.insetBy(-amplitude - 1, 0); }, input,
                               {amplitude});
        }
        }
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    double real(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng_); }

    // A picture at a fractional position, cropped to a fractional extent, opaque, partly
    // transparent or with transparent holes.
    Image source() {
        const int w = 3 + pick(45), h = 3 + pick(45);
        const int alphaKind = pick(3);
        std::vector<float> rgba;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) rgba.push_back(float(real(-0.1, 1.4)));
                rgba.push_back(alphaKind == 0 ? 1.0f : alphaKind == 1 ? float(real(0, 1)) : float((x / 5 + y / 4) % 2));
            }
        const Image image = Image::fromRGBAFloat(w, h, std::move(rgba), {real(-30, 30), real(-30, 30)});
        const Rect e = image.extent();
        return image.cropped({e.x + real(0, 1.5), e.y + real(0, 1.5), e.width - real(0.5, 2.5), e.height - real(0.5, 2.5)});
    }

    std::mt19937 rng_;
};

Context contextWithTiles(int w, int h) {
    Context::Options options;
    options.tileWidth = w;
    options.tileHeight = h;
    options.growTilesForMargins = false;
    return Context(options);
}

// rect rendered as separate renders of size x size regions, stitched, rows top first.
std::vector<float> renderByRegions(const Image& image, const IntRect& rect, int size) {
    const Context onePiece = contextWithTiles(0, 0);
    std::vector<float> out(std::size_t(rect.width * rect.height * 4));
    for (std::int64_t y = rect.y; y < rect.maxY(); y += size)
        for (std::int64_t x = rect.x; x < rect.maxX(); x += size) {
            const IntRect part{x, y, std::min<std::int64_t>(size, rect.maxX() - x), std::min<std::int64_t>(size, rect.maxY() - y)};
            const auto pixels = onePiece.renderFloat(image, part);
            for (std::int64_t j = 0; j < part.height; ++j) {
                const std::int64_t row = rect.maxY() - 1 - (part.maxY() - 1 - j);
                std::copy_n(&pixels[std::size_t(j * part.width * 4)], part.width * 4,
                            &out[std::size_t((row * rect.width + (x - rect.x)) * 4)]);
            }
        }
    return out;
}

struct Comparison {
    int nonFinite = 0;
    float worst = 0; // largest difference relative to max(1, |reference|)
};

// Colours compared premultiplied, as they are seen: the colour of an all but transparent pixel
// may differ as much as the rounding of its alpha.
Comparison compare(const std::vector<float>& reference, const std::vector<float>& other) {
    Comparison c;
    for (std::size_t i = 0; i < reference.size(); i += 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (!std::isfinite(other[i + k]) || !std::isfinite(reference[i + k])) {
                ++c.nonFinite;
                continue;
            }
            const float a = k == 3 ? reference[i + k] : reference[i + k] * reference[i + 3];
            const float b = k == 3 ? other[i + k] : other[i + k] * other[i + 3];
            c.worst = std::max(c.worst, std::fabs(b - a) / std::max(1.0f, std::fabs(a)));
        }
    }
    return c;
}

} // namespace

TEST(RandomGraphs, OnePieceTilesAndRegionsAgreeWithoutNaN) {
    // The recursive blur reads 6 sigma around a region, not its whole tail: a few 1e-4 apart.
    constexpr float tolerance = 2e-3f;
    const Context onePiece = contextWithTiles(0, 0), small = contextWithTiles(7, 5);
    int rendered = 0;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        GraphMaker maker(seed);
        Image graph = maker.make(1 + int(seed % 4));
        auto rect = graph.extent().integral();
        if (!rect || rect->isEmpty()) continue;
        // Keep each render small: a window of at most 160 x 160 pixels.
        const IntRect window{rect->x, rect->y, std::min<std::int64_t>(rect->width, 160), std::min<std::int64_t>(rect->height, 160)};
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + graph.describe().dump());
        const auto reference = onePiece.renderFloat(graph, window);
        const Comparison self = compare(reference, reference);
        const Comparison tiles = compare(reference, small.renderFloat(graph, window));
        const Comparison regions = compare(reference, renderByRegions(graph, window, 13));
        EXPECT_EQ(self.nonFinite, 0);
        EXPECT_EQ(tiles.nonFinite, 0);
        EXPECT_EQ(regions.nonFinite, 0);
        EXPECT_LE(tiles.worst, tolerance);
        EXPECT_LE(regions.worst, tolerance);
        int alphaOutside = 0;
        for (std::size_t i = 3; i < reference.size(); i += 4) alphaOutside += !(reference[i] >= 0 && reference[i] <= 1.0001f);
        EXPECT_EQ(alphaOutside, 0);
        ++rendered;
    }
    EXPECT_GT(rendered, 60);
}

