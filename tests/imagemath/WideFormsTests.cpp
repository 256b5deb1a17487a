// The 512-bit forms of the pixel loops against the narrower forms beside them, bit for bit:
// counts about their groups of 4, 8 and 16, buffers at odd offsets, NaNs, infinities, -0 and
// values past the ends of what they clamp.

#include "platform/image/ColorSpace.h"
#include "platform/image/math/Gradients.h"
#include "platform/image/WideRegisters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace platform::image::math {
namespace {

const int kCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 23, 31, 32, 33, 47, 63, 64, 65, 200};

// Runs `make` with the wide forms and again with the narrow ones; the bytes must be the same.
template <typename T>
void expectSameBits(const std::function<std::vector<T>()>& make) {
    const std::vector<T> wide = make();
    std::vector<T> narrow;
    {
        NarrowRegistersForTesting narrowOnly;
        narrow = make();
    }
    ASSERT_EQ(wide.size(), narrow.size());
    std::size_t differing = 0, first = wide.size();
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (std::memcmp(&wide[i], &narrow[i], sizeof(T)) == 0) continue;
        ++differing;
        if (first == wide.size()) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at " << first;
}

// Photo-like values with specials scattered over them.
std::vector<float> values(std::size_t n, std::uint32_t seed) {
    const float specials[] = {std::bit_cast<float>(0x7fc00011u), std::bit_cast<float>(0xffc00022u),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                              -0.0f, 0.0f, 70000.0f, 1.0f + 0x1p-11f, 1e-40f, 1.0f};
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const bool special = (seed >> 28) == 0;
        v[i] = special ? specials[(seed >> 8) % std::size(specials)] : float(seed >> 8) / float(1 << 24) * 3 - 1;
    }
    return v;
}

// The 8-bit read-back over values past both ends, NaN and infinities (the table's first and last
// entries, alpha's clamps), in sRGB and linear.
TEST(WideForms, EightBitReadBackGivesTheNarrowFormsBytes) {
    if (!hasWideRegisters()) GTEST_SKIP() << "the processor does not run x86-64-v4 code";
    for (const ColorSpace* space : {&ColorSpace::sRGB(), &ColorSpace::extendedLinearSRGB()}) {
        for (int origin : {0, 1, 3}) {
            for (int count : kCounts) {
                SCOPED_TRACE(testing::Message() << space->name() << " count " << count << " origin " << origin);
                const std::vector<float> rgba = values(4 * std::size_t(origin + count), std::uint32_t(count));
                expectSameBits<std::uint8_t>([&] {
                    std::vector<std::uint8_t> bytes(4 * std::size_t(origin + count + 1), 77);
                    space->convertFromWorkingTo8Bit(rgba.data() + 4 * origin, bytes.data() + 4 * origin,
                                                    std::size_t(count));
                    return bytes;
                });
            }
        }
    }
}

// Rows across ramps (soft, hard, off the pixel grid, about a NaN centre), spans of every length
// from anywhere on the row.
TEST(WideForms, RadialRampGivesTheNarrowFormsBits) {
    if (!hasWideRegisters()) GTEST_SKIP() << "the processor does not run x86-64-v4 code";
    const struct {
        Point2 c;
        double r0, r1;
    } ramps[] = {{{0, 0}, 480 * (1 - 0.95 * 0.6), 480}, {{0, 0}, 0, 97}, {{0.3, -7.9}, 31.7, 160.1},
                 {{10.5, -3.5}, 3 - 0x1p-25, 4 - 0x1p-25}, {{std::numeric_limits<double>::quiet_NaN(), 0.5}, 5, 10}};
    for (const auto& ramp : ramps) {
        const int reach = int(ramp.r1) + 3;
        for (int row = -reach; row <= reach; row += 3) {
            const int count = kCounts[std::size_t(row + reach) % std::size(kCounts)];
            const int start = -reach + (row + reach) % 7 * (2 * reach - count) / 7;
            SCOPED_TRACE(testing::Message() << "radii " << ramp.r0 << " " << ramp.r1 << " row " << row);
            expectSameBits<float>([&] {
                std::vector<float> out(4 * std::size_t(count + 1), -7.0f);
                radialGradient(ramp.c, ramp.r0, ramp.r1, {1, 0.5f, -2, 1}, {0, 2, 0, 0.25f}, out.data(), count, start,
                               row);
                return out;
            });
        }
    }
}

}  // namespace
}  // namespace platform::image::math
