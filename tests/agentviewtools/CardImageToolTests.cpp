// A real card: a file-system image with DCIM, loop-mounted and read through the real mount table.
// Mounting needs root; where it is refused the test skips and says why.

#include <nlohmann/json.hpp>

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceMonitor.h"
#include "tests/agentviewtools/ViewToolSupport.h"
#include "tests/media/MediaSupport.h"

namespace toolbox_tests {
namespace {

using nlohmann::json;

using CardImageToolTest = ViewToolsTest;

// Runs list_devices and copy_from_device against a mounted image, comparing the card's file tree
// before and after.
TEST_F(CardImageToolTest, CopiesFromAMountedCardAndWritesNothingToIt) {
    media_tests::CardImage image(true);
    MOUNT_OR_SKIP(image);
    const auto card = image.mountPoint();
    std::filesystem::create_directories(card / "DCIM" / "100TEST");
    // The DNG and the JPG share a base name, and the later copy must bring both.
    fixtures::writeFile(card / "DCIM" / "100TEST" / "IMG_0001.DNG",
                        fixtures::makeDNG(fixtures::patchScene(32, 24), {}));
    app_tests::writePhoto(card / "DCIM" / "100TEST" / "IMG_0001.JPG");

    // Only this image of the machine's volumes: other mounts are no business of the test.
    useVolumes([card] {
        auto volumes = tessaly::MediaVolume::mounted();
        std::erase_if(volumes, [&](const auto& volume) { return volume.url != card; });
        return volumes;
    });
    // Waits until the filtered list has taken effect, so that listed[0] below is this card.
    ASSERT_TRUE(app_tests::waitUntil([&] { return model->devices().volumes().size() == 1; }));
    // Taken after the test's own writes, so any later difference comes from the tools.
    const auto before = fileTree(card);

    const auto listed = json::parse(call("list_devices"));
    EXPECT_EQ(listed[0]["kind"], "memory card");
    EXPECT_EQ(listed[0]["name"], media_tests::CardImage::label);

    // True once no scan is running, which includes the case where no device is shown.
    const auto scanned = [&] { return !model->device() || !model->device()->isScanning(); };
    // Neither folder of this destination exists yet, so the refusal has to come from where the
    // path lies, and it must come before anything is created.
    EXPECT_EQ(advancingFailure("copy_from_device",
                               {{"device", card.string()}, {"destination", (card / "Imports" / "new").string()}},
                               scanned),
              "Can't copy to a memory card.");
    EXPECT_FALSE(std::filesystem::exists(card / "Imports"));

    const auto destination = folder.path() / "imports";
    const auto result = json::parse(advancing(
        "copy_from_device", {{"device", card.string()}, {"destination", destination.string()}}, scanned));
    EXPECT_EQ(result["title"], "Copying 2 files");
    EXPECT_EQ(result["completed"], 2);
    ASSERT_EQ(result["outputs"].size(), 2u);
    for (const auto& output : result["outputs"]) {
        const Path copied = output.get<std::string>();
        // A copy lies at destination/day/file, so two steps up lead back to the destination.
        EXPECT_EQ(copied.parent_path().parent_path(), destination) << "a folder per capture day";
        EXPECT_TRUE(std::filesystem::exists(copied));
    }
    // Covers both the refused and the completed copy.
    EXPECT_EQ(fileTree(card), before);
    model->leaveDevice();
}

} // namespace
} // namespace toolbox_tests
