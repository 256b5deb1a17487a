/*
 * Supplies what tests of output jobs need: a model with scripted panels and a manual clock, photos
 * with stored edits, and ways to read the results back. The segmentation provider is shared
 * between fixture and model, so a test can hold a job at its matte, look at the state and let it
 * go on. The two folder guards change a real folder through system commands and undo that in their
 * destructors; a test has to ask them whether the change took effect.
 */
#include "tests/app/OutputTestSupport.h"

#include <algorithm>

#include <QCoreApplication>

#include "Brenlo/SidecarStore.h"
#include "Tessaly/processing/PhotoProcessor.h"
#include "VodazVivo/app/BatchController.h"
#include "recipe/LocalMask.h"
#include "tests/media/MediaSupport.h"

namespace app_tests {

namespace {

// Every component is 1, so the matte covers the whole picture. A 48 x 32 image needs 1536 pixels x
// 4 = 6144 floats.
platform::image::Image matteFor(const platform::image::BitmapImage& image) {
    return platform::image::Image::fromRGBAFloat(image.width, image.height,
                                                 std::vector<float>(std::size_t(image.width * image.height) * 4, 1.0f));
}

} // namespace

void CountingSegmentation::hold() {
    std::lock_guard guard(lock_);
    held_ = true;
}

void CountingSegmentation::release() {
    {
        std::lock_guard guard(lock_);
        held_ = false;
    }
    // Sky and subject requests may both be waiting, so all of them are woken.
    released_.notify_all();
}

void CountingSegmentation::waitWhileHeld() const {
    std::unique_lock guard(lock_);
    released_.wait(guard, [this] { return !held_; });
}

std::optional<platform::image::Image> CountingSegmentation::skyMatte(const platform::image::BitmapImage& image) const {
    // Counted before the wait, so a test can see that a request has arrived while it is still
    // held. The long edge is recorded only after the release.
    ++skyCalls;
    waitWhileHeld();
    sourceLongEdge = std::max(image.width, image.height);
    return matteFor(image);
}

std::optional<platform::image::Image> CountingSegmentation::subjectMatte(
    const platform::image::BitmapImage& image) const {
    ++subjectCalls;
    waitWhileHeld();
    sourceLongEdge = std::max(image.width, image.height);
    return matteFor(image);
}

void OutputTest::SetUp() {
    AppModelTest::SetUp();
    vodaz::AppModel::Services services;
    // Each call returns the same provider, so the counts add up across everything the model
    // renders.
    services.makeSegmentation = [segmentation = segmentation] { return segmentation; };
    services.clock = clock;
    model = makeModel(std::move(services));
    model->setOutputPanels(panels);
}

void OutputTest::finish(const QFuture<void>& flow) {
    // The flow comes first because it may be what starts the batch. A timeout here ends this
    // helper but not the calling test.
    ASSERT_TRUE(waitUntil([&] { return flow.isFinished(); }));
    finishBatch();
}

void OutputTest::finishBatch() {
    ASSERT_TRUE(waitUntil([&] { return model->batch()->task().isFinished(); }));
    settle();
}

Path OutputTest::photo(const std::string& name, int width, int height) {
    const auto path = photos() / name;
    std::filesystem::create_directories(path.parent_path());
    fixtures::writeBitmap(path, fixtures::patchScene(width, height), fixtures::BitmapFormat::jpeg, {});
    return path;
}

void OutputTest::edit(const Path& photo, const veldra::EditRecipe& recipe) {
    const auto& sidecars = model->sidecars();
    sidecars.save(veldra::RecipeDocument(sidecars.sourceReference(photo), recipe, {}), photo, true);
}

std::vector<std::string> OutputTest::namesIn(const Path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

double OutputTest::meanBrightness(const Path& file) {
    const auto picture = tessaly::PhotoProcessor::thumbnail(file, 32);
    if (!picture) return -1;
    double sum = 0;
    for (std::int64_t y = 0; y < picture->height; ++y)
        for (std::int64_t x = 0; x < picture->width; ++x)
            for (int c = 0; c < 3; ++c) sum += picture->component(x, y, c);
    // Averages over pixels and three channels: a 32 x 20 picture divides by 1920.
    return sum / double(picture->width * picture->height * 3);
}

veldra::EditRecipe editedRecipe(bool sky, bool subject) {
    veldra::EditRecipe recipe;
    recipe.light.exposure = 2;
    if (sky || subject) {
        // Sky and subject become components of one mask. With neither flag the recipe has no mask.
        veldra::LocalMask mask;
        if (sky) mask.components.emplace_back(veldra::UUID(), veldra::MaskShape::sky(), veldra::MaskOperation::add, false);
        if (subject)
            mask.components.emplace_back(veldra::UUID(), veldra::MaskShape::subject(), veldra::MaskOperation::add, false);
        recipe.masks.push_back(std::move(mask));
    }
    return recipe;
}

ReadOnlyMount::ReadOnlyMount(Path folder) : folder_(std::move(folder)) {
    // The bind makes the folder a mount point of its own, so the read-only remount touches this
    // folder and not its whole volume. If the remount fails, the bind is taken off again.
    if (media_tests::run({"mount", "--bind", folder_.string(), folder_.string()}) != 0) return;
    mounted_ = true;
    if (media_tests::run({"mount", "-o", "remount,ro,bind", folder_.string()}) != 0) {
        media_tests::run({"umount", folder_.string()});
        mounted_ = false;
    }
}

ReadOnlyMount::~ReadOnlyMount() {
    if (mounted_) media_tests::run({"umount", folder_.string()});
}

ImmutableFolder::ImmutableFolder(Path folder) : folder_(std::move(folder)) {
    // While the attribute is set the folder cannot be deleted either, so this object must go
    // before any cleanup of the folder.
    immutable_ = media_tests::run({"chattr", "+i", folder_.string()}) == 0;
}

ImmutableFolder::~ImmutableFolder() {
    if (immutable_) media_tests::run({"chattr", "-i", folder_.string()});
}

} // namespace app_tests
