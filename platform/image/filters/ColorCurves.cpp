#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/image/PixelFormat.h"
#include "platform/image/filters/FilterSupport.h"
#include "platform/memory/RecentValues.h"

namespace platform::image {

namespace {

// Curves through a colour space act on each channel alone (unless the space's gamut mixes the
// channels), so a channel's answer is a function of its value: the held intermediates of a
// large render are half floats, and every half's answer fits in a table.
constexpr std::size_t kHalves = 65536;

// The general path over count pixels: out = in through the space, the curves and back.
void curvesThroughSpace(const math::ColorCurves& curves, const ColorSpace* space, float* out, const float* in,
                        std::size_t count) {
    if (out != in) std::memcpy(out, in, count * 4 * sizeof(float));
    if (space) space->convertFromWorking(out, count);
    math::colorCurves(curves, out, out, int(count));
    if (space) space->convertToWorking(out, count);
}

// Each half's answer per channel, from the general path over a row holding every half: one
// plane when the three curves are the same, else one per channel (channel c at offset[c]).
struct HalfAnswers {
    std::vector<float> planes;
    std::array<int, 3> offset{};
};

std::shared_ptr<const HalfAnswers> makeHalfAnswers(const math::ColorCurves& curves, const ColorSpace* space) {
    std::vector<std::uint16_t> halves(kHalves);
    for (std::size_t k = 0; k < kHalves; ++k) halves[k] = std::uint16_t(k);
    std::vector<float> values(kHalves);
    halvesToFloats(halves.data(), values.data(), kHalves);
    std::vector<float> row(4 * kHalves);
    for (std::size_t k = 0; k < kHalves; ++k) {
        row[4 * k] = row[4 * k + 1] = row[4 * k + 2] = values[k];
        row[4 * k + 3] = 1.0f;
    }
    curvesThroughSpace(curves, space, row.data(), row.data(), kHalves);
    bool same = true;
    for (std::size_t i = 0; i + 2 < curves.table.size() && same; i += 3)
        same = curves.table[i] == curves.table[i + 1] && curves.table[i] == curves.table[i + 2];
    auto answers = std::make_shared<HalfAnswers>();
    const int planes = same ? 1 : 3;
    answers->planes.resize(std::size_t(planes) * kHalves);
    for (int c = 0; c < planes; ++c)
        for (std::size_t k = 0; k < kHalves; ++k) answers->planes[std::size_t(c) * kHalves + k] = row[4 * k + std::size_t(c)];
    for (int c = 0; c < 3; ++c) answers->offset[std::size_t(c)] = same ? 0 : c * int(kHalves);
    return answers;
}

// The last few tables made, by their curves and space: a slider other than the curve's rebuilds
// the graph with the same curves.
std::shared_ptr<const HalfAnswers> halfAnswersFor(const math::ColorCurves& curves, const ColorSpace* space) {
    using Key = std::tuple<std::vector<float>, float, float, const ColorSpace*>;
    static memory::RecentValues<Key, HalfAnswers, 4> recent;
    return recent.get(Key{curves.table, curves.domain0, curves.domain1, space},
                      [&] { return makeHalfAnswers(curves, space); });
}

#if defined(__x86_64__)
// Pixels from the start of in whose colour channels are all halves, two at a time, each channel
// by a plain load from its plane (faster here than a gather); returns how many were done (it
// stops at the first pair with another value, NaN included).
__attribute__((target("avx2,f16c"))) std::size_t curvesOfHalves(const HalfAnswers& answers, float* out,
                                                                 const float* in, std::size_t count) {
    const float* red = answers.planes.data() + answers.offset[0];
    const float* green = answers.planes.data() + answers.offset[1];
    const float* blue = answers.planes.data() + answers.offset[2];
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m256 v = _mm256_loadu_ps(in + 4 * i);
        const __m128i h = _mm256_cvtps_ph(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256 same = _mm256_cmp_ps(v, _mm256_cvtph_ps(h), _CMP_EQ_OQ);
        if ((_mm256_movemask_ps(same) | 0x88) != 0xff) break;
        const auto first = std::uint64_t(_mm_cvtsi128_si64(h)), second = std::uint64_t(_mm_extract_epi64(h, 1));
        float* o = out + 4 * i;
        o[0] = red[first & 0xffff];
        o[1] = green[(first >> 16) & 0xffff];
        o[2] = blue[(first >> 32) & 0xffff];
        o[3] = in[4 * i + 3];
        o[4] = red[second & 0xffff];
        o[5] = green[(second >> 16) & 0xffff];
        o[6] = blue[(second >> 32) & 0xffff];
        o[7] = in[4 * i + 7];
    }
    return i;
}

bool canLookUpHalves() {
    static const bool can = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c");
    return can;
}
#endif

class ColorCurvesNode final : public Node {
public:
    ColorCurvesNode(const Image& input, math::ColorCurves curves, const ColorSpace* space)
        : Node(input.extent(), {input}), curves_(std::move(curves)), space_(space) {}

    void evaluate(const PixelBuffer& output, std::span<const PixelBuffer> inputs) const override {
        const std::size_t count = std::size_t(output.rect.width);
        const HalfAnswers* answers = halfAnswers();
        for (std::int64_t y = output.rect.y; y < output.rect.maxY(); ++y) {
            float* row = output.row(y);
            const float* in = inputs[0].pixel(output.rect.x, y);
            std::size_t done = 0;
#if defined(__x86_64__)
            if (answers) done = curvesOfHalves(*answers, row, in, count);
#endif
            if (done < count) curvesThroughSpace(curves_, space_, row + 4 * done, in + 4 * done, count - done);
        }
    }
    std::string operation() const override { return "colorCurves"; }
    bool describesResult() const override { return true; }
    std::string resultDetails() const override {
        std::string bytes(reinterpret_cast<const char*>(curves_.table.data()), curves_.table.size() * sizeof curves_.table[0]);
        bytes.append(reinterpret_cast<const char*>(&space_), sizeof space_);
        return bytes;
    }
    nlohmann::json arguments() const override {
        return {{"domain", {curves_.domain0, curves_.domain1}},
                {"samples", curves_.table.size() / 3},
                {"colorSpace", space_ ? space_->name() : "working"}};
    }

private:
    // The table of every half's answer, for images large enough to repay making it (about as
    // much work as 65536 pixels) and spaces that leave the channels apart; null otherwise.
    const HalfAnswers* halfAnswers() const {
#if defined(__x86_64__)
        std::call_once(once_, [&] {
            const Rect e = extent();
            const bool large = !e.isInfinite() && e.width * e.height >= 16.0 * kHalves;
            const bool channelsApart = space_ == nullptr || !space_->isDisplayP3Gamut();
            if (large && channelsApart && canLookUpHalves()) answers_ = halfAnswersFor(curves_, space_);
        });
#endif
        return answers_.get();
    }

    math::ColorCurves curves_;
    const ColorSpace* space_;
    mutable std::once_flag once_;
    mutable std::shared_ptr<const HalfAnswers> answers_;
};

}  // namespace

std::optional<Image> colorCurves(const Image& input, std::vector<float> curvesData, Point domain,
                                 const ColorSpace* colorSpace) {
    if (curvesData.size() < 6 || curvesData.size() % 3 != 0 || !(domain.y > domain.x)) return std::nullopt;
    if (input.isEmpty()) return input;
    math::ColorCurves curves{std::move(curvesData), float(domain.x), float(domain.y)};
    return Image(std::make_shared<ColorCurvesNode>(input, std::move(curves), colorSpace));
}

}  // namespace platform::image
