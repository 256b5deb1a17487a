// A real card that goes away while its gallery is still walking it.

#include <future>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "tests/app/NavigationSupport.h"
#include "tests/media/MediaSupport.h"

namespace {

using namespace app_tests;
using vodaz::DeviceGalleryModel;

TEST_F(NavigationTest, ACardGoneMidScanKeepsItsShotsEmptiesTheSelectionAndScansNoMore) {
    media_tests::CardImage card(true);
    MOUNT_OR_SKIP(card);
    // More than one group of the walk in DCIM, and a photo at the root that sorts before it.
    for (int n = 0; n < 150; ++n)
        media_tests::touch(card.mountPoint() / "DCIM/100CANON" / ("IMG_" + std::to_string(1000 + n) + ".JPG"), 10);
    media_tests::touch(card.mountPoint() / "AAA.JPG", 10);
    const tessaly::MediaVolume volume(card.mountPoint(), "VZCARD", true, true, false, true);

    // Opened without access, so the walk can be held after its first group before it starts.
    model->setFolderProbe([](const Path&) { return false; });
    model->openDevice(volume, std::nullopt);
    const auto gallery = model->device();
    ASSERT_TRUE(gallery && gallery->needsAccess());
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    gallery->setScanner([released](const Path& root, const std::function<bool()>& shouldContinue,
                                   const std::function<void(DeviceGalleryModel::Group)>& found) {
        bool first = true;
        DeviceGalleryModel::scan(root, shouldContinue, [&](DeviceGalleryModel::Group group) {
            found(std::move(group));
            if (first) released.wait();
            first = false;
        });
    });
    gallery->setNeedsAccess(false);
    gallery->startScan();

    ASSERT_TRUE(waitUntil([&] { return !gallery->items().empty(); }));
    const auto firstGroup = gallery->items();
    EXPECT_EQ(firstGroup.size(), 100u);
    for (const auto& item : firstGroup)
        EXPECT_EQ(item.primary().url.parent_path(), card.mountPoint() / "DCIM/100CANON") << "DCIM is walked first";
    gallery->selectAll();

    model->handleVolumeGone(card.mountPoint());
    release->set_value();
    settle();
    EXPECT_TRUE(gallery->isGone());
    EXPECT_FALSE(gallery->isScanning());
    EXPECT_TRUE(gallery->selection().empty());
    EXPECT_EQ(gallery->items(), firstGroup) << "the shots found stay shown; the rest of the walk is dropped";

    gallery->startScan();
    EXPECT_FALSE(gallery->isScanning());
    settle();
    EXPECT_EQ(gallery->items(), firstGroup);
}

} // namespace
