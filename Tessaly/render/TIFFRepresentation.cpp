/*
 * Writes an image as a four-channel, deflate-compressed TIFF with an embedded colour profile. The
 * image's extent is checked first, then a temporary file is created beside the destination,
 * filled, synced to disk and only then moved into place, so a failed render or write leaves the
 * destination untouched. Pixels pass through one reused buffer, rendered in tall parts from the
 * top down and handed to libtiff strip by strip. Failures of rendering, of libtiff and of the file
 * steps reach the caller as TIFFWriteError.
 */
#include "Tessaly/render/TIFFRepresentation.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <vector>

#include <tiffio.h>

#include "Tessaly/render/ICCProfiles.h"
#include "platform/files/AtomicFile.h"

namespace tessaly {

using platform::image::PixelFormat;

namespace {

constexpr std::int64_t bandRows = 64; // rows per strip
// Divided by the width and rounded down to whole strips, this gives the rows per render: at width
// 6000, 1398 rows become 21 strips, or 1344 rows. Above a width of 131072 the division yields no
// whole strip, and the minimum of one strip applies.
constexpr std::int64_t renderPixels = std::int64_t(8) << 20; // about, per render

struct TIFFCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};


void writeFile(const RenderContext& renderContext, const platform::image::Image& image,
               const platform::image::IntRect& rect, int fd, const std::filesystem::path& file, PixelFormat format,
               const platform::image::ColorSpace& colorSpace) {
    // Once open succeeds the TIFF handle owns fd and closes it on every way out, exceptions
    // included; when it fails, fd is still ours to close.
    std::unique_ptr<TIFF, TIFFCloser> tiff(TIFFFdOpen(fd, file.c_str(), "w"));
    if (!tiff) {
        ::close(fd);
        throw TIFFWriteError("Could not create " + file.string());
    }
    const std::size_t pixelBytes = platform::image::bytesPerPixel(format);
    // Bytes per pixel times 8 bits, shared by 4 samples: 8 bytes per pixel give 16 bits per
    // sample.
    const std::uint16_t bits = std::uint16_t(pixelBytes * 2);
    const std::uint16_t sampleFormat =
        format == PixelFormat::RGBAh || format == PixelFormat::RGBAf ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    const auto& profile = iccProfile(colorSpace);
    TIFF* t = tiff.get();
    // Order matters here: the sample count must precede the extra samples, which are checked
    // against it, and the compression must precede the deflate level, a tag that exists only once
    // that codec is chosen. The chain stops at the first tag refused.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(rect.width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(rect.height)) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(4)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) && TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, sampleFormat) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra) &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              // Float samples gain little from harder deflating; the fastest level keeps writing
              // a 24-megapixel image from being bound by one core.
              (sampleFormat != SAMPLEFORMAT_IEEEFP || TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1)) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(bandRows)) &&
              TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.data());
    if (!ok) throw TIFFWriteError("Could not describe the image in " + file.string());

    const std::size_t rowBytes = std::size_t(rect.width) * pixelBytes;
    // Rendered in parts of many strips: every render of a part evaluates again what the part
    // reads around it (a straightened photo reads a band taller than itself), so few tall parts
    // cost far less than one render per strip.
    const std::int64_t partRows =
        std::max(bandRows, renderPixels / std::max<std::int64_t>(rect.width, 1) / bandRows * bandRows);
    std::vector<std::uint8_t> part;
    // Top part first: the file's first row is the image's top row.
    for (std::int64_t top = rect.maxY(); top > rect.y; top -= partRows) {
        // Only the last part can be shorter than partRows. The y axis points up, so the part's
        // rectangle starts at top - rows.
        const std::int64_t rows = std::min(partRows, top - rect.y);
        part.resize(rowBytes * std::size_t(rows));
        try {
            renderContext.context().render(image, {rect.x, top - rows, rect.width, rows}, part.data(), rowBytes,
                                           format, &colorSpace);
        } catch (const platform::image::RenderFailure& failure) {
            throw TIFFWriteError(std::string("The image could not be rendered: ") + failure.what());
        }
        for (std::int64_t row = 0; row < rows; row += bandRows) {
            const std::int64_t stripRows = std::min(bandRows, rows - row);
            // Strips count down from the image's top edge. Because partRows is a multiple of
            // bandRows the division is exact: with parts of 1344 rows, row 64 of the second part
            // gives 1408 / 64 = 22.
            const auto strip = std::uint32_t((rect.maxY() - top + row) / bandRows);
            if (TIFFWriteEncodedStrip(t, strip, part.data() + rowBytes * std::size_t(row),
                                      tmsize_t(rowBytes * std::size_t(stripRows))) < 0)
                throw TIFFWriteError("Could not write " + file.string());
        }
    }
    // Flushing writes the pending data and the directory while errors can still be reported, since
    // TIFFClose returns nothing. It has to come before fsync, which covers only what has already
    // reached the descriptor.
    if (!TIFFFlush(t)) throw TIFFWriteError("Could not write " + file.string());
    if (::fsync(TIFFFileno(t)) != 0) throw TIFFWriteError("Could not write " + file.string());
}

} // namespace

std::filesystem::path writeTIFFRepresentation(const RenderContext& renderContext, const platform::image::Image& image,
                                              const std::filesystem::path& path, PixelFormat format,
                                              const platform::image::ColorSpace& colorSpace,
                                              platform::files::Placement placement) {
    auto rect = image.extent().integral();
    // TIFF width and length are set as 32-bit values, so larger sizes would be cut off by the
    // casts in writeFile.
    if (!rect || rect->isEmpty() || rect->width > 0xffffffffLL || rect->height > 0xffffffffLL)
        throw TIFFWriteError("The image has no finite extent to write");
    platform::files::TemporaryFile temporary;
    try {
        temporary = platform::files::createTemporaryBeside(path);
    } catch (const std::system_error& error) {
        throw TIFFWriteError("Could not create " + path.string() + ": " + error.code().message());
    }
    try {
        // The descriptor is closed by the time this returns or throws, so the file is complete
        // before the move and no longer open when it is unlinked.
        writeFile(renderContext, image, *rect, temporary.fd, temporary.path, format, colorSpace);
    } catch (...) {
        ::unlink(temporary.path.c_str());
        throw;
    }
    try {
        return platform::files::moveIntoPlace(temporary.path, path, placement);
    } catch (const std::system_error& error) {
        throw TIFFWriteError("Could not write " + path.string() + ": " + error.code().message());
    }
}

} // namespace tessaly
