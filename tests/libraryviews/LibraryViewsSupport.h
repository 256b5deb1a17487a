#pragma once

// The library views' suite: the widgets application, a library model open on a folder of empty
// photo files whose details (ratings and flags) the test chooses, and screenshots.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QString>

#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/library/ThumbnailCache.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/WidgetApplication.h"

namespace libraryviews_tests {

inline QApplication& application() { return test_support::widgetApplication(); }
using test_support::saveScreenshot;

struct Annotated {
    std::int64_t rating = 0;
    veldra::PhotoFlag flag = veldra::PhotoFlag::none;
    veldra::ColorLabel label = veldra::ColorLabel::none;
    bool edited = false;
};

// A library open on files named as given (sorted by name), with these annotations.
struct OpenLibrary {
    explicit OpenLibrary(const std::map<std::string, Annotated>& photos);
    ~OpenLibrary();
    std::filesystem::path url(const std::string& name) const { return folder.path() / name; }

    fixtures::TemporaryFolder storage;
    fixtures::TemporaryFolder folder;
    std::shared_ptr<platform::dispatch::ManualClock> clock;
    vodaz::ThumbnailCache cache;
    std::unique_ptr<vodaz::LibraryModel> library;
};

} // namespace libraryviews_tests
