#include "platform/codecs/CodecDetail.h"
#include "platform/memory/LargeBuffer.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::codecs::detail {
namespace {

// Once per process: quiet logging, and the XMP parser set up before threads use it.
void muteExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

int orientationFrom(const Exiv2::ExifData& exif) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() == 0) {
        return 1;
    }
    const long value = it->toLong();
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

void expand8(const std::uint8_t* in, int channels, int count, std::uint16_t* out) {
    for (int i = 0; i < count; ++i, in += channels, out += 4) {
        for (int c = 0; c < 3; ++c) {
            out[c] = static_cast<std::uint16_t>(in[channels >= 3 ? c : 0] * 257);
        }
        out[3] = channels == 4 || channels == 2 ? static_cast<std::uint16_t>(in[channels - 1] * 257) : 65535;
    }
}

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
    const toff_t base = whence == SEEK_CUR ? s->offset : whence == SEEK_END ? s->bytes->size() : 0;
    s->offset = base + offset;
    return s->offset;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TIFFSource*>(h)->bytes->size(); }
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

struct TIFFCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

// Messages of a damaged file stay with this handle (returning 1 keeps libtiff's process-wide
// handlers, which other code may use, out of it).
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

std::unique_ptr<TIFF, TIFFCloser> openTIFF(TIFFSource& source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1) << 31);
    std::unique_ptr<TIFF, TIFFCloser> tiff(TIFFClientOpenExt("memory", "rm", &source, tiffRead, tiffWrite, tiffSeek,
                                                             tiffClose, tiffSize, tiffMap, tiffUnmap, options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

} // namespace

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
    std::unique_ptr<void, int (*)(tjhandle)> guard(handle, tjDestroy);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0 ||
        width <= 0 || height <= 0) {
        return std::nullopt;
    }
    // The smallest DCT scaling that still gives at least the requested size.
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int scaledWidth = width, scaledHeight = height;
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) {
            continue;
        }
        const int w = TJSCALED(width, f);
        const int h = TJSCALED(height, f);
        if (w >= width * scale && h >= height * scale && w * h < scaledWidth * scaledHeight) {
            scaledWidth = w;
            scaledHeight = h;
        }
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(scaledWidth) * scaledHeight * 3);
    if (tjDecompress2(handle, bytes.data(), bytes.size(), rgb.data(), scaledWidth, 0, scaledHeight, TJPF_RGB,
                      TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(handle) == TJERR_FATAL) {
        return std::nullopt;
    }
    RawBitmap out;
    out.width = scaledWidth;
    out.height = scaledHeight;
    out.fullWidth = width;
    out.fullHeight = height;
    out.rgba = memory::largeVector<std::uint16_t>(static_cast<std::size_t>(scaledWidth) * scaledHeight * 4);
    expand8(rgb.data(), 3, scaledWidth * scaledHeight, out.rgba.data());
    muteExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        image->readMetadata();
        out.orientation = orientationFrom(image->exifData());
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image->iccProfile();
            out.iccProfile.assign(icc->pData_, icc->pData_ + icc->size_);
        }
    } catch (const std::exception&) {
        // Pixels without readable metadata: upright sRGB.
    }
    return out;
}

std::optional<RawBitmap> readPNG(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        return std::nullopt;
    }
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
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, readFromMemory);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_gray_to_rgb(png);
    const int depth = png_get_bit_depth(png, info);
    if (depth == 16) {
        png_set_swap(png); // host order (little-endian machines)
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    const int channels = png_get_channels(png, info);
    const int bits = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    rows.resize(rowBytes * height);
    pointers.resize(height);
    for (int y = 0; y < height; ++y) {
        pointers[y] = rows.data() + rowBytes * y;
    }
    png_read_image(png, pointers.data());
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile) {
        out.iccProfile.assign(profile, profile + profileLength);
    }
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif) && exif) {
        out.orientation = exifOrientation(exif, exifLength);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.rgba = memory::largeVector<std::uint16_t>(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        std::uint16_t* to = out.rgba.data() + static_cast<std::size_t>(y) * width * 4;
        if (bits == 16) {
            expand16(reinterpret_cast<const std::uint16_t*>(rows.data() + rowBytes * y), channels, width, to);
        } else {
            expand8(rows.data() + rowBytes * y, channels, width, to);
        }
    }
    return out;
}

std::optional<RawBitmap> readTIFF(const std::vector<std::uint8_t>& bytes) {
    TIFFSource source{&bytes};
    auto tiff = openTIFF(source);
    if (!tiff) {
        return std::nullopt;
    }
    TIFF* t = tiff.get();
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (width == 0 || height == 0 || static_cast<std::uint64_t>(width) * height > (1ull << 31)) {
        return std::nullopt;
    }
    RawBitmap out;
    out.width = out.fullWidth = static_cast<int>(width);
    out.height = out.fullHeight = static_cast<int>(height);
    out.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    std::uint32_t profileLength = 0;
    void* profile = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &profileLength, &profile) && profile) {
        out.iccProfile.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + profileLength);
    }
    out.rgba = memory::largeVector<std::uint16_t>(static_cast<std::size_t>(width) * height * 4);
    const bool direct = planar == PLANARCONFIG_CONTIG && format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16) &&
                        ((photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4)) ||
                         (photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2)));
    if (direct) {
        std::vector<std::uint8_t> line(TIFFScanlineSize(t));
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(t, line.data(), y, 0) < 0) {
                return std::nullopt;
            }
            std::uint16_t* to = out.rgba.data() + static_cast<std::size_t>(y) * width * 4;
            if (bits == 16) {
                expand16(reinterpret_cast<const std::uint16_t*>(line.data()), samples, static_cast<int>(width), to);
            } else {
                expand8(line.data(), samples, static_cast<int>(width), to);
            }
        }
        return out;
    }
    // Anything else (palette, YCbCr, CMYK, odd depths) through libtiff's 8-bit RGBA reader,
    // which also applies the flips among the orientations itself.
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
    if (!TIFFReadRGBAImageOriented(t, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        return std::nullopt;
    }
    out.orientation = out.orientation >= 5 ? out.orientation : 1;
    for (std::size_t i = 0; i < raster.size(); ++i) {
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
    if (heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handleGuard(handle, heif_image_handle_release);
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    const int depth = heif_image_handle_get_luma_bits_per_pixel(handle);
    const bool deep = depth > 8;
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* image = nullptr;
    if (heif_decode_image(handle, &image, heif_colorspace_RGB, chroma, nullptr).code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image, void (*)(const heif_image*)> imageGuard(image, heif_image_release);
    RawBitmap out;
    out.width = out.fullWidth = heif_image_get_width(image, heif_channel_interleaved);
    out.height = out.fullHeight = heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (!plane || out.width <= 0 || out.height <= 0) {
        return std::nullopt;
    }
    const int channels = alpha ? 4 : 3;
    out.rgba = memory::largeVector<std::uint16_t>(static_cast<std::size_t>(out.width) * out.height * 4);
    const int shift = deep ? 16 - depth : 0;
    for (int y = 0; y < out.height; ++y) {
        std::uint16_t* to = out.rgba.data() + static_cast<std::size_t>(y) * out.width * 4;
        if (deep) {
            std::vector<std::uint16_t> row(static_cast<std::size_t>(out.width) * channels);
            std::memcpy(row.data(), plane + static_cast<std::size_t>(y) * stride, row.size() * 2);
            for (auto& v : row) {
                v = static_cast<std::uint16_t>((v << shift) | (v >> (depth - shift > 0 ? depth - shift : 0)));
            }
            expand16(row.data(), channels, out.width, to);
        } else {
            expand8(plane + static_cast<std::size_t>(y) * stride, channels, out.width, to);
        }
    }
    // libheif has applied the rotation and mirroring of the file already.
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        out.iccProfile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        if (heif_image_handle_get_raw_color_profile(handle, out.iccProfile.data()).code != heif_error_Ok) {
            out.iccProfile.clear();
        }
    }
    return out;
}

std::optional<std::int64_t> pixelCount(const std::vector<std::uint8_t>& bytes, BitmapFormat format) {
    if (format == BitmapFormat::png) {
        if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) {
            return std::nullopt;
        }
        auto big = [&](std::size_t at) {
            return (std::int64_t(bytes[at]) << 24) | (std::int64_t(bytes[at + 1]) << 16) | (std::int64_t(bytes[at + 2]) << 8) |
                   std::int64_t(bytes[at + 3]);
        };
        return big(16) * big(20);
    }
    if (format == BitmapFormat::tiff) {
        TIFFSource source{&bytes};
        auto tiff = openTIFF(source);
        std::uint32_t width = 0, height = 0;
        if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
            return std::nullopt;
        }
        return std::int64_t(width) * height;
    }
    const auto size = headerSize(bytes, format);
    if (!size) {
        return std::nullopt;
    }
    return std::int64_t((*size)[0]) * (*size)[1];
}

std::optional<std::array<int, 2>> headerSize(const std::vector<std::uint8_t>& bytes, BitmapFormat format) {
    if (format == BitmapFormat::jpeg) {
        tjhandle handle = tjInitDecompress();
        std::unique_ptr<void, int (*)(tjhandle)> guard(handle, tjDestroy);
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (!handle || tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0 ||
            width <= 0 || height <= 0) {
            return std::nullopt;
        }
        int orientation = 1;
        muteExiv2();
        try {
            auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
            image->readMetadata();
            orientation = orientationFrom(image->exifData());
        } catch (const std::exception&) {
        }
        if (orientation >= 5) {
            std::swap(width, height);
        }
        return std::array<int, 2>{width, height};
    }
    if (format == BitmapFormat::heif) {
        initializeHEIF();
        heif_context* context = heif_context_alloc();
        std::unique_ptr<heif_context, void (*)(heif_context*)> guard(context, heif_context_free);
        heif_image_handle* handle = nullptr;
        if (heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code != heif_error_Ok ||
            heif_context_get_primary_image_handle(context, &handle).code != heif_error_Ok) {
            return std::nullopt;
        }
        // The handle's size already has the file's rotation applied.
        std::array<int, 2> size{heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)};
        heif_image_handle_release(handle);
        return size;
    }
    // PNG and TIFF: decode, which also proves the pixels readable.
    auto raw = format == BitmapFormat::png ? readPNG(bytes) : readTIFF(bytes);
    if (!raw) {
        return std::nullopt;
    }
    if (raw->orientation >= 5) {
        return std::array<int, 2>{raw->height, raw->width};
    }
    return std::array<int, 2>{raw->width, raw->height};
}

} // namespace platform::codecs::detail
