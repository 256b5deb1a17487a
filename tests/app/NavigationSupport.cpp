/*
 * Builds an application model on real folders while the test controls its clock, volume list,
 * volume service and folder panel. SetUp hands these over and lets the model settle; the helpers
 * then change a folder or the volume list and wait until the model has caught up. The model's
 * listVolumes callback and setVolumes share one list behind a lock, so a reading sees either the
 * old list or the new one.
 */
#include "tests/app/NavigationSupport.h"

#include <gtest/gtest.h>

namespace app_tests {

std::optional<std::string> FakeVolumeService::uuid(const Path& root) {
    if (const auto found = uuids.find(root); found != uuids.end()) return found->second;
    return std::nullopt;
}

QCoro::Task<> FakeVolumeService::unmountAndEject(Path root) {
    // The hook runs before the refusal is looked at, so it sees refused attempts too. Only an
    // unmount that goes through is recorded.
    if (onUnmount) onUnmount();
    if (refusal) throw platform::workspace::VolumeError(*refusal);
    unmounted.push_back(root);
    co_return;
}

std::optional<Path> FakeFilePanels::chooseFolder(const FolderRequest& request) {
    requests.push_back(request);
    return answer ? answer(request) : std::nullopt;
}

void NavigationTest::SetUp() {
    AppModelTest::SetUp();
    AppModel::Services services;
    services.clock = clock;
    // Holds its own shares of the lock and the list, so both stay valid for as long as the
    // callback does.
    services.listVolumes = [lock = volumesLock, listed = listed] {
        std::lock_guard guard(*lock);
        return *listed;
    };
    model = makeModel(std::move(services));
    model->setVolumeService(volumeService);
    model->setFilePanels(panels);
    settle();
}

void NavigationTest::TearDown() {
    // The model goes before the base fixture takes down what it was built on.
    model.reset();
    AppModelTest::TearDown();
}

Path NavigationTest::makeFolder(const Path& folder, const std::vector<std::string>& names) {
    std::filesystem::create_directories(folder);
    for (const auto& name : names) writePhoto(folder / name);
    return folder;
}

void NavigationTest::openFolder(const Path& folder) {
    QCoro::waitFor(model->openFolder(folder, true, HistoryRecording::visit));
    settle();
}

void NavigationTest::waitForEditor() {
    ASSERT_TRUE(model->editor());
    const auto session = model->editor();
    // A load error ends the wait as well, so a failed load does not run into the timeout.
    ASSERT_TRUE(waitUntil([&] { return session->isLoaded() || session->loadError(); }));
    settle();
}

void NavigationTest::editOpenPhoto(double exposure) {
    auto recipe = model->editor()->recipe();
    recipe.light.exposure = exposure;
    model->editor()->setRecipe(recipe);
    // Saved on the manual clock, which the tests do not advance: the edit stays pending.
    model->editor()->scheduleSave(false);
}

tessaly::MediaVolume NavigationTest::mountCard(int count) {
    const Path root = folder.path() / "card";
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) names.push_back("IMG_000" + std::to_string(i) + ".JPG");
    makeFolder(root / "DCIM" / "100TEST", names);
    tessaly::MediaVolume volume(root, "CARD", true, true, false, true);
    setVolumes({volume});
    return volume;
}

void NavigationTest::setVolumes(std::vector<tessaly::MediaVolume> volumes) {
    {
        // The lock is released before the refresh, whose reading of the volumes needs the same
        // lock.
        std::lock_guard guard(*volumesLock);
        *listed = volumes;
    }
    model->devices().refresh();
    EXPECT_TRUE(waitUntil([&] { return model->devices().volumes() == volumes; }));
}

} // namespace app_tests
