#pragma once

// Helpers of the output-job tests: a model whose questions a script answers, photos with edit
// documents, a segmentation provider that counts its calls, and read-only mounts.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <QFuture>

#include "Tessaly/render/SegmentationProviding.h"
#include "VodazVivo/app/AppModel.h"
#include "tests/app/AppModelSupport.h"
#include "tests/outputs/ScriptedOutputPanels.h"

namespace app_tests {

// Answers with a fixed matte and records what it was asked; while held, every answer waits.
class CountingSegmentation final : public tessaly::SegmentationProviding {
public:
    void hold();
    void release();

    std::string skyTechnique() const override { return "counting"; }
    std::string subjectTechnique() const override { return "counting"; }
    std::optional<platform::image::Image> skyMatte(const platform::image::BitmapImage& image) const override;
    std::optional<platform::image::Image> subjectMatte(const platform::image::BitmapImage& image) const override;

    mutable std::atomic<int> skyCalls{0};
    mutable std::atomic<int> subjectCalls{0};
    mutable std::atomic<std::int64_t> sourceLongEdge{0};

private:
    void waitWhileHeld() const;
    mutable std::mutex lock_;
    mutable std::condition_variable released_;
    bool held_ = false;
};

class OutputTest : public AppModelTest {
protected:
    void SetUp() override;

    // Waits for the flow, then for the batch it may have started, and lets its last steps run.
    void finish(const QFuture<void>& flow);
    void finishBatch();

    // A JPEG of the patch scene, width x height.
    Path photo(const std::string& name, int width = 48, int height = 32);
    // Stores an edit document beside the photo.
    void edit(const Path& photo, const veldra::EditRecipe& recipe);
    // The files in a folder, by name, sorted.
    static std::vector<std::string> namesIn(const Path& folder);
    // The mean of the red, green and blue of a small picture of the file.
    static double meanBrightness(const Path& file);

    std::shared_ptr<ScriptedOutputPanels> panels = std::make_shared<ScriptedOutputPanels>();
    std::shared_ptr<CountingSegmentation> segmentation = std::make_shared<CountingSegmentation>();
    std::unique_ptr<vodaz::AppModel> model;
};

// A recipe that brightens by two stops, with masks of the given kinds.
veldra::EditRecipe editedRecipe(bool sky = false, bool subject = false);

// A folder bound read-only onto itself while the object lives (needs root).
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(Path folder);
    ~ReadOnlyMount();
    bool mounted() const { return mounted_; }

private:
    Path folder_;
    bool mounted_ = false;
};

// A folder in which nobody, root included, can make a file while the object lives (the
// immutable attribute); the volume itself stays writable, so it is no protected medium.
class ImmutableFolder {
public:
    explicit ImmutableFolder(Path folder);
    ~ImmutableFolder();
    bool immutable() const { return immutable_; }

private:
    Path folder_;
    bool immutable_ = false;
};

} // namespace app_tests
