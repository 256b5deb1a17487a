#include "platform/image/Context.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <limits>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <mutex>
#include <atomic>
#include <unordered_map>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "platform/image/BuiltinNodes.h"
#include "platform/memory/Bands.h"
#include "platform/memory/BlockPool.h"

namespace platform::image {

namespace {

using detail::ColorKernelNode;

// Buffers beyond this many pixels per side, or in all, are refused rather than attempted.
constexpr std::int64_t sideLimit = std::int64_t(1) << 30;
constexpr std::int64_t areaLimit = std::int64_t(1) << 31;

IntRect limited(const IntRect& r) {
    if (r.isEmpty()) return {};
    if (r.width > sideLimit || r.height > sideLimit || r.width * r.height > areaLimit) throw RenderFailure("A region to render is too large");
    return r;
}

// ---------------------------------------------------------------------------------------------

} // namespace

namespace detail {

// Pixels of a node kept for the rest of a render, or longer: float or half RGBA, y-up.
struct Stored {
    IntRect rect;
    bool half = false;
    const std::byte* origin = nullptr; // pixel (rect.x, rect.y)
    std::ptrdiff_t rowBytes = 0;       // from a row to the one above it; negative for top-first memory
    std::shared_ptr<void> memory;      // owns the pixels; none when a source node holds them
    // Where the rows lie in bands instead (then memory owns them too): taken as written,
    // released as the last reader passes them.
    std::shared_ptr<memory::Bands> bands;
    // Float rows in one block may have room around rect where its edge pixels are repeated (as
    // a clamp to rect gives them), filled as the tiles along each edge are written: readers
    // through such a clamp read them in place. Empty when there is none.
    IntRect repeated;

    const std::byte* row(std::int64_t y) const {
        return bands ? bands->row(y - rect.y) : origin + (y - rect.y) * rowBytes;
    }
    std::byte* writableRow(std::int64_t y) {
        return bands ? bands->writableRow(y - rect.y) : const_cast<std::byte*>(origin) + (y - rect.y) * rowBytes;
    }
    std::size_t pixelBytes() const { return half ? 8 : 16; }
};

} // namespace detail

namespace {

using detail::Stored;

// A buffer for rect; in bands where it is half float and larger than bandedBytes
// (Options::bandedBufferBytes). Float rows in one block get room for `margin` repeated edge
// pixels on each side (Stored::repeated), in a block of at least blockBytes.
std::shared_ptr<Stored> allocateStored(const IntRect& rect, bool half, std::size_t bandedBytes = SIZE_MAX,
                                       std::int64_t margin = 0, std::size_t blockBytes = 0) {
    auto stored = std::make_shared<Stored>();
    stored->rect = rect;
    stored->half = half;
    stored->rowBytes = std::ptrdiff_t(rect.width) * std::ptrdiff_t(stored->pixelBytes());
    if (half && std::size_t(rect.area()) * stored->pixelBytes() > bandedBytes) {
        stored->bands =
            std::make_shared<memory::Bands>(memory::BlockPool::bands(), std::size_t(stored->rowBytes), rect.height);
        stored->memory = stored->bands;
        return stored;
    }
    if (half || rect.isEmpty()) margin = blockBytes = 0;
    const IntRect room{rect.x - margin, rect.y - margin, rect.width + 2 * margin, rect.height + 2 * margin};
    auto memory =
        memory::BlockPool::shared().take(std::max(blockBytes, std::size_t(limited(room).area()) * stored->pixelBytes()));
    stored->rowBytes = std::ptrdiff_t(room.width) * std::ptrdiff_t(stored->pixelBytes());
    stored->origin = memory.get() + margin * stored->rowBytes + margin * std::ptrdiff_t(stored->pixelBytes());
    stored->memory = std::move(memory);
    if (margin > 0) stored->repeated = room;
    return stored;
}

// The repeated edges around stored (Stored::repeated) next to the part `written` of its
// rectangle, once those pixels are written: each part fills the margins beside its own pixels,
// so a reader waiting for the parts it reads through the clamp finds its margins filled.
void repeatEdges(Stored& stored, const IntRect& written) {
    const IntRect& a = stored.rect;
    const IntRect& room = stored.repeated;
    if (room.isEmpty() || written.isEmpty()) return;
    auto at = [&](std::int64_t x, std::int64_t y) {
        return reinterpret_cast<float*>(stored.writableRow(y)) + (x - a.x) * 4;
    };
    // Along x, beside the rows written: the first or last pixel again.
    const std::int64_t x0 = written.x == a.x ? room.x : written.x;
    const std::int64_t x1 = written.maxX() == a.maxX() ? room.maxX() : written.maxX();
    for (std::int64_t y = written.y; y < written.maxY(); ++y) {
        if (written.x == a.x)
            for (std::int64_t x = room.x; x < a.x; ++x) std::memcpy(at(x, y), at(a.x, y), 16);
        if (written.maxX() == a.maxX())
            for (std::int64_t x = a.maxX(); x < room.maxX(); ++x) std::memcpy(at(x, y), at(a.maxX() - 1, y), 16);
    }
    // Along y, below the bottom row or above the top one: that row (with its margins) again.
    auto copyRow = [&](std::int64_t from, std::int64_t to) {
        std::memcpy(at(x0, to), at(x0, from), std::size_t(x1 - x0) * 16);
    };
    if (written.y == a.y)
        for (std::int64_t y = room.y; y < a.y; ++y) copyRow(a.y, y);
    if (written.maxY() == a.maxY())
        for (std::int64_t y = a.maxY(); y < room.maxY(); ++y) copyRow(a.maxY() - 1, y);
}

// The same pixels in half floats: half the memory for what is kept.
std::shared_ptr<Stored> toHalf(const Stored& stored, std::size_t bandedBytes) {
    auto half = allocateStored(stored.rect, true, bandedBytes);
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(stored.rect.y, stored.rect.maxY(), 16),
                      [&](const tbb::blocked_range<std::int64_t>& rows) {
                          for (std::int64_t y = rows.begin(); y < rows.end(); ++y)
                              floatsToHalves(reinterpret_cast<const float*>(stored.row(y)),
                                             reinterpret_cast<std::uint16_t*>(half->writableRow(y)),
                                             std::size_t(stored.rect.width) * 4);
                      });
    return half;
}

// A source's pixels where they lie, without a copy.
std::shared_ptr<Stored> sourcePixels(const Node* node) {
    auto wrap = [](const auto* pixels, bool half) {
        auto stored = std::make_shared<Stored>();
        stored->rect = {0, 0, pixels->width(), pixels->height()};
        stored->half = half;
        const std::ptrdiff_t rowBytes = std::ptrdiff_t(pixels->width()) * (half ? 8 : 16);
        // Top row first in memory: the bottom row is the last.
        stored->origin = reinterpret_cast<const std::byte*>(pixels->data()) + (pixels->height() - 1) * rowBytes;
        stored->rowBytes = -rowBytes;
        return stored;
    };
    if (auto* f = dynamic_cast<const detail::PixelsNode<float>*>(node)) return wrap(f, false);
    if (auto* h = dynamic_cast<const detail::PixelsNode<std::uint16_t>*>(node)) return wrap(h, true);
    return nullptr;
}

// A float window on stored pixels when no conversion is needed; with repeatedEdges, also
// where r reaches into the repeated edges around them.
std::optional<PixelBuffer> floatWindow(const Stored& stored, const IntRect& r, bool repeatedEdges = false) {
    if (stored.half || stored.bands || r.isEmpty() || !(repeatedEdges ? stored.repeated : stored.rect).contains(r))
        return std::nullopt;
    const float* row = reinterpret_cast<const float*>(stored.origin + (r.y - stored.rect.y) * stored.rowBytes);
    return PixelBuffer{r, const_cast<float*>(row) + (r.x - stored.rect.x) * 4,
                       stored.rowBytes / std::ptrdiff_t(sizeof(float))};
}

// out's rectangle filled from stored pixels, transparent where they have none.
void readStored(const Stored& stored, const PixelBuffer& out) {
    const IntRect& r = out.rect;
    const IntRect inside = r.intersection(stored.rect);
    for (std::int64_t y = r.y; y < r.maxY(); ++y) {
        float* row = out.row(y);
        if (inside.isEmpty() || y < inside.y || y >= inside.maxY()) {
            std::fill_n(row, r.width * 4, 0.0f);
            continue;
        }
        std::fill_n(row, (inside.x - r.x) * 4, 0.0f);
        float* d = out.pixel(inside.x, y);
        const std::byte* s = stored.row(y) + (inside.x - stored.rect.x) * std::ptrdiff_t(stored.pixelBytes());
        if (stored.half)
            halvesToFloats(reinterpret_cast<const std::uint16_t*>(s), d, std::size_t(inside.width) * 4);
        else
            std::memcpy(d, s, std::size_t(inside.width) * 16);
        std::fill(out.pixel(inside.maxX(), y), row + r.width * 4, 0.0f);
    }
}

// in's pixels written into stored, whose rectangle holds in's; in float storage rounded to
// half floats when asked. Pixels evaluated into stored already (Into) are left as they are.
void writeStored(Stored& stored, const PixelBuffer& in, bool roundHalf = false) {
    for (std::int64_t y = in.rect.y; y < in.rect.maxY(); ++y) {
        auto* d = stored.writableRow(y) + (in.rect.x - stored.rect.x) * std::ptrdiff_t(stored.pixelBytes());
        const std::size_t count = std::size_t(in.rect.width) * 4;
        if (stored.half)
            floatsToHalves(in.row(y), reinterpret_cast<std::uint16_t*>(d), count);
        else if (reinterpret_cast<const float*>(d) == in.row(y))
            continue;
        else if (roundHalf)
            roundToHalves(in.row(y), reinterpret_cast<float*>(d), count);
        else
            std::memcpy(d, in.row(y), count * sizeof(float));
    }
}

// A pass's own buffer, where its tiles may be evaluated straight in (float rows in one block),
// rounded to half floats there when it holds half-float values.
struct Into {
    PixelBuffer buffer;
    bool roundHalf = false;
};

std::optional<Into> intoStored(const Stored& stored, bool roundHalf) {
    if (stored.rect.isEmpty()) return std::nullopt;
    const auto window = floatWindow(stored, stored.rect);
    if (!window) return std::nullopt;
    return Into{*window, roundHalf};
}

// ---------------------------------------------------------------------------------------------
// The whole graph and what one render does with it.

bool isMove(const Node* node) {
    return dynamic_cast<const detail::CropNode*>(node) || dynamic_cast<const detail::TranslateNode*>(node) ||
           dynamic_cast<const detail::ClampNode*>(node);
}

bool isWhole(const Node* node) { return node->evaluation() == Node::Evaluation::whole; }
bool inParts(const Node* node) { return node->evaluation() == Node::Evaluation::parts; }
// Evaluated once per render over everything its readers need, whatever the tile.
bool once(const Node* node) { return isWhole(node) || inParts(node); }

bool isStage(const Node* node) {
    auto* crop = dynamic_cast<const detail::CropNode*>(node);
    return crop && crop->stage();
}

struct Graph {
    std::vector<const Node*> nodes;             // each consumer before what it consumes; nodes[0] is the root
    std::vector<std::vector<int>> inputs;       // index of each input, repeats included
    std::vector<std::vector<int>> readers;      // index of each reader, once each
    std::unordered_map<const Node*, int> index;
};

Graph makeGraph(const Image& root) {
    Graph graph;
    std::vector<const Node*> postorder; // producers first
    std::unordered_map<const Node*, bool> seen;
    auto visit = [&](auto&& self, const Node* node) -> void {
        if (seen[node]) return;
        seen[node] = true;
        for (const Image& input : node->inputs()) self(self, input.node().get());
        postorder.push_back(node);
    };
    visit(visit, root.node().get());
    graph.nodes.assign(postorder.rbegin(), postorder.rend());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) graph.index[graph.nodes[i]] = int(i);
    graph.inputs.resize(graph.nodes.size());
    graph.readers.resize(graph.nodes.size());
    for (std::size_t i = 0; i < graph.nodes.size(); ++i)
        for (const Image& input : graph.nodes[i]->inputs()) {
            const int j = graph.index.at(input.node().get());
            graph.inputs[i].push_back(j);
            auto& readers = graph.readers[std::size_t(j)];
            if (readers.empty() || readers.back() != int(i)) readers.push_back(int(i));
        }
    return graph;
}

// ---------------------------------------------------------------------------------------------
// A tiled pass: the plan of the nodes evaluated tile by tile for one root.

struct Step {
    const Node* node = nullptr;
    int graphIndex = -1;
    bool leaf = false;             // pixels already held: read, not evaluated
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
    // Every step reading this one is a chain of colour kernels, which reads each row's span alone.
    bool readByKernelsOnly = false;
};

// Each consumer before what it consumes; steps[0] is the root.
struct Plan {
    std::vector<Step> steps;
    std::vector<int> leaves; // graph index of every node read as held pixels
};

bool fusable(const Node* consumer, const Node* producer) {
    if (!dynamic_cast<const ColorKernelNode*>(producer)) return false;
    Rect pe = producer->extent(), ce = consumer->extent();
    if (pe.isInfinite()) return true;
    if (ce.isInfinite()) return false;
    auto pi = pe.integral(), ci = ce.integral();
    return pi && ci && pi->contains(*ci);
}

// The plan below root, stopping at the nodes that isLeaf names (root itself included).
template <typename IsLeaf>
Plan makePlan(const Graph& graph, int rootIndex, IsLeaf&& isLeaf) {
    std::vector<const Node*> order; // producers first
    std::unordered_map<const Node*, int> consumers;
    std::unordered_map<const Node*, bool> seen;
    auto leaf = [&](const Node* node) { return isLeaf(graph.index.at(node)); };
    auto visit = [&](auto&& self, const Node* node) -> void {
        if (seen[node]) return;
        seen[node] = true;
        if (!leaf(node))
            for (const Image& input : node->inputs()) {
                ++consumers[input.node().get()];
                self(self, input.node().get());
            }
        order.push_back(node);
    };
    visit(visit, graph.nodes[std::size_t(rootIndex)]);

    // A colour kernel read only by the colour kernel above it (as its first image) runs in that one's pass.
    std::unordered_map<const Node*, bool> absorbed;
    for (const Node* node : order) {
        if (leaf(node) || !dynamic_cast<const ColorKernelNode*>(node) || node->inputs().empty()) continue;
        const Node* first = node->inputs()[0].node().get();
        if (consumers[first] == 1 && !leaf(first) && fusable(node, first)) absorbed[first] = true;
    }

    Plan plan;
    std::unordered_map<const Node*, int> index;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        if (absorbed[*it]) continue;
        index[*it] = int(plan.steps.size());
        Step step;
        step.node = *it;
        step.graphIndex = graph.index.at(*it);
        step.leaf = leaf(*it);
        if (step.leaf) plan.leaves.push_back(step.graphIndex);
        step.extent = (*it)->extent().isInfinite() ? std::nullopt : (*it)->extent().integral();
        if (!step.extent && !(*it)->extent().isInfinite()) step.extent = IntRect{};
        plan.steps.push_back(std::move(step));
    }
    for (Step& step : plan.steps) {
        if (step.leaf) continue;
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
    std::vector<int> readers(plan.steps.size(), 0), kernelReaders(plan.steps.size(), 0);
    for (const Step& step : plan.steps)
        for (int r : step.references) {
            ++readers[std::size_t(r)];
            if (!step.chain.empty()) ++kernelReaders[std::size_t(r)];
        }
    for (std::size_t s = 0; s < plan.steps.size(); ++s)
        plan.steps[s].readByKernelsOnly = readers[s] > 0 && readers[s] == kernelReaders[s];
    return plan;
}

// A tile buffer of floats, from the shared pool of tile buffers.
class Scratch {
public:
    Scratch() = default;
    explicit Scratch(std::size_t count) : memory_(memory::BlockPool::scratch().take(count * sizeof(float))) {}
    float* get() const { return reinterpret_cast<float*>(memory_.get()); }
    void release() { memory_.reset(); }

private:
    std::shared_ptr<std::byte> memory_;
};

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
        if (clip[s].isEmpty() || step.leaf) continue;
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

// The most tile-buffer pixels alive at once while a tile is evaluated: buffers go as soon as
// their last reader is done (as evaluateTile frees them).
double peakLiveArea(const Plan& plan, const std::vector<IntRect>& roi, const std::vector<IntRect>& clip) {
    const std::size_t n = plan.steps.size();
    std::vector<int> pending(n, 0);
    for (std::size_t s = 0; s < n; ++s)
        if (!clip[s].isEmpty() && !plan.steps[s].leaf)
            for (int r : plan.steps[s].references) ++pending[std::size_t(r)];
    double live = 0, peak = 0;
    for (std::size_t s = n; s-- > 0;) {
        if (roi[s].isEmpty()) continue;
        live += double(roi[s].area());
        peak = std::max(peak, live);
        if (clip[s].isEmpty() || plan.steps[s].leaf) continue;
        for (int r : plan.steps[s].references)
            if (--pending[std::size_t(r)] == 0) live -= double(roi[std::size_t(r)].area());
    }
    return peak;
}

// Operations that read around each pixel make every tile read a margin; larger tiles spend
// less of their work on margins. Picks the smallest tile (from the given size up to 8 times
// as wide and high) whose work per output pixel is within 15 % of the least, keeping the
// buffers one tile holds at once under a working-set bound. Reductions go the other way: a
// tile of the given size may read hundreds of megabytes of input (a 256-pixel tile of an image
// reduced 26 times reads 6656 x 6656 pixels), which every thread would hold at once and fault
// in afresh; such tiles halve until their buffers fit a smaller bound, while the work per
// output pixel stays within 15 %.
std::pair<std::int64_t, std::int64_t> chooseTileSize(const Plan& plan, const IntRect& rect, std::int64_t tw,
                                                     std::int64_t th) {
    constexpr double workingSetLimit = 96.0 * 1024 * 1024 / 16; // pixels
    constexpr double shrinkLimit = 16.0 * 1024 * 1024 / 16;     // pixels
    constexpr std::int64_t smallestSide = 16;
    std::vector<IntRect> roi, clip;
    struct Candidate {
        std::int64_t w, h;
        double cost, peak;
    };
    // The work per output pixel and the buffers alive at once of a tile in the middle of rect.
    auto measure = [&](std::int64_t w, std::int64_t h) -> std::optional<Candidate> {
        w = std::min(rect.width, w);
        h = std::min(rect.height, h);
        IntRect probe{rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
        try {
            findRegions(plan, probe, roi, clip);
        } catch (const RenderFailure&) {
            return std::nullopt;
        }
        double total = 0;
        for (std::size_t s = 0; s < roi.size(); ++s)
            if (!plan.steps[s].leaf) total += double(roi[s].area());
        return Candidate{w, h, total / double(w * h), peakLiveArea(plan, roi, clip)};
    };
    const auto given = measure(tw, th);
    if (!given) return {tw, th};
    if (given->peak > shrinkLimit) {
        Candidate best = *given;
        while (best.peak > shrinkLimit && (best.w > smallestSide || best.h > smallestSide)) {
            const auto smaller = measure(std::max(smallestSide, best.w / 2), std::max(smallestSide, best.h / 2));
            if (!smaller || smaller->cost > given->cost * 1.15) break;
            best = *smaller;
        }
        return {best.w, best.h};
    }
    if (given->w == rect.width && given->h == rect.height) return {tw, th};
    std::vector<Candidate> candidates{*given};
    for (int factor = 2; factor <= 8; factor *= 2) {
        const auto c = measure(tw * factor, th * factor);
        if (!c || c->peak > workingSetLimit) break;
        candidates.push_back(*c);
        if (c->w == rect.width && c->h == rect.height) break;
    }
    double least = candidates[0].cost;
    for (const auto& c : candidates) least = std::min(least, c.cost);
    for (const auto& c : candidates)
        if (c.cost <= least * 1.15) return {c.w, c.h};
    return {tw, th};
}

// Pixels one tile computes or reads (held pixels are copied or converted too), for the
// regions findRegions gave.
double tileWork(const std::vector<IntRect>& roi) {
    double work = 0;
    for (const IntRect& r : roi) work += double(r.area());
    return work;
}

// A pass of few tiles leaves threads idle: a guide reduced from the whole image is one or a
// few output tiles, each reading a large part of the image, and a 600 x 400 preview is six
// default tiles of three sizes, or ten when halved, which eight threads run in two rounds of
// uneven tiles. Picks, among the given tile size and grids of 8, 16, ... 64 tiles as nearly
// square as the rectangle allows, the one whose pass would end first on a fixed number of
// threads: the rounds of tiles each thread runs times the work of a tile (its pixels with the
// margins it reads, plus what a tile costs to plan and hand out). The thread count is fixed,
// not the machine's: pixels of some operations depend on tile edges by a rounding, and a render
// must not depend on the machine.
std::pair<std::int64_t, std::int64_t> splitForThreads(const Plan& plan, const IntRect& rect, std::int64_t tw,
                                                      std::int64_t th) {
    constexpr std::int64_t wanted = 64, lanes = 8;
    constexpr double tileCost = 16.0 * 1024; // pixels' worth of work per tile beyond its own
    tw = std::min(tw, rect.width);
    th = std::min(th, rect.height);
    auto count = [&](std::int64_t w, std::int64_t h) { return ((rect.width + w - 1) / w) * ((rect.height + h - 1) / h); };
    if (count(tw, th) >= wanted) return {tw, th};
    std::vector<IntRect> roi, clip;
    // When the pass would end, in pixels of work, with tiles of w x h (measured at the middle),
    // and the work of all its tiles.
    auto measure = [&](std::int64_t w, std::int64_t h) {
        findRegions(plan, {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h}, roi, clip);
        const double work = tileWork(roi);
        const std::int64_t rounds = (count(w, h) + lanes - 1) / lanes;
        return std::pair{double(rounds) * (work + tileCost), work * double(count(w, h))};
    };
    try {
        std::pair<std::int64_t, std::int64_t> best{tw, th};
        auto [least, total] = measure(tw, th);
        // Smaller tiles read more margins: at most 15 % more work in all, and only for a pass
        // that ends clearly sooner.
        const double mostWork = total * 1.15;
        for (std::int64_t tiles = lanes; tiles <= wanted; tiles += lanes) {
            // The grid of at most that many tiles whose tiles are nearest to square, leaving
            // few of them out.
            std::int64_t w = 0, h = 0;
            double score = INFINITY;
            for (std::int64_t columns = 1; columns <= std::min(tiles, rect.width); ++columns) {
                const std::int64_t rows = std::min(tiles / columns, rect.height);
                const std::int64_t cw = (rect.width + columns - 1) / columns, ch = (rect.height + rows - 1) / rows;
                const double s = std::abs(std::log(double(cw) / double(ch))) +
                                 2 * (1 - double(count(cw, ch)) / double(tiles));
                if (s < score) {
                    score = s;
                    w = cw;
                    h = ch;
                }
            }
            if (w == 0 || count(w, h) <= count(best.first, best.second)) continue;
            if (const auto [f, work] = measure(w, h); f < least * 0.9 && work <= mostWork) {
                least = f;
                best = {w, h};
            }
        }
        return best;
    } catch (const RenderFailure&) {
    }
    return {tw, th};
}

using Observer = std::function<void(const Node&, const IntRect&)>;

// The step whose pixels are the root's over tile, exactly (the root, or what the views at the
// root show: a stage's pass is a crop over the node it marks), and where its pixels lie in the
// root's coordinates; none when the root's pixels are not one step's whole buffer.
struct RootSource {
    int step = -1;
    std::int64_t dx = 0, dy = 0;
};

RootSource rootSource(const Plan& plan, const std::vector<IntRect>& roi, const std::vector<IntRect>& clip) {
    RootSource source;
    for (int s = 0;;) {
        const Step& step = plan.steps[std::size_t(s)];
        const IntRect& r = roi[std::size_t(s)];
        if (step.leaf || r.isEmpty() || clip[std::size_t(s)] != r) return {};
        if (step.view == Step::View::none || (step.view == Step::View::clamp && !step.edge.contains(r))) {
            source.step = s;
            return source;
        }
        // A view (as evaluateTile makes it) of exactly its input's buffer.
        const IntRect need = step.view == Step::View::translate ? IntRect{r.x - step.dx, r.y - step.dy, r.width, r.height} : r;
        s = step.inputs[0];
        if (roi[std::size_t(s)] != need) return {};
        if (step.view == Step::View::translate) {
            source.dx += step.dx;
            source.dy += step.dy;
        }
    }
}

// Evaluates the plan over tile, reading leaves from held (by graph index); the root's pixels
// come back, in *storage unless they are a window on held pixels or evaluated into `into` (a
// buffer holding tile that the plan does not read: the pass's own, saving a copy of each tile;
// rounded to half floats there when asked, a colour kernel's span by span while in cache).
PixelBuffer evaluateTile(const Plan& plan, const IntRect& tile, const std::vector<std::shared_ptr<Stored>>& held,
                         const Observer& observe, Scratch& storage, const Into* into = nullptr) {
    const std::size_t n = plan.steps.size();
    std::vector<IntRect> roi, clip;
    findRegions(plan, tile, roi, clip);
    const RootSource direct = into && into->buffer.rect.contains(tile) ? rootSource(plan, roi, clip) : RootSource{};

    // pending[o]: uses still to come of the memory of step o, through o itself or through
    // views of it. The caller holds the root.
    std::vector<int> pending(n, 0), owner(n);
    for (std::size_t s = 0; s < n; ++s) {
        owner[s] = int(s);
        if (!clip[s].isEmpty() && !plan.steps[s].leaf)
            for (int r : plan.steps[s].references) ++pending[r];
    }
    ++pending[0];
    std::vector<Scratch> memory(n);
    auto done = [&](int step) {
        int o = owner[std::size_t(step)];
        if (--pending[std::size_t(o)] == 0) memory[std::size_t(o)].release();
    };
    // A step that a clamp repeating its edges reads (a tile reaching past the image) is evaluated
    // straight into the clamp's buffer, which then fills its margins in place: no copy of what
    // lies inside. Its other readers read the same pixels there.
    std::vector<int> host(n, -1);
    for (std::size_t s = 0; s < n; ++s) {
        const Step& step = plan.steps[s];
        const IntRect& r = roi[s];
        if (step.view != Step::View::clamp || int(s) == direct.step || r.isEmpty() || r != clip[s] ||
            step.edge.contains(r))
            continue;
        int i = step.inputs[0];
        // Through a crop that is a view of all its input made (the pixels of a larger extent
        // cropped to the image's): that input is evaluated into the clamp's buffer.
        if (const Step& crop = plan.steps[std::size_t(i)];
            crop.view == Step::View::crop && roi[std::size_t(i)] == clip[std::size_t(i)] &&
            roi[std::size_t(crop.inputs[0])] == roi[std::size_t(i)])
            i = crop.inputs[0];
        const Step& input = plan.steps[std::size_t(i)];
        const IntRect& need = roi[std::size_t(i)];
        if (need.isEmpty() || need != clip[std::size_t(i)] || !r.contains(need) || host[std::size_t(i)] >= 0 ||
            input.view != Step::View::none || (step.readByKernelsOnly && need.height == 1) ||
            (input.leaf && floatWindow(*held[std::size_t(input.graphIndex)], need)))
            continue;
        host[std::size_t(i)] = int(s);
    }
    // Memory for step s's region r: its own, or its part of the clamp's buffer that hosts it.
    auto place = [&](std::size_t s, const IntRect& r) -> PixelBuffer {
        const int h = host[s];
        if (h < 0) {
            memory[s] = Scratch(std::size_t(r.width * r.height * 4));
            return {r, memory[s].get(), std::ptrdiff_t(r.width * 4)};
        }
        const IntRect& hr = roi[std::size_t(h)];
        memory[std::size_t(h)] = Scratch(std::size_t(hr.width * hr.height * 4));
        owner[s] = h;
        pending[std::size_t(h)] += pending[s];
        pending[s] = 0;
        return PixelBuffer{hr, memory[std::size_t(h)].get(), std::ptrdiff_t(hr.width * 4)}.window(r);
    };

    std::vector<PixelBuffer> buffers(n);
    std::vector<PixelBuffer> inputs;
    std::vector<detail::ChainLink> links;
    for (std::size_t s = n; s-- > 0;) {
        if (roi[s].isEmpty()) continue;
        const Step& step = plan.steps[s];
        const IntRect& r = roi[s];
        if (step.leaf) {
            // Held pixels are looked at only where the extent has some: a tile of an
            // overlapped render may run before a buffer it reads nothing of exists.
            if (!clip[s].isEmpty()) {
                if (auto window = floatWindow(*held[std::size_t(step.graphIndex)], r); window && r == clip[s]) {
                    buffers[s] = *window;
                    continue;
                }
            }
            buffers[s] = place(s, r);
            if (clip[s].isEmpty()) {
                for (std::int64_t y = r.y; y < r.maxY(); ++y) std::fill_n(buffers[s].row(y), r.width * 4, 0.0f);
            } else {
                const Stored& stored = *held[std::size_t(step.graphIndex)];
                readStored(stored, buffers[s]);
                // Held pixels cover at least the extent's part that readers need; beyond the
                // extent everything is transparent.
                if (clip[s] != r) {
                    const IntRect& c = clip[s];
                    for (std::int64_t y = r.y; y < r.maxY(); ++y) {
                        float* row = buffers[s].row(y);
                        if (y < c.y || y >= c.maxY()) {
                            std::fill_n(row, r.width * 4, 0.0f);
                            continue;
                        }
                        std::fill_n(row, (c.x - r.x) * 4, 0.0f);
                        std::fill(buffers[s].pixel(c.maxX(), y), row + r.width * 4, 0.0f);
                    }
                }
            }
            continue;
        }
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
        if (step.view == Step::View::clamp && int(s) != direct.step && r == clip[s]) {
            // Held pixels whose edges are repeated around them already: read there.
            const Step& input = plan.steps[std::size_t(step.inputs[0])];
            const Stored* stored = input.leaf ? held[std::size_t(input.graphIndex)].get() : nullptr;
            if (stored && stored->rect == step.edge)
                if (auto window = floatWindow(*stored, r, true)) {
                    buffers[s] = *window;
                    done(step.inputs[0]);
                    continue;
                }
        }
        if (step.view == Step::View::clamp && step.readByKernelsOnly && s != 0 && int(s) != direct.step &&
            r == clip[s] && buffers[std::size_t(step.inputs[0])].rect.height == 1) {
            // The edge repeated from one row (an area statistic's single pixel, spread over the
            // tile): every row is the same, so one row serves them all, rowStride 0.
            const IntRect line{r.x, r.y, r.width, 1};
            memory[s] = Scratch(std::size_t(r.width * 4));
            const PixelBuffer row{line, memory[s].get(), 0};
            inputs.assign(1, buffers[std::size_t(step.inputs[0])]);
            step.node->evaluate(row, inputs);
            buffers[s] = {r, memory[s].get(), 0};
            for (int i : step.references) done(i);
            continue;
        }
        PixelBuffer& buffer = buffers[s];
        if (int(s) == direct.step) {
            buffer = {r, into->buffer.pixel(r.x + direct.dx, r.y + direct.dy), into->buffer.rowStride};
        } else if (memory[s].get()) {
            // A clamp whose input was evaluated into it (nothing else has memory before its step).
            buffer = {r, memory[s].get(), std::ptrdiff_t(r.width * 4)};
        } else {
            buffer = place(s, r);
        }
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
        // Nothing else in the tile reads the pixels evaluated into the pass's buffer.
        const bool round = int(s) == direct.step && into->roundHalf;
        if (!step.chain.empty()) {
            links.clear();
            for (std::size_t k = 0; k < step.chain.size(); ++k) {
                detail::ChainLink link{step.chain[k], {}};
                for (int slot : step.slots[k]) link.slots.push_back(slot < 0 ? nullptr : &buffers[std::size_t(slot)]);
                links.push_back(std::move(link));
                if (observe) observe(*step.chain[k], c);
            }
            detail::runColorChain(out, links, round);
        } else {
            inputs.clear();
            for (int i : step.inputs) inputs.push_back(buffers[std::size_t(i)]);
            if (observe && step.view == Step::View::none) observe(*step.node, c);
            if (round)
                step.node->evaluateRoundedToHalves(out, inputs);
            else
                step.node->evaluate(out, inputs);
        }
        for (int i : step.references) done(i);
    }
    storage = std::move(memory[std::size_t(owner[0])]);
    return buffers[0];
}

// The rows of held buffers in bands that a pass reads for the last time, released as its tiles
// pass them. Tiles are then taken in order, a row of tiles after another; once every tile of
// the first k rows is done, each buffer's rows below the lowest that any later tile reads go.
class RowRelease {
public:
    RowRelease(const Plan& plan, const IntRect& rect, std::int64_t tw, std::int64_t th, std::int64_t columns,
               std::int64_t rows, const std::vector<std::shared_ptr<Stored>>& held, const std::vector<int>& lastReads)
        : columns_(columns) {
        std::vector<IntRect> roi, clip;
        for (int leaf : lastReads) {
            const auto& stored = held[std::size_t(leaf)];
            if (!stored || !stored->bands) continue;
            for (std::size_t s = 0; s < plan.steps.size(); ++s)
                if (plan.steps[s].leaf && plan.steps[s].graphIndex == leaf) buffers_.push_back({stored.get(), s, {}});
        }
        if (buffers_.empty()) return;
        // from[k]: the lowest row (relative to the buffer) that tiles of rows k and later read.
        for (Buffer& b : buffers_) b.from.assign(std::size_t(rows) + 1, std::numeric_limits<std::int64_t>::max());
        for (std::int64_t k = 0; k < rows; ++k)
            for (std::int64_t c = 0; c < columns; ++c) {
                const std::int64_t tx = rect.x + c * tw, ty = rect.y + k * th;
                findRegions(plan, {tx, ty, std::min(tw, rect.maxX() - tx), std::min(th, rect.maxY() - ty)}, roi, clip);
                for (Buffer& b : buffers_)
                    if (!roi[b.step].isEmpty())
                        b.from[std::size_t(k)] = std::min(b.from[std::size_t(k)], roi[b.step].y - b.stored->rect.y);
            }
        for (Buffer& b : buffers_)
            for (std::int64_t k = rows; k-- > 0;)
                b.from[std::size_t(k)] = std::min(b.from[std::size_t(k)], b.from[std::size_t(k) + 1]);
        done_ = std::vector<std::atomic<std::int64_t>>(std::size_t(rows));
    }

    bool active() const { return !buffers_.empty(); }

    // Tile t is done: where it completes the rows of tiles below, their rows go.
    void finished(std::int64_t t) {
        const auto k = std::size_t(t / columns_);
        if (done_[k].fetch_add(1) + 1 != columns_) return;
        std::lock_guard lock(mutex_);
        std::size_t complete = complete_;
        while (complete < done_.size() && done_[complete].load() == columns_) ++complete;
        if (complete == complete_) return;
        complete_ = complete;
        for (Buffer& b : buffers_) b.stored->bands->releaseBelow(b.from[complete]);
    }

private:
    struct Buffer {
        Stored* stored;
        std::size_t step;               // the plan's step reading it
        std::vector<std::int64_t> from; // by row of tiles
    };
    std::int64_t columns_;
    std::vector<Buffer> buffers_;
    std::vector<std::atomic<std::int64_t>> done_; // tiles done, by row of tiles
    std::mutex mutex_;
    std::size_t complete_ = 0; // rows of tiles all done
};

// The tiles a pass over rect is cut into, a row of tiles after another.
struct TileGrid {
    IntRect rect;
    std::int64_t tileWidth = 0, tileHeight = 0, columns = 0, rows = 0;

    std::int64_t count() const { return columns * rows; }
    IntRect tile(std::int64_t t) const {
        const std::int64_t tx = rect.x + (t % columns) * tileWidth, ty = rect.y + (t / columns) * tileHeight;
        return {tx, ty, std::min(tileWidth, rect.maxX() - tx), std::min(tileHeight, rect.maxY() - ty)};
    }
};

TileGrid tileGrid(const Plan& plan, const IntRect& rect, const Context::Options& options) {
    std::int64_t tw = options.tileWidth > 0 ? options.tileWidth : rect.width;
    std::int64_t th = options.tileHeight > 0 ? options.tileHeight : rect.height;
    if (rect.isEmpty()) return {rect, 1, 1, 0, 0};
    if (options.growTilesForMargins && options.tileWidth > 0 && options.tileHeight > 0)
        std::tie(tw, th) = chooseTileSize(plan, rect, tw, th);
    if (options.parallel && options.tileWidth > 0 && options.tileHeight > 0)
        std::tie(tw, th) = splitForThreads(plan, rect, tw, th);
    return {rect, tw, th, (rect.width + tw - 1) / tw, (rect.height + th - 1) / th};
}

// A reduction of a pass of the same render (a guide averaged down from the whole image) reads a
// band of that pass's rows per tile. Overlapped, each tile starts once its rows are written, so
// those over the last rows start only as the pass ends and then run while the threads wait for
// the guide: a tile in eight was a millisecond of a 2400 px preview's re-render with one or two
// threads busy, at each of its guides. Thin bands, a few tiles across, leave little after the
// pass's last tile. Only where every node evaluated gives the same pixels for any tiles, and
// for at most 15 % more work (margins) than the given tiles.
std::optional<TileGrid> reductionBands(const Plan& plan, const TileGrid& given) {
    const IntRect& rect = given.rect;
    bool evaluates = false;
    for (const Step& step : plan.steps) {
        if (step.leaf || step.view != Step::View::none) continue;
        if (!step.node->independentOfTiles()) return std::nullopt;
        evaluates = true;
    }
    if (!evaluates || rect.isEmpty()) return std::nullopt;
    std::vector<IntRect> roi, clip;
    // The work of all tiles of w x h, measured at the middle, as splitForThreads does.
    auto work = [&](std::int64_t w, std::int64_t h) {
        w = std::min(w, rect.width);
        h = std::min(h, rect.height);
        findRegions(plan, {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h}, roi, clip);
        return tileWork(roi) * double(((rect.width + w - 1) / w) * ((rect.height + h - 1) / h));
    };
    try {
        const double most = work(given.tileWidth, given.tileHeight) * 1.15;
        for (std::int64_t bands : {16, 8, 4}) {
            const std::int64_t w = (rect.width + 3) / 4, h = (rect.height + bands - 1) / bands;
            const TileGrid grid{rect, w, h, (rect.width + w - 1) / w, (rect.height + h - 1) / h};
            if (grid.count() <= given.count()) break;
            if (work(w, h) <= most) return grid;
        }
    } catch (const RenderFailure&) {
    }
    return std::nullopt;
}

// Renders rect of plan's root tile by tile in parallel, handing each tile's pixels to deliver.
// The rows of held buffers in bands among lastReads (graph indices of leaves no later pass
// reads) are released as the tiles pass them. Tiles are evaluated into `into` where it is given
// (see evaluateTile).
template <typename Deliver>
void renderTiles(const Plan& plan, const IntRect& rect, const Context::Options& options,
                 const std::vector<std::shared_ptr<Stored>>& held, Deliver&& deliver,
                 const std::vector<int>& lastReads = {}, const std::optional<Into>& into = std::nullopt) {
    const TileGrid grid = tileGrid(plan, rect, options);
    const std::int64_t tw = grid.tileWidth, th = grid.tileHeight, columns = grid.columns, rows = grid.rows;
    auto renderTile = [&](std::int64_t t) {
        const IntRect tile = grid.tile(t);
        Scratch storage;
        deliver(tile, evaluateTile(plan, tile, held, options.evaluationObserver, storage, into ? &*into : nullptr));
    };
    const std::int64_t count = grid.count();
    RowRelease release(plan, rect, tw, th, columns, rows, held, lastReads);
    if (release.active()) {
        // In order, so that rows are passed early: each worker takes the next tile.
        std::atomic<std::int64_t> next{0};
        auto work = [&] {
            for (std::int64_t t; (t = next.fetch_add(1)) < count;) {
                try {
                    renderTile(t);
                } catch (...) {
                    next.store(count); // the others stop too
                    throw;
                }
                release.finished(t);
            }
        };
        const std::int64_t workers =
            options.parallel ? std::min<std::int64_t>(count, tbb::this_task_arena::max_concurrency()) : 1;
        if (workers > 1) {
            tbb::task_group group;
            for (std::int64_t w = 0; w < workers; ++w) group.run(work);
            group.wait();
        } else {
            work();
        }
    } else if (options.parallel && count > 1) {
        tbb::parallel_for(tbb::blocked_range<std::int64_t>(0, count, 1), [&](const tbb::blocked_range<std::int64_t>& range) {
            for (std::int64_t t = range.begin(); t < range.end(); ++t) renderTile(t);
        });
    } else {
        for (std::int64_t t = 0; t < count; ++t) renderTile(t);
    }
}

} // namespace

// What renders produced, kept for later renders, by result key: whole operations (a TIFF
// written in parts, or a preview and then a part of it, would otherwise evaluate every whole
// operation again), and every node rendered once into a buffer (so a graph rebuilt after one
// slider moved takes every stage before that slider's from here). Least recently used first out
// when the bytes exceed the bound.
//
// Each result also has a place: the shape of the graph below it (operations and extents, not
// their arguments). While a slider moves, every render stores new results in the same places
// and the earlier ones there are never asked for again; kept until the bound, they held a
// gigabyte and every render's buffers were fresh memory, zeroed by the kernel page by page. So
// a result stored in a place takes the place of the one before it that this render did not use,
// and that one's memory serves the render's next buffers.
class detail::WholeResults {
public:
    explicit WholeResults(std::size_t limit) : limit_(limit) {}

    // A number for each render: what it found or stored is not taken over by what it stores.
    std::uint64_t beginRender() { return ++renders_; }

    std::shared_ptr<Stored> find(std::uint64_t key, const IntRect& need, std::uint64_t render) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end() || !it->second.pixels->rect.contains(need)) return nullptr;
        it->second.used = ++clock_;
        it->second.render = render;
        return it->second.pixels;
    }

    void store(std::uint64_t key, const std::shared_ptr<Stored>& pixels, std::uint64_t place, std::uint64_t render) {
        const std::size_t bytes = std::size_t(pixels->rect.area()) * pixels->pixelBytes();
        if (bytes > limit_) return;
        std::vector<std::shared_ptr<Stored>> forgotten; // freed outside the lock
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(key); it != entries_.end()) forgotten.push_back(forget(it));
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto next = std::next(it);
                if (it->second.place == place && it->second.render != render) forgotten.push_back(forget(it));
                it = next;
            }
            while (bytes_ + bytes > limit_ && !entries_.empty()) {
                auto oldest = entries_.begin();
                for (auto it = entries_.begin(); it != entries_.end(); ++it)
                    if (it->second.used < oldest->second.used) oldest = it;
                forgotten.push_back(forget(oldest));
            }
            entries_[key] = {pixels, ++clock_, place, render};
            bytes_ += bytes;
        }
    }

private:
    struct Entry {
        std::shared_ptr<Stored> pixels;
        std::uint64_t used = 0;
        std::uint64_t place = 0;
        std::uint64_t render = 0; // the last render that found or stored it
    };
    std::shared_ptr<Stored> forget(std::unordered_map<std::uint64_t, Entry>::iterator it) {
        bytes_ -= std::size_t(it->second.pixels->rect.area()) * it->second.pixels->pixelBytes();
        auto pixels = std::move(it->second.pixels);
        entries_.erase(it);
        return pixels;
    }

    std::size_t limit_;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::uint64_t clock_ = 0;
    std::size_t bytes_ = 0;
    std::atomic<std::uint64_t> renders_{0};
};

namespace {

// ---------------------------------------------------------------------------------------------
// The schedule of one render: which nodes are rendered once into a buffer, in which order,
// and when each buffer is freed.
//
// A node is held in a buffer when it is evaluated whole, when a whole node reads it, or when
// it would otherwise be evaluated by more than one pass (a pass being the tiled render of one
// held node, or of the root). Within a pass a node with several readers is evaluated once per
// tile for all of them. Moves (crop, translate, clamp) are never held: they are views or copies
// of what they move.

// The results of a node's parts by tile row, then column.
using Parts = std::map<std::pair<std::int64_t, std::int64_t>, std::vector<double>>;

class Schedule {
public:
    Schedule(const Image& root, const IntRect& rect, const Context::Options& options, detail::WholeResults& results)
        : options_(options), results_(results) {
        graph_ = makeGraph(root);
        const std::size_t n = graph_.nodes.size();
        region_.assign(n, IntRect{});
        clip_.assign(n, IntRect{});
        held_.assign(n, nullptr);
        kept_.assign(n, false);
        wholeReader_.assign(n, false);
        marginReader_.assign(n, false);
        found_.assign(n, false);
        margins_.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) held_[i] = sourcePixels(graph_.nodes[i]);
        render_ = results_.beginRender();
        findPlaces();
        // Planned as if nothing were kept from earlier renders, then what is kept taken in: the
        // regions, the nodes held and the tiles of every pass are a fresh render's, and so are
        // its pixels.
        findRegions(rect);
        chooseKept();
        takeKept();
        readySources();
        makePasses();
    }

    void run(const IntRect& rect, const std::function<void(const IntRect&, const PixelBuffer&)>& deliver) {
        std::optional<LeanPools> lean;
        if (rect.area() > options_.stagePixels ||
            std::any_of(passes_.begin(), passes_.end(),
                        [&](const Pass& pass) { return clip_[std::size_t(pass.node)].area() > options_.stagePixels; }))
            lean.emplace();
        if (const std::size_t window = overlapWindow(rect)) {
            runOverlapped(rect, deliver, window);
            return;
        }
        for (const Pass& pass : passes_) {
            const auto start = std::chrono::steady_clock::now();
            if (pass.whole) {
                evaluateWhole(pass.node);
            } else if (pass.parts) {
                evaluateParts(pass);
            } else {
                const int x = pass.node;
                const bool round = !wantsFloat(x);
                auto stored = cropOfHeld(pass);
                if (!stored) {
                    stored = allocateStored(clip_[std::size_t(x)], round && !inPlace(x), options_.bandedBufferBytes);
                    renderTiles(pass.plan, stored->rect, options_, held_,
                                [&](const IntRect&, const PixelBuffer& pixels) { writeStored(*stored, pixels, round); },
                                lastReads(pass.plan.leaves), intoStored(*stored, round));
                }
                // Stages are kept for later renders, as held (a later render reads a small one
                // in place too); other held nodes only serve this one.
                if (isStage(graph_.nodes[std::size_t(x)]))
                    results_.store(signature_[std::size_t(x)], stored, place(x), render_);
                held_[std::size_t(x)] = std::move(stored);
            }
            release(pass.plan.leaves);
            if (options_.passObserver)
                options_.passObserver(*graph_.nodes[std::size_t(pass.node)], clip_[std::size_t(pass.node)], start,
                                      std::chrono::steady_clock::now());
        }
        const auto start = std::chrono::steady_clock::now();
        renderTiles(root_, rect, options_, held_, deliver, lastReads(root_.leaves));
        if (options_.passObserver) options_.passObserver(*graph_.nodes[0], rect, start, std::chrono::steady_clock::now());
    }

private:
    struct Pass {
        int node = -1;
        bool whole = false, parts = false;
        Plan plan; // for a whole node, only its leaves; for one evaluated in parts, its input's
    };

    // The place of each node's result in the cache: the operations and extents of the graph
    // below it, without their arguments.
    void findPlaces() {
        const std::size_t n = graph_.nodes.size();
        places_.assign(n, 0);
        auto mix = [](std::uint64_t h, std::uint64_t v) {
            h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            return h * 0xff51afd7ed558ccdull;
        };
        for (std::size_t i = n; i-- > 0;) {
            const Node* node = graph_.nodes[i];
            std::uint64_t h = std::hash<std::string>{}(node->operation());
            const Rect e = node->extent();
            if (e.isInfinite()) {
                h = mix(h, 1);
            } else {
                for (double v : {e.x, e.y, e.width, e.height}) h = mix(h, std::hash<double>{}(v));
            }
            for (int j : graph_.inputs[i]) h = mix(h, places_[std::size_t(j)]);
            places_[i] = h;
        }
    }

    std::uint64_t place(int x) const { return places_[std::size_t(x)]; }

    // A pass that only crops a buffer this render made (a stage over a node held for other
    // readers too, or over another stage) holds a view on that buffer: copying it was a pass of
    // its own (1-2 ms of a 600 x 400 preview's re-render). Only where the values are the same:
    // both rounded to half floats, or neither.
    std::shared_ptr<Stored> cropOfHeld(const Pass& pass) const {
        const int below = croppedBelow(pass);
        if (below < 0) return nullptr;
        const IntRect& r = clip_[std::size_t(pass.node)];
        const auto& held = held_[std::size_t(below)];
        // Not over rows in bands: those go as their last reader passes them, views or not.
        if (!held || !held->memory || held->bands || !held->rect.contains(r)) return nullptr;
        return viewOn(*held, r);
    }

    // The node a pass only crops, made by an earlier pass of this render, when the pass may be a
    // view on its buffer (cropOfHeld; the buffer's own conditions aside); -1 otherwise.
    int croppedBelow(const Pass& pass) const {
        if (pass.whole || pass.parts) return -1;
        const IntRect& r = clip_[std::size_t(pass.node)];
        int below = -1;
        for (const Step& step : pass.plan.steps) {
            if (step.leaf) {
                if (below >= 0) return -1;
                below = step.graphIndex;
            } else if (step.view != Step::View::crop || (step.extent && !step.extent->contains(r))) {
                return -1;
            }
        }
        // Only in renders as small as those that keep stages (previews): a full-size buffer may
        // be freed part by part as its own last reader passes it.
        if (below < 0 || !kept_[std::size_t(below)] || found_[std::size_t(below)] ||
            clip_[std::size_t(below)].area() > options_.stagePixels || wantsFloat(below) != wantsFloat(pass.node))
            return -1;
        return below;
    }

    static std::shared_ptr<Stored> viewOn(const Stored& held, const IntRect& r) {
        auto view = std::make_shared<Stored>(held);
        view->rect = r;
        view->origin = held.row(r.y) + (r.x - held.rect.x) * std::ptrdiff_t(held.pixelBytes());
        // Repeated edges are those of the whole buffer.
        if (r != held.rect) view->repeated = {};
        return view;
    }

    // ---------------------------------------------------------------------------------------
    // Renders as small as those that keep stages (previews) run as one graph of tiles. One pass
    // after another, each pass waited for its slowest tile while the other threads idled, and a
    // slider's re-render is some twenty short passes, most of them a stage over the one before.
    // Here each tile of each pass (and of the root) is a task that starts as soon as the tiles
    // it reads are written: the same tiles, plans and buffers as one pass at a time, so the same
    // pixels in any order. A node evaluated whole or in parts, and a pass that is a view on
    // another's buffer, is one task after everything it reads.

    // How many passes may run at once (0: one after another, as a full-size render's, whose
    // buffers in bands are released row by row as their last pass runs in order). Any number
    // where every pass is of a megapixel or less (the interactive preview's); in larger
    // previews a few: all at once, a 2400 px preview's passes held ~150 MB more and took four
    // times the fresh memory.
    static constexpr std::int64_t overlapPixels = 1'000'000;
    std::size_t overlapWindow(const IntRect& rect) const {
        if (!options_.parallel || !options_.overlapPasses || passes_.empty()) return 0;
        constexpr std::size_t previewWindow = 3;
        auto within = [&](std::int64_t pixels) {
            auto fits = [&](const IntRect& r) {
                return r.area() <= std::min(pixels, options_.stagePixels) &&
                       std::size_t(r.area()) * 16 <= options_.bandedBufferBytes;
            };
            return fits(rect) && std::all_of(passes_.begin(), passes_.end(),
                                             [&](const Pass& pass) { return fits(clip_[std::size_t(pass.node)]); });
        };
        if (within(overlapPixels)) return passes_.size() + 1;
        return within(options_.stagePixels) ? previewWindow : 0;
    }

    struct FlowPass {
        bool tiled = false;     // a task per tile; otherwise one task
        TileGrid grid;
        int first = 0;          // its tasks: first, first + 1, ...
        int below = -1;         // the pass whose buffer this one is a view on
        std::vector<int> views; // the passes that are views on this one's buffer
        std::atomic<int> remaining{0};
        std::once_flag begun;
        std::chrono::steady_clock::time_point start;
        // A node evaluated in parts, a task per part (its tiles over its input's region): the
        // parts' results by tile row, then column, combined as the pass ends.
        bool inParts = false;
        std::mutex partsLock;
        Parts parts;
        // A node evaluated whole begun on its input's rows (Node::wholeInRows): a task per band
        // of rows (tiles 0 ... bands - 1), each after the tiles writing them, then the evaluation.
        std::unique_ptr<WholeInRows> inRows;
        IntRect rowsRegion; // the region of its input the bands cover
        std::int64_t bands = 0;
        std::shared_ptr<Stored> rowsOutput; // the node's output, taken as its first band begins
        IntRect band(std::int64_t t) const {
            const std::int64_t rows = inRows->bandRows(), y = rowsRegion.y + t * rows;
            return {rowsRegion.x, y, rowsRegion.width, std::min(rows, rowsRegion.maxY() - y)};
        }
    };

    struct FlowTask {
        int pass = -1;
        std::int64_t tile = -1;
        std::span<const int> dependents; // the tasks waiting for it, in order
    };

    void runOverlapped(const IntRect& rect, const std::function<void(const IntRect&, const PixelBuffer&)>& deliver,
                       std::size_t window) {
        const std::size_t passCount = passes_.size() + 1; // the root's last
        const auto root = passes_.size();
        std::vector<int> producer(graph_.nodes.size(), -1);
        for (std::size_t p = 0; p < passes_.size(); ++p) producer[std::size_t(passes_[p].node)] = int(p);
        auto flow = std::make_unique<FlowPass[]>(passCount);
        std::vector<FlowTask> tasks;
        for (std::size_t p = 0; p < passCount; ++p) {
            FlowPass& f = flow[p];
            f.first = int(tasks.size());
            std::int64_t count = 1;
            if (p == root) {
                f.tiled = true;
                f.grid = tileGrid(root_, rect, options_);
                count = f.grid.count();
            } else if (passes_[p].parts) {
                // Each part runs as soon as the rows it reads are written, not after all of them.
                if (const IntRect need = partsRegion(passes_[p]); !need.isEmpty()) {
                    f.grid = tileGrid(passes_[p].plan, need, options_);
                    f.tiled = f.inParts = f.grid.count() > 0;
                    count = std::max<std::int64_t>(1, f.grid.count());
                }
            } else if (const Pass& pass = passes_[p]; !pass.whole) {
                const int below = croppedBelow(pass);
                if (below >= 0 && clip_[std::size_t(below)].contains(clip_[std::size_t(pass.node)])) {
                    f.below = producer[std::size_t(below)];
                    flow[std::size_t(f.below)].views.push_back(int(p));
                } else {
                    f.grid = tileGrid(pass.plan, clip_[std::size_t(pass.node)], options_);
                    if (window < passCount && !isLarge(clip_[std::size_t(pass.node)], rect) &&
                        readsLargePass(pass, producer, rect))
                        if (const auto bands = reductionBands(pass.plan, f.grid)) f.grid = *bands;
                    f.tiled = f.grid.count() > 0;
                    count = std::max<std::int64_t>(1, f.grid.count());
                }
            } else if (beginInRows(p, producer, flow.get())) {
                count = f.bands + 1;
            }
            f.remaining.store(int(count), std::memory_order_relaxed);
            for (std::int64_t t = 0; t < count; ++t) tasks.push_back({int(p), f.tiled || f.inRows ? t : -1, {}});
        }

        // Edges repeated around held buffers (wantMargin) where the clamped tiles would copy
        // pixels out of cache: in previews of a megapixel or less (the interactive one) they copy
        // what is in cache, and finding the margins took longer than that saved.
        const bool edgesKept = rect.area() > overlapPixels;
        // What each task waits for: the tasks writing the part of each buffer it reads. Found for
        // the tasks in parallel (on one thread, the thousand tasks of a 2400 px preview kept the
        // others waiting a millisecond before its first tile), then handed on in task order.
        auto waiting = std::make_unique<std::atomic<int>[]>(tasks.size());
        std::vector<std::vector<int>> reads(tasks.size());
        std::mutex marginsLock;
        using Tasks = tbb::blocked_range<std::size_t>;
        tbb::parallel_for(Tasks(0, tasks.size(), 16), [&](const Tasks& range) {
            std::vector<IntRect> roi, clip;
            std::vector<std::int64_t> margins(margins_.size(), 0);
            for (std::size_t k = range.begin(); k < range.end(); ++k) {
                std::vector<int>& from = reads[k];
                auto writers = [&](int node, const std::optional<IntRect>& region) {
                    int p = producer[std::size_t(node)];
                    if (p < 0) return; // held before this render
                    while (flow[std::size_t(p)].below >= 0) p = flow[std::size_t(p)].below;
                    const FlowPass& f = flow[std::size_t(p)];
                    if (!f.tiled) {
                        from.push_back(f.first + int(f.bands)); // a whole node's evaluation after its bands
                        return;
                    }
                    for (std::int64_t t = 0; t < f.grid.count(); ++t)
                        if (!region || f.inParts || !f.grid.tile(t).intersection(*region).isEmpty())
                            from.push_back(f.first + int(t));
                };
                const std::size_t p = std::size_t(tasks[k].pass);
                const FlowPass& f = flow[p];
                if (f.tiled) {
                    const Plan& plan = p == root ? root_ : passes_[p].plan;
                    image::findRegions(plan, f.grid.tile(tasks[k].tile), roi, clip);
                    for (std::size_t s = 0; s < plan.steps.size(); ++s)
                        if (plan.steps[s].leaf && !clip[s].isEmpty()) writers(plan.steps[s].graphIndex, roi[s]);
                    if (edgesKept)
                        for (std::size_t s = 0; s < plan.steps.size(); ++s)
                            if (plan.steps[s].view == Step::View::clamp)
                                wantMargin(plan, s, roi, flow.get(), producer, margins);
                } else if (f.below >= 0) {
                    writers(passes_[std::size_t(f.below)].node, std::nullopt);
                } else if (f.inRows && tasks[k].tile < f.bands) {
                    writers(graph_.inputs[std::size_t(passes_[p].node)][0], f.band(tasks[k].tile));
                } else {
                    for (std::int64_t t = 0; t < f.bands; ++t) from.push_back(f.first + int(t));
                    for (int node : readsOf(p)) writers(node, std::nullopt);
                    if (edgesKept && p != root && passes_[p].parts)
                        partsMargins(passes_[p], flow.get(), producer, margins);
                }
                std::sort(from.begin(), from.end());
                from.erase(std::unique(from.begin(), from.end()), from.end());
            }
            std::lock_guard lock(marginsLock);
            for (std::size_t i = 0; i < margins.size(); ++i) margins_[i] = std::max(margins_[i], margins[i]);
        });
        // Each task's dependents side by side in one array, in task order.
        std::vector<std::size_t> at(tasks.size() + 1, 0);
        for (const auto& from : reads)
            for (int d : from) ++at[std::size_t(d) + 1];
        for (std::size_t k = 0; k < tasks.size(); ++k) at[k + 1] += at[k];
        std::vector<int> dependents(at.back());
        for (std::size_t k = 0; k < tasks.size(); ++k) {
            for (int d : reads[k]) dependents[at[std::size_t(d)]++] = int(k);
            waiting[k].store(int(reads[k].size()), std::memory_order_relaxed);
        }
        for (std::size_t k = tasks.size(); k-- > 0;) {
            const std::size_t end = at[k], begin = k > 0 ? at[k - 1] : 0;
            tasks[k].dependents = std::span<const int>(dependents.data() + begin, end - begin);
        }

        // A large pass starts once the large pass `window` before it has ended. Small ones (a
        // reduction, a reduced blur, a 1x1 maximum) hold little, so they neither wait nor count:
        // held back, the dehaze light's reduction of the front waited for the guide's passes,
        // and the light then held up everything after it alone.
        std::vector<std::vector<int>> gated(passCount);
        std::vector<int> gate(passCount, -1);
        std::vector<std::size_t> large;
        for (std::size_t p = 0; p < passCount; ++p) {
            if (p != root && !isLarge(clip_[std::size_t(passes_[p].node)], rect)) continue;
            if (large.size() >= window) gate[p] = int(large[large.size() - window]);
            large.push_back(p);
        }
        for (std::size_t k = 0; k < tasks.size(); ++k)
            if (const int g = gate[std::size_t(tasks[k].pass)]; g >= 0) {
                gated[std::size_t(g)].push_back(int(k));
                waiting[k].fetch_add(1, std::memory_order_relaxed);
            }

        // A pass's own buffer stays until the pass has ended, even when its readers, reading
        // only part of it, end before it.
        for (const Pass& pass : passes_) ++uses_[std::size_t(pass.node)];

        std::atomic<bool> failed{false};
        std::exception_ptr failure;
        std::mutex failing;
        tbb::task_group group;
        // Tasks that became ready together are taken in order by whichever thread is free. Spawned
        // one by one, a thread takes its own last first while the others take them first first: a
        // pass's tiles ended from both ends towards the middle, and the next pass's tiles over the
        // middle rows (a reduction reads a band of rows) waited for the end of it. Each taker hands
        // on the next before it runs its own, so that what its task wakes runs next on its thread.
        struct InOrder {
            std::vector<int> tasks;
            std::atomic<std::size_t> next{0};
        };
        std::function<void(std::vector<int>)> launch;
        std::function<void(const std::shared_ptr<InOrder>&)> take;
        auto execute = [&](int k) {
            if (failed.load(std::memory_order_relaxed)) return;
            const FlowTask& task = tasks[std::size_t(k)];
            const auto p = std::size_t(task.pass);
            bool ended = false;
            try {
                const auto start = std::chrono::steady_clock::now();
                // A task of a small pass (a reduction, a guide's blur) whose operation loops in
                // parallel takes only its own loop's work while it waits for the loop's last part:
                // taking a tile of another pass there held up the guides before the dehaze light's
                // barrier by a millisecond or more. Large passes' tiles are not held back so.
                if (p != root && !isLarge(clip_[std::size_t(passes_[p].node)], rect))
                    tbb::this_task_arena::isolate([&] { runTask(p, task.tile, flow[p], flow.get(), rect, deliver); });
                else
                    runTask(p, task.tile, flow[p], flow.get(), rect, deliver);
                if (options_.taskObserver)
                    options_.taskObserver(*graph_.nodes[p == root ? 0 : std::size_t(passes_[p].node)], start,
                                          std::chrono::steady_clock::now());
                if (flow[p].remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                    finishPass(p, flow[p], flow.get(), rect);
                    ended = true;
                }
            } catch (...) {
                std::lock_guard lock(failing);
                if (!failure) failure = std::current_exception();
                failed.store(true);
                return;
            }
            std::vector<int> woken;
            auto wake = [&](std::span<const int> waiters) {
                for (int d : waiters)
                    if (waiting[std::size_t(d)].fetch_sub(1, std::memory_order_acq_rel) == 1) woken.push_back(d);
            };
            wake(task.dependents);
            if (ended) wake(gated[p]);
            launch(std::move(woken));
        };
        take = [&](const std::shared_ptr<InOrder>& order) {
            const std::size_t i = order->next.fetch_add(1, std::memory_order_relaxed);
            if (i >= order->tasks.size()) return;
            if (i + 1 < order->tasks.size()) group.run([&, order] { take(order); });
            execute(order->tasks[i]);
        };
        launch = [&](std::vector<int> ready) {
            if (ready.size() == 1) {
                group.run([&, k = ready[0]] { execute(k); });
                return;
            }
            if (ready.empty()) return;
            auto order = std::make_shared<InOrder>();
            order->tasks = std::move(ready);
            const auto takers = std::min<std::size_t>(order->tasks.size(), std::size_t(tbb::this_task_arena::max_concurrency()));
            for (std::size_t i = 0; i < takers; ++i) group.run([&, order] { take(order); });
        };
        // Those waiting for nothing, found before any runs (a running one sets others' counts to 0).
        std::vector<int> ready;
        for (std::size_t k = 0; k < tasks.size(); ++k)
            if (waiting[k].load(std::memory_order_relaxed) == 0) ready.push_back(int(k));
        launch(std::move(ready));
        group.wait();
        if (failure) std::rethrow_exception(failure);
    }

    void runTask(std::size_t p, std::int64_t tile, FlowPass& f, FlowPass* flow, const IntRect& rect,
                 const std::function<void(const IntRect&, const PixelBuffer&)>& deliver) {
        if (p == passes_.size()) {
            std::call_once(f.begun, [&] { f.start = std::chrono::steady_clock::now(); });
            Scratch storage;
            const IntRect r = f.grid.tile(tile);
            deliver(r, evaluateTile(root_, r, held_, options_.evaluationObserver, storage));
            return;
        }
        const Pass& pass = passes_[p];
        const int x = pass.node;
        const bool round = !wantsFloat(x);
        std::call_once(f.begun, [&] {
            f.start = std::chrono::steady_clock::now();
            // A tiled pass's buffer, and the views on it, before its first tile.
            if (!pass.whole && !pass.parts && f.below < 0) {
                held_[std::size_t(x)] =
                    allocateStored(clip_[std::size_t(x)], round && !inPlace(x), options_.bandedBufferBytes,
                                   margins_[std::size_t(x)], blockBytes(clip_[std::size_t(x)], rect));
                makeViews(f, flow);
            }
            // A whole node's output before its bands, which may write rows of it.
            if (f.inRows) f.rowsOutput = allocateStored(clip_[std::size_t(x)], false);
        });
        if (f.inRows && tile < f.bands) {
            // The input's own float buffer, its band's tiles written (beginInRows).
            const auto& input = held_[std::size_t(graph_.inputs[std::size_t(x)][0])];
            const auto band = input ? floatWindow(*input, f.band(tile)) : std::nullopt;
            if (!band) throw std::logic_error("A band of rows to take is not in a buffer of floats");
            f.inRows->rows(*band, *floatWindow(*f.rowsOutput, clip_[std::size_t(x)]), roundsWhereItLies(x));
        } else if (pass.whole) {
            evaluateWhole(x, f.inRows.get(), std::move(f.rowsOutput));
            makeViews(f, flow);
        } else if (f.inParts) {
            Scratch storage;
            const IntRect r = f.grid.tile(tile);
            std::vector<double> part;
            auto evaluate = [&] {
                part = graph_.nodes[std::size_t(x)]->evaluatePart(
                    evaluateTile(pass.plan, r, held_, options_.evaluationObserver, storage));
            };
            // On its own thread alone: the parts already run side by side, and a part helped by
            // others (or helping them) ended when the slowest of those did.
            static thread_local tbb::task_arena alone(1, 1);
            alone.execute(evaluate);
            std::lock_guard lock(f.partsLock);
            f.parts.emplace(std::pair{r.y, r.x}, std::move(part));
        } else if (pass.parts) {
            evaluateParts(pass);
            makeViews(f, flow);
        } else if (f.tiled) {
            Scratch storage;
            const IntRect r = f.grid.tile(tile);
            Stored& stored = *held_[std::size_t(x)];
            const auto into = intoStored(stored, round);
            writeStored(stored,
                        evaluateTile(pass.plan, r, held_, options_.evaluationObserver, storage, into ? &*into : nullptr),
                        round);
            repeatEdges(stored, r);
        }
    }

    // Whether pass p, a node evaluated whole, begins on its input's rows as they are written
    // (Node::wholeInRows): where that input is made tile by tile by a pass of this render into a
    // float buffer of its own that holds what the node reads; the bands set up in flow[p] if so.
    bool beginInRows(std::size_t p, const std::vector<int>& producer, FlowPass* flow) const {
        const Pass& pass = passes_[p];
        const int x = pass.node;
        const Node* node = graph_.nodes[std::size_t(x)];
        if (!pass.whole || node->inputs().size() != 1) return false;
        const int j = graph_.inputs[std::size_t(x)][0];
        const int q = producer[std::size_t(j)];
        if (q < 0 || !flow[std::size_t(q)].tiled || flow[std::size_t(q)].below >= 0 || flow[std::size_t(q)].inParts ||
            !(wantsFloat(j) || inPlace(j)))
            return false;
        const IntRect need = node->regionOfInterest(0, Rect::fromInt(clip_[std::size_t(x)])).integralClamped();
        if (need.isEmpty() || !clip_[std::size_t(j)].contains(need)) return false;
        auto rows = node->wholeInRows(clip_[std::size_t(x)]);
        if (!rows || rows->bandRows() <= 0) return false;
        FlowPass& f = flow[p];
        f.bands = (need.height + rows->bandRows() - 1) / rows->bandRows();
        f.rowsRegion = need;
        f.inRows = std::move(rows);
        return true;
    }

    // A clamp (step s of plan) reading held pixels that this render makes, beyond their edges
    // (by roi, for one tile): the buffer it reads gets room around it for the edges repeated
    // there, so that the clamp reads them in place instead of copying every pixel it covers.
    // Only a few pixels (the margins of neighbourhood reads); wider ones are still copied.
    void wantMargin(const Plan& plan, std::size_t s, const std::vector<IntRect>& roi, const FlowPass* flow,
                    const std::vector<int>& producer, std::vector<std::int64_t>& margins) const {
        constexpr std::int64_t widest = 64;
        const Step& step = plan.steps[s];
        const IntRect& r = roi[s];
        const Step& input = plan.steps[std::size_t(step.inputs[0])];
        if (!input.leaf || r.isEmpty() || step.edge.contains(r) || clip_[std::size_t(input.graphIndex)] != step.edge)
            return;
        int p = producer[std::size_t(input.graphIndex)];
        if (p < 0) return; // held before this render
        while (flow[std::size_t(p)].below >= 0) p = flow[std::size_t(p)].below;
        const int x = passes_[std::size_t(p)].node;
        if (!flow[std::size_t(p)].tiled || clip_[std::size_t(x)] != step.edge) return;
        const IntRect& e = step.edge;
        const std::int64_t margin =
            std::max({e.x - r.x, r.maxX() - e.maxX(), e.y - r.y, r.maxY() - e.maxY(), std::int64_t(0)});
        if (margin <= widest) margins[std::size_t(x)] = std::max(margins[std::size_t(x)], margin);
    }

    // wantMargin for the tiles a pass evaluated in parts renders its input in (the dehaze light's
    // maximum reads its reduced guide's blur there).
    void partsMargins(const Pass& pass, const FlowPass* flow, const std::vector<int>& producer,
                      std::vector<std::int64_t>& margins) const {
        const IntRect need = partsRegion(pass);
        if (need.isEmpty()) return;
        const TileGrid grid = tileGrid(pass.plan, need, options_);
        std::vector<IntRect> roi, clip;
        for (std::int64_t t = 0; t < grid.count(); ++t) {
            image::findRegions(pass.plan, grid.tile(t), roi, clip);
            for (std::size_t s = 0; s < pass.plan.steps.size(); ++s)
                if (pass.plan.steps[s].view == Step::View::clamp) wantMargin(pass.plan, s, roi, flow, producer, margins);
        }
    }

    // The bytes of a block for a tiled pass's float buffer of r. Large ones (as the window of
    // overlapped passes counts them) all as if they had the widest margin of any large one, so
    // that buffers with margins and without take blocks of the same sizes: the pool then serves
    // each render's from the last one's (blocks a margin larger made it map and zero some 70 MB
    // afresh per render).
    std::size_t blockBytes(const IntRect& r, const IntRect& rect) const {
        std::int64_t widest = 0;
        if (isLarge(r, rect))
            for (std::size_t i = 0; i < margins_.size(); ++i)
                if (isLarge(clip_[i], rect)) widest = std::max(widest, margins_[i]);
        return std::size_t((r.width + 2 * widest) * (r.height + 2 * widest)) * 16;
    }

    // Whether a pass reads a large pass of this render (whose tiles it may follow).
    bool readsLargePass(const Pass& pass, const std::vector<int>& producer, const IntRect& rect) const {
        return std::any_of(pass.plan.leaves.begin(), pass.plan.leaves.end(), [&](int leaf) {
            return producer[std::size_t(leaf)] >= 0 && isLarge(clip_[std::size_t(leaf)], rect);
        });
    }

    // A pass over more than a quarter of the render.
    static bool isLarge(const IntRect& pass, const IntRect& rect) { return pass.area() * 4 > rect.area(); }

    // The views on pass f's buffer, now that it has one.
    void makeViews(const FlowPass& f, FlowPass* flow) {
        for (int v : f.views) {
            const int node = passes_[std::size_t(v)].node;
            const int below = passes_[std::size_t(flow[std::size_t(v)].below)].node;
            held_[std::size_t(node)] = viewOn(*held_[std::size_t(below)], clip_[std::size_t(node)]);
            makeViews(flow[std::size_t(v)], flow);
        }
    }

    void finishPass(std::size_t p, FlowPass& f, FlowPass* flow, const IntRect& rect) {
        if (p == passes_.size()) {
            if (options_.passObserver) options_.passObserver(*graph_.nodes[0], rect, f.start, std::chrono::steady_clock::now());
            return;
        }
        const Pass& pass = passes_[p];
        const int x = pass.node;
        if (f.inParts) {
            combineParts(pass, f.parts);
            makeViews(f, flow);
        }
        if (!pass.whole && !pass.parts && isStage(graph_.nodes[std::size_t(x)]))
            results_.store(signature_[std::size_t(x)], held_[std::size_t(x)], place(x), render_);
        release(pass.plan.leaves);
        release({x});
        if (options_.passObserver)
            options_.passObserver(*graph_.nodes[std::size_t(x)], clip_[std::size_t(x)], f.start,
                                  std::chrono::steady_clock::now());
    }

    // The nodes held in buffers that pass p (not the root) reads: its plan's leaves, and for a
    // whole node everything held below its inputs through nodes not held (what wholeInput renders).
    std::vector<int> readsOf(std::size_t p) const {
        const Pass& pass = passes_[p];
        if (!pass.whole) return pass.plan.leaves;
        std::vector<int> reads;
        std::vector<bool> seen(graph_.nodes.size(), false);
        auto visit = [&](auto&& self, int j) -> void {
            if (seen[std::size_t(j)]) return;
            seen[std::size_t(j)] = true;
            if (kept_[std::size_t(j)] || held_[std::size_t(j)]) {
                reads.push_back(j);
                return;
            }
            for (int k : graph_.inputs[std::size_t(j)]) self(self, k);
        };
        for (int j : graph_.inputs[std::size_t(pass.node)]) visit(visit, j);
        return reads;
    }

    bool wantsFloat(int x) const {
        return options_.workingFormat != PixelFormat::RGBAh || wholeReader_[std::size_t(x)];
    }

    // Whether a node held in half floats is held in float storage all the same, with its values
    // rounded to half floats (so they equal what a half buffer gives): in renders as small as
    // those that keep stages (previews), where converting every tile's reads (15 % of a slider
    // render's CPU) cost more than the memory saved; tiles then read its pixels in place.
    bool inPlace(int x) const { return clip_[std::size_t(x)].area() <= options_.stagePixels; }

    void findRegions(const IntRect& rect) {
        region_[0] = limited(rect);
        for (std::size_t i = 0; i < graph_.nodes.size(); ++i) {
            if (region_[i].isEmpty()) continue;
            const Node* node = graph_.nodes[i];
            const Rect extent = node->extent();
            if (extent.isInfinite()) {
                clip_[i] = region_[i];
            } else if (auto e = extent.integral()) {
                // A whole node costs the same for any part: all of it is kept for later renders.
                clip_[i] = once(node) ? limited(*e) : region_[i].intersection(*e);
            }
            // Where infinite, at least over everything it reads.
            if (extent.isInfinite() && once(node) && !node->inputs().empty())
                clip_[i] = limited(clip_[i].unionWith(node->regionOfInterest(0, Rect::fromInt(clip_[i])).integralClamped()));
            if (clip_[i].isEmpty() || held_[i]) continue;
            for (std::size_t k = 0; k < node->inputs().size(); ++k) {
                const int j = graph_.inputs[i][k];
                const IntRect need = node->regionOfInterest(k, Rect::fromInt(clip_[i])).integralClamped();
                region_[std::size_t(j)] = limited(region_[std::size_t(j)].unionWith(need));
            }
        }
    }

    // Sources whose rows are made on first need (a decoder's output still being made) read by
    // the render's own buffers: made before any tile reads them. Readers that wait for the rows
    // they need themselves (a warp over the halves) ask for none here.
    void readySources() const {
        for (std::size_t i = 0; i < graph_.nodes.size(); ++i)
            if (!clip_[i].isEmpty())
                if (auto* h = dynamic_cast<const detail::PixelsNode<std::uint16_t>*>(graph_.nodes[i]))
                    h->ready(clip_[i].y, clip_[i].maxY());
    }

    bool active(std::size_t i) const { return !clip_[i].isEmpty(); }

    void chooseKept() {
        const std::size_t n = graph_.nodes.size();
        // owners[i]: the passes that would evaluate node i.
        std::vector<std::vector<int>> owners(n);
        owners[0] = {0};
        kept_[0] = once(graph_.nodes[0]) && !held_[0];
        for (std::size_t i = 1; i < n; ++i) {
            if (!active(i) || held_[i]) continue;
            const Node* node = graph_.nodes[i];
            std::vector<int> passes;
            for (int r : graph_.readers[i]) {
                const auto reader = std::size_t(r);
                if (!active(reader) || held_[reader]) continue;
                if (isWhole(graph_.nodes[reader])) wholeReader_[i] = true;
                // Crops and moves hand a whole reader their input's pixels as they are, unless
                // they are held themselves (a stage): then their own pass reads this node tile
                // by tile, and whole readers and margins read the stage's buffer.
                const bool passesThrough = isMove(graph_.nodes[reader]) && !kept_[reader];
                if (wholeReader_[reader] && passesThrough &&
                    !dynamic_cast<const detail::ClampNode*>(graph_.nodes[reader]))
                    wholeReader_[i] = true;
                // A node evaluated in parts has its input rendered in tiles of their own, without margins.
                if (!inParts(graph_.nodes[reader]) &&
                    (isMove(graph_.nodes[reader]) ? passesThrough && marginReader_[reader] : readsWideMargin(reader, i)))
                    marginReader_[i] = true;
                for (int o : owners[reader]) passes.push_back(o);
            }
            std::sort(passes.begin(), passes.end());
            passes.erase(std::unique(passes.begin(), passes.end()), passes.end());
            const bool stage = isStage(node) && clip_[i].area() <= options_.stagePixels;
            if (once(node) || stage || (!isMove(node) && (wholeReader_[i] || marginReader_[i] || passes.size() > 1))) {
                kept_[i] = true;
                owners[i] = {int(i)};
            } else {
                owners[i] = std::move(passes);
            }
        }
    }

    // What each held node's pixels are made from (Schedule::signature_), then what an earlier
    // render left of them taken in place of their passes: a node held here whose pixels an earlier
    // render made alike (the same node, region, rounding to half floats and held nodes below its
    // pass, so the same tiles over the same inputs) is read, and what only it read is not made.
    // A result is taken only where a fresh render would hold it: pixels a pass evaluates tile by
    // tile depend on the tiles, and those on the regions and the nodes held.
    void takeKept() {
        const std::size_t n = graph_.nodes.size();
        signature_.assign(n, 0);
        auto mix = [](std::uint64_t h, std::uint64_t v) {
            h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            return h * 0xff51afd7ed558ccdull;
        };
        std::vector<int> seen(n, -1);
        for (std::size_t i = n; i-- > 0;) {
            const Node* node = graph_.nodes[i];
            if (!active(i) || (!held_[i] && !kept_[i])) continue;
            std::uint64_t h = node->resultKey();
            if (!held_[i]) {
                const IntRect& c = clip_[i];
                for (std::int64_t v : {c.x, c.y, c.width, c.height}) h = mix(h, std::uint64_t(v));
                h = mix(h, wantsFloat(int(i)) ? 1 : 2);
                // The held nodes its pass reads, in the order met.
                auto leaves = [&](auto&& self, int j) -> void {
                    if (seen[std::size_t(j)] == int(i)) return;
                    seen[std::size_t(j)] = int(i);
                    if (held_[std::size_t(j)] || kept_[std::size_t(j)]) {
                        h = mix(h, signature_[std::size_t(j)]);
                        return;
                    }
                    for (int k : graph_.inputs[std::size_t(j)]) self(self, k);
                };
                for (int j : graph_.inputs[i]) leaves(leaves, j);
            }
            signature_[i] = h;
        }
        std::vector<bool> needed(n, false);
        needed[0] = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (!needed[i] || !active(i) || held_[i]) continue;
            const Node* node = graph_.nodes[i];
            if (kept_[i] && (!isMove(node) || isStage(node))) {
                held_[i] = results_.find(signature_[i], clip_[i], render_);
                found_[i] = held_[i] != nullptr;
                if (found_[i]) {
                    kept_[i] = false;
                    continue;
                }
            }
            for (int j : graph_.inputs[i]) needed[std::size_t(j)] = true;
        }
        for (std::size_t i = 0; i < n; ++i)
            if (!needed[i]) {
                clip_[i] = region_[i] = IntRect{};
                kept_[i] = false;
            }
    }

    // Whether reader reads a wide margin around each tile of node i: tiles of its pass would
    // each compute that margin again, and the margins of the operations below it compound. What
    // counts is what two neighbouring tiles both read: a reduction, or a scale or move that
    // reads elsewhere, reads each input pixel for one tile only (bilinear sampling a pixel more).
    bool readsWideMargin(std::size_t reader, std::size_t i) const {
        constexpr std::int64_t probeSide = 256, wide = 16;
        const IntRect& c = clip_[reader];
        const IntRect probe{c.x + std::max<std::int64_t>(0, (c.width - probeSide) / 2),
                            c.y + std::max<std::int64_t>(0, (c.height - probeSide) / 2), std::min(c.width, probeSide),
                            std::min(c.height, probeSide)};
        const IntRect right{probe.x + probe.width, probe.y, probe.width, probe.height};
        const IntRect above{probe.x, probe.y + probe.height, probe.width, probe.height};
        const auto& inputs = graph_.inputs[reader];
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            if (std::size_t(inputs[k]) != i) continue;
            const Node* node = graph_.nodes[reader];
            const Rect need = node->regionOfInterest(k, Rect::fromInt(probe));
            if (need.isInfinite()) return true;
            const IntRect r = need.integralClamped();
            if (r.isEmpty()) continue;
            const IntRect besideX = node->regionOfInterest(k, Rect::fromInt(right)).integralClamped();
            const IntRect besideY = node->regionOfInterest(k, Rect::fromInt(above)).integralClamped();
            if (r.intersection(besideX).width >= 2 * wide || r.intersection(besideY).height >= 2 * wide) return true;
        }
        return false;
    }

    bool isLeafFor(int pass, int i) const {
        return i != pass ? (held_[std::size_t(i)] != nullptr || kept_[std::size_t(i)])
                         : held_[std::size_t(i)] != nullptr || (pass == 0 && kept_[0]);
    }

    void makePasses() {
        const std::size_t n = graph_.nodes.size();
        std::vector<int> uses(n, 0);
        for (std::size_t i = n; i-- > 0;) {
            if (!kept_[i]) continue;
            Pass pass;
            pass.node = int(i);
            pass.whole = isWhole(graph_.nodes[i]);
            pass.parts = inParts(graph_.nodes[i]);
            if (pass.whole) {
                for (int j : graph_.inputs[i]) pass.plan.leaves.push_back(heldBelow(j));
                std::sort(pass.plan.leaves.begin(), pass.plan.leaves.end());
                pass.plan.leaves.erase(std::unique(pass.plan.leaves.begin(), pass.plan.leaves.end()),
                                       pass.plan.leaves.end());
            } else if (pass.parts) {
                if (graph_.inputs[i].size() != 1) throw RenderFailure("An operation evaluated in parts needs one input");
                pass.plan = makePlan(graph_, graph_.inputs[i][0],
                                     [&](int j) { return held_[std::size_t(j)] != nullptr || kept_[std::size_t(j)]; });
            } else {
                pass.plan = makePlan(graph_, int(i), [&](int j) { return isLeafFor(int(i), j); });
            }
            for (int leaf : pass.plan.leaves) ++uses[std::size_t(leaf)];
            passes_.push_back(std::move(pass));
        }
        root_ = makePlan(graph_, 0, [&](int j) { return isLeafFor(0, j); });
        for (int leaf : root_.leaves) ++uses[std::size_t(leaf)];
        uses_ = std::move(uses);
    }

    // The held node a whole node's input j reads, through crops and moves.
    int heldBelow(int j) const {
        while (!kept_[std::size_t(j)] && !held_[std::size_t(j)] && isMove(graph_.nodes[std::size_t(j)]))
            j = graph_.inputs[std::size_t(j)][0];
        return j;
    }

    // Through a render with a pass over more pixels than a preview's: the tile buffers and blocks
    // its passes leave idle are mostly not the sizes the next one takes, and each full-size
    // buffer it writes (bands) needs the memory.
    struct LeanPools {
        memory::BlockPool::Lean scratch{memory::BlockPool::scratch()};
        memory::BlockPool::Lean shared{memory::BlockPool::shared()};
    };

    // The leaves no later pass reads, held by this render alone (not kept for later renders).
    std::vector<int> lastReads(const std::vector<int>& leaves) const {
        std::vector<int> last;
        for (int leaf : leaves) {
            const auto& stored = held_[std::size_t(leaf)];
            if (uses_[std::size_t(leaf)] == 1 && stored && stored.use_count() == 1) last.push_back(leaf);
        }
        return last;
    }

    void release(const std::vector<int>& leaves) {
        std::lock_guard lock(releasing_); // passes of an overlapped render end at once
        for (int leaf : leaves)
            if (--uses_[std::size_t(leaf)] == 0 && held_[std::size_t(leaf)] && held_[std::size_t(leaf)]->memory)
                held_[std::size_t(leaf)].reset();
    }

    // Input j of a whole node as one float buffer covering need: a window on held pixels where
    // they are float and cover it, otherwise rendered through the crops and moves above them.
    PixelBuffer wholeInput(int j, const IntRect& need, std::vector<std::shared_ptr<Stored>>& temporaries) {
        if (need.isEmpty()) return PixelBuffer{need, nullptr, 0};
        // Through translations and crops that keep every pixel asked for.
        int k = j;
        std::int64_t dx = 0, dy = 0;
        IntRect r = need;
        while (!held_[std::size_t(k)]) {
            const Node* node = graph_.nodes[std::size_t(k)];
            if (auto* move = dynamic_cast<const detail::TranslateNode*>(node)) {
                dx += move->dx();
                dy += move->dy();
                r = {r.x - move->dx(), r.y - move->dy(), r.width, r.height};
            } else if (dynamic_cast<const detail::CropNode*>(node)) {
                auto e = node->extent().integral();
                if (!e || !e->contains(r)) break;
            } else {
                break;
            }
            k = graph_.inputs[std::size_t(k)][0];
        }
        if (held_[std::size_t(k)]) {
            if (auto window = floatWindow(*held_[std::size_t(k)], r)) {
                window->rect = need;
                return *window;
            }
        }
        // A float copy of exactly what is needed.
        auto stored = allocateStored(need, false);
        Plan plan = makePlan(graph_, j, [&](int i) { return i != j && (held_[std::size_t(i)] || kept_[std::size_t(i)]); });
        if (held_[std::size_t(j)]) plan = makePlan(graph_, j, [&](int) { return true; });
        renderTiles(plan, need, options_, held_,
                    [&](const IntRect&, const PixelBuffer& pixels) { writeStored(*stored, pixels); }, {},
                    intoStored(*stored, false));
        temporaries.push_back(stored);
        return *floatWindow(*stored, need);
    }

    // Whether a node held in half floats is rounded where it lies, by the node as it writes (in
    // renders as small as those that keep stages, previews), rather than copied into half floats.
    bool roundsWhereItLies(int x) const {
        return !wantsFloat(x) && inPlace(x) && region_[0].area() <= options_.stagePixels;
    }

    // With rows, the evaluation its bands began (Node::wholeInRows) is finished instead, in the
    // output they wrote to.
    void evaluateWhole(int x, WholeInRows* rows = nullptr, std::shared_ptr<Stored> output = nullptr) {
        const Node* node = graph_.nodes[std::size_t(x)];
        const IntRect& out = clip_[std::size_t(x)];
        std::vector<std::shared_ptr<Stored>> temporaries;
        std::vector<PixelBuffer> inputs;
        for (std::size_t k = 0; k < node->inputs().size(); ++k) {
            const IntRect need = node->regionOfInterest(k, Rect::fromInt(out)).integralClamped();
            inputs.push_back(wholeInput(graph_.inputs[std::size_t(x)][k], limited(need), temporaries));
        }
        auto stored = output ? std::move(output) : allocateStored(out, false);
        auto window = floatWindow(*stored, out);
        if (options_.evaluationObserver) options_.evaluationObserver(*node, out);
        // Held in half floats: in renders as small as those that keep stages (previews), rounded
        // where it lies, by the node as it writes (a grey blur's rows while in cache): no half
        // buffer to take and fill (a fifth of a reduced guide's blur), and readers read it in
        // place. A full-size export keeps the half buffer (its memory is at the bound).
        const bool half = !wantsFloat(x);
        const bool roundHere = roundsWhereItLies(x);
        if (rows)
            rows->finish(*window, inputs, roundHere);
        else if (roundHere)
            node->evaluateRoundedToHalves(*window, inputs);
        else
            node->evaluate(*window, inputs);
        temporaries.clear();
        inputs.clear();
        if (half && !roundHere) stored = toHalf(*stored, options_.bandedBufferBytes);
        results_.store(signature_[std::size_t(x)], stored, place(x), render_);
        held_[std::size_t(x)] = std::move(stored);
    }

    // A node evaluated in parts: its input's region of interest rendered tile by tile, the
    // tiles' results combined in the order of the tiles, whichever thread finished first.
    void evaluateParts(const Pass& pass) {
        const Node* node = graph_.nodes[std::size_t(pass.node)];
        const IntRect need = partsRegion(pass);
        std::mutex mutex;
        Parts parts;
        if (!need.isEmpty())
            renderTiles(
                pass.plan, need, options_, held_,
                [&](const IntRect& tile, const PixelBuffer& pixels) {
                    auto part = node->evaluatePart(pixels);
                    std::lock_guard lock(mutex);
                    parts.emplace(std::pair{tile.y, tile.x}, std::move(part));
                },
                lastReads(pass.plan.leaves));
        combineParts(pass, parts);
    }

    // The region of its input that a node evaluated in parts reads, rendered in tiles.
    IntRect partsRegion(const Pass& pass) const {
        const int x = pass.node;
        return limited(graph_.nodes[std::size_t(x)]->regionOfInterest(0, Rect::fromInt(clip_[std::size_t(x)])).integralClamped());
    }

    // The node's pixels from its parts' results, combined in the order of the tiles.
    void combineParts(const Pass& pass, Parts& parts) {
        const int x = pass.node;
        const Node* node = graph_.nodes[std::size_t(x)];
        const IntRect& out = clip_[std::size_t(x)];
        std::vector<double> combined = node->evaluatePart(PixelBuffer{IntRect{}, nullptr, 0});
        bool first = true;
        for (auto& [position, part] : parts) {
            if (first) combined = std::move(part);
            else node->combineParts(combined, part);
            first = false;
        }
        auto stored = allocateStored(out, false);
        if (options_.evaluationObserver) options_.evaluationObserver(*node, out);
        node->finishParts(*floatWindow(*stored, out), combined);
        if (!wantsFloat(x)) stored = toHalf(*stored, options_.bandedBufferBytes);
        results_.store(signature_[std::size_t(x)], stored, place(x), render_);
        held_[std::size_t(x)] = std::move(stored);
    }

    const Context::Options& options_;
    detail::WholeResults& results_;
    Graph graph_;
    std::vector<IntRect> region_, clip_;
    std::vector<std::shared_ptr<Stored>> held_; // by graph index: pixels held now
    std::vector<bool> kept_;                    // rendered once into a buffer (or evaluated whole)
    std::vector<bool> wholeReader_;             // read whole (directly or through crops and moves)
    std::vector<bool> marginReader_;            // read with a wide margin (directly or through moves)
    std::vector<Pass> passes_;                  // producers first
    Plan root_;
    std::vector<int> uses_; // passes still to read each held node
    std::vector<std::uint64_t> places_; // by graph index: where its result is kept (findPlaces)
    std::vector<std::uint64_t> signature_; // by graph index: what its held pixels are made from (takeKept)
    std::uint64_t render_ = 0;          // this render, for the kept results
    std::vector<bool> found_;           // by graph index: held pixels an earlier render left
    std::vector<std::int64_t> margins_; // by graph index: repeated edges kept around its buffer (wantMargin)
    std::mutex releasing_;              // uses_ and held_ as passes end
};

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

Context::Context(Options options)
    : options_(std::move(options)), wholeResults_(std::make_shared<detail::WholeResults>(options_.wholeResultBytes)) {}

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
        Schedule schedule(image, rect, options_, *wholeResults_);
        schedule.run(rect, [&](const IntRect& tile, const PixelBuffer& result) {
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
        });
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
