#pragma once

// Helpers of the navigation, opening, card and history tests: the application model with the
// real library and sessions on real folders, a manual clock, a volume list the test sets, and
// stand-ins for the desktop (the volume service and the folder panels) that record what they
// were asked.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/session/EditorSession.h"
#include "platform/workspace/FilePanels.h"
#include "platform/workspace/VolumeService.h"
#include "tests/app/AppModelSupport.h"

namespace app_tests {

using vodaz::AppMode;
using vodaz::AppModel;
using vodaz::HistoryRecording;
using vodaz::NavigationLocation;

class FakeVolumeService final : public platform::workspace::VolumeService {
public:
    std::map<Path, std::string> uuids;
    // When set, every unmount fails with this text.
    std::optional<std::string> refusal;
    // Runs as the unmount starts, to see the model's state at that moment.
    std::function<void()> onUnmount;
    std::vector<Path> unmounted;

    std::optional<std::string> uuid(const Path& root) override;
    QCoro::Task<> unmountAndEject(Path root) override;
};

class FakeFilePanels final : public platform::workspace::FilePanels {
public:
    std::vector<FolderRequest> requests;
    // The user's answer to each request; none cancels.
    std::function<std::optional<Path>(const FolderRequest&)> answer;

    std::optional<Path> chooseFolder(const FolderRequest& request) override;
};

class NavigationTest : public AppModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A folder of small JPEGs with these names.
    Path makeFolder(const Path& folder, const std::vector<std::string>& names);
    // Opens the folder as the sidebar does and waits until it is listed.
    void openFolder(const Path& folder);
    // Waits until the model's editor has loaded or failed.
    void waitForEditor();
    // The editor has an edit that is not saved yet.
    void editOpenPhoto(double exposure);

    // A card at folder/"card" with DCIM/100TEST/IMG_0001.JPG ... IMG_000<count>.JPG, listed by
    // the device monitor.
    tessaly::MediaVolume mountCard(int count = 3);
    void setVolumes(std::vector<tessaly::MediaVolume> volumes);

    std::vector<NavigationLocation> places() const { return model->history().entries(); }

    std::shared_ptr<FakeVolumeService> volumeService = std::make_shared<FakeVolumeService>();
    std::shared_ptr<FakeFilePanels> panels = std::make_shared<FakeFilePanels>();
    std::shared_ptr<std::mutex> volumesLock = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<tessaly::MediaVolume>> listed = std::make_shared<std::vector<tessaly::MediaVolume>>();
    std::unique_ptr<AppModel> model;
};

} // namespace app_tests
