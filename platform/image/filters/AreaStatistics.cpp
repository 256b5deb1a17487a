/*
 * Reduces a rectangle of an image to one pixel holding each channel's maximum or average. The area
 * is first limited to the input's extent, and nothing is returned if no finite area is left. The
 * renderer then passes tiles to evaluatePart, merges their four numbers with combineParts and has
 * finishParts write the pixel.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/image/filters/FilterSupport.h"

namespace platform::image {

namespace {

enum class Statistic { maximum, average };

// One pixel from a whole area, evaluated in parts: the renderer hands over the area tile by
// tile, and the maxima or sums of the tiles are combined.
class AreaStatisticNode final : public Node {
public:
    AreaStatisticNode(const Image& input, const IntRect& area, Statistic statistic)
        : Node(Rect{double(area.x), double(area.y), 1, 1}, {input}), area_(area), statistic_(statistic) {}

    Evaluation evaluation() const override { return Evaluation::parts; }
    // The one output pixel depends on the whole area, whatever rectangle is asked for.
    Rect regionOfInterest(std::size_t, const Rect&) const override { return Rect::fromInt(area_); }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        finishParts(output, evaluatePart(inputs[0].window(area_)));
    }

    // Per channel, the maximum or the sum over the part's pixels inside the area.
    std::vector<double> evaluatePart(const PixelBuffer& part) const override {
        const bool maximum = statistic_ == Statistic::maximum;
        // Values that change nothing when combined, so a part that misses the area can be merged
        // like any other.
        std::vector<double> result(4, maximum ? -INFINITY : 0.0);
        const IntRect r = part.rect.intersection(area_);
        if (r.isEmpty()) return result;
        if (maximum) {
            // std::max keeps its first argument when the second is NaN, so NaN pixels are passed
            // over here; in a sum they spread to the result.
            std::array<float, 4> m{-INFINITY, -INFINITY, -INFINITY, -INFINITY};
            for (std::int64_t y = r.y; y < r.maxY(); ++y) {
                const float* p = part.pixel(r.x, y);
                for (std::int64_t x = 0; x < r.width; ++x, p += 4)
                    for (std::size_t c = 0; c < 4; ++c) m[c] = std::max(m[c], p[c]);
            }
            std::copy(m.begin(), m.end(), result.begin());
        } else {
            // Summed in double, since a float total over a large area would lose small values.
            for (std::int64_t y = r.y; y < r.maxY(); ++y) {
                const float* p = part.pixel(r.x, y);
                for (std::int64_t x = 0; x < r.width; ++x, p += 4)
                    for (std::size_t c = 0; c < 4; ++c) result[c] += p[c];
            }
        }
        return result;
    }

    void combineParts(std::vector<double>& into, const std::vector<double>& part) const override {
        for (std::size_t c = 0; c < 4; ++c)
            into[c] = statistic_ == Statistic::maximum ? std::max(into[c], part[c]) : into[c] + part[c];
    }

    void finishParts(const PixelBuffer& output, const std::vector<double>& combined) const override {
        float* out = output.pixel(area_.x, area_.y);
        // Divides by the whole area, not by a count of pixels seen, so the parts must cover each
        // pixel exactly once: sums of 3 and 1 from two tiles of a 4 by 2 area give 4 / 8 = 0.5.
        for (std::size_t c = 0; c < 4; ++c)
            out[c] = statistic_ == Statistic::maximum ? float(combined[c]) : float(combined[c] / double(area_.area()));
    }

    // Only this name tells the two statistics apart in resultKey; with one name for both, a
    // maximum could be reused as an average of the same area.
    std::string operation() const override { return statistic_ == Statistic::maximum ? "areaMaximum" : "areaAverage"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"extent", {area_.x, area_.y, area_.width, area_.height}}}; }

private:
    IntRect area_;
    Statistic statistic_;
};

std::optional<Image> areaStatistic(const Image& input, const Rect& extent, Statistic statistic) {
    const Rect limited = extent.intersection(input.extent());
    // An infinite area has no pixel count to divide by and could not be walked tile by tile.
    if (limited.isEmpty() || limited.isInfinite()) return std::nullopt;
    const auto area = limited.integral();
    if (!area || area->isEmpty()) return std::nullopt;
    return Image(std::make_shared<AreaStatisticNode>(input, *area, statistic));
}

}  // namespace

std::optional<Image> areaMaximum(const Image& input, const Rect& extent) {
    return areaStatistic(input, extent, Statistic::maximum);
}

std::optional<Image> areaAverage(const Image& input, const Rect& extent) {
    return areaStatistic(input, extent, Statistic::average);
}

}  // namespace platform::image
