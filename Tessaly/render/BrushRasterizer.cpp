#include "Tessaly/render/BrushRasterizer.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/image/Node.h"

namespace tessaly {

using veldra::BrushStroke;

namespace {

struct StampPoint {
    double x, y;
};

// The stroke's stamp points in order: each dab, with n - 1 evenly spaced points inserted before
// it when it lies n >= 2 spacings from the previous dab. Stops after `limit` points.
template <typename Stamp>
void walkStamps(const std::vector<StampPoint>& dabs, double spacing, long limit, Stamp&& stamp) {
    long made = 0;
    for (std::size_t k = 0; k < dabs.size(); ++k) {
        if (k > 0) {
            const StampPoint& p = dabs[k - 1];
            const StampPoint& q = dabs[k];
            const long n = long(std::trunc(std::hypot(q.x - p.x, q.y - p.y) / spacing));
            for (long m = 1; n >= 2 && m < n; ++m) {
                if (made++ >= limit) return;
                const double f = double(m) / double(n);
                stamp(p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f);
            }
        }
        if (made++ >= limit) return;
        stamp(dabs[k].x, dabs[k].y);
    }
}

void addStroke(const BrushStroke& stroke, int width, int height, std::vector<float>& raster) {
    if (stroke.dabs.empty() || !veldra::hasFiniteNumbers(stroke)) return;
    const double longer = double(std::max(width, height));

    // Beyond this margin a dab cannot reach the raster even with the largest brush.
    std::vector<StampPoint> dabs;
    dabs.reserve(stroke.dabs.size());
    for (const auto& dab : stroke.dabs)
        dabs.push_back({std::clamp(dab.x * width, -longer, width + longer),
                        std::clamp(dab.y * height, -longer, height + longer)});

    const double r = std::max(0.5, std::min(stroke.size, BrushRasterizer::kMaxBrushSize) * longer * 0.5);
    const double feather = stroke.feather / 100, flow = stroke.flow / 100, density = stroke.density / 100;
    const double hardness = feather <= 0 ? 1 : 1 - std::min(1.0, feather);
    const float a = float(flow <= 0.01 ? 0.01 : std::min(1.0, flow));
    const float c = float(density <= 0 ? 0 : std::min(1.0, density));
    const double spacing = std::max(0.5, r / 4);
    const double falloff = std::max(0.000001, 1 - hardness);

    double minX = dabs[0].x, maxX = minX, minY = dabs[0].y, maxY = minY;
    for (const auto& d : dabs) {
        minX = std::min(minX, d.x), maxX = std::max(maxX, d.x);
        minY = std::min(minY, d.y), maxY = std::max(maxY, d.y);
    }
    const long bx0 = std::max(0L, long(std::floor(minX - r))), bx1 = std::min(long(width) - 1, long(std::ceil(maxX + r)));
    const long by0 = std::max(0L, long(std::floor(minY - r))), by1 = std::min(long(height) - 1, long(std::ceil(maxY + r)));
    if (bx0 > bx1 || by0 > by1) return;
    const long boxWidth = bx1 - bx0 + 1;
    std::vector<float> buffer(std::size_t(boxWidth * (by1 - by0 + 1)), 0.0f);

    const double stampPixels = std::min((2 * r + 2) * (2 * r + 2), double(boxWidth) * double(by1 - by0 + 1));
    const long limit = std::clamp(long(BrushRasterizer::kStampPixelsPerStroke / stampPixels),
                                  BrushRasterizer::kMinStampsPerStroke, BrushRasterizer::kMaxStampsPerStroke);

    walkStamps(dabs, spacing, limit, [&](double px, double py) {
        const long i0 = std::max(bx0, long(std::trunc(px - r))), i1 = std::min(bx1, long(std::trunc(px + r)) + 1);
        const long j0 = std::max(by0, long(std::trunc(py - r))), j1 = std::min(by1, long(std::trunc(py + r)) + 1);
        for (long j = j0; j <= j1; ++j) {
            float* row = buffer.data() + (j - by0) * boxWidth;
            const double dy = j + 0.5 - py;
            for (long i = i0; i <= i1; ++i) {
                const double dx = i + 0.5 - px;
                const double e = std::sqrt(dx * dx + dy * dy) / r;
                if (e >= 1) continue;
                const double t = e <= hardness ? 1 : 1 - (e - hardness) / falloff;
                const float q = float(t * t * (3 - 2 * t)) * a;
                float& b = row[i - bx0];
                b = std::min(c, b + (1 - b) * q);
            }
        }
    });

    for (long j = by0; j <= by1; ++j) {
        const float* src = buffer.data() + (j - by0) * boxWidth;
        float* dst = raster.data() + std::size_t(j) * std::size_t(width) + bx0;
        for (long i = 0; i < boxWidth; ++i) {
            const float b = src[i];
            if (!(b > 0)) continue;
            dst[i] = stroke.erases ? dst[i] * (1 - b) : dst[i] + b * (1 - dst[i]);
        }
    }
}

// Grey bytes as an image; row y (y-up) reads bitmap row height - 1 - y.
class GreyBitmapNode final : public platform::image::Node {
public:
    explicit GreyBitmapNode(std::shared_ptr<const GreyBitmap> bitmap)
        : Node(platform::image::Rect{0, 0, double(bitmap->width), double(bitmap->height)}, {}),
          bitmap_(std::move(bitmap)) {}

    void evaluate(const platform::image::PixelBuffer& out, std::span<const platform::image::PixelBuffer>) const override {
        for (std::int64_t y = out.rect.y; y < out.rect.maxY(); ++y) {
            const std::uint8_t* src =
                bitmap_->bytes.data() + std::size_t(bitmap_->height - 1 - y) * std::size_t(bitmap_->width);
            float* d = out.row(y);
            for (std::int64_t x = out.rect.x; x < out.rect.maxX(); ++x, d += 4) {
                const float v = float(src[x]) / 255.0f;
                d[0] = d[1] = d[2] = v;
                d[3] = 1;
            }
        }
    }

    std::string operation() const override { return "greyBitmap"; }
    nlohmann::json arguments() const override { return {{"width", bitmap_->width}, {"height", bitmap_->height}}; }

private:
    std::shared_ptr<const GreyBitmap> bitmap_;
};

}  // namespace

std::vector<float> BrushRasterizer::coverage(const std::vector<BrushStroke>& strokes, int width, int height) {
    if (width < 1 || height < 1) return {};
    std::vector<float> raster(std::size_t(width) * std::size_t(height), 0.0f);
    for (const auto& stroke : strokes) addStroke(stroke, width, height, raster);
    return raster;
}

GreyBitmap BrushRasterizer::rasterize(const std::vector<BrushStroke>& strokes, int width, int height) {
    GreyBitmap bitmap;
    const std::vector<float> values = coverage(strokes, width, height);
    if (values.empty()) return bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bytes.resize(values.size());
    for (std::size_t k = 0; k < values.size(); ++k)
        bitmap.bytes[k] = std::uint8_t(std::clamp(std::lround(double(values[k]) * 255.0), 0L, 255L));
    return bitmap;
}

platform::image::Image greyBitmapImage(std::shared_ptr<const GreyBitmap> bitmap) {
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1) return {};
    return platform::image::Image(std::make_shared<GreyBitmapNode>(std::move(bitmap)));
}

}  // namespace tessaly
