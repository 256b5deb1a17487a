/*
 * Extracts the embedded thumbnail from RAW bytes in memory through LibRaw: open, unpack, convert,
 * then copy into a preview that no longer depends on LibRaw. A failure at any of these LibRaw
 * steps yields nothing.
 */
#include "Tessaly/processing/EmbeddedPreview.h"

#include <libraw/libraw.h>

#include <memory>

namespace tessaly {

std::optional<EmbeddedPreview> EmbeddedPreview::of(const std::vector<std::uint8_t>& bytes) {
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    if (raw->open_buffer(const_cast<std::uint8_t*>(bytes.data()), bytes.size()) != LIBRAW_SUCCESS) return std::nullopt;
    if (raw->unpack_thumb() != LIBRAW_SUCCESS) return std::nullopt;
    int error = 0;
    libraw_processed_image_t* thumb = raw->dcraw_make_mem_thumb(&error);
    if (!thumb) return std::nullopt;
    std::optional<EmbeddedPreview> preview;
    // A bitmap needs three 8-bit channels and data for every pixel: 160 x 120 takes at least
    // 57,600 bytes.
    if (thumb->type == LIBRAW_IMAGE_JPEG) {
        preview.emplace();
        preview->jpeg.assign(thumb->data, thumb->data + thumb->data_size);
    } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->colors == 3 && thumb->bits == 8 && thumb->width > 0 &&
               thumb->height > 0 && thumb->data_size >= std::size_t(thumb->width) * thumb->height * 3) {
        preview.emplace();
        preview->width = thumb->width;
        preview->height = thumb->height;
        preview->rgb.assign(thumb->data, thumb->data + std::size_t(thumb->width) * thumb->height * 3);
    }
    if (preview) preview->flip = raw->imgdata.sizes.flip;
    // LibRaw allocated this block, so LibRaw's own call releases it, after the copy.
    LibRaw::dcraw_clear_mem(thumb);
    return preview;
}

} // namespace tessaly
