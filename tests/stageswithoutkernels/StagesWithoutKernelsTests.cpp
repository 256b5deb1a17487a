// The stages in a process whose resource folder holds no kernel library.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "Tessaly/render/AnalysisOverlay.h"
#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/RenderLog.h"
#include "Tessaly/render/ToneStage.h"

using namespace tessaly;
using platform::image::Image;

namespace {

// Points the resource folder at an empty folder before anything asks for a kernel.
class EmptyResourceFolder : public ::testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vz-no-kernels-XXXXXX").string();
        // mkdtemp fills in the trailing XXXXXX in place, so the pattern has to be a writable
        // string. folder_ keeps the finished path for TearDown to delete.
        folder_ = mkdtemp(pattern.data());
        setResourceFolder(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

private:
    std::filesystem::path folder_;
};

// Initialised before main runs, so the environment is registered by the time the tests start.
// GoogleTest owns the object and deletes it.
const auto* environment = ::testing::AddGlobalTestEnvironment(new EmptyResourceFolder);

}  // namespace

TEST(StagesWithoutKernels, PassTheirInputOnAndTheMissingLibraryIsReportedOnce) {
    std::vector<std::string> log;
    // The sink captures log by reference, so it must not stay installed after this test returns.
    auto previous = setRenderLogSink([&](const std::string& line) { log.push_back(line); });
    const Image image = Image::constantColor({0.3f, 0.3f, 0.3f, 1}).cropped({0, 0, 64, 48});
    veldra::EditRecipe recipe;
    // Exposure here and the red hue below are non-zero, so an unchanged image cannot be put down
    // to a neutral setting.
    recipe.light.exposure = 1;
    veldra::HSLAdjustments hsl;
    hsl.red.hue = 50;

    // Eight stage calls a round make 16 in all. The second round shows that a failure already
    // reported still passes the input on and adds no further log line.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ToneStage::applyWhiteBalanceAndExposure(image, recipe), image);
        EXPECT_EQ(ToneStage::applyTone(image, 0.5, 0, 0, 0, 0, 0), image);
        EXPECT_EQ(ToneStage::applyOutputTransform(image, 0, OutputTransform::standard()), image);
        EXPECT_EQ(ColorStage::applyVibranceSaturation(image, 0, 20), image);
        EXPECT_EQ(ColorStage::applyHSL(image, hsl), image);
        EXPECT_EQ(ColorStage::applyDehaze(image, 0.5), image);
        EXPECT_EQ(ColorStage::applyClarity(image, 0.5), image);
        EXPECT_EQ(AnalysisOverlay(AnalysisOverlay::Kind::zebra(), 0.99, 0.01).apply(image), image);
    }
    // One missing library, one report, however many kernels and renders asked.
    EXPECT_EQ(log, std::vector<std::string>{"Vodaz kernels are missing from the Tessaly bundle"});
    EXPECT_EQ(Kernels::firstFailure(), "Vodaz kernels are missing from the Tessaly bundle");
    // The checks above are EXPECT rather than ASSERT, so a failed one still lets control reach
    // this restore.
    setRenderLogSink(previous);
}
