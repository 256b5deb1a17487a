/*
 * Builds a watermark layer for an image and lays it over that image. A picture mark is found
 * through its bookmark, decoded and kept in a process-wide cache behind a lock; a text mark is
 * laid out with Pango, first to measure it and then at the fitted size, and drawn by cairo. Both
 * are scaled against the image's shorter side and held inside the margins, then placed on whole
 * pixels and faded by the opacity. Having nothing to draw gives no layer and leaves the image as
 * it was, while a picture that can't be loaded throws.
 */
#include "Tessaly/export/CoreImageWatermark.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/bookmarks/Bookmark.h"
#include "platform/codecs/BitmapDecoder.h"
#include "platform/files/RegularFile.h"
#include "platform/image/ColorSpace.h"
#include "platform/image/Filters.h"

namespace tessaly {

using platform::image::Image;
using platform::image::Rect;

namespace {

// Halves away from zero.
double rounded(double value) { return std::round(value); }

// The security-scoped reading is tried first, then the plain one, so bookmarks made either way
// resolve. A stale bookmark still counts as found; the flag is passed on for the caller to act on.
std::optional<WatermarkImageLocation> resolve(const std::vector<std::uint8_t>& bookmark) {
    namespace bm = platform::bookmarks;
    auto resolved = bm::resolveBookmark(bookmark, bm::ResolutionOptions::withSecurityScope);
    if (!resolved) resolved = bm::resolveBookmark(bookmark, bm::ResolutionOptions::none);
    if (!resolved) return std::nullopt;
    return WatermarkImageLocation{resolved->path, resolved->isStale};
}

// The system font when no family is named, with a fallback the font configuration knows.
std::string familyOf(const std::optional<std::string>& fontFamily) {
    if (fontFamily && !fontFamily->empty()) return *fontFamily;
    return "sans-serif,Helvetica";
}

struct Measure {
    double width = 0;
    double height = 0; // ascent + descent
    double descent = 0;
    double originX = 0; // where the logical box starts relative to the layout's origin
    double originY = 0;
};

// Owns its three handles and releases them in reverse order of creation. The null checks let
// layOut give up halfway and leave the cleanup to the destructor. Pass it by reference: a copy
// would release the same handles twice.
struct CairoText {
    cairo_surface_t* surface = nullptr;
    cairo_t* cairo = nullptr;
    PangoLayout* layout = nullptr;
    ~CairoText() {
        if (layout) g_object_unref(layout);
        if (cairo) cairo_destroy(cairo);
        if (surface) cairo_surface_destroy(surface);
    }
};

// Lays the line out on cairo with the font at `size` pixels; metrics unhinted, so a line
// measured at 100 px scales to any other size.
bool layOut(CairoText& text, int width, int height, const std::string& line, const std::string& family, double size) {
    text.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through an error object rather than a null pointer, so the status is
    // what has to be tested.
    if (cairo_surface_status(text.surface) != CAIRO_STATUS_SUCCESS) return false;
    text.cairo = cairo_create(text.surface);
    if (cairo_status(text.cairo) != CAIRO_STATUS_SUCCESS) return false;
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(text.cairo, options);
    cairo_font_options_destroy(options);
    text.layout = pango_cairo_create_layout(text.cairo);
    if (!text.layout) return false;
    // Glyphs at their exact advances: a line measured at 100 px then scales to any size.
    pango_context_set_round_glyph_positions(pango_layout_get_context(text.layout), FALSE);
    // The layout already exists when its context is altered, so it must be told to drop whatever
    // it derived from the old settings.
    pango_layout_context_changed(text.layout);
    PangoFontDescription* font = pango_font_description_from_string("");
    pango_font_description_set_family(font, family.c_str());
    // An absolute size is in device units, so `size` means pixels and no points-to-pixels
    // resolution enters the fitting.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(text.layout, font);
    pango_font_description_free(font);
    // Keeps any remaining paragraph separator from starting a second line, which the one-line
    // measure doesn't allow for.
    pango_layout_set_single_paragraph_mode(text.layout, TRUE);
    pango_layout_set_text(text.layout, line.data(), int(line.size()));
    return true;
}

// Uses the logical box, not the inked one, so the height comes from the font's line and not from
// which letters occur. The baseline is counted from the layout's origin, hence the subtraction of
// originY to get the ascent.
Measure measure(PangoLayout* layout) {
    PangoRectangle logical{};
    pango_layout_get_extents(layout, nullptr, &logical);
    const double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    Measure m;
    m.width = double(logical.width) / PANGO_SCALE;
    m.originX = double(logical.x) / PANGO_SCALE;
    m.originY = double(logical.y) / PANGO_SCALE;
    const double ascent = baseline - m.originY;
    m.descent = double(logical.height) / PANGO_SCALE - ascent;
    m.height = ascent + m.descent;
    return m;
}

// Nothing is drawn here, so a 1 by 1 surface is enough to carry the layout.
std::optional<Measure> measureLine(const std::string& line, const std::string& family, double size) {
    CairoText text;
    if (!layOut(text, 1, 1, line, family, size)) return std::nullopt;
    return measure(text.layout);
}

} // namespace

// Empty both for a text watermark and for a picture whose bookmark doesn't resolve.
std::optional<WatermarkImageLocation> imageLocation(const Watermark& watermark) {
    const auto* picture = std::get_if<Watermark::Image>(&watermark.content);
    if (!picture) return std::nullopt;
    return resolve(picture->bookmark);
}

// Loads the picture and drops the result: a missing or undecodable one throws here, and a good one
// is left in the cache for the later apply. Text is accepted unchecked.
void validate(const Watermark& watermark) {
    if (std::holds_alternative<Watermark::Image>(watermark.content)) WatermarkImages::shared().image(watermark);
}

// Never deleted, so it stays usable while other statics are being destroyed at exit.
WatermarkImages& WatermarkImages::shared() {
    static auto* images = new WatermarkImages;
    return *images;
}

// The bookmark is resolved and the file's time read on every call, even for a cached picture. An
// edited file therefore gets a new key and is decoded again.
Image WatermarkImages::image(const Watermark& watermark) {
    const auto& picture = std::get<Watermark::Image>(watermark.content);
    const auto location = resolve(picture.bookmark);
    if (!location) throw WatermarkError::imageUnavailable(picture.name);
    Key key{location->path.string(), std::nullopt};
    struct stat info {};
    // When stat fails the time stays empty, and the read below decides whether the picture is
    // available.
    if (::stat(key.path.c_str(), &info) == 0)
        key.modified = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    {
        // Held for the lookup only, so a slow read or decode doesn't block other threads. Two
        // threads may then decode the same picture; the later insert simply replaces the earlier.
        std::lock_guard guard(lock);
        if (auto found = images.find(key); found != images.end()) return found->second;
    }
    // A FIFO or device put in the picture's place would hold the export: never waited for.
    const auto bytes = platform::files::readRegularFile(location->path);
    if (!bytes) throw WatermarkError::imageUnavailable(picture.name);
    platform::codecs::BitmapDecodeOptions options;
    options.applyOrientation = false;
    auto bitmap = platform::codecs::decodeBitmap(*bytes, options);
    if (!bitmap) throw WatermarkError::imageUnavailable(picture.name);
    Image decoded = Image::fromRGBAFloat(bitmap->width, bitmap->height, std::move(bitmap->pixels));
    std::lock_guard guard(lock);
    // Bounds the memory held: with eight entries stored, the next insert empties the map and
    // leaves one.
    if (images.size() >= 8) images.clear();
    images.insert_or_assign(key, decoded);
    return decoded;
}

std::size_t WatermarkImages::count() const {
    std::lock_guard guard(lock);
    return images.size();
}

bool WatermarkImages::contains(const Key& key) const {
    std::lock_guard guard(lock);
    return images.count(key) > 0;
}

// The smallest of three ratios wins. A 400 by 200 picture with target 100 in a box 900 by 40 gives
// 0.25, 2.25 and 0.2, so it becomes 80 by 40. An empty picture gets scale 0 instead of a division
// by zero.
Image CoreImageWatermark::imageMark(const Image& picture, double target, double boxWidth, double boxHeight) {
    const auto extent = picture.extent();
    const double w = extent.width, h = extent.height;
    const double s = w > 0 && h > 0 ? std::min({target / std::max(w, h), boxWidth / w, boxHeight / h}) : 0;
    auto scaled = platform::image::lanczosScaleTransform(picture, s, 1);
    if (!scaled) return Image();
    const auto origin = scaled->extent().origin();
    // Trims the scaled picture to whole pixels, at least one each way: 1000 by 2 at scale 0.1 is
    // cropped to 100 by 1, not to nothing.
    const Rect crop{origin.x, origin.y, std::max(1.0, rounded(w * s)), std::max(1.0, rounded(h * s))};
    return scaled->cropped(crop).translatedToOrigin();
}

std::optional<Image> CoreImageWatermark::textMark(const std::string& text, const std::optional<std::string>& fontFamily,
                                                  const Watermark::Color& color, double target, double boxWidth,
                                                  double boxHeight) {
    const char* space = " \t\n\r\v\f";
    // Surrounding white space would widen the measured line and shift the visible text; a text of
    // nothing else draws nothing.
    const auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return std::nullopt;
    std::string line = text.substr(first, text.find_last_not_of(space) - first + 1);
    std::replace(line.begin(), line.end(), '\n', ' ');
    // Pango refuses text that is not UTF-8; such a text draws nothing.
    if (!g_utf8_validate(line.data(), gssize(line.size()), nullptr)) return std::nullopt;
    const std::string family = familyOf(fontFamily);

    // A line measuring 500 by 120 here, with target 250 and a roomy box, gives s = 0.5 and so a 50
    // px font.
    const auto measured = measureLine(line, family, 100);
    if (!measured || !(measured->width > 0) || !(measured->height > 0)) return std::nullopt;
    const double s = std::min({target / std::max(measured->width, measured->height), boxWidth / measured->width,
                               boxHeight / measured->height});
    if (!(s > 0)) return std::nullopt;
    const auto fitted = measureLine(line, family, s * 100);
    if (!fitted) return std::nullopt;
    // Laid out anew, the line may come out a hair wider or taller than the measure scaled; rounded
    // up, that hair would pass the margin by a pixel. The box is whole pixels: it bounds the bitmap.
    const double width = std::min(std::ceil(fitted->width), std::floor(boxWidth));
    const double height = std::min(std::ceil(fitted->height), std::floor(boxHeight));
    // Limits each side to 32768 pixels before the sizes become ints and a bitmap is allocated.
    if (!(width > 0) || !(height > 0) || width > 1 << 15 || height > 1 << 15) return std::nullopt;

    CairoText drawn;
    if (!layOut(drawn, int(width), int(height), line, family, s * 100)) return std::nullopt;
    cairo_set_antialias(drawn.cairo, CAIRO_ANTIALIAS_GRAY);
    cairo_set_source_rgba(drawn.cairo, color.red, color.green, color.blue, 1);
    // Measured on the very layout to be drawn; moving by its negated origin puts the logical box
    // at the bitmap's top left corner.
    const Measure laid = measure(drawn.layout);
    cairo_move_to(drawn.cairo, -laid.originX, -laid.originY);
    pango_cairo_show_layout(drawn.cairo, drawn.layout);
    // Cairo may hold back drawing, so it must be flushed before the pixels are read directly.
    cairo_surface_flush(drawn.surface);
    if (cairo_surface_status(drawn.surface) != CAIRO_STATUS_SUCCESS) return std::nullopt;

    // Premultiplied ARGB words, top row first, to straight linear RGBA.
    const int w = int(width), h = int(height);
    const int stride = cairo_image_surface_get_stride(drawn.surface);
    const unsigned char* data = cairo_image_surface_get_data(drawn.surface);
    std::vector<float> pixels(std::size_t(w) * std::size_t(h) * 4);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride));
        float* out = pixels.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x, out += 4) {
            // Read as a whole word in native byte order, alpha is in the top eight bits on any
            // machine.
            const std::uint32_t word = row[x];
            const float a = float(word >> 24) / 255.0f;
            // The buffer starts zeroed, so a skipped pixel stays fully transparent, and the
            // divisions below never meet a zero alpha.
            if (a <= 0) continue;
            // Alpha is divided out before decoding because the sRGB curve isn't linear. Alpha 128
            // with red 64 gives 0.5, which decodes to about 0.21. The cap absorbs rounding that
            // would lift a channel above 1.
            out[0] = platform::image::sRGBDecode(std::min(1.0f, float((word >> 16) & 0xff) / 255.0f / a));
            out[1] = platform::image::sRGBDecode(std::min(1.0f, float((word >> 8) & 0xff) / 255.0f / a));
            out[2] = platform::image::sRGBDecode(std::min(1.0f, float(word & 0xff) / 255.0f / a));
            out[3] = a;
        }
    }
    return Image::fromRGBAFloat(w, h, std::move(pixels));
}

std::optional<Image> CoreImageWatermark::watermark(const Image& image) const {
    const auto integral = image.extent().integral();
    if (!integral) return std::nullopt;
    const Rect r = Rect::fromInt(*integral);
    const double base = std::min(r.width, r.height);
    if (base < 1) return std::nullopt;
    const auto& w = watermark_;
    // Written as a negation so that NaN is turned away along with zero and negative sizes.
    if (!(w.size > 0)) return std::nullopt;
    const double opacity = std::clamp(w.opacity, 0.0, 1.0);
    if (!(opacity > 0)) return std::nullopt;
    // Margin and size are percentages of the shorter side. For 6000 by 4000, margin 5 and size 20
    // give a 200 pixel margin, a 5600 by 3600 box and a target of 800.
    const double margin = rounded(std::clamp(w.margin, 0.0, 25.0) * base / 100);
    // The floor of one pixel matters for tiny images: a 2 pixel side at margin 25 rounds to a
    // margin of 1 and would leave no box.
    const double boxWidth = std::max(1.0, r.width - 2 * margin);
    const double boxHeight = std::max(1.0, r.height - 2 * margin);
    const double target = std::clamp(w.size, 1.0, 100.0) * base / 100;

    Image mark;
    if (std::holds_alternative<Watermark::Image>(w.content)) {
        mark = imageMark(WatermarkImages::shared().image(w), target, boxWidth, boxHeight);
    } else {
        auto text = textMark(std::get<Watermark::Text>(w.content).text, w.fontFamily, w.color, target, boxWidth,
                             boxHeight);
        if (!text) return std::nullopt;
        mark = *text;
    }
    const auto extent = mark.extent();
    if (extent.isEmpty() || extent.isInfinite()) return std::nullopt;
    const double mw = extent.width, mh = extent.height;
    using P = Watermark::Position;
    double x = 0, y = 0;
    switch (w.position) {
    case P::topLeft: case P::left: case P::bottomLeft: x = r.minX() + margin; break;
    // Rounded so the mark lands on whole pixels: 801 wide in 6000 starts at 2600, not 2599.5.
    case P::top: case P::center: case P::bottom: x = r.minX() + rounded((r.width - mw) * 0.5); break;
    case P::topRight: case P::right: case P::bottomRight: x = r.maxX() - margin - mw; break;
    }
    // The y axis points up here, so the top positions are reckoned from maxY.
    switch (w.position) {
    case P::topLeft: case P::top: case P::topRight: y = r.maxY() - margin - mh; break;
    case P::left: case P::center: case P::right: y = r.minY() + rounded((r.height - mh) * 0.5); break;
    case P::bottomLeft: case P::bottom: case P::bottomRight: y = r.minY() + margin; break;
    }
    mark = mark.transformed(platform::image::AffineTransform::translation(x - extent.minX(), y - extent.minY()));
    if (opacity < 1) {
        platform::image::ColorMatrixVectors vectors;
        vectors.a = {0, 0, 0, float(opacity)};
        mark = platform::image::colorMatrix(mark, vectors);
    }
    return mark;
}

// Cropping to the image's own extent keeps the output the same size whatever the layer covers. A
// WatermarkError from loading the picture passes through to the caller.
Image CoreImageWatermark::apply(const Image& image) const {
    auto layer = watermark(image);
    if (!layer) return image;
    return layer->composited(image).cropped(image.extent());
}

} // namespace tessaly
