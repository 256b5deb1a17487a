/*
 * Tests what an export is called, where it is put and how large it becomes. The name tests expand
 * file name templates and date patterns with a fixed capture date and an explicit time zone, so
 * the machine's own zone plays no part. The size tests start from a 6000 by 4000 photo and follow
 * it through the size limits and the crop aspect, both alone and by way of outputPixelSize. No
 * test here touches a file; source paths serve only as text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tessaly/export/ExportSettings.h"

using namespace tessaly;

namespace {

const TimeZone berlin = "Europe/Berlin";

// 5 March 2024, 14:30 in Berlin (13:30 UTC).
Date marchFifth() { return Date(std::chrono::seconds(1709645400)); }

ExportSettings withTemplate(std::string text, ExportFormat format = ExportFormat::jpeg) {
    ExportSettings settings;
    settings.fileNameTemplate = std::move(text);
    settings.format = format;
    return settings;
}

} // namespace

TEST(OutputNamesTest, FileNameTemplates) {
    struct Case {
        std::string templateText;
        const char* source;
        std::optional<Date> date;
        std::string expected;
    };
    // Every case runs with the number 7. {index} pads to three digits and {seq:4} to four, and
    // only a single digit is accepted as the width. A result left blank, as {date} without a date
    // is, falls back to the source name. The source name is inserted after the tokens are found,
    // so tokens inside it stay as they are. Slashes, colons and control characters become "-",
    // except that the empty template keeps the source name unchanged. The explicit length 3
    // carries the zero byte, at which a plain literal would end.
    const Case cases[] = {
        {"{date}_{seq:4}_{name}", "/p/IMG_0042.CR3", marchFifth(), "2024-03-05_0007_IMG_0042.jpg"},
        {"{index}-{seq}-{seq:0}", "/p/IMG_0042.CR3", marchFifth(), "007-7-7.jpg"},
        {"a/b:{name}", "/p/IMG_0042.CR3", std::nullopt, "a-b-IMG_0042.jpg"},
        // Not tokens: they stay, and their ":" becomes "-" like every other.
        {"{seq:12}", "/p/IMG_0042.CR3", std::nullopt, "{seq-12}.jpg"},
        {"{seq:}{Seq}{Name}{other}", "/p/x.CR3", std::nullopt, "{seq-}{Seq}{Name}{other}.jpg"},
        {"{seq:9}", "/p/x.CR3", std::nullopt, "000000007.jpg"},
        {"{date}", "/p/IMG_0042.CR3", std::nullopt, "IMG_0042.jpg"},
        {"   ", "/p/IMG_0042.CR3", std::nullopt, "IMG_0042.jpg"},
        {"\t\u00a0\u3000", "/p/IMG_0042.CR3", std::nullopt, "IMG_0042.jpg"},
        {" {name} ", "/p/IMG_0042.CR3", std::nullopt, " IMG_0042 .jpg"},
        {"{name}", "/p/12:30 shot.CR3", std::nullopt, "12-30 shot.jpg"},
        {"", "/p/12:30 shot.CR3", std::nullopt, "12:30 shot.jpg"},
        {"{name}", "/p/a.b.tif", std::nullopt, "a.b.jpg"},
        {"{name}", "/p/{index}{seq}.tif", std::nullopt, "{index}{seq}.jpg"},
        // Control characters would cut the path at the system call or hide in it.
        {std::string("a\0b", 3) + "{name}", "/p/IMG_1.CR3", std::nullopt, "a-bIMG_1.jpg"},
        {"x\ny\rz\x7f\tw", "/p/IMG_1.CR3", std::nullopt, "x-y-z--w.jpg"},
        {"\t{name}", "/p/IMG_1.CR3", std::nullopt, "-IMG_1.jpg"},
        {"../..", "/p/IMG_1.CR3", std::nullopt, "..-...jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withTemplate(c.templateText).fileName(c.source, 7, c.date, berlin), c.expected) << c.templateText;

    // Three digits are a minimum: a longer number is not cut.
    EXPECT_EQ(withTemplate("{index}").fileName("/p/x.CR3", 1234, std::nullopt, berlin), "1234.jpg");
    EXPECT_EQ(withTemplate("{name}", ExportFormat::tiff).fileName("/p/x.CR3", 1, std::nullopt, berlin), "x.tif");
    EXPECT_EQ(withTemplate("{name}", ExportFormat::heif).fileName("/p/x.CR3", 1, std::nullopt, berlin), "x.heic");
    // The date is written in the given zone: 23:30 UTC on 4 March is 5 March in Berlin.
    const Date lateEvening(std::chrono::seconds(1709595000));
    EXPECT_EQ(withTemplate("{date}").fileName("/p/x.CR3", 1, lateEvening, berlin), "2024-03-05.jpg");
    // The same instant is 18:30 on 4 March in New York, so the zone alone changes the name.
    EXPECT_EQ(withTemplate("{date}").fileName("/p/x.CR3", 1, lateEvening, "America/New_York"), "2024-03-04.jpg");
}

TEST(OutputNamesTest, UsesCaptureDateAndTemplatesFromSuffixes) {
    EXPECT_FALSE(withTemplate("{name}-{seq}").usesCaptureDate());
    EXPECT_TRUE(withTemplate("x{date}").usesCaptureDate());
    // Tokens are case-sensitive, so this one stays plain text and needs no date.
    EXPECT_FALSE(withTemplate("{Date}").usesCaptureDate());
    auto byDate = withTemplate("{name}");
    // The rule alone makes the date necessary, even with an empty pattern that yields no folder.
    byDate.subfolder = SubfolderRule::captureDate("");
    EXPECT_TRUE(byDate.usesCaptureDate());

    EXPECT_EQ(ExportSettings::template_("-small"), "{name}-small");
    EXPECT_EQ(ExportSettings::template_(""), "{name}");
    // Braces are removed from a suffix, so it cannot turn into a token.
    EXPECT_EQ(ExportSettings::template_("{seq}"), "{name}seq");
}

TEST(OutputNamesTest, SubfolderPaths) {
    struct Case {
        std::string pattern;
        std::optional<std::string> expected;
    };
    // The pattern is formatted first and then split at the slashes. Parts that are empty, blank,
    // "." or ".." are dropped, so the folder cannot climb out of its parent; the rest is trimmed
    // and cleaned like a file name. If no part is left there is no subfolder. Quoted text is
    // literal, and an unclosed quote runs to the end of the pattern.
    const Case cases[] = {
        {"yyyy/MM/dd", "2024/03/05"},
        {"/yyyy//", "2024"},
        {"yyyy/'.'/MM", "2024/03"},
        {"yyyy/' '/'..'/MM", "2024/03"},
        {"' '/'  '", std::nullopt},
        {"", std::nullopt},
        {"HH:mm", "14-30"},
        {"yyyy/' 'MM' '", "2024/03"},
        {"yyyy/'a\nb'", "2024/a-b"},
        {std::string("yyyy/'a\0b'", 10), "2024/a-b"},
        {"yyyy/'unclosed", "2024/unclosed"},
        {"EEEE d MMMM", "Tuesday 5 March"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubfolderRule::captureDate(c.pattern).path(marchFifth(), berlin), c.expected) << c.pattern;
    EXPECT_EQ(SubfolderRule::none().path(marchFifth(), berlin), std::nullopt);
    EXPECT_EQ(SubfolderRule::captureDate("yyyy").path(std::nullopt, berlin), std::nullopt);
}

TEST(OutputSizesTest, ScalesOfEverySize) {
    const PixelSize photo{6000, 4000};
    struct Case {
        ExportSize size;
        double scale;
        PixelSize output;
    };
    // The scale is held between 0.01 and 1, so photos are not enlarged and negative sizes still
    // give an image. Dimensions take the tighter side: 1920/6000 = 0.32 against 1080/4000 = 0.27.
    // Megapixels scale by area: sqrt(12/24) = 0.7071 gives 4242.6 by 2828.4, rounded to 4243 by
    // 2828. NaN means full size.
    const Case cases[] = {
        {ExportSize::original(), 1, {6000, 4000}},
        {ExportSize::longEdge(2048), 2048.0 / 6000, {2048, 1365}},
        {ExportSize::shortEdge(1080), 0.27, {1620, 1080}},
        {ExportSize::dimensions(1920, 1080), 0.27, {1620, 1080}},
        {ExportSize::percentage(50), 0.5, {3000, 2000}},
        {ExportSize::percentage(150), 1, {6000, 4000}},
        {ExportSize::longEdge(8000), 1, {6000, 4000}},
        {ExportSize::percentage(0.5), 0.01, {60, 40}},
        {ExportSize::megapixels(0), 0.01, {60, 40}},
        {ExportSize::megapixels(-5), 0.01, {60, 40}},
        {ExportSize::longEdge(-100), 0.01, {60, 40}},
        {ExportSize::megapixels(12), std::sqrt(0.5), {4243, 2828}},
        {ExportSize::percentage(std::nan("")), 1, {6000, 4000}},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.size.scale(photo), c.scale) << std::hash<ExportSize>{}(c.size);
        ExportSettings settings;
        settings.size = c.size;
        EXPECT_EQ(settings.outputPixelSize(photo, {}), c.output) << c.output.width;
    }
    // A photo without a valid area is left at scale 1; a pixel count would otherwise be divided by
    // zero or by a negative area.
    for (const auto& size : {ExportSize::longEdge(10), ExportSize::megapixels(1), ExportSize::percentage(10)}) {
        EXPECT_EQ(size.scale({0, 4000}), 1);
        EXPECT_EQ(size.scale({6000, -1}), 1);
    }
}

TEST(OutputSizesTest, CropAspectNarrowsAboutTheCentre) {
    const PixelSize photo{6000, 4000};
    struct Case {
        veldra::AspectRatio aspect;
        std::int64_t quarterTurns;
        PixelSize output;
    };
    // The aspect follows the direction of the turned photo. After a quarter turn it is 4000 by
    // 6000, so 16:9 acts as 9:16 and the width becomes 6000 * 9/16 = 3375. On the unturned photo
    // 4:5 acts as 5:4, giving 5000 by 4000. The ratio 3:0 is invalid and crops nothing.
    const Case cases[] = {
        {veldra::AspectRatio::ratio(1, 1), 0, {4000, 4000}},
        {veldra::AspectRatio::ratio(16, 9), 1, {3375, 6000}},
        {veldra::AspectRatio::ratio(16, 9), -1, {3375, 6000}},
        {veldra::AspectRatio::ratio(4, 5), 0, {5000, 4000}},
        {veldra::AspectRatio::ratio(3, 2), 0, {6000, 4000}},
        {veldra::AspectRatio::ratio(3, 0), 0, {6000, 4000}},
        {veldra::AspectRatio::original(), 0, {6000, 4000}},
        {veldra::AspectRatio::free(), 0, {6000, 4000}},
    };
    for (const auto& c : cases) {
        ExportSettings settings;
        settings.cropAspect = c.aspect;
        veldra::Geometry geometry;
        geometry.quarterTurns = c.quarterTurns;
        EXPECT_EQ(settings.outputPixelSize(photo, geometry), c.output) << c.aspect.label();
    }

    ExportSettings square;
    square.cropAspect = veldra::AspectRatio::square();
    veldra::Geometry full;
    full.angle = 3;
    const auto narrowed = square.geometry(full, photo);
    // Crops are fractions of the photo: a square takes 4000 of 6000, or 2/3, and centring leaves
    // half of the remaining third, 1/6, on the left.
    EXPECT_DOUBLE_EQ(narrowed.crop.x, 1.0 / 6);
    EXPECT_DOUBLE_EQ(narrowed.crop.width, 2.0 / 3);
    EXPECT_EQ(narrowed.crop.y, 0);
    EXPECT_EQ(narrowed.angle, 3);

    ExportSettings wide;
    wide.cropAspect = veldra::AspectRatio::sixteenNine();
    veldra::Geometry turned;
    turned.quarterTurns = 1;
    // The fraction refers to the turned photo: 3375 of 4000.
    EXPECT_DOUBLE_EQ(wide.geometry(turned, photo).crop.width, 0.84375);

    veldra::Geometry empty;
    empty.crop.width = 0;
    // An empty crop is returned unchanged, and the output size still keeps at least one pixel on
    // each side.
    EXPECT_EQ(square.geometry(empty, photo), empty);
    EXPECT_EQ(ExportSettings().outputPixelSize(photo, empty), (PixelSize{1, 4000}));

    // The second argument is the photo's aspect. The first is inverted when the two differ in
    // direction: 0.8 on a landscape photo becomes 1/0.8 = 1.25. A square photo counts as
    // landscape, while a square or negative aspect comes back as it is.
    EXPECT_EQ(ExportSettings::orientedAspect(0.8, 1.5), 1.25);
    EXPECT_EQ(ExportSettings::orientedAspect(0.8, 1), 1.25);
    EXPECT_EQ(ExportSettings::orientedAspect(1.5, 0.5), 1 / 1.5);
    EXPECT_EQ(ExportSettings::orientedAspect(1, 0.5), 1);
    EXPECT_EQ(ExportSettings::orientedAspect(-2, 0.5), -2);
}
