#include "platform/image/Context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "platform/image/BuiltinNodes.h"

namespace platform::image {

namespace {

using detail::ColorKernelNode;

// Buffers beyond this many pixels per side, or in all, are refused rather than attempted.
constexpr std::int64_t sideLimit = std::int64_t(1) << 30;
constexpr std::int64_t areaLimit = std::int64_t(1) << 31;

struct Step {
    const Node* node = nullptr;
    std::optional<IntRect> extent; // whole-pixel extent; none when infinite
    std::vector<int> inputs;       // step of each input (plain steps)
    // A fused chain of colour kernels, first applied first; slots[k][j] is the step of image
    // argument j of kernel k, or -1 for the chain's result so far.
    std::vector<const ColorKernelNode*> chain;
    std::vector<std::vector<int>> slots;
    std::vector<int> references; // every step this one reads, repeats included
    // Operations that only move or select pixels: where no transparent margin or repeated
    // edge is needed, their result is a view of their input's buffer rather than a copy.
    enum class View { none, crop, translate, clamp } view = View::none;
    std::int64_t dx = 0, dy = 0;
    IntRect edge;
};

// The graph as steps, each consumer before what it consumes; steps[0] is the root.
struct Plan {
    std::vector<Step> steps;
};

bool fusable(const Node* consumer, const Node* producer) {
    if (!dynamic_cast<const ColorKernelNode*>(producer)) return false;
    Rect pe = producer->extent(), ce = consumer->extent();
    if (pe.isInfinite()) return true;
    if (ce.isInfinite()) return false;
    auto pi = pe.integral(), ci = ce.integral();
    return pi && ci && pi->contains(*ci);
}

Plan makePlan(const Image& root) {
    std::vector<const Node*> order; // producers first
    std::unordered_map<const Node*, int> consumers;
    std::unordered_map<const Node*, bool> seen;
    auto visit = [&](auto&& self, const Node* node) -> void {
        if (seen[node]) return;
        seen[node] = true;
        for (const Image& input : node->inputs()) {
            ++consumers[input.node().get()];
            self(self, input.node().get());
        }
        order.push_back(node);
    };
    visit(visit, root.node().get());

    // A colour kernel read only by the colour kernel above it (as its first image) runs in that one's pass.
    std::unordered_map<const Node*, bool> absorbed;
    for (const Node* node : order) {
        if (!dynamic_cast<const ColorKernelNode*>(node) || node->inputs().empty()) continue;
        const Node* first = node->inputs()[0].node().get();
        if (consumers[first] == 1 && fusable(node, first)) absorbed[first] = true;
    }

    Plan plan;
    std::unordered_map<const Node*, int> index;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (absorbed[*it]) continue;
        index[*it] = int(plan.steps.size());
        Step step;
        step.node = *it;
        step.extent = (*it)->extent().isInfinite() ? std::nullopt : (*it)->extent().integral();
        if (!step.extent && !(*it)->extent().isInfinite()) step.extent = IntRect{};
        plan.steps.push_back(std::move(step));
    }
    for (Step& step : plan.steps) {
        if (auto* kernel = dynamic_cast<const ColorKernelNode*>(step.node)) {
            for (const ColorKernelNode* k = kernel;;) {
                step.chain.push_back(k);
                if (k->inputs().empty() || !absorbed[k->inputs()[0].node().get()]) break;
                k = static_cast<const ColorKernelNode*>(k->inputs()[0].node().get());
            }
            std::reverse(step.chain.begin(), step.chain.end());
            for (std::size_t c = 0; c < step.chain.size(); ++c) {
                std::vector<int> slots;
                const auto& inputs = step.chain[c]->inputs();
                for (std::size_t j = 0; j < inputs.size(); ++j) {
                    if (c > 0 && j == 0) {
                        slots.push_back(-1);
                    } else {
                        slots.push_back(index.at(inputs[j].node().get()));
                        step.references.push_back(slots.back());
                    }
                }
                step.slots.push_back(std::move(slots));
            }
        } else {
            if (dynamic_cast<const detail::CropNode*>(step.node)) {
                step.view = Step::View::crop;
            } else if (auto* move = dynamic_cast<const detail::TranslateNode*>(step.node)) {
                step.view = Step::View::translate;
                step.dx = move->dx();
                step.dy = move->dy();
            } else if (auto* clamp = dynamic_cast<const detail::ClampNode*>(step.node)) {
                step.view = Step::View::clamp;
                step.edge = clamp->edge();
            }
            for (const Image& input : step.node->inputs()) {
                step.inputs.push_back(index.at(input.node().get()));
                step.references.push_back(step.inputs.back());
            }
        }
    }
    return plan;
}

// Tile buffers come and go by the thousand in one render; keeping a few per thread spares
// the system from mapping and faulting fresh pages for each.
class Scratch {
public:
    Scratch() = default;
    explicit Scratch(std::size_t count) {
        auto& pool = freeList();
        for (auto it = pool.begin(); it != pool.end(); ++it)
            if (it->second >= count && it->second <= count * 2) {
                memory_ = std::move(it->first);
                size_ = it->second;
                pool.erase(it);
                pooled() -= size_;
                return;
            }
        memory_ = std::make_unique_for_overwrite<float[]>(count);
        size_ = count;
    }
    Scratch(Scratch&& other) noexcept : memory_(std::move(other.memory_)), size_(other.size_) {}
    Scratch& operator=(Scratch&& other) noexcept {
        release();
        memory_ = std::move(other.memory_);
        size_ = other.size_;
        return *this;
    }
    ~Scratch() { release(); }
    float* get() const { return memory_.get(); }
    void release() {
        if (!memory_) return;
        if (pooled() + size_ <= poolLimit) {
            pooled() += size_;
            freeList().emplace_back(std::move(memory_), size_);
        }
        memory_.reset();
    }

private:
    static constexpr std::size_t poolLimit = std::size_t(3) << 20; // floats per thread (12 MB)
    static std::vector<std::pair<std::unique_ptr<float[]>, std::size_t>>& freeList() {
        thread_local std::vector<std::pair<std::unique_ptr<float[]>, std::size_t>> list;
        return list;
    }
    static std::size_t& pooled() {
        thread_local std::size_t floats = 0;
        return floats;
    }
    std::unique_ptr<float[]> memory_;
    std::size_t size_ = 0;
};

IntRect limited(const IntRect& r) {
    if (r.isEmpty()) return {};
    if (r.width > sideLimit || r.height > sideLimit || r.width * r.height > areaLimit)
        throw RenderFailure("A region to render is too large");
    return r;
}

// The region each step must produce (roi) and the part of it inside its extent (clip) when the
// root is asked for tile.
void findRegions(const Plan& plan, const IntRect& tile, std::vector<IntRect>& roi, std::vector<IntRect>& clip) {
    const std::size_t n = plan.steps.size();
    roi.assign(n, IntRect{});
    clip.assign(n, IntRect{});
    roi[0] = tile;
    for (std::size_t s = 0; s < n; ++s) {
        const Step& step = plan.steps[s];
        if (roi[s].isEmpty()) continue;
        clip[s] = step.extent ? roi[s].intersection(*step.extent) : roi[s];
        if (clip[s].isEmpty()) continue;
        if (!step.chain.empty()) {
            for (int r : step.references) roi[r] = limited(roi[r].unionWith(clip[s]));
            continue;
        }
        for (std::size_t i = 0; i < step.inputs.size(); ++i) {
            Rect need = step.node->regionOfInterest(i, Rect::fromInt(clip[s]));
            int r = step.inputs[i];
            roi[r] = limited(roi[r].unionWith(need.integralClamped()));
        }
    }
}

// Operations that read around each pixel make every tile read a margin; larger tiles spend
// less of their work on margins. Picks the smallest tile (from the given size up to 8 times
// as wide and high) whose work per output pixel is within 15 % of the least, keeping one
// tile's buffers under a working-set bound.
std::pair<std::int64_t, std::int64_t> chooseTileSize(const Plan& plan, const IntRect& rect, std::int64_t tw,
                                                     std::int64_t th) {
    constexpr double workingSetLimit = 96.0 * 1024 * 1024 / 16; // pixels
    std::vector<IntRect> roi, clip;
    struct Candidate {
        std::int64_t w, h;
        double cost;
    };
    std::vector<Candidate> candidates;
    for (int factor = 1; factor <= 8; factor *= 2) {
        std::int64_t w = std::min(rect.width, tw * factor), h = std::min(rect.height, th * factor);
        IntRect probe{rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
        double total = 0;
        try {
            findRegions(plan, probe, roi, clip);
        } catch (const RenderFailure&) {
            break;
        }
        for (const IntRect& r : roi) total += double(r.area());
        if (factor > 1 && total > workingSetLimit) break;
        candidates.push_back({w, h, total / double(w * h)});
        if (w == rect.width && h == rect.height) break;
    }
    if (candidates.empty()) return {tw, th};
    double least = candidates[0].cost;
    for (const auto& c : candidates) least = std::min(least, c.cost);
    for (const auto& c : candidates)
        if (c.cost <= least * 1.15) return {c.w, c.h};
    return {tw, th};
}

// Evaluates the plan over tile; the root's pixels come back in *storage.
PixelBuffer evaluateTile(const Plan& plan, const IntRect& tile, Scratch& storage) {
    const std::size_t n = plan.steps.size();
    std::vector<IntRect> roi, clip;
    findRegions(plan, tile, roi, clip);

    // pending[o]: uses still to come of the memory of step o, through o itself or through
    // views of it. The caller holds the root.
    std::vector<int> pending(n, 0), owner(n);
    for (std::size_t s = 0; s < n; ++s) {
        owner[s] = int(s);
        if (!clip[s].isEmpty())
            for (int r : plan.steps[s].references) ++pending[r];
    }
    ++pending[0];
    std::vector<Scratch> memory(n);
    auto done = [&](int step) {
        int o = owner[std::size_t(step)];
        if (--pending[std::size_t(o)] == 0) memory[std::size_t(o)].release();
    };

    std::vector<PixelBuffer> buffers(n);
    std::vector<PixelBuffer> inputs;
    std::vector<detail::ChainLink> links;
    for (std::size_t s = n; s-- > 0;) {
        if (roi[s].isEmpty()) continue;
        const Step& step = plan.steps[s];
        const IntRect& r = roi[s];
        if (step.view != Step::View::none && r == clip[s] &&
            (step.view != Step::View::clamp || step.edge.contains(r))) {
            const int i = step.inputs[0];
            const PixelBuffer& in = buffers[std::size_t(i)];
            const IntRect need = step.view == Step::View::translate ? IntRect{r.x - step.dx, r.y - step.dy, r.width, r.height} : r;
            if (!in.rect.isEmpty() && in.rect.contains(need)) {
                buffers[s] = in.window(need);
                buffers[s].rect = r;
                const int o = owner[std::size_t(i)];
                owner[s] = o;
                pending[std::size_t(o)] += pending[s];
                pending[s] = 0;
                done(i);
                continue;
            }
        }
        memory[s] = Scratch(std::size_t(r.width * r.height * 4));
        PixelBuffer& buffer = buffers[s];
        buffer = {r, memory[s].get(), std::ptrdiff_t(r.width * 4)};
        const IntRect& c = clip[s];
        // Outside the extent everything is transparent.
        for (std::int64_t y = r.y; y < r.maxY(); ++y) {
            float* row = buffer.row(y);
            if (c.isEmpty() || y < c.y || y >= c.maxY()) {
                std::fill_n(row, r.width * 4, 0.0f);
                continue;
            }
            std::fill_n(row, (c.x - r.x) * 4, 0.0f);
            std::fill(buffer.pixel(c.maxX(), y), row + r.width * 4, 0.0f);
        }
        if (c.isEmpty()) continue;
        PixelBuffer out = buffer.window(c);
        if (!step.chain.empty()) {
            links.clear();
            for (std::size_t k = 0; k < step.chain.size(); ++k) {
                detail::ChainLink link{step.chain[k], {}};
                for (int slot : step.slots[k]) link.slots.push_back(slot < 0 ? nullptr : &buffers[std::size_t(slot)]);
                links.push_back(std::move(link));
            }
            detail::runColorChain(out, links);
        } else {
            inputs.clear();
            for (int i : step.inputs) inputs.push_back(buffers[std::size_t(i)]);
            step.node->evaluate(out, inputs);
        }
        for (int i : step.references) done(i);
    }
    storage = std::move(memory[std::size_t(owner[0])]);
    return buffers[0];
}

float unit(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

void encodeRow(const float* src, std::int64_t count, PixelFormat format, std::uint8_t* dst) {
    const std::int64_t n = count * 4;
    switch (format) {
    case PixelFormat::RGBA8:
        for (std::int64_t i = 0; i < n; ++i) dst[i] = std::uint8_t(std::lround(unit(src[i]) * 255.0f));
        break;
    case PixelFormat::RGBA16:
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint16_t v = std::uint16_t(std::lround(unit(src[i]) * 65535.0f));
            std::memcpy(dst + 2 * i, &v, 2);
        }
        break;
    case PixelFormat::RGBAh:
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint16_t v = floatToHalf(src[i]);
            std::memcpy(dst + 2 * i, &v, 2);
        }
        break;
    case PixelFormat::RGBAf: std::memcpy(dst, src, std::size_t(n) * sizeof(float)); break;
    }
}

} // namespace

Context::Context() : Context(Options{}) {}

Context::Context(Options options) : options_(std::move(options)) {}

void Context::render(const Image& image, const IntRect& rect, void* data, std::size_t rowBytes, PixelFormat format,
                     const ColorSpace* colorSpace) const {
    if (rect.isEmpty()) return;
    if (!data) throw RenderFailure("No memory to render into");
    if (rect.width > sideLimit || rect.height > sideLimit) throw RenderFailure("The rectangle to render is too large");
    // A row stride too short for the rectangle is refused rather than overrun.
    if (rowBytes < std::size_t(rect.width) * bytesPerPixel(format))
        throw RenderFailure("The rows to render into are too short");
    if (colorSpace == options_.workingColorSpace || colorSpace == &ColorSpace::extendedLinearSRGB())
        colorSpace = nullptr;

    auto* bytes = static_cast<std::uint8_t*>(data);
    const std::size_t pixelBytes = bytesPerPixel(format);

    try {
        const Plan plan = makePlan(image);
        std::int64_t tw = options_.tileWidth > 0 ? options_.tileWidth : rect.width;
        std::int64_t th = options_.tileHeight > 0 ? options_.tileHeight : rect.height;
        if (options_.growTilesForMargins && (tw < rect.width || th < rect.height))
            std::tie(tw, th) = chooseTileSize(plan, rect, tw, th);
        const std::int64_t columns = (rect.width + tw - 1) / tw, rows = (rect.height + th - 1) / th;
        auto renderTile = [&](std::int64_t t) {
            std::int64_t tx = rect.x + (t % columns) * tw, ty = rect.y + (t / columns) * th;
            IntRect tile{tx, ty, std::min(tw, rect.maxX() - tx), std::min(th, rect.maxY() - ty)};
            Scratch storage;
            PixelBuffer result = evaluateTile(plan, tile, storage);
            std::vector<float> line;
            for (std::int64_t y = tile.y; y < tile.maxY(); ++y) {
                std::uint8_t* dst = bytes + std::size_t(rect.maxY() - 1 - y) * rowBytes + std::size_t(tile.x - rect.x) * pixelBytes;
                const float* src = result.pixel(tile.x, y);
                if (colorSpace && format == PixelFormat::RGBA8) {
                    colorSpace->convertFromWorkingTo8Bit(src, dst, std::size_t(tile.width));
                    continue;
                }
                if (colorSpace) {
                    line.assign(src, src + tile.width * 4);
                    colorSpace->convertFromWorking(line.data(), std::size_t(tile.width));
                    src = line.data();
                }
                encodeRow(src, tile.width, format, dst);
            }
        };
        const std::int64_t count = columns * rows;
        if (options_.parallel && count > 1) {
            tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, 1), [&](const tbb::blocked_range<std::int64_t>& range) {
                for (std::int64_t t = range.begin(); t < range.end(); ++t) renderTile(t);
            });
        } else {
            for (std::int64_t t = 0; t < count; ++t) renderTile(t);
        }
    } catch (const RenderFailure&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw RenderFailure("Not enough memory to render the image");
    } catch (const std::exception& error) {
        // An operation that cannot produce its pixels fails the render, saying why.
        throw RenderFailure(std::string("An operation failed: ") + error.what());
    } catch (...) {
        throw RenderFailure("An operation failed");
    }
}

std::vector<float> Context::renderFloat(const Image& image, const IntRect& rect) const {
    if (rect.isEmpty()) return {};
    if (rect.width > sideLimit || rect.height > sideLimit || rect.width * rect.height > areaLimit)
        throw RenderFailure("The rectangle to render is too large");
    std::vector<float> pixels;
    try {
        pixels.resize(std::size_t(rect.width * rect.height * 4));
    } catch (const std::bad_alloc&) {
        throw RenderFailure("Not enough memory for the rendered pixels");
    }
    render(image, rect, pixels.data(), std::size_t(rect.width) * 16, PixelFormat::RGBAf, nullptr);
    return pixels;
}

BitmapImage Context::createBitmap(const Image& image, const Rect& rect, PixelFormat format,
                                  const ColorSpace* colorSpace) const {
    auto r = rect.integral();
    if (!r) throw RenderFailure("A bitmap needs a finite rectangle");
    if (r->isEmpty()) throw RenderFailure("A bitmap needs a rectangle holding pixels");
    if (r->width > sideLimit || r->height > sideLimit || r->width * r->height > areaLimit)
        throw RenderFailure("The rectangle to render is too large");
    BitmapImage bitmap;
    bitmap.width = r->width;
    bitmap.height = r->height;
    bitmap.format = format;
    bitmap.colorSpace = colorSpace ? colorSpace : options_.workingColorSpace;
    bitmap.bytesPerRow = std::size_t(r->width) * bytesPerPixel(format);
    try {
        bitmap.bytes.resize(bitmap.bytesPerRow * std::size_t(r->height));
    } catch (const std::bad_alloc&) {
        throw RenderFailure("Not enough memory for the bitmap");
    }
    render(image, *r, bitmap.bytes.data(), bitmap.bytesPerRow, format, colorSpace);
    return bitmap;
}

} // namespace platform::image
