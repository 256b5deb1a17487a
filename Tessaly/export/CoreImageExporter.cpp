/*
 * Turns a rendered picture and its source file's metadata into the bytes of a JPEG, PNG, TIFF or
 * HEIF file. encode draws the watermark, renders the pixels once into a Rendered buffer, gathers
 * profile and tags in an Encoding, and hands both to the encoder of the chosen format. JPEG, PNG
 * and TIFF bytes then pass through withMetadata, which reopens them to write Exif and IPTC,
 * whereas the HEIF encoder attaches its metadata itself. Encoders report trouble as EncodeFailure,
 * which stays inside this code: encodedData and export_ translate it into an ExportError, and
 * export_ writes the finished bytes in one atomic step.
 */
#include "Tessaly/export/CoreImageExporter.h"

#include "platform/files/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <unicode/utf8.h>

#include "Tessaly/export/CoreImageWatermark.h"
#include "Tessaly/export/ImageTags.h"
#include "Tessaly/render/ColorSpaces.h"
#include "Tessaly/render/ICCProfiles.h"
#include "platform/image/Context.h"
#include "platform/memory/LargeBuffer.h"

namespace tessaly {

using platform::image::Image;
using platform::image::PixelFormat;

namespace {

// An encoder or the metadata writer could not produce the file's bytes.
struct EncodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The pixels handed from render to the encoders. Rows lie without padding, four channels per pixel
// in both formats used here: a 4000 pixel wide row takes 16000 bytes as RGBA8 and 32000 as RGBA16.
// encodeTIFF reads the rows as 16-bit samples, the others as bytes, so format has to match the
// encoder chosen.
struct Rendered {
    std::int64_t width = 0;
    std::int64_t height = 0;
    PixelFormat format = PixelFormat::RGBA8;
    std::size_t rowBytes = 0;
    // RGBA, top row first; left uninitialised, as the render writes every byte (the tiles that
    // write them first touch its pages, in parallel).
    platform::memory::Buffer<std::uint8_t> pixels;
    const std::uint8_t* row(std::int64_t y) const { return pixels.data() + std::size_t(y) * rowBytes; }
};

// What each encoder needs besides the pixels.
struct Encoding {
    // Borrowed, and read by all four encoders: it has to be set before they run and stay alive
    // until they return.
    const std::vector<std::uint8_t>* profile = nullptr;
    const char* profileName = "";
    ImageProperties properties;
};

// Encoders take at most this many pixels (their own limits lie below 2^31 bytes per row and
// 65500 rows for JPEG); beyond it the render itself is refused.
constexpr std::int64_t maximumPixels = std::int64_t(1) << 30;

Rendered render(const RenderContext& renderContext, const Image& image, PixelFormat format,
                const platform::image::ColorSpace& space) {
    const auto rect = image.extent().integral();
    // Dividing the limit by the height avoids a product that could overflow: at height 4096 the
    // widest picture allowed is 1073741824 / 4096 = 262144 pixels. The max with 1 keeps the
    // divisor from being zero.
    if (!rect || rect->isEmpty() || rect->width > maximumPixels / std::max<std::int64_t>(1, rect->height))
        throw ExportError::renderFailed();
    Rendered out;
    out.width = rect->width;
    out.height = rect->height;
    out.format = format;
    out.rowBytes = std::size_t(rect->width) * platform::image::bytesPerPixel(format);
    try {
        out.pixels = platform::memory::Buffer<std::uint8_t>(out.rowBytes * std::size_t(rect->height));
        renderContext.context().render(image, *rect, out.pixels.data(), out.rowBytes, format, &space);
    } catch (const platform::image::RenderFailure&) {
        throw ExportError::renderFailed();
    } catch (const std::bad_alloc&) {
        throw ExportError::renderFailed();
    }
    return out;
}

// Maps the 0 to 1 quality to the 0 to 100 scale of the codecs, clamping first and then rounding to
// the nearest whole number: 0.5 gives 50 and 1.7 gives 100.
int percent(double quality) { return int(std::lround(std::clamp(quality, 0.0, 1.0) * 100)); }

// ---- JPEG (libjpeg-turbo) ----

struct JPEGError {
    // Has to stay the first member: libjpeg hands back a pointer to the manager, and jpegFail
    // casts it to the whole struct to reach jump and message.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Stands in for libjpeg's own error_exit, which would end the process. It saves the text first,
// because the jump leaves for the setjmp in compressJPEG and libjpeg's state is destroyed there.
void jpegFail(j_common_ptr info) {
    auto* error = reinterpret_cast<JPEGError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

// Plain C data only between setjmp and the end: no destructor may be skipped by the jump.
bool compressJPEG(const Rendered& image, const Encoding& encoding, unsigned char** buffer, unsigned long* size,
                  char* message) {
    jpeg_compress_struct info;
    JPEGError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegFail;
    error.message[0] = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::strncpy(message, error.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = JDIMENSION(image.width);
    info.image_height = JDIMENSION(image.height);
    // The four-channel rows go in as they are; libjpeg-turbo skips the alpha byte. Both fields
    // come before jpeg_set_defaults, which chooses the file's colour space from in_color_space.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&info);
    // With a missing quality 0.9 is used, giving 90; a quality of 0 is raised to 1, the lowest
    // step of libjpeg's scale.
    jpeg_set_quality(&info, std::max(1, percent(encoding.properties.lossyCompressionQuality.value_or(0.9))), TRUE);
    info.write_JFIF_header = TRUE;
    const auto& p = encoding.properties;
    // JFIF density holds 16 bits, hence the clamp to 65535, and zero is not a valid density. A
    // jfif record wins over the dpi pair; with neither, the defaults of libjpeg stay. Unit 1 means
    // dots per inch.
    if (p.jfif) {
        info.density_unit = UINT8(p.jfif->densityUnit);
        info.X_density = UINT16(std::clamp<std::int64_t>(p.jfif->xDensity, 1, 65535));
        info.Y_density = UINT16(std::clamp<std::int64_t>(p.jfif->yDensity, 1, 65535));
    } else if (p.dpiWidth && p.dpiHeight) {
        info.density_unit = 1;
        info.X_density = UINT16(std::clamp<std::int64_t>(*p.dpiWidth, 1, 65535));
        info.Y_density = UINT16(std::clamp<std::int64_t>(*p.dpiHeight, 1, 65535));
    }
    jpeg_start_compress(&info, TRUE);
    // The profile goes into APP2 markers, which have to follow jpeg_start_compress and come before
    // the first scanline.
    jpeg_write_icc_profile(&info, encoding.profile->data(), unsigned(encoding.profile->size()));
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(info.next_scanline));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::vector<std::uint8_t> encodeJPEG(const Rendered& image, const Encoding& encoding) {
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool ok = compressJPEG(image, encoding, &buffer, &size, message);
    std::vector<std::uint8_t> bytes;
    if (ok && buffer) bytes.assign(buffer, buffer + size);
    std::free(buffer);
    if (!ok) throw EncodeFailure(std::string("JPEG: ") + message);
    return bytes;
}

// ---- PNG (libpng) ----

void pngAppend(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the vector that compressPNG passed to png_set_write_fn; libpng calls this
    // for each piece of output, so the file grows in memory.
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}
void pngFlush(png_structp) {}
void pngWarning(png_structp, png_const_charp) {}

bool compressPNG(const Rendered& image, const Encoding& encoding, std::vector<std::uint8_t>* bytes) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so both structs are released at one place for a
    // failed info struct and for any later error.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, bytes, pngAppend, pngFlush);
    // The file is declared as three 8-bit channels while the rows carry four; the filler setting
    // below reconciles them. Header fields such as size, profile and resolution have to be set
    // before png_write_info writes them.
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_iCCP(png, info, encoding.profileName, PNG_COMPRESSION_TYPE_BASE, encoding.profile->data(),
                 png_uint_32(encoding.profile->size()));
    const auto& p = encoding.properties;
    // Pixels per metre, which PNG holds up to 2^31 - 1.
    const auto perMetre = [](std::int64_t ppi) {
        // An inch is 0.0254 m, so 300 ppi becomes 300 / 0.0254 = 11811 pixels per metre.
        return png_uint_32(std::lround(std::min(double(ppi) / 0.0254, double(PNG_UINT_31_MAX))));
    };
    if (p.dpiWidth && p.dpiHeight && *p.dpiWidth > 0 && *p.dpiHeight > 0)
        png_set_pHYs(png, info, perMetre(*p.dpiWidth), perMetre(*p.dpiHeight), PNG_RESOLUTION_METER);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    // The render is opaque: its alpha byte is dropped as filler.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (std::int64_t y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<std::uint8_t> encodePNG(const Rendered& image, const Encoding& encoding) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(image.width * image.height * 2));
    if (!compressPNG(image, encoding, &bytes)) throw EncodeFailure("PNG could not be encoded");
    return bytes;
}

// ---- TIFF (libtiff), 16 bits per sample ----

struct MemoryFile {
    // The file libtiff sees: at is its read and write position, shared by the callbacks below, and
    // it may lie beyond the end of bytes after a seek.
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
};

tsize_t tiffRead(thandle_t h, tdata_t out, tsize_t size) {
    auto* file = static_cast<MemoryFile*>(h);
    // At or past the end the available count is 0, so nothing is copied; near the end the read is
    // shortened. With 100 bytes stored and at 90, a request for 20 returns 10.
    const std::size_t n = std::min<std::size_t>(std::size_t(size), file->bytes.size() - std::min(file->at, file->bytes.size()));
    if (n) std::memcpy(out, file->bytes.data() + file->at, n);
    file->at += n;
    return tsize_t(n);
}
tsize_t tiffWrite(thandle_t h, tdata_t in, tsize_t size) {
    auto* file = static_cast<MemoryFile*>(h);
    // Writing past the end first grows the file, and resize fills a gap left by a seek with zeros;
    // writing inside it overwrites, as libtiff does when it goes back to patch offsets.
    const std::size_t end = file->at + std::size_t(size);
    if (end > file->bytes.size()) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->at, in, std::size_t(size));
    file->at = end;
    return size;
}
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(h);
    std::int64_t base = whence == SEEK_CUR ? std::int64_t(file->at) : whence == SEEK_END ? std::int64_t(file->bytes.size()) : 0;
    // The unsigned offset converts back to a signed one, so a backward seek works: from 100, an
    // offset of -30 gives 70. A target before the start is refused and the position stays as it
    // was.
    std::int64_t to = base + std::int64_t(offset);
    if (to < 0) return toff_t(-1);
    file->at = std::size_t(to);
    return toff_t(to);
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
// Zero means the file can't be mapped, so libtiff falls back to the read callback.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

std::vector<std::uint8_t> encodeTIFF(const Rendered& image, const Encoding& encoding) {
    MemoryFile file;
    file.bytes.reserve(std::size_t(image.width * image.height) * 6 + 65536);
    TIFF* t = TIFFClientOpen("output", "w", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
    if (!t) throw EncodeFailure("TIFF could not be started");
    constexpr std::int64_t bandRows = 64;
    const auto& profile = *encoding.profile;
    // Chained with && so that the first refused tag skips the rest, and ok then keeps the strips
    // and the directory from being written.
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(image.width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(image.height)) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(3)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(16)) &&
              TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(bandRows)) &&
              TIFFSetField(t, TIFFTAG_ICCPROFILE, std::uint32_t(profile.size()), profile.data());
    // exiv2 leaves a TIFF's own image tags alone, resolution among them: libtiff writes it.
    // Read as the unsigned rational it is (a signed read wraps from 2^31 on), and kept within
    // what libtiff writes: it holds the value as a float and stores 32-bit numerators.
    const auto rational = [&](const char* key) -> std::optional<double> {
        const auto found = encoding.properties.exif.findKey(Exiv2::ExifKey(key));
        if (found == encoding.properties.exif.end() || found->count() == 0) return std::nullopt;
        const float value = found->toFloat(0);
        if (!found->value().ok() || !std::isfinite(value) || value < 0) return std::nullopt;
        return std::min(double(value), double(std::nextafter(float(std::uint64_t(1) << 32), 0.0f)));
    };
    const auto x = rational("Exif.Image.XResolution"), y = rational("Exif.Image.YResolution");
    // Resolution is written when both axes are usable; a single one is dropped. The unit falls
    // back to inches, the TIFF default.
    if (ok && x && y) {
        const auto unit = encoding.properties.integer("Exif.Image.ResolutionUnit").value_or(RESUNIT_INCH);
        ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, *x) && TIFFSetField(t, TIFFTAG_YRESOLUTION, *y) &&
             TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, std::uint16_t(unit));
    }
    std::vector<std::uint16_t> band;
    // A band is exactly one strip, so top / bandRows is the strip number: a height of 150 gives
    // strips 0, 1 and 2 with 64, 64 and 22 rows. Each band drops the alpha sample, and the reused
    // vector keeps memory to one strip.
    for (std::int64_t top = 0; ok && top < image.height; top += bandRows) {
        const std::int64_t rows = std::min(bandRows, image.height - top);
        band.resize(std::size_t(rows * image.width) * 3);
        std::uint16_t* out = band.data();
        for (std::int64_t y = top; y < top + rows; ++y) {
            const auto* in = reinterpret_cast<const std::uint16_t*>(image.row(y));
            for (std::int64_t x = 0; x < image.width; ++x, in += 4, out += 3) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
            }
        }
        ok = TIFFWriteEncodedStrip(t, std::uint32_t(top / bandRows), band.data(), tmsize_t(band.size() * 2)) >= 0;
    }
    ok = ok && TIFFWriteDirectory(t);
    // Runs on failure too, since it frees the handle, and has to come before file is read or
    // destroyed, as the callbacks point at it.
    TIFFClose(t);
    if (!ok) throw EncodeFailure("TIFF could not be encoded");
    file.bytes.resize(std::min(file.bytes.size(), std::max(file.at, file.bytes.size())));
    return std::move(file.bytes);
}

// ---- Exif, IPTC (exiv2) ----

// The properties into a JPEG, PNG or TIFF the codecs wrote: the codec's own structure (and for
// TIFF its image tags) stays, the properties' tags are set over it.
std::vector<std::uint8_t> withMetadata(std::vector<std::uint8_t> bytes, const ImageProperties& properties) {
    prepareExiv2();
    try {
        Exiv2::BasicIo::AutoPtr io(new Exiv2::MemIo(bytes.data(), long(bytes.size())));
        auto image = Exiv2::ImageFactory::open(io);
        if (image.get() == nullptr) throw EncodeFailure("the encoded file cannot be read back");
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        // Tag by tag rather than as a whole, so that tags the codec wrote and the properties lack,
        // such as a TIFF's strip offsets, survive; a tag present in both gets the value from
        // properties.
        for (const auto& datum : properties.exif) {
            auto found = exif.findKey(Exiv2::ExifKey(datum.key()));
            if (found != exif.end()) found->setValue(&datum.value());
            else exif.add(datum);
        }
        image->setExifData(exif);
        image->setIptcData(properties.iptc);
        image->clearXmpData();
        image->writeMetadata();
        auto& out = image->io();
        if (out.open() != 0) throw EncodeFailure("the encoded file cannot be read back");
        std::vector<std::uint8_t> result(std::size_t(out.size()));
        // The rewritten file is read back from exiv2's own io object, since the bytes passed in do
        // not grow with it; a short read counts as failure.
        const long read = result.empty() ? 0 : out.read(result.data(), long(result.size()));
        out.close();
        if (read != long(result.size())) throw EncodeFailure("the encoded file cannot be read back");
        return result;
    } catch (const Exiv2::AnyError& error) {
        throw EncodeFailure(std::string("metadata: ") + error.what());
    }
}

// Text as XML character data every XML 1.0 parser takes: read as the metadata reader reads
// texts (Latin-1 when it is not UTF-8), the markup characters escaped, a carriage return as a
// reference (a parser reads a bare one as a line feed), and the characters XML cannot hold at
// all (NUL, the other control characters, U+FFFE and U+FFFF) left out; a sequence that is still
// no UTF-8 (an encoded surrogate) becomes U+FFFD.
std::string xmlText(const std::string& original) {
    const std::string text = utf8Text(original);
    std::string out;
    out.reserve(text.size());
    for (std::int32_t at = 0, length = std::int32_t(text.size()); at < length;) {
        // U8_NEXT moves at past one character, so start keeps where it began and the unchanged
        // bytes can be copied below. An ill-formed sequence gives a negative c.
        const std::int32_t start = at;
        UChar32 c;
        U8_NEXT(text.data(), at, length, c);
        switch (c) {
        // Here continue goes on with the for loop, not the switch, so an escaped character is not
        // also copied in its raw form.
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\r': out += "&#xD;"; continue;
        default: break;
        }
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else if (c == '\t' || c == '\n' || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000) {
            out.append(text, std::size_t(start), std::size_t(at - start));
        }
    }
    return out;
}

// HEIF keeps IPTC's copyright and by-line as XMP, where readers look for them there.
std::optional<std::string> xmpPacket(const ImageProperties& properties) {
    const auto rights = properties.text("Iptc.Application2.Copyright");
    std::vector<std::string> creators;
    // By-line can occur several times in IPTC, so each one is collected, and the order is kept in
    // the Seq below.
    for (const auto& datum : properties.iptc)
        if (datum.key() == "Iptc.Application2.Byline") creators.push_back(datum.toString());
    // Without rights and creators no packet is made, and encodeHEIF then attaches no XMP block.
    if (!rights && creators.empty()) return std::nullopt;
    std::string packet = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                         "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n";
    if (rights)
        packet += "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlText(*rights) +
                  "</rdf:li></rdf:Alt></dc:rights>\n";
    if (!creators.empty()) {
        packet += "   <dc:creator><rdf:Seq>";
        for (const auto& creator : creators) packet += "<rdf:li>" + xmlText(creator) + "</rdf:li>";
        packet += "</rdf:Seq></dc:creator>\n";
    }
    packet += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
    return packet;
}

// ---- HEIF (libheif) ----

heif_error heifAppend(heif_context*, const void* data, size_t size, void* userdata) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(userdata);
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), p, p + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::vector<std::uint8_t> encodeHEIF(const Rendered& image, const Encoding& encoding) {
    struct Resources {
        heif_context* context = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_image* picture = nullptr;
        heif_image_handle* handle = nullptr;
        // Runs on every way out, a throw from check included, and frees just what was made so far;
        // the context goes last, after what was created from it.
        ~Resources() {
            if (handle) heif_image_handle_release(handle);
            if (picture) heif_image_release(picture);
            if (encoder) heif_encoder_release(encoder);
            if (context) heif_context_free(context);
        }
    } r;
    const auto check = [](heif_error error) {
        if (error.code != heif_error_Ok) throw EncodeFailure(std::string("HEIF: ") + error.message);
    };
    if (!r.context) throw EncodeFailure("HEIF: no context");
    const int width = int(image.width), height = int(image.height);
    check(heif_context_get_encoder_for_format(r.context, heif_compression_HEVC, &r.encoder));
    check(heif_encoder_set_lossy_quality(r.encoder, percent(encoding.properties.lossyCompressionQuality.value_or(0.9))));
    check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &r.picture));
    check(heif_image_add_plane(r.picture, heif_channel_interleaved, width, height, 8));
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(r.picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = image.row(y);
        // libheif may pad its rows, so each row starts at y * stride rather than at y * width * 3.
        std::uint8_t* out = plane + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    check(heif_image_set_raw_color_profile(r.picture, "prof", encoding.profile->data(), encoding.profile->size()));
    check(heif_context_encode_image(r.context, r.picture, r.encoder, nullptr, &r.handle));
    // Exif and XMP attach to the handle, which exists once the image is encoded.
    if (!encoding.properties.exif.empty()) {
        Exiv2::Blob block;
        try {
            Exiv2::ExifParser::encode(block, Exiv2::littleEndian, encoding.properties.exif);
        } catch (const Exiv2::AnyError& error) {
            throw EncodeFailure(std::string("metadata: ") + error.what());
        }
        check(heif_context_add_exif_metadata(r.context, r.handle, block.data(), int(block.size())));
    }
    if (const auto packet = xmpPacket(encoding.properties))
        check(heif_context_add_XMP_metadata(r.context, r.handle, packet->data(), int(packet->size())));
    std::vector<std::uint8_t> bytes;
    heif_writer writer{1, heifAppend};
    check(heif_context_write(r.context, &writer, &bytes));
    return bytes;
}

// ---- writing into place ----


std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const char* space = " \t\n\r\v\f";
    const auto first = text->find_first_not_of(space);
    // A blank text counts as missing, so callers can fall back to another source. Otherwise, for "
    // A B " first is 1 and last is 3, and the 3 characters "A B" remain.
    if (first == std::string::npos) return std::nullopt;
    const auto last = text->find_last_not_of(space);
    return text->substr(first, last - first + 1);
}

void setCreator(ImageProperties& properties, const std::string& creator) {
    properties.setText("Exif.Image.Artist", creator);
    // By-line may repeat, so older entries are cleared before the one new creator is set.
    properties.remove("Iptc.Application2.Byline");
    properties.setText("Iptc.Application2.Byline", creator);
}

void setCopyright(ImageProperties& properties, const std::string& copyright) {
    properties.setText("Exif.Image.Copyright", copyright);
    properties.setText("Iptc.Application2.Copyright", copyright);
}

} // namespace

// Drops what described the source file's pixels, since size, bit depth and colour space of the
// export can differ, and sets orientation to 1 so that a viewer does not turn the picture again.
// Location goes with its whole group and the pointer tag to it. DNG tags and the Exif.Apple group
// are removed whatever the flag says.
ImageProperties CoreImageExporter::sanitizedProperties(ImageProperties properties, bool removingLocation) {
    properties.pixelWidth.reset();
    properties.pixelHeight.reset();
    properties.orientation.reset();
    for (const char* key : {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension", "Exif.Image.ImageWidth",
                            "Exif.Image.ImageLength", "Exif.Image.BitsPerSample", "Exif.Image.InterColorProfile",
                            "Exif.Image.PhotometricInterpretation", "Exif.Image.SamplesPerPixel",
                            "Exif.Photo.ColorSpace"})
        properties.remove(key);
    properties.setShort("Exif.Image.Orientation", 1);
    properties.setText("Exif.Image.Software", softwareName);
    if (removingLocation) {
        properties.removeGroup("Exif.GPSInfo.");
        properties.remove("Exif.Image.GPSTag");
    }
    for (const char* key : {"Exif.Image.DNGVersion", "Exif.Image.DNGBackwardVersion", "Exif.Image.DNGPrivateData",
                            "Exif.Image.UniqueCameraModel", "Exif.Image.LocalizedCameraModel"})
        properties.remove(key);
    properties.removeGroup("Exif.Apple.");
    return properties;
}

void CoreImageExporter::removeCameraIdentity(ImageProperties& properties) {
    for (const char* key :
         {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.LensMake", "Exif.Photo.LensModel",
          "Exif.Photo.LensSerialNumber", "Exif.Photo.BodySerialNumber", "Exif.Photo.CameraOwnerName",
          "Exif.Photo.LensSpecification", "Exif.Photo.MakerNote", "Exif.Image.CameraSerialNumber",
          "Exif.Image.LensInfo"})
        properties.remove(key);
    properties.removeMakerNotes();
}

ImageProperties CoreImageExporter::imageProperties(const std::filesystem::path& source,
                                                   const ExportSettings& settings) {
    ImageProperties result;
    if (settings.metadata == MetadataPolicy::none) {
        result.setText("Exif.Image.Software", softwareName);
        return result;
    }
    ImageProperties properties = ImageProperties::read(source);
    if (settings.metadata == MetadataPolicy::copyrightOnly) {
        result.setText("Exif.Image.Software", softwareName);
        std::optional<std::string> copyright = trimmed(settings.copyright);
        if (!copyright) copyright = properties.text("Exif.Image.Copyright");
        if (!copyright && properties.contains("Iptc.Application2.Copyright"))
            copyright = properties.text("Iptc.Application2.Copyright");
        if (copyright) setCopyright(result, *copyright);
        return result;
    }
    if (!properties.isEmpty())
        properties = sanitizedProperties(std::move(properties), settings.metadata != MetadataPolicy::all);
    if (settings.metadata == MetadataPolicy::allExceptCameraAndLocation) removeCameraIdentity(properties);
    properties.setText("Exif.Image.Software", softwareName);
    if (const auto copyright = trimmed(settings.copyright)) setCopyright(properties, *copyright);
    if (const auto creator = trimmed(settings.creator)) setCreator(properties, *creator);
    return properties;
}

std::vector<std::uint8_t> CoreImageExporter::encode(const Image& input, const std::filesystem::path& source,
                                                    const ExportSettings& settings) const {
    Image image = input;
    if (settings.watermark) {
        const auto extent = image.extent();
        // Cropping to the old extent keeps a watermark that reaches over the edge from enlarging
        // the picture.
        if (auto layer = CoreImageWatermark(*settings.watermark).watermark(image))
            image = layer->composited(image).cropped(extent);
    }

    const auto& space = cgColorSpace(settings.colorSpace);
    const PixelFormat format = settings.format == ExportFormat::tiff ? PixelFormat::RGBA16 : PixelFormat::RGBA8;
    const Rendered rendered = render(*renderContext, image, format, space);

    Encoding encoding;
    encoding.profile = &iccProfile(space);
    encoding.profileName = settings.colorSpace == OutputColorSpace::displayP3 ? "Display P3" : "sRGB";
    ImageProperties& p = encoding.properties;
    p = imageProperties(source, settings);

    // Set after imageProperties, so a requested resolution replaces the source's. It is stored in
    // three forms because the encoders look in different places: compressPNG at the dpi pair,
    // compressJPEG at jfif first, encodeTIFF at the Exif rationals. Without a positive setting,
    // whatever imageProperties returned stays.
    if (settings.resolutionPPI && *settings.resolutionPPI > 0) {
        const std::int64_t ppi = *settings.resolutionPPI;
        p.dpiWidth = ppi;
        p.dpiHeight = ppi;
        p.setRational("Exif.Image.XResolution", ppi);
        p.setRational("Exif.Image.YResolution", ppi);
        p.setShort("Exif.Image.ResolutionUnit", 2);
        p.jfif = ImageProperties::JFIF{ppi, ppi, 1};
    }
    p.orientation = 1;
    p.setShort("Exif.Image.Orientation", 1);
    p.pixelWidth = rendered.width;
    p.pixelHeight = rendered.height;
    // The dimensions are written into an existing Exif.Photo group; none is created for them.
    if (p.hasGroup("Exif.Photo.")) {
        p.setLong("Exif.Photo.PixelXDimension", std::uint32_t(rendered.width));
        p.setLong("Exif.Photo.PixelYDimension", std::uint32_t(rendered.height));
    }
    if (supportsQuality(settings.format)) p.lossyCompressionQuality = std::clamp(settings.quality, 0.0, 1.0);
    else p.lossyCompressionQuality.reset();

    switch (settings.format) {
    case ExportFormat::jpeg: return withMetadata(encodeJPEG(rendered, encoding), p);
    case ExportFormat::png: return withMetadata(encodePNG(rendered, encoding), p);
    case ExportFormat::tiff: return withMetadata(encodeTIFF(rendered, encoding), p);
    // HEIF skips withMetadata, as its encoder has already attached Exif and XMP to the image
    // before writing the bytes.
    case ExportFormat::heif: return encodeHEIF(rendered, encoding);
    }
    throw ExportError::renderFailed();
}

std::vector<std::uint8_t> CoreImageExporter::encodedData(const Image& image, const std::filesystem::path& source,
                                                         const ExportSettings& settings) const {
    // There is no destination to name here, so an encoder failure becomes renderFailed, where
    // export_ reports writeFailed. An ExportError thrown by render passes through both unchanged.
    try {
        return encode(image, source, settings);
    } catch (const EncodeFailure&) {
        throw ExportError::renderFailed();
    } catch (const std::bad_alloc&) {
        throw ExportError::renderFailed();
    }
}

void CoreImageExporter::export_(const Image& image, const std::filesystem::path& source,
                                const std::filesystem::path& destination, const ExportSettings& settings) const {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encode(image, source, settings);
    } catch (const EncodeFailure&) {
        throw ExportError::writeFailed(destination);
    } catch (const std::bad_alloc&) {
        throw ExportError::renderFailed();
    }
    try {
        // The destination is touched after encoding has succeeded, so a failed render or encoder
        // leaves an existing file as it was.
        platform::files::writeAtomically(
            destination, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const platform::files::TemporaryFileError&) {
        throw ExportError::destinationCreationFailed(destination);
    } catch (const std::system_error&) {
        throw ExportError::writeFailed(destination);
    }
}

} // namespace tessaly
