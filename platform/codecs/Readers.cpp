/*
 * Decodes JPEG, PNG, TIFF and HEIF files held in memory into a RawBitmap, and reads size and
 * orientation alone where no pixels are wanted. Samples are widened to 16-bit RGBA, except that
 * float TIFFs go to a linear float buffer and CMYK JPEGs keep their four inks. The readers check
 * the pixel limit before they allocate pixel storage, and report failure as an empty optional.
 * JPEG and PNG pixels stay as stored, with the orientation passed on beside them. Metadata read
 * through exiv2 needs prepareExiv2 first, which the helpers here call themselves.
 */
#include "platform/codecs/CodecDetail.h"
#include "platform/codecs/Exiv2Setup.h"
#include "platform/image/PixelFormat.h"
#include "platform/memory/LargeBuffer.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::codecs {

namespace {
std::mutex xmpToolkit;
// Exiv2 calls this with true before it enters the XMP toolkit and with false when it leaves. The
// mutex sits at namespace scope because the callback is a plain function and can capture nothing.
void lockXmpToolkit(void*, bool lock) {
    if (lock)
        xmpToolkit.lock();
    else
        xmpToolkit.unlock();
}
} // namespace

void prepareExiv2() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished, so none goes on
    // with a half-initialised toolkit. Later calls pass straight through.
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(lockXmpToolkit, nullptr);
        Exiv2::enableBMFF(true);
    });
}

} // namespace platform::codecs

namespace platform::codecs::detail {
namespace {

void muteExiv2() { prepareExiv2(); }

int orientationFrom(const Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // A tag can be present with no values, and reading a number from it would then fail, so the
    // count is checked as well as the key.
    if (it == exif.end() || it->count() == 0) {
        return 1;
    }
    const long value = it->toLong();
    // Values outside the eight EXIF orientations count as upright: 0 or 9 gives 1, while 6 is
    // kept.
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// Widens interleaved 8-bit pixels of 1 to 4 channels to 16-bit RGBA. One or two channels are grey,
// repeated into red, green and blue; with two or four the last channel is alpha, otherwise alpha
// is opaque. Grey plus alpha (10, 255) becomes (2570, 2570, 2570, 65535).
void expand8(const std::uint8_t* in, int channels, int count, std::uint16_t* out) {
    for (int i = 0; i < count; ++i, in += channels, out += 4) {
        for (int c = 0; c < 3; ++c) {
            // Multiplying by 257 repeats the byte in both halves of the result, so the range ends
            // meet exactly: 0 stays 0 and 255 becomes 65535. A shift by 8 would stop at 65280.
            out[c] = static_cast<std::uint16_t>(in[channels >= 3 ? c : 0] * 257);
        }
        out[3] = channels == 4 || channels == 2 ? static_cast<std::uint16_t>(in[channels - 1] * 257) : 65535;
    }
}

// Follows the channel rules of expand8, but the samples already span 16 bits and are copied as
// they are. They must be in host byte order.
void expand16(const std::uint16_t* in, int channels, int count, std::uint16_t* out) {
    for (int i = 0; i < count; ++i, in += channels, out += 4) {
        for (int c = 0; c < 3; ++c) {
            out[c] = in[channels >= 3 ? c : 0];
        }
        out[3] = channels == 4 || channels == 2 ? in[channels - 1] : 65535;
    }
}

struct PNGSource {
    const std::vector<std::uint8_t>* bytes;
    std::size_t offset;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    if (source->offset + length > source->bytes->size()) {
        // png_error does not return: it jumps to the setjmp in readPNG, so the copy below only
        // runs when all the requested bytes are there.
        png_error(png, "truncated");
    }
    std::memcpy(out, source->bytes->data() + source->offset, length);
    source->offset += length;
}

// libtiff reading from memory.
struct TIFFSource {
    const std::vector<std::uint8_t>* bytes;
    toff_t offset = 0;
};

// Hands out what is left when libtiff asks for more, and 0 bytes once the position is at or past
// the end. With 10 bytes left, a request for 64 copies 10 and returns 10; libtiff sees the short
// count and treats it as a read error.
tsize_t tiffRead(thandle_t h, tdata_t out, tsize_t size) {
    auto* s = static_cast<TIFFSource*>(h);
    const toff_t available = s->offset < s->bytes->size() ? s->bytes->size() - s->offset : 0;
    const auto n = static_cast<toff_t>(std::min<toff_t>(available, static_cast<toff_t>(size)));
    std::memcpy(out, s->bytes->data() + s->offset, n);
    s->offset += n;
    return static_cast<tsize_t>(n);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<TIFFSource*>(h);
    // The end is the size of the byte vector. The arithmetic is unsigned, so a negative step
    // arrives as a huge number and wraps round to the intended place: 100 plus the wrapped form of
    // -20 gives 80.
    const toff_t base = whence == SEEK_CUR ? s->offset : whence == SEEK_END ? s->bytes->size() : 0;
    s->offset = base + offset;
    return s->offset;
}
// Nothing to release: the bytes belong to the caller of the reader, and the TIFFSource is a local
// variable there.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TIFFSource*>(h)->bytes->size(); }
// Returning 0 says that the data cannot be mapped, so libtiff fetches everything through tiffRead
// and tiffSeek.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

struct TIFFCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Messages of a damaged file stay with this handle (returning 1 keeps libtiff's process-wide
// handlers, which other code may use, out of it).
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// The handle keeps the address of source and uses it until it is closed, so source must outlive
// the returned pointer. The result is null when libtiff cannot open the data.
std::unique_ptr<TIFF, TIFFCloser> openTIFF(TIFFSource& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // Caps a single allocation inside libtiff at 2 GiB, so that a damaged size field fails the
    // read instead of asking for an enormous block.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 31);
    std::unique_ptr<TIFF, TIFFCloser> tiff(TIFFClientOpenExt("memory", "rm", &source, tiffRead, tiffWrite, tiffSeek,
                                                             tiffClose, tiffSize, tiffMap, tiffUnmap, options));
    // The options are only needed during the open call, which takes over the handlers and the
    // limit, so they are freed whether or not it succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// The layout of a directory, as far as choosing a reader goes.
struct TIFFLayout {
    // These values stand when a field cannot be read, so every member is defined even for a sparse
    // directory.
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;

    explicit TIFFLayout(TIFF* t) {
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
        // libtiff has no default for the photometric tag, so the plain getter is used, and a file
        // without the tag keeps the RGB set above.
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    }

    // Half or single floats, RGB or RGBA, interleaved: what an HDR merge writes, which libtiff's
    // RGBA reader refuses.
    bool floatRGB() const {
        return format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32) && planar == PLANARCONFIG_CONTIG &&
               photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
    }
};

// count pixels of half or single floats to RGBA floats. What is not finite becomes 0, so that no
// NaN or infinity reaches the pipeline; alpha is held to 0...1.
void expandFloats(const std::uint8_t* in, int bits, int channels, std::uint32_t count, float* out) {
    // The table is indexed by the 16 raw bits of a half, which replaces the conversion arithmetic
    // with one lookup per sample.
    const float* halves = image::halfToFloatTable();
    for (std::uint32_t i = 0; i < count; ++i, out += 4) {
        for (int c = 0; c < 4; ++c) {
            // Three-channel input has no fourth sample to read: index 3 would be the red of the
            // next pixel, or past the end for the last one.
            if (c == 3 && channels == 3) {
                out[3] = 1.0f;
                break;
            }
            const std::size_t at = static_cast<std::size_t>(i) * channels + c;
            float value;
            if (bits == 16) {
                std::uint16_t half;
                // Copying the bytes avoids reading a float or half through a byte pointer, which
                // may not be aligned for it.
                std::memcpy(&half, in + at * 2, 2);
                value = halves[half];
            } else {
                std::memcpy(&value, in + at * 4, 4);
            }
            value = std::isfinite(value) ? value : 0.0f;
            // Colours keep values above 1 and below 0, since that range is the point of a float
            // file. A pixel (4.0, NaN, -0.5, 1.2) comes out as (4.0, 0, -0.5, 1.0).
            out[c] = c == 3 ? std::clamp(value, 0.0f, 1.0f) : value;
        }
    }
}

struct JPEGMetadata {
    int orientation = 1;
    std::vector<std::uint8_t> iccProfile;
};

// Without readable metadata a JPEG is upright sRGB.
JPEGMetadata jpegMetadata(const std::vector<std::uint8_t>& bytes, bool withProfile = false) {
    JPEGMetadata metadata;
    muteExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        image->readMetadata();
        // The orientation is stored before the profile is touched, so an exception from the
        // profile step still leaves it in the result.
        metadata.orientation = orientationFrom(image->exifData());
        if (withProfile && image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            metadata.iccProfile.assign(icc->pData_, icc->pData_ + icc->size_);
        }
    } catch (const std::exception&) {
    }
    return metadata;
}

// Whether the JPEG has Adobe's APP14 segment before its scan: CMYK from such files is stored
// inverted (0 full ink), as Adobe's applications write it.
bool hasAdobeMarker(const std::vector<std::uint8_t>& bytes) {
    // Starts after the two-byte start-of-image marker and goes from segment to segment; anything
    // that is not a marker ends the walk.
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xff) {
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xda || marker == 0xd9) {
            break; // start of scan, end of image
        }
        // The big-endian length counts its own two bytes but not the marker. A length of 14
        // therefore puts the next marker 16 bytes on, and a length under 2 cannot be valid.
        const std::size_t length = (std::size_t(bytes[at + 2]) << 8) | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size()) {
            break;
        }
        // Seven bytes are the two of the length plus the five of the name, so the comparison stays
        // inside the segment.
        if (marker == 0xee && length >= 7 && std::memcmp(bytes.data() + at + 4, "Adobe", 5) == 0) {
            return true;
        }
        at += 2 + length;
    }
    return false;
}

} // namespace

// Decodes a bare EXIF block, such as the content of a PNG eXIf chunk. Data that exiv2 rejects with
// an exception counts as upright, so bad metadata does not cost the image.
int exifOrientation(const std::uint8_t* data, std::size_t size) {
    muteExiv2();
    try {
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, data, static_cast<std::uint32_t>(size));
        return orientationFrom(exif);
    } catch (const std::exception&) {
        return 1;
    }
}

std::optional<RawBitmap> readJPEG(const std::vector<std::uint8_t>& bytes, double scale) {
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        return std::nullopt;
    }
    // From here every return path destroys the decompressor.
    std::unique_ptr<void, int (*)(tjhandle)> guard(handle, tjDestroy);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0 ||
        !withinPixelLimit(width, height)) {
        return std::nullopt;
    }
    // The smallest DCT scaling that still gives at least the requested size.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int scaledWidth = width, scaledHeight = height;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        // Factors above 1 would enlarge the image, so they are passed over; if no smaller size
        // qualifies, the full size set above remains.
        if (f.num > f.denom) {
            continue;
        }
        const int w = TJSCALED(width, f);
        const int h = TJSCALED(height, f);
        // Both sides must reach the request, and the smallest area wins. For 4000 by 3000 at scale
        // 0.3 at least 1200 by 900 is needed: 3/8 gives 1500 by 1125 and qualifies, 1/4 gives 1000
        // by 750 and does not.
        if (w >= width * scale && h >= height * scale && std::int64_t(w) * h < std::int64_t(scaledWidth) * scaledHeight) {
            scaledWidth = w;
            scaledHeight = h;
        }
    }
    // CMYK (and YCCK) files decode to their four inks; turning those into colours needs the
    // file's profile, which the conversion to the working space applies.
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    const int channels = cmyk ? 4 : 3;
    memory::Buffer<std::uint8_t> rgb(static_cast<std::size_t>(scaledWidth) * scaledHeight * channels);
    // A file cut short would show invented rows: it is refused at its first missing byte. Other
    // warnings of damaged but complete data let the image through on a second, tolerant pass.
    auto decompress = [&](int flags) {
        // The pitch of 0 means tightly packed rows, which matches the size of the buffer above and
        // lets the conversion below run over it without row gaps.
        return tjDecompress2(handle, bytes.data(), bytes.size(), rgb.data(), scaledWidth, 0, scaledHeight,
                             cmyk ? TJPF_CMYK : TJPF_RGB, TJFLAG_ACCURATEDCT | flags) == 0;
    };
    auto cutShort = [&] { return std::strstr(tjGetErrorStr2(handle), "Premature end") != nullptr; };
    if (!decompress(TJFLAG_STOPONWARNING)) {
        // The order matters, because the error state belongs to the latest pass. The first two
        // tests judge the strict pass; only if it stopped at another warning does the tolerant
        // pass run. That pass also reports failure for a mere warning, so its result is refused
        // only when the error is fatal or the data ended early.
        if (tjGetErrorCode(handle) == TJERR_FATAL || cutShort() || (!decompress(0) && (tjGetErrorCode(handle) == TJERR_FATAL || cutShort()))) {
            return std::nullopt;
        }
    }
    RawBitmap out;
    out.width = scaledWidth;
    out.height = scaledHeight;
    // The unscaled size is kept too, as width and height may now describe a reduced image.
    out.fullWidth = width;
    out.fullHeight = height;
    out.rgba = memory::Buffer<std::uint16_t>(static_cast<std::size_t>(scaledWidth) * scaledHeight * 4);
    if (cmyk) {
        out.cmyk = true;
        const bool inverted = hasAdobeMarker(bytes);
        const std::size_t count = rgb.size();
        // Four inks per pixel fill the four RGBA places one to one, so the indices match and no
        // alpha is added. After the inversion 65535 is full ink: a stored 0 from an Adobe file
        // becomes 255 and then 65535.
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t ink = inverted ? static_cast<std::uint8_t>(255 - rgb[i]) : rgb[i];
            out.rgba[i] = static_cast<std::uint16_t>(ink * 257);
        }
    } else {
        expand8(rgb.data(), 3, scaledWidth * scaledHeight, out.rgba.data());
    }
    JPEGMetadata metadata = jpegMetadata(bytes, true);
    out.orientation = metadata.orientation;
    out.iccProfile = std::move(metadata.iccProfile);
    return out;
}

std::optional<RawBitmap> readPNG(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        return std::nullopt;
    }
    // The error handler must not return, so it jumps to the setjmp below; the warning handler
    // drops its message and lets decoding go on.
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    if (!png) {
        return std::nullopt;
    }
    png_infop info = png_create_info_struct(png);
    PNGSource source{&bytes, 0};
    // Everything with a destructor lives outside the part that libpng may leave by longjmp.
    RawBitmap out;
    std::vector<std::uint8_t> rows;
    std::vector<png_bytep> pointers;
    // An error in any of the libpng calls below, including one raised by readFromMemory, arrives
    // here a second time with a non-zero value. The vectors and the bitmap were constructed before
    // this point, so the return still destroys them normally.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, readFromMemory);
    png_read_info(png, info);
    if (!withinPixelLimit(png_get_image_width(png, info), png_get_image_height(png, info))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    // Palette entries become RGB, grey of fewer than 8 bits becomes 8-bit, and a transparency
    // chunk becomes an alpha channel. Together with the next call this leaves three or four
    // channels.
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16) {
        png_set_swap(png); // host order (little-endian machines)
    }
    const int passes = png_set_interlace_handling(png);
    // Applies the transformations requested above to info. The channel count, bit depth and row
    // size must be read after this, or they would describe the file's layout and not the rows
    // delivered.
    png_read_update_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    const int channels = png_get_channels(png, info);
    const int bits = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.rgba = memory::Buffer<std::uint16_t>(static_cast<std::size_t>(width) * height * 4);
    auto expandRow = [&](const std::uint8_t* row, int y) {
        std::uint16_t* to = out.rgba.data() + static_cast<std::size_t>(y) * width * 4;
        if (bits == 16) {
            expand16(reinterpret_cast<const std::uint16_t*>(row), channels, width, to);
        } else {
            expand8(row, channels, width, to);
        }
    };
    // An interlaced image needs all its rows in memory at once, since every pass adds pixels to
    // them. Otherwise a single row buffer is reused, which keeps the extra memory to one row.
    if (passes > 1) {
        // Interlaced rows are only complete after the last pass.
        rows.resize(rowBytes * height);
        pointers.resize(height);
        for (int y = 0; y < height; ++y) {
            pointers[y] = rows.data() + rowBytes * y;
        }
        png_read_image(png, pointers.data());
        for (int y = 0; y < height; ++y) {
            expandRow(pointers[y], y);
        }
    } else {
        rows.resize(rowBytes);
        for (int y = 0; y < height; ++y) {
            png_read_row(png, rows.data(), nullptr);
            expandRow(rows.data(), y);
        }
    }
    // The rest of the stream: a file cut after its last row fails here rather than passing.
    png_read_end(png, nullptr);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    // The profile belongs to libpng and goes away with the read structure, so it is copied before
    // that is destroyed. The same holds for the EXIF block below, which is decoded while it still
    // exists.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile) {
        out.iccProfile.assign(profile, profile + profileLength);
    }
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif) {
        out.orientation = exifOrientation(exif, exifLength);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

std::optional<RawBitmap> readTIFF(const std::vector<std::uint8_t>& bytes) {
    // Declared before the handle so that it is destroyed after it: closing the handle can still
    // call back into the source.
    TIFFSource source{&bytes};
    auto tiff = openTIFF(source);
    if (!tiff) {
        return std::nullopt;
    }
    TIFF* t = tiff.get();
    std::uint32_t width = 0, height = 0;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    const TIFFLayout layout(t);
    const std::uint16_t bits = layout.bits, samples = layout.samples;
    if (!withinPixelLimit(width, height)) {
        return std::nullopt;
    }
    RawBitmap out;
    out.width = out.fullWidth = static_cast<int>(width);
    out.height = out.fullHeight = static_cast<int>(height);
    // The tag uses the same eight values as EXIF; anything else counts as upright.
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    std::uint32_t profileLength = 0;
    void* profile = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile) {
        out.iccProfile.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + profileLength);
    }
    const bool floating = layout.floatRGB();
    if (layout.format == SAMPLEFORMAT_IEEEFP && !floating) {
        return std::nullopt; // planar or grey floats: no reader here keeps their range
    }
    const std::size_t values = static_cast<std::size_t>(width) * height * 4;
    // Only one of the two buffers is filled: linear for float files, rgba for the rest.
    if (floating) {
        out.linear = memory::Buffer<float>(values);
    } else {
        out.rgba = memory::Buffer<std::uint16_t>(values);
    }
    // Layouts whose samples expandRun can take as they lie in the file, without colour conversion:
    // interleaved RGB or RGBA, and grey with or without alpha where 0 is black. Grey stored with 0
    // as white does not qualify and goes through the RGBA reader below.
    const bool direct = floating || (layout.planar == PLANARCONFIG_CONTIG && layout.format == SAMPLEFORMAT_UINT &&
                                     (bits == 8 || bits == 16) &&
                                     ((layout.photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) ||
                                      (layout.photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2))));
    // Writes count pixels starting at (x, y) of the image. Tiles and scanlines share it, so the
    // choice between float, 16-bit and 8-bit samples is made in one place.
    const auto expandRun = [&](const std::uint8_t* from, std::uint32_t x, std::uint32_t y, std::uint32_t count) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
        if (floating) {
            expandFloats(from, bits, samples, count, out.linear.data() + at);
            return;
        }
        std::uint16_t* to = out.rgba.data() + at;
        if (bits == 16) {
            expand16(reinterpret_cast<const std::uint16_t*>(from), samples, static_cast<int>(count), to);
        } else {
            expand8(from, samples, static_cast<int>(count), to);
        }
    };
    if (direct && TIFFIsTiled(t)) {
        // Tile by tile; the tiles of the right and bottom edges reach past the image.
        std::uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tileLength);
        const tmsize_t tileSize = TIFFTileSize(t), tileRowSize = TIFFTileRowSize(t);
        // The sizes come from the file: a tile side of 0 would keep the loops below from
        // advancing, and the limit of 256 MiB bounds the buffer for one tile.
        if (tileWidth == 0 || tileLength == 0 || tileSize <= 0 || tileRowSize <= 0 || tileSize > (tmsize_t(1) << 28)) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
        for (std::uint32_t top = 0; top < height; top += tileLength) {
            for (std::uint32_t left = 0; left < width; left += tileWidth) {
                if (TIFFReadTile(t, tile.data(), left, top, 0, 0) < 0) {
                    return std::nullopt;
                }
                // A tile is decoded whole, but only its part inside the image is copied. With a
                // width of 1000 and tiles of 256, the last column starts at 768 and gives 232
                // pixels; the row loop trims the bottom edge likewise.
                const std::uint32_t columns = std::min(tileWidth, width - left);
                for (std::uint32_t row = 0; row < tileLength && top + row < height; ++row) {
                    // Steps by the full row size of the tile, even where fewer columns are used.
                    expandRun(tile.data() + static_cast<std::size_t>(row) * tileRowSize, left, top + row, columns);
                }
            }
        }
        return out;
    }
    if (direct) {
        std::vector<std::uint8_t> line(TIFFScanlineSize(t));
        // Rows are read from the top down, because compressed strips have to be decoded in
        // sequence.
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
                return std::nullopt;
            }
            expandRun(line.data(), 0, y, width);
        }
        return out;
    }
    // Anything else (palette, YCbCr, CMYK, odd depths) through libtiff's 8-bit RGBA reader,
    // which also applies the flips among the orientations itself.
    memory::Buffer<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    // The last argument stops at the first error, so damaged data gives a failure and not a partly
    // filled picture.
    if (!TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        return std::nullopt;
    }
    out.orientation = out.orientation >= 5 ? out.orientation : 1;
    for (std::size_t i = 0; i < raster.size(); ++i) {
        // Each raster value packs four 8-bit channels into one integer. The libtiff macros take
        // them apart by value, so the result does not depend on the byte order of the machine.
        const std::uint32_t p = raster[i];
        const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                                      static_cast<std::uint8_t>(TIFFGetB(p)), static_cast<std::uint8_t>(TIFFGetA(p))};
        expand8(rgba, 4, 1, out.rgba.data() + i * 4);
    }
    return out;
}

void initializeHEIF() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); }); // plugins load once; kept for the process
}

std::optional<RawBitmap> readHEIF(const std::vector<std::uint8_t>& bytes) {
    initializeHEIF();
    heif_context* context = heif_context_alloc();
    std::unique_ptr<heif_context, void (*)(heif_context*)> contextGuard(context, heif_context_free);
    // The context refers to the caller's bytes without copying them, so they must stay unchanged
    // and alive until the guard frees it at the end of this function.
    if (heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handleGuard(handle, heif_image_handle_release);
    // Checked on the handle, before the decoder allocates and fills the full picture.
    if (!withinPixelLimit(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle))) {
        return std::nullopt;
    }
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    const int depth = heif_image_handle_get_luma_bits_per_pixel(handle);
    const bool deep = depth > 8;
    // Asks libheif for interleaved RGB whatever the file stores, so one path serves all files.
    // Above 8 bits each sample takes two bytes, low byte first.
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, chroma, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image, void (*)(const heif_image*)> imageGuard(image, heif_image_release);
    RawBitmap out;
    // The size is taken from the decoded image, not the handle, because the loops below walk that
    // image's plane.
    out.width = out.fullWidth = heif_image_get_width(image, heif_channel_interleaved);
    out.height = out.fullHeight = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (!plane || out.width <= 0 || out.height <= 0) {
        return std::nullopt;
    }
    const int channels = alpha ? 4 : 3;
    out.rgba = memory::Buffer<std::uint16_t>(static_cast<std::size_t>(out.width) * out.height * 4);
    const int shift = deep ? 16 - depth : 0;
    for (int y = 0; y < out.height; ++y) {
        std::uint16_t* to = out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4;
        if (deep) {
            std::vector<std::uint16_t> row(static_cast<std::size_t>(out.width) * channels);
            // Rows in the plane are stride bytes apart, which can be more than the pixels need, so
            // each is located by the stride and only its pixels are copied. The copy also gives
            // aligned 16-bit values that can be changed, as the plane is read-only.
            std::memcpy(row.data(), plane + static_cast<std::size_t>(y) * stride, row.size() * 2);
            for (auto& v : row) {
                // Moves the sample to the top of the 16 bits and fills the freed low bits with its
                // own highest bits, so full scale stays full scale. At depth 10 the shift is 6:
                // 1023 gives 65472 with 63 below it, which is 65535.
                v = static_cast<std::uint16_t>((v << shift) | (v >> (depth - shift > 0 ? depth - shift : 0)));
            }
            expand16(row.data(), channels, out.width, to);
        } else {
            expand8(plane + static_cast<std::size_t>(y) * stride, channels, out.width, to);
        }
    }
    // libheif has applied the rotation and mirroring of the file already.
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    // Only these two types carry ICC data; for others, such as a description by numeric colour
    // codes, the profile stays empty.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        out.iccProfile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        if (heif_image_handle_get_raw_color_profile(handle, out.iccProfile.data()).code != heif_error_Ok) {
            // A profile that cannot be read is dropped and the picture is still returned;
            // otherwise the resized but unfilled bytes would pass for a profile.
            out.iccProfile.clear();
        }
    }
    return out;
}

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

// IHDR, then the chunks before the pixel data for an eXIf orientation.
std::optional<Header> pngHeader(const std::vector<std::uint8_t>& bytes) {
    // The 33 bytes are the signature (8) and the whole IHDR chunk: length (4), type (4), data (13)
    // and checksum (4). With that much present, the fixed offsets 16 and 20 for width and height
    // can be read.
    if (bytes.size() < 33 || png_sig_cmp(bytes.data(), 0, 8) != 0 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0 ||
        bigEndian32(bytes.data() + 8) != 13) {
        return std::nullopt;
    }
    const std::uint32_t width = bigEndian32(bytes.data() + 16);
    const std::uint32_t height = bigEndian32(bytes.data() + 20);
    // PNG sizes end at 2^31 - 1, which is also the largest int, so the casts below keep the value.
    if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
        return std::nullopt;
    }
    Header header{static_cast<int>(width), static_cast<int>(height), 1};
    for (std::size_t at = 33; at + 12 <= bytes.size();) {
        // Held in 64 bits so that adding the offset to a length near 2^32 does not wrap where
        // size_t has 32 bits, which would let the bounds test pass.
        const std::uint64_t length = bigEndian32(bytes.data() + at);
        const std::uint8_t* type = bytes.data() + at + 4;
        // Ends at the pixel data or at a chunk that runs past the bytes given. Neither is an error
        // here: the size is already known and the orientation stays 1.
        if (at + 12 + length > bytes.size() || std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            break;
        }
        if (std::memcmp(type, "eXIf", 4) == 0) {
            header.orientation = exifOrientation(bytes.data() + at + 8, static_cast<std::size_t>(length));
            break;
        }
        // Length, type and checksum take 4 bytes each, 12 beside the data. A chunk at 33 with 20
        // bytes of data is followed by one at 65.
        at += 12 + static_cast<std::size_t>(length);
    }
    return header;
}

} // namespace

// Finds size and orientation without decoding the picture. Here the size is only required to be
// positive and to fit an int; the pixel limit is applied by the readers.
std::optional<Header> readHeader(const std::vector<std::uint8_t>& bytes, BitmapFormat format) {
    switch (format) {
    case BitmapFormat::jpeg: {
        tjhandle handle = tjInitDecompress();
        // Made before the null test below, which works because unique_ptr calls its deleter only
        // for a non-null pointer.
        std::unique_ptr<void, int (*)(tjhandle)> guard(handle, tjDestroy);
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (!handle || tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0 ||
            width <= 0 || height <= 0) {
            return std::nullopt;
        }
        // The profile is not asked for, so it is not copied only to be thrown away.
        return Header{width, height, jpegMetadata(bytes).orientation};
    }
    case BitmapFormat::png: return pngHeader(bytes);
    case BitmapFormat::tiff: {
        TIFFSource source{&bytes};
        auto tiff = openTIFF(source);
        std::uint32_t width = 0, height = 0;
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
            width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) {
            return std::nullopt;
        }
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
        // Sensor data (a DNG's mosaic) and other layouts no reader here turns into colours.
        char message[1024];
        // The float test comes first, as libtiff's own check refuses the float layouts that
        // readTIFF expands itself.
        if (!TIFFLayout(tiff.get()).floatRGB() && !TIFFRGBAImageOK(tiff.get(), message)) {
            return std::nullopt;
        }
        return Header{static_cast<int>(width), static_cast<int>(height), orientation >= 1 && orientation <= 8 ? orientation : 1};
    }
    case BitmapFormat::heif: {
        initializeHEIF();
        heif_context* context = heif_context_alloc();
        std::unique_ptr<heif_context, void (*)(heif_context*)> guard(context, heif_context_free);
        heif_image_handle* handle = nullptr;
        if (heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code != heif_error_Ok ||
            heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) {
            return std::nullopt;
        }
        // The handle's size already has the file's rotation applied.
        const Header header{heif_image_handle_get_width(handle), heif_image_handle_get_height(handle), 1};
        // No guard holds this handle, so it is released by hand as soon as the size has been
        // copied out and before either return below.
        heif_image_handle_release(handle);
        if (header.width <= 0 || header.height <= 0) {
            return std::nullopt;
        }
        return header;
    }
    }
    return std::nullopt;
}

} // namespace platform::codecs::detail
