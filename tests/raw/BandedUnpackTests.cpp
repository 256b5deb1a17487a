/*
 * Checks that unpacking a raw mosaic in bands gives the pixels and levels of LibRaw's own unpack.
 * Two helpers each open the same bytes in a LibRaw object of their own and return a plain record,
 * and the tests compare the two records. The record's flags tell the outcomes apart: done,
 * damaged, or neither, which means the file was left to LibRaw. The inputs are synthetic DNG
 * files, either whole, cut short or altered at random.
 */
#include "platform/raw/BandedUnpack.h"
#include "tests/fixtures/Fixtures.h"

#include <libraw/libraw.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

using namespace platform::raw;

namespace {

// What an unpack leaves for the decoder: the raw area and the levels.
struct Unpacked {
    // Stays false on the early returns, so the pixels and levels mean something only once it is
    // set.
    bool done = false;
    bool damaged = false;
    std::vector<std::uint16_t> values; // raw_width x raw_height
    std::vector<unsigned> cblack;
    unsigned black = 0;
    unsigned maximum = 0;
};

void keepLevels(const LibRaw& lr, Unpacked& u) {
    const auto& color = lr.imgdata.color;
    u.cblack.assign(std::begin(color.cblack), std::end(color.cblack));
    u.black = color.black;
    u.maximum = color.maximum;
}

// The callback has no captures and reaches the flag through the void pointer, so the flag must
// stay at its address for as long as the LibRaw object may report errors.
void watchDamage(LibRaw& lr, bool& damaged) {
    lr.set_dataerror_handler([](void* flag, const char*, const int) { *static_cast<bool*>(flag) = true; }, &damaged);
}

// LibRaw's own unpack on one thread.
Unpacked wholeUnpack(const std::vector<std::uint8_t>& bytes) {
    Unpacked u;
    auto lr = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    watchDamage(*lr, u.damaged);
    // raw_image is null when LibRaw unpacks to several colours per pixel instead of a mosaic, and
    // there is then nothing to compare.
    if (lr->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS ||
        lr->unpack() != LIBRAW_SUCCESS || !lr->imgdata.rawdata.raw_image) {
        return u;
    }
    const auto& sizes = lr->imgdata.sizes;
    for (int y = 0; y < sizes.raw_height; ++y) {
        // raw_pitch counts bytes, hence the halving for 16-bit values. A row can be padded, so
        // only raw_width values are taken and the result is packed tightly like the banded mosaic.
        const std::uint16_t* row = lr->imgdata.rawdata.raw_image + static_cast<std::size_t>(y) * (sizes.raw_pitch / 2);
        u.values.insert(u.values.end(), row, row + sizes.raw_width);
    }
    keepLevels(*lr, u);
    u.done = true;
    return u;
}

Unpacked bandedUnpack(const std::vector<std::uint8_t>& bytes) {
    Unpacked u;
    auto lr = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    watchDamage(*lr, u.damaged);
    if (lr->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS) {
        return u;
    }
    platform::memory::Buffer<std::uint16_t> mosaic;
    bool damaged = false;
    if (!unpackInBands(bytes, *lr, 2048, mosaic, damaged)) {
        // Damage can show in two ways, through LibRaw's handler or through this output argument,
        // so a refusal joins both.
        u.damaged |= damaged;
        return u;
    }
    u.values.assign(mosaic.begin(), mosaic.end());
    keepLevels(*lr, u);
    u.done = true;
    return u;
}

std::vector<std::uint8_t> dngOf(int width, int height, const fixtures::DNGOptions& options) {
    return fixtures::makeDNG(fixtures::patchScene(width, height), options);
}

// Unpacked in bands, a mosaic and its levels equal LibRaw's own unpack, over odd sizes,
// orientations, levels, noise and tags left out.
TEST(BandedUnpack, EqualsLibRawsOwnUnpack) {
    struct Case {
        int width, height, orientation, black, white;
        double noise;
        bool tagsMissing;
    };
    const Case cases[] = {
        {40, 512, 1, 512, 16383, 0, false},   {513, 700, 1, 512, 16383, 30, false}, {97, 1031, 6, 0, 4095, 4, false},
        {1001, 769, 3, 4000, 65535, 80, true}, {64, 2049, 8, 128, 16383, 10, true}, {611, 1024, 5, 512, 15000, 0, false},
    };
    for (const Case& c : cases) {
        fixtures::DNGOptions options;
        options.orientation = c.orientation;
        options.blackLevel = c.black;
        options.whiteLevel = c.white;
        options.noise = c.noise;
        // Ties the seed to the size, so a case has the same seed in every run: 513 x 700 gives
        // 1213.
        options.seed = static_cast<unsigned>(c.width + c.height);
        if (c.tagsMissing) {
            options.writeAsShotNeutral = false;
            options.baselineExposure.reset();
        }
        const auto bytes = dngOf(c.width, c.height, options);
        const Unpacked want = wholeUnpack(bytes);
        const Unpacked got = bandedUnpack(bytes);
        // Both must be done before anything is compared, since two failed unpacks would leave
        // equal, empty records.
        ASSERT_TRUE(want.done) << c.width << "x" << c.height;
        ASSERT_TRUE(got.done) << c.width << "x" << c.height;
        EXPECT_FALSE(got.damaged);
        EXPECT_EQ(got.values, want.values) << c.width << "x" << c.height;
        EXPECT_EQ(got.cblack, want.cblack);
        EXPECT_EQ(got.black, want.black);
        EXPECT_EQ(got.maximum, want.maximum);
    }
}

// Too few rows to share out: left to LibRaw's own unpack, nothing reported damaged.
TEST(BandedUnpack, LeavesSmallMosaicsToLibRaw) {
    const Unpacked got = bandedUnpack(dngOf(600, 300, {}));
    EXPECT_FALSE(got.done);
    EXPECT_FALSE(got.damaged);
}

// Pixel data cut short is reported as damaged, as LibRaw's own unpack reports it; damaged tags
// never give other pixels than LibRaw's own unpack.
TEST(BandedUnpack, ReportsDamageAsLibRawDoes) {
    const auto whole = dngOf(48, 1100, {});
    for (double kept : {0.3, 0.75, 0.999}) {
        const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * kept));
        const Unpacked want = wholeUnpack(cut);
        const Unpacked got = bandedUnpack(cut);
        // LibRaw may call the handler or return an error for missing data; either counts as
        // noticing it.
        EXPECT_TRUE(want.damaged || !want.done) << kept;
        EXPECT_FALSE(got.done) << kept;
        EXPECT_TRUE(got.damaged) << kept;
    }
    std::mt19937 random(11);
    int compared = 0;
    for (int round = 0; round < 120; ++round) {
        const auto bytes = fixtures::randomlyDamaged(whole, random);
        const Unpacked got = bandedUnpack(bytes);
        if (!got.done && !got.damaged) {
            continue; // left to LibRaw's own unpack
        }
        const Unpacked want = wholeUnpack(bytes);
        // Banded damage must be damage to LibRaw too. The pixels of such a round are not compared.
        if (got.damaged) {
            EXPECT_TRUE(want.damaged || !want.done) << round;
            continue;
        }
        ASSERT_TRUE(want.done && !want.damaged) << round;
        EXPECT_EQ(got.values, want.values) << round;
        EXPECT_EQ(got.black, want.black) << round;
        EXPECT_EQ(got.maximum, want.maximum) << round;
        ++compared;
    }
    // Without this the loop could pass with nearly every round skipped. At least 11 of the 120
    // files must get as far as the pixel comparison.
    EXPECT_GT(compared, 10);
}

} // namespace
