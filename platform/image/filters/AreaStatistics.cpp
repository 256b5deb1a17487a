#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/Neighbourhood.h"

namespace platform::image {

namespace {

enum class Statistic { maximum, average };

// One pixel from a whole area, evaluated whole: the renderer hands over the area's pixels.
class AreaStatisticNode final : public Node {
public:
    AreaStatisticNode(const Image& input, const IntRect& area, Statistic statistic)
        : Node(Rect{double(area.x), double(area.y), 1, 1}, {input}), area_(area), statistic_(statistic) {}

    Evaluation evaluation() const override { return Evaluation::whole; }
    Rect regionOfInterest(std::size_t, const Rect&) const override { return Rect::fromInt(area_); }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const PixelBuffer area = inputs[0].window(area_);
        constexpr int bandRows = 64;
        using Sums = std::array<double, 4>;
        const bool maximum = statistic_ == Statistic::maximum;
        const double identity = maximum ? -INFINITY : 0.0;
        auto combine = [maximum](Sums a, const Sums& b) {
            for (std::size_t c = 0; c < 4; ++c) a[c] = maximum ? std::max(a[c], b[c]) : a[c] + b[c];
            return a;
        };
        // Per band of rows: the maximum, or the sum, of each channel.
        const int bands = int((area_.height + bandRows - 1) / bandRows);
        const Sums result = tbb::parallel_reduce(
            tbb::blocked_range<int>(0, bands), Sums{identity, identity, identity, identity},
            [&](const tbb::blocked_range<int>& range, Sums acc) {
                for (int b = range.begin(); b < range.end(); ++b) {
                    const std::int64_t y = area_.y + std::int64_t(b) * bandRows;
                    const PixelBuffer band =
                        area.window({area_.x, y, area_.width, std::min<std::int64_t>(bandRows, area_.maxY() - y)});
                    const math::ConstPixelView view = filters::constViewOf(band);
                    const math::Vector4 v = maximum ? math::areaMaximum(view) : math::areaAverage(view);
                    Sums part;
                    for (int c = 0; c < 4; ++c)
                        part[std::size_t(c)] = maximum ? double(v[c]) : double(v[c]) * double(band.rect.area());
                    acc = combine(acc, part);
                }
                return acc;
            },
            combine);
        float* out = output.pixel(area_.x, area_.y);
        for (int c = 0; c < 4; ++c)
            out[c] = statistic_ == Statistic::maximum ? float(result[std::size_t(c)])
                                                      : float(result[std::size_t(c)] / double(area_.area()));
    }

    std::string operation() const override { return statistic_ == Statistic::maximum ? "areaMaximum" : "areaAverage"; }
    bool describesResult() const override { return true; }
    nlohmann::json arguments() const override { return {{"extent", {area_.x, area_.y, area_.width, area_.height}}}; }

private:
    IntRect area_;
    Statistic statistic_;
};

std::optional<Image> areaStatistic(const Image& input, const Rect& extent, Statistic statistic) {
    const Rect limited = extent.intersection(input.extent());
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
