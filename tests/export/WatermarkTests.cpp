#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "Tessaly/export/CoreImageExporter.h"
#include "Tessaly/export/CoreImageWatermark.h"
#include "platform/bookmarks/Bookmark.h"
#include "platform/codecs/BitmapDecoder.h"
#include "platform/image/Context.h"
#include "tests/fixtures/Fixtures.h"

using namespace tessaly;
namespace fs = std::filesystem;
using platform::image::Image;
using platform::image::Rect;
using P = Watermark::Position;

namespace {

Image grey(double width, double height) {
    return Image::constantColor({0.2f, 0.2f, 0.2f, 1}).cropped(Rect{0, 0, width, height});
}

Watermark text(std::string line, P position = P::bottomRight, double size = 20, double margin = 3,
               double opacity = 1) {
    return Watermark(Watermark::Text{std::move(line)}, std::nullopt, Watermark::Color::white(), position, size, margin,
                     opacity);
}

Watermark picture(const fs::path& file, P position, double size = 20, double margin = 3) {
    return Watermark(Watermark::Image{platform::bookmarks::bookmarkData(file), file.filename().string()},
                     std::nullopt, Watermark::Color::white(), position, size, margin, 1);
}

std::vector<float> pixels(const Image& image) {
    return RenderContext::shared()->context().renderFloat(image, *image.extent().integral());
}

bool mentions(const Image& image, const std::string& operation) {
    const auto text = image.describe().dump();
    return text.find("\"operation\":\"" + operation + "\"") != std::string::npos ||
           text.find("\"kernel\":\"" + operation + "\"") != std::string::npos;
}

void setModificationTime(const fs::path& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

// 4000 x 3000 with a 1000 x 500 picture, size 20, margin 3: base 3000, margin 90, target 600,
// a 600 x 300 mark; portrait uses the same base.
TEST(Watermark, PictureGeometry) {
    fixtures::TemporaryFolder folder;
    const auto file = folder / "logo.png";
    fixtures::writeBitmap(file, fixtures::patchScene(1000, 500), fixtures::BitmapFormat::png8, {});
    struct Case {
        P position;
        double width, height, x, y;
    };
    for (const auto& c : {Case{P::bottomRight, 4000, 3000, 3310, 90}, Case{P::center, 4000, 3000, 1700, 1350},
                          Case{P::topLeft, 4000, 3000, 90, 2610}, Case{P::bottomRight, 3000, 4000, 2310, 90},
                          Case{P::center, 1001, 3000, 201, 1350}}) {
        SCOPED_TRACE(std::string(veldra::rawValue(c.position)) + " " + std::to_string(c.width));
        // On the narrow image a size that still aims at 600 pixels leaves an odd 401 to share.
        const double size = c.width == 1001 ? 600.0 / 1001 * 100 : 20;
        const auto layer = CoreImageWatermark(picture(file, c.position, size)).watermark(grey(c.width, c.height));
        ASSERT_TRUE(layer);
        const auto e = layer->extent();
        EXPECT_DOUBLE_EQ(e.x, c.x);
        EXPECT_DOUBLE_EQ(e.y, c.y);
        EXPECT_DOUBLE_EQ(e.width, 600);
        EXPECT_DOUBLE_EQ(e.height, 300);
    }
}

// A text mark stays inside the margins at every anchor, is the same size on a portrait and a
// landscape image of one short edge, and is drawn in its colour.
TEST(Watermark, TextAtEveryAnchor) {
    const Image landscape = grey(800, 600);
    std::optional<Rect> first;
    for (P position : veldra::allCases<P>()) {
        SCOPED_TRACE(std::string(veldra::rawValue(position)));
        const auto layer = CoreImageWatermark(text("© Ann 2024", position, 30, 5)).watermark(landscape);
        ASSERT_TRUE(layer);
        const auto e = layer->extent();
        EXPECT_GE(e.minX(), 30);
        EXPECT_LE(e.maxX(), 770);
        EXPECT_GE(e.minY(), 30);
        EXPECT_LE(e.maxY(), 570);
        EXPECT_NEAR(std::max(e.width, e.height), 180, 1.5); // 30 % of 600
        if (!first) first = e;
        EXPECT_EQ(e.size().width, first->size().width);
        const auto portrait = CoreImageWatermark(text("© Ann 2024", position, 30, 5)).watermark(grey(600, 800));
        ASSERT_TRUE(portrait);
        EXPECT_EQ(portrait->extent().size().width, e.width);
        EXPECT_EQ(portrait->extent().size().height, e.height);
    }
    const auto drawn = pixels(*CoreImageWatermark(text("HH", P::center, 50, 0)).watermark(grey(200, 200)));
    float brightest = 0, opaque = 0;
    for (std::size_t i = 0; i < drawn.size(); i += 4) {
        brightest = std::max(brightest, drawn[i]);
        opaque = std::max(opaque, drawn[i + 3]);
    }
    EXPECT_NEAR(brightest, 1, 0.01);
    EXPECT_NEAR(opaque, 1, 0.01);
}

TEST(Watermark, TextIsOneLineFittedToTheBox) {
    const Image image = grey(1000, 500);
    const auto joined = CoreImageWatermark(text("Ann Creator")).watermark(image);
    const auto broken = CoreImageWatermark(text("\n  Ann\nCreator \n\n")).watermark(image);
    ASSERT_TRUE(joined && broken);
    EXPECT_EQ(joined->extent(), broken->extent());
    EXPECT_EQ(pixels(*joined), pixels(*broken));

    // A long line is limited by the box's width (500 less two margins of 25), not by the size.
    const auto long_ = CoreImageWatermark(text(std::string(120, 'W'), P::bottom, 100, 5)).watermark(grey(500, 1000));
    ASSERT_TRUE(long_);
    EXPECT_LE(long_->extent().width, 450);
    EXPECT_GE(long_->extent().width, 448);
    EXPECT_GE(long_->extent().minX(), 25);
    // Fitted to the size: the longer side is the target.
    EXPECT_NEAR(std::max(joined->extent().width, joined->extent().height), 100, 1);

    // An empty family is the system font.
    auto empty = text("Ann Creator");
    empty.fontFamily = "";
    EXPECT_EQ(CoreImageWatermark(empty).watermark(image)->extent(), joined->extent());
}

// Limited by the box's width, a text fills the box to the pixel and never passes a margin, at
// every width ("Hello" on 753 pixels once came out 378 wide in a box of 377).
TEST(Watermark, ABoxLimitedTextStaysInsideTheMarginsAtEveryWidth) {
    for (int width = 700; width <= 800; ++width) {
        const Image image = grey(width, 2000);
        const double margin = std::round(0.03 * width), box = width - 2 * margin;
        for (P position : {P::bottomLeft, P::bottomRight}) {
            const auto layer = CoreImageWatermark(text("Hello", position, 100, 3)).watermark(image);
            ASSERT_TRUE(layer);
            const auto e = layer->extent();
            ASSERT_GE(e.minX(), margin) << width;
            ASSERT_LE(e.maxX(), width - margin) << width;
            ASSERT_GE(e.width, box - 1) << width;
        }
    }
}

// Nothing to draw is no layer and no error; opacity is clamped to 0...1, not to the editors' range.
TEST(Watermark, NothingToDrawAndOpacity) {
    const Image image = grey(300, 200);
    for (const auto& w : {text(" \n\t \n"), text("x", P::center, 0), text("x", P::center, -1),
                          text("x", P::center, 20, 3, 0), text("x", P::center, 20, 3, -1)})
        EXPECT_FALSE(CoreImageWatermark(w).watermark(image));
    EXPECT_FALSE(CoreImageWatermark(text("x")).watermark(Image()));
    EXPECT_TRUE(CoreImageWatermark(text("x")).watermark(grey(0.5, 200))); // one whole pixel wide
    EXPECT_TRUE(CoreImageWatermark(text(" \n")).apply(image) == image);

    const auto opaque = CoreImageWatermark(text("x", P::center, 20, 3, 1.5)).watermark(image);
    ASSERT_TRUE(opaque);
    EXPECT_FALSE(mentions(*opaque, "colorMatrix"));
    const auto faint = CoreImageWatermark(text("x", P::center, 20, 3, 0.005)).watermark(image);
    ASSERT_TRUE(faint);
    EXPECT_TRUE(mentions(*faint, "colorMatrix")) << faint->describe().dump();
    float alpha = 0;
    const auto faintPixels = pixels(*faint);
    for (std::size_t i = 3; i < faintPixels.size(); i += 4) alpha = std::max(alpha, faintPixels[i]);
    EXPECT_NEAR(alpha, 0.005, 1e-4);

    // Size and margin clamp: 150 draws as 100, margin 40 as 25, margin -5 as 0.
    const auto big = CoreImageWatermark(text("HH", P::topLeft, 150, 40)).watermark(image);
    const auto full = CoreImageWatermark(text("HH", P::topLeft, 100, 25)).watermark(image);
    EXPECT_EQ(big->extent(), full->extent());
    const auto edge = CoreImageWatermark(text("HH", P::bottomLeft, 10, -5)).watermark(image);
    EXPECT_EQ(edge->extent().minX(), 0);
    EXPECT_EQ(edge->extent().minY(), 0);
}

// The cache: a picture is read once per file version, again after the file changes; a ninth
// picture empties it. Orientation is not applied.
TEST(Watermark, PictureCache) {
    fixtures::TemporaryFolder folder;
    const auto file = folder / "mark.jpg";
    fixtures::BitmapOptions turned;
    turned.orientation = 6;
    fixtures::writeBitmap(file, fixtures::patchScene(40, 20), fixtures::BitmapFormat::jpeg, turned);
    setModificationTime(file, 1'700'000'000);
    const auto mark = picture(file, P::center, 50, 0);
    validate(mark);
    const WatermarkImages::Key key{file.string(), std::int64_t(1'700'000'000) * 1'000'000'000};
    EXPECT_TRUE(WatermarkImages::shared().contains(key));
    // Stored 20 x 40, shown 40 x 20 when turned: the mark keeps the stored shape.
    const auto layer = CoreImageWatermark(mark).watermark(grey(400, 400));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->extent().width, 100);
    EXPECT_EQ(layer->extent().height, 200);

    // Damaged behind the cache's back with the same time: still served from memory.
    fixtures::writeFile(file, {1, 2, 3});
    setModificationTime(file, 1'700'000'000);
    EXPECT_NO_THROW(validate(mark));
    // A new time is a new key: read again, and now it fails.
    setModificationTime(file, 1'700'000'100);
    try {
        validate(mark);
        ADD_FAILURE();
    } catch (const WatermarkError& error) {
        EXPECT_EQ(error.errorDescription(), "The watermark image “mark.jpg” can’t be opened. Choose it again.");
    }

    // Nine new pictures fill the cache to eight at some point; the next one empties it first.
    auto& cache = WatermarkImages::shared();
    int emptied = 0;
    std::optional<WatermarkImages::Key> previous;
    for (int i = 0; i < 9; ++i) {
        const auto each = folder / ("p" + std::to_string(i) + ".png");
        fixtures::writeBitmap(each, fixtures::patchScene(8, 8), fixtures::BitmapFormat::png8, {});
        setModificationTime(each, 1'600'000'000 + i);
        const WatermarkImages::Key key{each.string(), std::int64_t(1'600'000'000 + i) * 1'000'000'000};
        const auto before = cache.count();
        validate(picture(each, P::center));
        EXPECT_TRUE(cache.contains(key));
        if (before >= 8) {
            ++emptied;
            EXPECT_EQ(cache.count(), 1u);
            EXPECT_FALSE(cache.contains(*previous));
        } else {
            EXPECT_EQ(cache.count(), before + 1);
        }
        previous = key;
    }
    EXPECT_EQ(emptied, 1);
}

TEST(Watermark, BookmarksAndLocation) {
    fixtures::TemporaryFolder folder;
    const auto file = folder / "mark.png";
    fixtures::writeBitmap(file, fixtures::patchScene(8, 8), fixtures::BitmapFormat::png8, {});
    const auto mark = picture(file, P::center);
    auto location = imageLocation(mark);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->path, file);
    EXPECT_FALSE(location->isStale);
    EXPECT_FALSE(imageLocation(text("x")));

    // Another file at the path: found, but stale. The old file stays (moved aside), so the new
    // one cannot take its inode: a removed file's inode may be handed out again at once.
    fs::rename(file, folder / "moved.png");
    fixtures::writeBitmap(file, fixtures::patchScene(8, 8), fixtures::BitmapFormat::png8, {});
    location = imageLocation(mark);
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->isStale);

    fs::remove(file);
    EXPECT_FALSE(imageLocation(mark));
    EXPECT_THROW(validate(mark), WatermarkError);
    EXPECT_NO_THROW(validate(text("x")));
    auto garbage = mark;
    std::get<Watermark::Image>(garbage.content).bookmark = {1, 2, 3};
    EXPECT_FALSE(imageLocation(garbage));
}

// A picture whose file became a FIFO is unavailable at once: nothing waits for a writer.
TEST(Watermark, APictureThatBecameAFIFOIsUnavailableWithoutWaiting) {
    fixtures::TemporaryFolder folder;
    const auto file = folder / "mark.png";
    fixtures::writeBitmap(file, fixtures::patchScene(8, 8), fixtures::BitmapFormat::png8, {});
    const auto mark = picture(file, P::center);
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);

    auto checking = std::async(std::launch::async, [&] {
        try {
            validate(mark);
        } catch (const WatermarkError&) {
            return true;
        }
        return false;
    });
    if (checking.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Release the reader that waits for a writer, so the test ends and fails.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        checking.wait();
        FAIL() << "validate waited for a writer of the FIFO";
    }
    EXPECT_TRUE(checking.get());
    EXPECT_THROW(CoreImageWatermark(mark).watermark(grey(100, 100)), WatermarkError);
}

// The writer composites the mark: only pixels inside the mark's corner change, and a text that
// draws nothing leaves the output as it would be without a watermark.
TEST(Watermark, ExportCompositesTheMark) {
    const CoreImageExporter exporter;
    const Image image = grey(200, 100);
    ExportSettings settings;
    settings.format = ExportFormat::png;
    settings.metadata = MetadataPolicy::none;
    const auto plain = platform::codecs::decodeBitmap(exporter.encodedData(image, {}, settings));
    settings.watermark = text(" \n ");
    EXPECT_EQ(platform::codecs::decodeBitmap(exporter.encodedData(image, {}, settings))->pixels, plain->pixels);
    settings.watermark = text("HHHH", P::bottomRight, 30, 5);
    const auto marked = platform::codecs::decodeBitmap(exporter.encodedData(image, {}, settings));
    ASSERT_TRUE(marked);
    // Margin 5, and the mark's longer side 30 (y counted from the top here).
    const auto box = CoreImageWatermark(*settings.watermark).watermark(image)->extent();
    EXPECT_EQ(box.maxX(), 195);
    EXPECT_EQ(box.minY(), 5);
    EXPECT_NEAR(box.width, 30, 1);
    int changed = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            const std::size_t i = (std::size_t(y) * 200 + x) * 4;
            if (std::abs(marked->pixels[i] - plain->pixels[i]) > 0.01f) {
                ++changed;
                EXPECT_TRUE(x >= box.minX() && x < box.maxX() && 100 - y > box.minY() && 100 - y <= box.maxY())
                    << x << "," << y;
            }
        }
    EXPECT_GT(changed, 20);
}
