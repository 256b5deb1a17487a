/*
 * Checks how thumbnails of photos on disk are made, cached and delivered. A Photos fixture writes
 * photos and edit documents into a temporary folder and asks its loader for sizes: a photo without
 * edits should give the file's own thumbnail, an edited one a render with its recipe, and a later
 * request the cached image if that is large enough and the file unchanged. The tests of single
 * photos call thumbnailNow, which returns the image directly; the last test awaits coroutines
 * under the Qt event loop.
 */
#include "VodazVivo/library/ThumbnailLoader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/ColorSpaces.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/CoreApplication.h"

namespace {

namespace fs = std::filesystem;
using vodaz::ThumbnailLoader;

QCoreApplication& application() { return test_support::coreApplication(); }

// A folder of photos, their documents under a root of their own, and a loader over both.
struct Photos {
    // The order of these members matters: root is built from folder, sidecars from root and the
    // loader from sidecars, and destruction in reverse leaves the folder until last.
    fixtures::TemporaryFolder folder;
    fs::path root = folder / "Sidecars";
    brenlo::SidecarStore sidecars{root, [](const fs::path&) { return false; }};
    ThumbnailLoader loader{tessaly::makeApplicationPhotoProcessor(), sidecars};

    fs::path jpeg(const std::string& name, int width = 600, int height = 400) {
        const fs::path path = folder / name;
        fixtures::writeBitmap(path, fixtures::patchScene(width, height), fixtures::BitmapFormat::jpeg, {});
        return path;
    }

    fs::path dng(const std::string& name, int width = 600, int height = 400) {
        const fs::path path = folder / name;
        fixtures::writeFile(path, fixtures::makeDNG(fixtures::patchScene(width, height), fixtures::DNGOptions()));
        return path;
    }

    // Writes the photo's document without touching the loader's cache, so a thumbnail already
    // cached stays there until the caller removes it. Exposure 0 leaves the recipe at its
    // defaults, for a document that carries a rating alone.
    void edit(const fs::path& photo, double exposure, std::int64_t rating = 0) {
        veldra::EditRecipe recipe;
        recipe.light.exposure = exposure;
        sidecars.save(veldra::RecipeDocument(sidecars.sourceReference(photo), recipe,
                                             veldra::PhotoAnnotations(rating, veldra::PhotoFlag::none,
                                                                      veldra::ColorLabel::none)),
                      photo, true);
    }
};

// Averages the first three components of the pixels, as a measure of brightness. The image must
// have at least one pixel, since the sum is divided by their number.
double meanOf(const platform::image::BitmapImage& image) {
    double sum = 0;
    for (std::int64_t y = 0; y < image.height; ++y)
        for (std::int64_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) sum += image.component(x, y, c);
    return sum / double(image.width * image.height * 3);
}

TEST(ThumbnailLoader, AsksForTheThumbnailRenderOfAnEditedPhoto) {
    struct Case {
        int pixelSize;
        platform::image::Size photo;
        double scale;
    };
    // The scale is 1.2 times the pixel size over the photo's long edge, at most 1. For 200 of 6000
    // x 4000 that is 240 / 6000 = 0.04; for 512 of 600 x 400 it would be 614.4 / 600 = 1.024, so
    // 1. A size of 0 x 0 gives 1, while 0 x 300 still has a long edge: 240 / 300 = 0.8.
    const Case cases[] = {
        {200, {6000, 4000}, 0.04}, {512, {4000, 3000}, 0.1536}, {512, {600, 400}, 1.0},
        {500, {400, 600}, 1.0},    {200, {0, 0}, 1.0},          {200, {0, 300}, 0.8},
    };
    for (const auto& c : cases) {
        const auto request = ThumbnailLoader::renderRequest(c.pixelSize, c.photo);
        EXPECT_DOUBLE_EQ(request.scale, c.scale) << c.pixelSize << " for " << c.photo.width << " x " << c.photo.height;
        EXPECT_EQ(request.visibleRegion, std::nullopt);
        EXPECT_EQ(request.quality, tessaly::RenderQuality::interactive);
        EXPECT_EQ(request.options, tessaly::PipelineOptions());
        EXPECT_EQ(request.overlay.kind, tessaly::AnalysisOverlay::Kind::none());
        EXPECT_EQ(request.overlay.highlightThreshold, 1.0);
        EXPECT_EQ(request.overlay.shadowThreshold, 0.0);
        EXPECT_EQ(&request.colorSpace.get(), &tessaly::ColorSpaces::displayP3());
        EXPECT_FALSE(request.extendedRange);
        EXPECT_FALSE(request.computeHistogram);
        EXPECT_FALSE(request.reusesDecoder);
    }
}

TEST(ThumbnailLoader, AnUneditedPhotoGetsTheFilesThumbnail) {
    Photos photos;
    const fs::path plain = photos.jpeg("plain.jpg"), rated = photos.dng("rated.dng");
    photos.edit(rated, 0.0, 4); // a document with annotations only
    // The rated DNG has a document, but its recipe changes nothing, so it must match the file's
    // own thumbnail byte for byte, just as the JPEG without a document does.
    for (const auto& photo : {plain, rated}) {
        const auto image = photos.loader.thumbnailNow(photo, 200);
        const auto expected = tessaly::PhotoProcessor::thumbnail(photo, 200);
        ASSERT_TRUE(image && expected) << photo;
        EXPECT_EQ(image->width, expected->width);
        EXPECT_EQ(image->height, expected->height);
        EXPECT_TRUE(image->bytes == expected->bytes) << photo;
    }
}

TEST(ThumbnailLoader, AnEditedPhotoIsRenderedWithItsRecipe) {
    Photos photos;
    for (const fs::path& photo : {photos.jpeg("edited.jpg"), photos.dng("edited.dng")}) {
        SCOPED_TRACE(photo.filename().string());
        const auto unedited = photos.loader.thumbnailNow(photo, 200);
        // The unedited thumbnail has the size asked for next, so it has to go or the cache could
        // answer in place of a render.
        photos.loader.cache().remove(photo);
        photos.edit(photo, 1.5);
        const auto edited = photos.loader.thumbnailNow(photo, 200);
        ASSERT_TRUE(unedited && edited);
        EXPECT_GT(meanOf(*edited), meanOf(*unedited) + 0.05);
        EXPECT_EQ(edited->colorSpace, &tessaly::ColorSpaces::displayP3());
        // 1.2 x 200 of the 600-pixel long edge.
        EXPECT_NEAR(double(std::max(edited->width, edited->height)), 240, 1);

        // A request above the photo's own size renders it whole.
        const auto whole = photos.loader.thumbnailNow(photo, 512);
        // The entry cached for 200 is too small for 512, so this is a new render: 1.2 x 512 is
        // about 614, above 600, and the scale stops at 1.
        ASSERT_TRUE(whole);
        EXPECT_EQ(std::max(whole->width, whole->height), 600);
    }
}

// The application's engine, whose first question about a file waits until the test lets it go.
class HeldEngine final : public tessaly::RAWProcessing {
public:
    explicit HeldEngine(std::shared_ptr<tessaly::RAWProcessing> engine) : engine_(std::move(engine)) {}

    // Once set, released_ stays true, so later questions pass straight through. Both sides wait on
    // the same condition variable, each with its own flag as the test for waking.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Gives false after 20 seconds without a question. One asked before this call is not missed,
    // because the flag is tested first.
    bool waitUntilAsked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return asked_; });
    }

    // Reports that a question came, then blocks the asking thread until release(). The lock ends
    // with the inner block, so the real engine runs without it.
    tessaly::SourceCapabilities capabilities(const fs::path& url) override {
        {
            std::unique_lock lock(mutex_);
            asked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return engine_->capabilities(url);
    }
    tessaly::DecodedImage decode(const fs::path& url, const veldra::EditRecipe& recipe, double scale,
                                 tessaly::RenderQuality quality) override {
        return engine_->decode(url, recipe, scale, quality);
    }
    bool canDecode(const fs::path& url) override { return engine_->canDecode(url); }
    std::optional<tessaly::NeutralWhiteBalance> neutralWhiteBalance(const fs::path& url, platform::image::Point point,
                                                                    const veldra::EditRecipe& recipe) override {
        return engine_->neutralWhiteBalance(url, point, recipe);
    }

private:
    std::shared_ptr<tessaly::RAWProcessing> engine_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool released_ = false;
};

TEST(ThumbnailLoader, AThumbnailOfEditsSavedOverWhileItWasMadeIsNotKept) {
    Photos photos;
    const fs::path photo = photos.jpeg("photo.jpg");
    photos.edit(photo, 2);
    auto processor = tessaly::makeApplicationPhotoProcessor();
    auto held = std::make_shared<HeldEngine>(processor.engine);
    processor.engine = held;
    const ThumbnailLoader loader(processor, photos.sidecars);

    ThumbnailLoader::Image old;
    std::thread making([&] { old = loader.thumbnailNow(photo, 200); });
    ASSERT_TRUE(held->waitUntilAsked()) << "the render of the first document began";
    // The order matters: the render has begun with the first document and is held inside
    // capabilities(), so both the save and the removal fall between its start and its store.
    photos.edit(photo, -2);  // saved meanwhile; the library then drops the file's thumbnail
    loader.cache().remove(photo);
    held->release();
    making.join();

    // The caller still gets its image, made at exposure 2, but it must not enter the cache, where
    // it would stand for the document at -2.
    ASSERT_TRUE(old);
    EXPECT_FALSE(loader.cache().cachedImage(photo)) << "made from the document before the save";
    const auto now = loader.thumbnailNow(photo, 200);
    ASSERT_TRUE(now);
    EXPECT_LT(meanOf(*now), meanOf(*old) - 0.1);
    EXPECT_EQ(loader.cache().cachedImage(photo), now);
}

TEST(ThumbnailLoader, ServesRequestsFromTheCache) {
    Photos photos;
    const fs::path photo = photos.jpeg("photo.jpg");
    const auto large = photos.loader.thumbnailNow(photo, 512);
    ASSERT_TRUE(large);
    EXPECT_EQ(photos.loader.thumbnailNow(photo, 200), large); // nothing produced
    const auto larger = photos.loader.thumbnailNow(photo, 1024);
    EXPECT_NE(larger, large);
    EXPECT_EQ(photos.loader.cache().cachedImage(photo), larger);

    // A rewritten file is produced again, even at a smaller size.
    photos.jpeg("photo.jpg", 300, 200);
    // Moves the time on by 5 seconds, so the file's identity changes even if both writes fall
    // within one tick of the file system's clock.
    fs::last_write_time(photo, fs::last_write_time(photo) + std::chrono::seconds(5));
    const auto rewritten = photos.loader.thumbnailNow(photo, 200);
    ASSERT_TRUE(rewritten);
    EXPECT_NE(rewritten, larger);
    EXPECT_EQ(photos.loader.cache().cachedImage(photo), rewritten);
}

TEST(ThumbnailLoader, AFailedRenderGivesNothingAndStoresNothing) {
    Photos photos;
    const fs::path photo = photos.folder / "broken.jpg";
    // Six bytes are too few for a picture, and the saved edit sends the request to the renderer,
    // which has to fail.
    fixtures::writeFile(photo, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10});
    photos.edit(photo, 1.0);
    EXPECT_EQ(photos.loader.thumbnailNow(photo, 200), nullptr);
    EXPECT_EQ(photos.loader.cache().count(), 0u);
    // No falling back to the file's own thumbnail; the next request tries the render again.
    photos.jpeg("broken.jpg");
    EXPECT_NE(photos.loader.thumbnailNow(photo, 200), nullptr);
}

TEST(ThumbnailLoader, WhatCannotBeReadGivesNothingOrTheFile) {
    Photos photos;
    EXPECT_EQ(photos.loader.thumbnailNow(photos.folder / "missing.jpg", 200), nullptr);
    EXPECT_EQ(photos.loader.thumbnailNow(photos.folder.path(), 200), nullptr);
    const fs::path garbage = photos.folder / "garbage.jpg";
    fixtures::writeFile(garbage, std::vector<std::uint8_t>(1000, 0x42));
    EXPECT_EQ(photos.loader.thumbnailNow(garbage, 200), nullptr);
    EXPECT_EQ(photos.loader.cache().count(), 0u);

    // A damaged document counts as none: the file's own thumbnail.
    const fs::path photo = photos.jpeg("photo.jpg");
    fixtures::writeFile(brenlo::SidecarStore::besidePhotoURL(photo), {'{', '['});
    const auto image = photos.loader.thumbnailNow(photo, 200);
    const auto expected = tessaly::PhotoProcessor::thumbnail(photo, 200);
    ASSERT_TRUE(image && expected);
    EXPECT_TRUE(image->bytes == expected->bytes);
}

// QCoro tasks start when called, so the loads are under way before the first is awaited. Awaiting
// them in turn gives the images in the order of photos, whichever ends first. The loader and the
// paths are taken by reference and must outlive the task.
QCoro::Task<std::vector<ThumbnailLoader::Image>> loadAll(const ThumbnailLoader& loader,
                                                         const std::vector<fs::path>& photos, int size) {
    std::vector<QCoro::Task<ThumbnailLoader::Image>> tasks;
    for (const auto& photo : photos) tasks.push_back(loader.thumbnail(photo, size));
    std::vector<ThumbnailLoader::Image> images;
    for (auto& task : tasks) {
        auto image = co_await task;
        images.push_back(std::move(image));
    }
    co_return images;
}

TEST(ThumbnailLoader, ManyTasksInFlightResumeOnTheCallersThread) {
    application();
    Photos photos;
    std::vector<fs::path> files;
    // Files 0, 3, 6 and 9 are DNGs, the rest JPEGs; files[4], a JPEG, gets an edit, so a render
    // and plain thumbnails are in flight together.
    for (int i = 0; i < 12; ++i) files.push_back(i % 3 ? photos.jpeg("p" + std::to_string(i) + ".jpg") : photos.dng("p" + std::to_string(i) + ".dng"));
    photos.edit(files[4], 1.0);

    QThread* resumedOn = nullptr;
    auto run = [&]() -> QCoro::Task<std::vector<ThumbnailLoader::Image>> {
        auto loading = loadAll(photos.loader, files, 200); // named: see ThumbnailLoader::thumbnail
        auto images = co_await loading;
        resumedOn = QThread::currentThread();
        co_return images;
    };
    // Runs an event loop until the task is done, which lets the coroutines resume on this thread.
    // The lambda is a named variable because its coroutine reaches the captures through it.
    const auto images = QCoro::waitFor(run());
    EXPECT_EQ(resumedOn, QThread::currentThread());
    ASSERT_EQ(images.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_TRUE(images[i]) << files[i];
        EXPECT_EQ(photos.loader.cache().cachedImage(files[i]), images[i]);
    }
}

} // namespace
