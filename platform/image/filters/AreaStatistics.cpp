#include <cmath>

#include <nlohmann/json.hpp>
#include <tbb/collaborative_call_once.h>

#include "platform/image/filters/FilterSupport.h"
#include "platform/image/math/Neighbourhood.h"

namespace platform::image {

namespace {

enum class Statistic { maximum, average };

// One pixel from a whole area: the input is rendered once, band by band through a context of
// its own, when the pixel is first asked for.
class AreaStatisticNode final : public Node {
public:
    AreaStatisticNode(const Image& input, const IntRect& area, Statistic statistic)
        : Node(Rect{double(area.x), double(area.y), 1, 1}, {input}), area_(area), statistic_(statistic) {}

    Rect regionOfInterest(std::size_t, const Rect&) const override { return {}; }

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer>) const override {
        tbb::collaborative_call_once(once_, [this] {
            double sum[4] = {0, 0, 0, 0};
            float maximum[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
            filters::renderInBands(inputs()[0], area_, [&](math::ConstPixelView band, std::int64_t) {
                if (statistic_ == Statistic::maximum) {
                    const math::Vector4 m = math::areaMaximum(band);
                    for (int c = 0; c < 4; ++c) maximum[c] = std::max(maximum[c], m[c]);
                } else {
                    const math::Vector4 a = math::areaAverage(band);
                    for (int c = 0; c < 4; ++c) sum[c] += double(a[c]) * band.width * band.height;
                }
            });
            for (int c = 0; c < 4; ++c)
                value_[c] = statistic_ == Statistic::maximum ? maximum[c] : float(sum[c] / double(area_.area()));
        });
        std::memcpy(output.pixel(area_.x, area_.y), value_, sizeof value_);
    }

    std::string operation() const override { return statistic_ == Statistic::maximum ? "areaMaximum" : "areaAverage"; }
    nlohmann::json arguments() const override { return {{"extent", {area_.x, area_.y, area_.width, area_.height}}}; }

private:
    IntRect area_;
    Statistic statistic_;
    mutable tbb::collaborative_once_flag once_;
    mutable float value_[4] = {0, 0, 0, 0};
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
