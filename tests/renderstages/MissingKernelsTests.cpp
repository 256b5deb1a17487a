// Without the kernel library every stage passes its input on and the failure is reported.
// Kernels are made once per process, so this runs in a fresh process of its own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "StageFixtures.h"
#include "Tessaly/render/ColorStage.h"
#include "Tessaly/render/DetailStage.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/KernelModule.h"
#include "Tessaly/render/PointColorStage.h"
#include "Tessaly/render/RenderLog.h"

using namespace tessaly;
using namespace stagetest;

namespace {

// Exits 0 when every stage gave back its input and the point-colour failure was logged as such.
[[noreturn]] void runStagesWithoutKernels() {
    std::vector<std::string> lines;
    setRenderLogSink([&](const std::string& line) { lines.push_back(line); });
    setResourceFolder(std::filesystem::temp_directory_path() / "vz-no-kernels-here");

    const Image image = imageOf(makeGrid(16, 12, [](int c, int r) { return RGBA{c * 0.05f, r * 0.05f, 0.3f, 1}; }));
    veldra::PointColor point(veldra::UUID(), veldra::ColorVector{0.5, 0.1, 0.1});
    point.hueShift = 40;
    veldra::PostCropVignette vignette;
    vignette.amount = -30;

    bool unchanged = PointColorStage::apply(image, {point}, point.id) == image &&
                     PointColorStage::weightImage(image, point) == image &&
                     DetailStage::applyOptics(image, 50, 50, 0) == image &&
                     DetailStage::applySharpening(image, 80, 1, 25, 0, 1) == image &&
                     DetailStage::applyPostCropVignette(image, vignette) == image;
    bool logged = false;
    for (const auto& line : lines) logged = logged || line.rfind("Failed to load vz_point_color: ", 0) == 0;
    _exit(unchanged && logged ? 0 : 1);
}

}  // namespace

TEST(MissingKernels, StagesPassTheirInputOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runStagesWithoutKernels(), testing::ExitedWithCode(0), "");
}
