#pragma once

#include "platform/memory/LargeBuffer.h"

#include <cstdint>
#include <vector>

class LibRaw;

namespace platform::raw {

// LibRaw unpacks an uncompressed 16-bit mosaic (its packed DNG reader, without tiles) one row at
// a time on one thread: a quarter of a second for 24 MP, as long as all our processing after it.
// Its rows are independent there, so several instances each unpack a band of rows, told the
// band's first byte and height: LibRaw's own reading, curve and error checks, in parallel. Only
// where nothing LibRaw's unpack does afterwards reads the other rows (no masked areas to measure
// black from).
// `lr` has the file open. Fills `mosaic` with the whole raw area (raw_width values a row) and
// gives `lr` the black levels and maximum LibRaw's unpack settles on, without unpacking `lr`
// itself. False where this does not apply, or where LibRaw reported damaged data (`damaged`).
bool unpackInBands(const std::vector<std::uint8_t>& bytes, LibRaw& lr, unsigned maximumRawMemoryMB,
                   memory::Buffer<std::uint16_t>& mosaic, bool& damaged);

} // namespace platform::raw
