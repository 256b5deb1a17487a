#pragma once

// What the library's photo views ask of the application: opening, annotating, batch edits and
// outputs. The grid, its cells' menu and the card gallery call these and nothing else, so a
// test can record the calls; `of` wires them to the application model.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "VodazVivo/app/AppModel.h"

namespace vodaz {

struct PhotoActions {
    using Path = std::filesystem::path;
    using Change = AppModel::AnnotationChange;

    std::function<void(const Path&)> openPhoto;
    // Opens a folder as the folder panel does: joining the recent folders, recorded as a visit.
    std::function<void(const Path&)> openFolder;
    std::function<void()> chooseFolder;
    std::function<void(int offset)> moveSelection;
    std::function<std::vector<Path>()> selectedPhotoURLs;
    std::function<void(Change, const std::vector<Path>&, std::int64_t)> setRating;
    std::function<void(Change, const std::vector<Path>&, veldra::PhotoFlag)> setFlag;
    std::function<void(Change, const std::vector<Path>&, veldra::ColorLabel)> setColorLabel;
    std::function<std::vector<veldra::Preset>()> presets;
    std::function<void(const veldra::Preset&)> applyPreset;
    std::function<bool()> hasClipboard;
    std::function<void()> pasteSettings;
    std::function<void(bool landscape)> autoAdjust;
    std::function<void(double strength)> recoverDynamicRange;
    std::function<void(std::vector<Path>, bool align, double deghosting)> mergeToHDR;
    std::function<bool()> isBatchRunning;
    std::function<void(std::vector<Path>)> saveAsJPEG;
    std::function<void(std::vector<Path>)> presentExport;
    std::function<void(const Path&)> showInFileManager;

    // Every action through `model`, which must outlive the calls.
    static PhotoActions of(AppModel& model);
};

} // namespace vodaz
