#pragma once

// The command line of Vodaz+: "--edit" PHOTO, "--open-folder" FOLDER, "--device" VOLUME and
// "--quick-convert". Flags match as whole, case-sensitive texts; only a flag's first occurrence
// counts and its value is the argument right after it, whatever it looks like. Arguments are the
// process's bytes (the executable first), never decoded, so any path the system allows works.
//
// Main thread only.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tessaly/media/MediaVolume.h"
#include "platform/dispatch/Cancellation.h"

namespace vodaz {

class AppModel;

using LaunchArguments = std::vector<std::string>;

// The path given after the flag's first occurrence, made absolute against `workingFolder` when it
// is relative and a working folder is given; none when the flag is absent or last.
std::optional<std::filesystem::path> launchArgumentURL(std::string_view flag, const LaunchArguments& arguments,
                                                       const std::filesystem::path& workingFolder = {});

// The mounted volume at a path. Default: MediaVolume::read.
using VolumeReader = std::function<std::optional<tessaly::MediaVolume>(const std::filesystem::path&)>;

// Applies the flags in order: the photo (after its folder has loaded) or else the folder, then the
// card, then the export sheet. Reports nothing; what fails is the model's operations' to report.
// Cancelling stops it at its next wait: it then opens nothing more and no sheet.
QCoro::Task<> handleLaunchArguments(AppModel& model, LaunchArguments arguments, std::filesystem::path workingFolder,
                                    platform::dispatch::CancellationToken cancel = {}, VolumeReader readVolume = {});

} // namespace vodaz
