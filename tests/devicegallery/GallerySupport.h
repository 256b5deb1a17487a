#pragma once

// Helpers of the card gallery suite: a widget application with settings in a temporary folder,
// a gallery model of hand-made shots on a card at "/card", a walk held open so the gallery
// scans, and actions that record what the gallery asked of the application.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/DeviceGalleryView.h"
#include "platform/dispatch/Clock.h"

namespace gallery_tests {

using Path = std::filesystem::path;
using tessaly::MediaFilter;
using tessaly::MediaItem;
using IDs = std::set<std::string>;

void settle();

// Noon UTC of the day, so every time zone within eleven hours sees the same day.
veldra::Date noon(int year, unsigned month, unsigned day, int minutes = 0);

// A shot of files "/card/DCIM/<name><extension>" (RAW unless JPG or HEIC), each `bytes` large.
MediaItem shot(const std::string& name, const std::vector<std::string>& extensions = {".JPG"},
               std::optional<veldra::Date> date = std::nullopt, std::int64_t bytes = 1000);

struct Recorded {
    std::vector<std::string> opened;
    std::vector<std::vector<Path>> exported;
    std::vector<std::pair<std::vector<MediaItem>, MediaFilter>> copied;
    std::vector<std::vector<Path>> shown;
    int left = 0;
    int accessRequests = 0;
    int ejects = 0;
};

class GalleryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the gallery with one of `volume` and `anchor`.
    void remake(tessaly::MediaVolume volume, std::optional<std::string> anchor = std::nullopt);
    // The gallery scans until release() (its walk finds nothing).
    void holdScanning();
    void release();
    vodaz::DeviceGalleryActions actions();
    // Ids of the shown shots, in gallery order.
    std::vector<std::string> shownIDs() const;

    static tessaly::MediaVolume card(std::optional<std::int64_t> total = std::int64_t(64'000'000'000),
                                     std::optional<std::int64_t> available = std::int64_t(12'000'000'000));

    std::unique_ptr<vodaz::DeviceGalleryModel> gallery;
    std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();

private:
    std::shared_ptr<std::promise<void>> hold_;
};

} // namespace gallery_tests
