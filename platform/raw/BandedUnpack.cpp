/*
 * Decodes a mosaic in parallel bands of 256 rows, each with its own LibRaw instance, into one
 * shared array. The caller's opened instance is first checked for whether the file qualifies. Each
 * band then reopens the same bytes, has its size and data offset rewritten, and unpacks as if it
 * were a short image. Bands write disjoint rows and share two atomic flags, which are read after
 * the loop has joined.
 */
#include "platform/raw/BandedUnpack.h"

#include <libraw/libraw.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>

namespace platform::raw {
namespace {

// Rows per LibRaw instance when an uncompressed mosaic is unpacked in bands.
constexpr int unpackBandRows = 256;

} // namespace

bool unpackInBands(const std::vector<std::uint8_t>& bytes, LibRaw& lr, unsigned maximumRawMemoryMB,
                   memory::Buffer<std::uint16_t>& mosaic, bool& damaged) {
    auto* internal = lr.get_internal_data_pointer();
    const auto& unpacker = internal->unpacker_data;
    const auto& sizes = lr.imgdata.sizes;
    bool masked = false;
    for (const auto& area : sizes.mask) {
        for (int v : area) {
            masked |= v != 0;
        }
    }
    const int rows = sizes.raw_height;
    const int columns = sizes.raw_width;
    // Leaving here touches neither mosaic nor damaged, so the caller keeps the values it passed
    // in. The row test guarantees at least two full bands.
    if (std::strcmp(lr.unpack_function_name(), "packed_dng_load_raw()") != 0 || unpacker.tiff_bps != 16 ||
        unpacker.tiff_samples != 1 || unpacker.tile_length != static_cast<unsigned>(INT_MAX) || masked || lr.imgdata.idata.filters < 1000 ||
        internal->internal_output_params.fuji_width != 0 || rows < 2 * unpackBandRows ||
        sizes.height + sizes.top_margin > rows || sizes.width + sizes.left_margin > columns || lr.imgdata.params.shot_select != 0) {
        return false;
    }
    const std::int64_t rowBytes = std::int64_t(columns) * 2;
    const std::int64_t first = unpacker.data_offset;
    mosaic = memory::Buffer<std::uint16_t>(static_cast<std::size_t>(rows) * columns);
    const int bands = (rows + unpackBandRows - 1) / unpackBandRows;
    std::atomic<bool> failed = false;
    std::atomic<bool> dataError = false;
    // With 4000 rows there are 16 bands, the last one starting at row 3840 with 160 rows.
    tbb::parallel_for(0, bands, [&](int b) {
        const int top = b * unpackBandRows;
        const int count = std::min(rows, top + unpackBandRows) - top;
        auto band = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        band->imgdata.params.max_raw_memory_mb = maximumRawMemoryMB;
        bool bandDamaged = false;
        band->set_dataerror_handler([](void* flag, const char*, const int) { *static_cast<bool*>(flag) = true; }, &bandDamaged);
        // The new offset below is computed from the caller's layout, so a band that parses the
        // file differently must not go on.
        if (band->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS ||
            band->imgdata.sizes.raw_width != columns || band->imgdata.sizes.raw_height != rows ||
            band->get_internal_data_pointer()->unpacker_data.data_offset != first) {
            failed = true;
            return;
        }
        auto& bandSizes = band->imgdata.sizes;
        bandSizes.raw_height = static_cast<unsigned short>(count);
        bandSizes.height = static_cast<unsigned short>(count);
        bandSizes.top_margin = 0;
        // At 6000 columns a row takes 12000 bytes, so band 1 starts 3072000 bytes after first.
        band->get_internal_data_pointer()->unpacker_data.data_offset = first + top * rowBytes;
        const bool unpacked = band->unpack() == LIBRAW_SUCCESS && band->imgdata.rawdata.raw_image;
        if (!unpacked || bandDamaged) {
            (bandDamaged ? dataError : failed) = true;
            return;
        }
        // raw_pitch is in bytes and the pointer steps over 16-bit values, hence the halving.
        const std::size_t pitch = band->imgdata.sizes.raw_pitch / 2;
        for (int y = 0; y < count; ++y) {
            std::memcpy(mosaic.data() + static_cast<std::size_t>(top + y) * columns,
                        band->imgdata.rawdata.raw_image + y * pitch, static_cast<std::size_t>(rowBytes));
        }
        // A single band writes to lr, so its colour fields need no lock.
        if (b == 0) {
            // The levels LibRaw's unpack settles on do not depend on the rows.
            auto& color = lr.imgdata.color;
            const auto& settled = band->imgdata.color;
            std::copy(std::begin(settled.cblack), std::end(settled.cblack), std::begin(color.cblack));
            color.black = settled.black;
            color.maximum = settled.maximum;
        }
    });
    damaged = dataError;
    if (failed || damaged) {
        mosaic = {};
        return false;
    }
    return true;
}

} // namespace platform::raw
