#pragma once

// Photo actions that record what the library views ask of the application, moving the
// selection as the application does in library mode.

#include <string>
#include <vector>

#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/libraryviews/PhotoActions.h"

namespace libraryviews_tests {

struct RecordedActions {
    using Path = std::filesystem::path;
    std::vector<std::string> calls;
    bool clipboard = false;
    bool batchRunning = false;
    std::vector<veldra::Preset> presets;

    // Calls read like "setRating rating 2 a.jpg,b.jpg" or "openFolder /tmp/x".
    vodaz::PhotoActions actions(vodaz::LibraryModel& library);
};

} // namespace libraryviews_tests
