#include "Tessaly/render/BrushRasterizer.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/image/Node.h"

namespace tessaly {

using veldra::BrushStroke;

namespace {

struct StampPoint {
    double x, y;
};

// A stroke in raster pixels, with the constants of its stamps.
struct PreparedStroke {
    const BrushStroke* stroke;
    std::vector<StampPoint> dabs;
    double size;  // diameter as a fraction of the longer side, bounded
};

// The stroke when it can be drawn, dabs clamped to a margin of the longer side around the
// raster: beyond it a dab cannot reach the raster even with the largest brush.
std::optional<PreparedStroke> prepareStroke(const BrushStroke& stroke, int width, int height) {
    if (stroke.dabs.empty() || !veldra::hasFiniteNumbers(stroke)) return std::nullopt;
    const double longer = double(std::max(width, height));
    PreparedStroke p{&stroke, {}, std::min(stroke.size, BrushRasterizer::kMaxBrushSize)};
    p.dabs.reserve(stroke.dabs.size());
    for (const auto& dab : stroke.dabs)
        p.dabs.push_back({std::clamp(dab.x * width, -longer, width + longer),
                          std::clamp(dab.y * height, -longer, height + longer)});
    return p;
}

// The strokes that can be drawn.
std::vector<PreparedStroke> prepare(const std::vector<BrushStroke>& strokes, int width, int height) {
    std::vector<PreparedStroke> prepared;
    for (const auto& stroke : strokes)
        if (auto p = prepareStroke(stroke, width, height)) prepared.push_back(std::move(*p));
    return prepared;
}

double radiusOf(double size, double longer) { return std::max(0.5, size * longer * 0.5); }
double spacingOf(double radius) { return std::max(0.5, radius / 4); }

// n = trunc(d / spacing) for two dabs d apart; n - 1 points go between them when n >= 2.
long stepsBetween(const StampPoint& p, const StampPoint& q, double spacing) {
    return long(std::trunc(std::hypot(q.x - p.x, q.y - p.y) / spacing));
}

// The stroke's stamp points in order: each dab, with n - 1 evenly spaced points inserted before
// it when it lies n >= 2 spacings from the previous dab. With a stride k > 1 only the stamps
// numbered ceil(0), ceil(k), ceil(2k), ... are made, and always the last dab.
template <typename Stamp>
void walkStamps(const std::vector<StampPoint>& dabs, double spacing, double stride, Stamp&& stamp) {
    long index = 0;   // number of the next stamp point
    double next = 0;  // stamps numbered from here on are due
    auto taken = [&](long i) { next = std::max(next + stride, double(i) + 1); };
    for (std::size_t k = 0; k < dabs.size(); ++k) {
        if (k > 0) {
            const StampPoint& p = dabs[k - 1];
            const StampPoint& q = dabs[k];
            const long n = stepsBetween(p, q, spacing);
            // Inserted point m (1...n-1) is stamp number index + m - 1; the first due one is
            // m = ceil(next) - index + 1.
            for (double m = std::max(1.0, std::ceil(next) - double(index) + 1); n >= 2 && m < double(n);
                 m = std::max(m + 1, std::ceil(next) - double(index) + 1)) {
                const double f = m / double(n);
                stamp(p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f);
                taken(index + long(m) - 1);
            }
            if (n >= 2) index += n - 1;
        }
        if (double(index) >= next || k + 1 == dabs.size()) {
            stamp(dabs[k].x, dabs[k].y);
            taken(index);
        }
        ++index;
    }
}

// Every stamp point of the dabs from dabs[from] on, as walkStamps makes them with stride 1:
// the points inserted before a dab, then the dab.
template <typename Stamp>
void walkEveryStamp(const std::vector<StampPoint>& dabs, double spacing, std::size_t from, Stamp&& stamp) {
    for (std::size_t k = from; k < dabs.size(); ++k) {
        if (k > 0) {
            const StampPoint& p = dabs[k - 1];
            const StampPoint& q = dabs[k];
            const long n = stepsBetween(p, q, spacing);
            for (double m = 1; n >= 2 && m < double(n); ++m) {
                const double f = m / double(n);
                stamp(p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f);
            }
        }
        stamp(dabs[k].x, dabs[k].y);
    }
}

// The stroke buffers of one rasterization. A stroke builds up in a buffer before it is merged
// into the raster. Most strokes fill much of their bounding box and get a plain buffer over it;
// a stroke whose few stamps lie far apart (a coarsened or scattered list) writes into the
// raster-sized `cells` instead, each with the number of the stroke that last wrote it, so that
// such a stroke clears and merges only the cells its stamps reach.
struct StrokeBuffers {
    struct Cell {
        float value;
        std::uint32_t owner;
    };
    std::vector<float> box;
    std::vector<Cell> cells;
    std::vector<std::size_t> touched;
    std::vector<float> row;
};

// The smoothstep fall-off of one stamp at squared distance d2, times the flow; 0 outside.
struct StampShape {
    double r, hardness, falloff;
    float a;
    float at(double d2) const {
        const double e = std::sqrt(d2) / r;
        const double t = std::min(1.0, 1 - (e - hardness) / falloff);  // 1 while e <= hardness
        const float q = float(t * t * (3 - 2 * t)) * a;
        return e < 1 ? q : 0.0f;
    }
};

// The constants of one stroke's stamps on a raster.
struct StrokeStamps {
    double r;
    double spacing;
    StampShape shape;
    float c;  // the density: the most a stroke's own buffer reaches
};

StrokeStamps stampsOf(const PreparedStroke& prepared, double stride, int width, int height) {
    const BrushStroke& stroke = *prepared.stroke;
    const double r = radiusOf(prepared.size, double(std::max(width, height)));
    const double feather = stroke.feather / 100, flow = stroke.flow / 100, density = stroke.density / 100;
    const double hardness = feather <= 0 ? 1 : 1 - std::min(1.0, feather);
    const double perStamp = flow <= 0.01 ? 0.01 : std::min(1.0, flow);
    // A stamp standing for `stride` stamps adds what they would add together.
    const StampShape shape{r, hardness, std::max(0.000001, 1 - hardness),
                           float(stride > 1 ? 1 - std::pow(1 - perStamp, stride) : perStamp)};
    return {r, spacingOf(r), shape, float(density <= 0 ? 0 : std::min(1.0, density))};
}

// The rows a stamp at (px, py) reaches inside the box: row(j, dy2, c0, c1) for each, with the
// columns c0...c1 the disc can reach in that row (one spare each side for rounding); the
// shape is 0 on the others anyway. Returns the pixels visited.
template <typename Row>
BrushPixelBox stampRows(const StrokeStamps& s, double px, double py, const BrushPixelBox& box, Row&& row) {
    const double r = s.r;
    const long i0 = std::max(box.x0, long(std::trunc(px - r))), i1 = std::min(box.x1, long(std::trunc(px + r)) + 1);
    const long j0 = std::max(box.y0, long(std::trunc(py - r))), j1 = std::min(box.y1, long(std::trunc(py + r)) + 1);
    for (long j = j0; j <= j1; ++j) {
        const double dy = j + 0.5 - py, dy2 = dy * dy;
        const double half = std::sqrt(std::max(0.0, r * r - dy2));
        const int c0 = int(std::max(i0, long(std::floor(px - half - 0.5)) - 1));
        const int c1 = int(std::min(i1, long(std::ceil(px + half - 0.5)) + 1));
        row(j, dy2, c0, c1);
    }
    return {i0, j0, i1, j1};
}

// One stamp into a plain buffer over `box`, `pitch` floats a row.
BrushPixelBox stampInto(const StrokeStamps& s, double px, double py, float* buffer, long pitch, const BrushPixelBox& box) {
    return stampRows(s, px, py, box, [&](long j, double dy2, int c0, int c1) {
        // q = 0 leaves a cell as it is, since no cell exceeds c: no branch, so this vectorises.
        float* row = buffer + (j - box.y0) * pitch - box.x0;
        for (int i = c0; i <= c1; ++i) {
            const double dx = double(i) + 0.5 - px;
            const float q = s.shape.at(dx * dx + dy2);
            row[i] = std::min(s.c, row[i] + (1 - row[i]) * q);
        }
    });
}

// A stroke's buffer value b merged into the coverage g under it.
inline void mergeStroke(float& g, float b, bool erases) {
    if (b > 0) g = erases ? g * (1 - b) : g + b * (1 - g);
}

inline std::uint8_t coverageByte(float value) {
    return std::uint8_t(std::clamp(std::lround(double(value) * 255.0), 0L, 255L));
}

void addStroke(const PreparedStroke& prepared, std::uint32_t number, double stride, int width, int height,
               std::vector<float>& raster, StrokeBuffers& buffers) {
    const BrushStroke& stroke = *prepared.stroke;
    const std::vector<StampPoint>& dabs = prepared.dabs;
    const StrokeStamps s = stampsOf(prepared, stride, width, height);
    const double r = s.r;

    double minX = dabs[0].x, maxX = minX, minY = dabs[0].y, maxY = minY;
    double stamps = double(dabs.size());
    for (std::size_t k = 0; k < dabs.size(); ++k) {
        const auto& d = dabs[k];
        minX = std::min(minX, d.x), maxX = std::max(maxX, d.x);
        minY = std::min(minY, d.y), maxY = std::max(maxY, d.y);
        if (k > 0) stamps += double(std::max(0L, stepsBetween(dabs[k - 1], d, s.spacing) - 1));
    }
    const BrushPixelBox box{std::max(0L, long(std::floor(minX - r))), std::max(0L, long(std::floor(minY - r))),
                       std::min(long(width) - 1, long(std::ceil(maxX + r))),
                       std::min(long(height) - 1, long(std::ceil(maxY + r)))};
    if (box.isEmpty()) return;
    const long boxWidth = box.x1 - box.x0 + 1;
    const double boxArea = double(boxWidth) * double(box.y1 - box.y0 + 1);
    const bool sparse = boxArea > stamps / stride * (2 * r + 2) * (2 * r + 2);
    if (!sparse) {
        buffers.box.assign(std::size_t(boxArea), 0.0f);
    } else if (buffers.cells.empty()) {
        buffers.cells.assign(std::size_t(width) * std::size_t(height), {0, 0});
    }

    walkStamps(dabs, s.spacing, stride, [&](double px, double py) {
        if (!sparse) {
            stampInto(s, px, py, buffers.box.data(), boxWidth, box);
            return;
        }
        stampRows(s, px, py, box, [&](long j, double dy2, int c0, int c1) {
            // The shape first, in a loop that vectorises; then the cells it reaches.
            buffers.row.resize(std::size_t(c1 - c0 + 1));
            float* qs = buffers.row.data() - c0;
            for (int i = c0; i <= c1; ++i) {
                const double dx = double(i) + 0.5 - px;
                qs[i] = s.shape.at(dx * dx + dy2);
            }
            const std::size_t rowStart = std::size_t(j) * std::size_t(width);
            for (int i = c0; i <= c1; ++i) {
                const float q = qs[i];
                if (!(q > 0)) continue;
                const std::size_t index = rowStart + std::size_t(i);
                StrokeBuffers::Cell& cell = buffers.cells[index];
                if (cell.owner != number) {
                    cell = {0, number};
                    buffers.touched.push_back(index);
                }
                cell.value = std::min(s.c, cell.value + (1 - cell.value) * q);
            }
        });
    });

    if (!sparse) {
        for (long j = box.y0; j <= box.y1; ++j) {
            const float* src = buffers.box.data() + (j - box.y0) * boxWidth;
            float* dst = raster.data() + std::size_t(j) * std::size_t(width) + box.x0;
            for (long i = 0; i < boxWidth; ++i) mergeStroke(dst[i], src[i], stroke.erases);
        }
        return;
    }
    for (const std::size_t index : buffers.touched) mergeStroke(raster[index], buffers.cells[index].value, stroke.erases);
    buffers.touched.clear();
}

// The pixels the stamps of the strokes visit on a raster of the same shape with kReferenceSide
// on its longer side (or on this one, when it is larger).
double referenceWork(const std::vector<PreparedStroke>& strokes, int width, int height) {
    const double longer = double(std::max(width, height));
    const double scale = std::max(1.0, double(BrushRasterizer::kReferenceSide) / longer);
    const double w = width * scale, h = height * scale, l = longer * scale;
    double work = 0;
    for (const auto& p : strokes) {
        const double r = radiusOf(p.size, l), spacing = spacingOf(r);
        double stamps = double(p.dabs.size());
        for (std::size_t k = 1; k < p.dabs.size(); ++k) {
            const long n = stepsBetween({p.dabs[k - 1].x * scale, p.dabs[k - 1].y * scale},
                                        {p.dabs[k].x * scale, p.dabs[k].y * scale}, spacing);
            if (n >= 2) stamps += double(n - 1);
        }
        const double side = 2 * r + 2;
        work += stamps * std::min(side, w) * std::min(side, h);
    }
    return work;
}

double strideFor(const std::vector<PreparedStroke>& strokes, int width, int height) {
    return std::max(1.0, referenceWork(strokes, width, height) / BrushRasterizer::kStampPixelBudget);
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
    const std::vector<PreparedStroke> prepared = prepare(strokes, width, height);
    if (prepared.empty()) return raster;
    const double stride = strideFor(prepared, width, height);
    StrokeBuffers buffers;
    std::uint32_t number = 0;
    for (const auto& p : prepared) addStroke(p, ++number, stride, width, height, raster, buffers);
    return raster;
}

double BrushRasterizer::stampStride(const std::vector<BrushStroke>& strokes, int width, int height) {
    if (width < 1 || height < 1) return 1;
    return strideFor(prepare(strokes, width, height), width, height);
}

GreyBitmap BrushRasterizer::rasterize(const std::vector<BrushStroke>& strokes, int width, int height) {
    GreyBitmap bitmap;
    const std::vector<float> values = coverage(strokes, width, height);
    if (values.empty()) return bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.bytes.resize(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) bitmap.bytes[k] = coverageByte(values[k]);
    return bitmap;
}

namespace {

// The same stroke with the same numbers, its dabs beginning with all of `shorter`'s.
bool extends(const BrushStroke& longer, const BrushStroke& shorter) {
    return longer.id == shorter.id && longer.size == shorter.size && longer.feather == shorter.feather &&
           longer.flow == shorter.flow && longer.density == shorter.density && longer.erases == shorter.erases &&
           longer.dabs.size() >= shorter.dabs.size() &&
           std::equal(shorter.dabs.begin(), shorter.dabs.end(), longer.dabs.begin());
}

}  // namespace

GrowingBrushRaster::Continuation GrowingBrushRaster::continuation(const std::vector<BrushStroke>& strokes, int width,
                                                                  int height) const {
    if (width != width_ || height != height_ || strokes.empty() || !last_) return Continuation::none;
    const std::size_t n = strokes.size();
    const auto settledAre = [&](std::size_t count) {
        return count == settled_.size() && std::equal(settled_.begin(), settled_.end(), strokes.begin());
    };
    if (settledAre(n - 1) && extends(strokes.back(), *last_))
        return strokes.back().dabs.size() == last_->dabs.size() ? Continuation::sameLast : Continuation::longerLast;
    if (n >= 2 && settledAre(n - 2) && strokes[n - 2] == *last_) return Continuation::newLast;
    return Continuation::none;
}

bool GrowingBrushRaster::continues(const std::vector<BrushStroke>& strokes, int width, int height) const {
    return continuation(strokes, width, height) != Continuation::none;
}

GreyBitmap GrowingBrushRaster::rasterize(const std::vector<BrushStroke>& strokes, int width, int height) {
    if (width < 1 || height < 1 || strokes.empty()) return BrushRasterizer::rasterize(strokes, width, height);
    if (strideFor(prepare(strokes, width, height), width, height) > 1) {
        // Coarser stamps depend on the whole list: nothing can be kept.
        *this = GrowingBrushRaster();
        return BrushRasterizer::rasterize(strokes, width, height);
    }
    switch (continuation(strokes, width, height)) {
    case Continuation::none: restart(strokes, width, height); break;
    case Continuation::newLast:
        settleLast();
        stampLast(strokes.back());
        break;
    case Continuation::longerLast: stampLast(strokes.back()); break;
    case Continuation::sameLast: break;
    }
    GreyBitmap bitmap{width, height, settledBytes_};
    const bool erases = last_ && last_->erases;
    for (long j = lastBox_.y0; j <= lastBox_.y1; ++j)
        for (long i = lastBox_.x0; i <= lastBox_.x1; ++i) {
            const std::size_t k = std::size_t(j) * std::size_t(width) + std::size_t(i);
            float value = settledCoverage_[k];
            mergeStroke(value, lastBuffer_[k], erases);
            bitmap.bytes[k] = coverageByte(value);
        }
    return bitmap;
}

void GrowingBrushRaster::restart(const std::vector<BrushStroke>& strokes, int width, int height) {
    width_ = width;
    height_ = height;
    settled_.assign(strokes.begin(), strokes.end() - 1);
    // No coarser than the whole list, which is drawn stamp for stamp.
    settledCoverage_ = BrushRasterizer::coverage(settled_, width, height);
    settledBytes_.resize(settledCoverage_.size());
    for (std::size_t k = 0; k < settledCoverage_.size(); ++k) settledBytes_[k] = coverageByte(settledCoverage_[k]);
    lastBuffer_.assign(settledCoverage_.size(), 0.0f);
    lastBox_ = {};
    last_.reset();
    stampLast(strokes.back());
}

void GrowingBrushRaster::settleLast() {
    const bool erases = last_->erases;
    for (long j = lastBox_.y0; j <= lastBox_.y1; ++j)
        for (long i = lastBox_.x0; i <= lastBox_.x1; ++i) {
            const std::size_t k = std::size_t(j) * std::size_t(width_) + std::size_t(i);
            mergeStroke(settledCoverage_[k], lastBuffer_[k], erases);
            settledBytes_[k] = coverageByte(settledCoverage_[k]);
            lastBuffer_[k] = 0;
        }
    lastBox_ = {};
    settled_.push_back(std::move(*last_));
    last_.reset();
}

void GrowingBrushRaster::stampLast(const BrushStroke& stroke) {
    const std::size_t from = last_ ? last_->dabs.size() : 0;
    last_ = stroke;
    // A stroke that cannot be drawn stays out, as in the whole list. Only one without dabs can
    // become drawable by growing, and then every dab is stamped from the first.
    const auto prepared = prepareStroke(*last_, width_, height_);
    if (!prepared) return;
    const StrokeStamps s = stampsOf(*prepared, 1, width_, height_);
    const BrushPixelBox whole{0, 0, long(width_) - 1, long(height_) - 1};
    walkEveryStamp(prepared->dabs, s.spacing, from, [&](double px, double py) {
        const BrushPixelBox reached = stampInto(s, px, py, lastBuffer_.data(), width_, whole);
        if (reached.isEmpty()) return;
        if (lastBox_.isEmpty()) {
            lastBox_ = reached;
            return;
        }
        lastBox_ = {std::min(lastBox_.x0, reached.x0), std::min(lastBox_.y0, reached.y0),
                    std::max(lastBox_.x1, reached.x1), std::max(lastBox_.y1, reached.y1)};
    });
}

platform::image::Image greyBitmapImage(std::shared_ptr<const GreyBitmap> bitmap) {
    if (!bitmap || bitmap->width < 1 || bitmap->height < 1) return {};
    return platform::image::Image(std::make_shared<GreyBitmapNode>(std::move(bitmap)));
}

}  // namespace tessaly
