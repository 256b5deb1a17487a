/*
 * Builds the state the gallery tests start from: a model on an invented card, shots that exist
 * only in memory, and callbacks that log requests instead of acting. A test fills the model itself
 * or keeps a scan open with a promise. That promise must be fulfilled before the model is replaced
 * or destroyed, so both remake() and TearDown() begin with release().
 */
#include "tests/devicegallery/GallerySupport.h"

#include "tests/support/CoreApplication.h"

#include <QCoreApplication>
#include <QSettings>

#include "tests/support/WidgetApplication.h"

namespace gallery_tests {

void settle() { test_support::drainPool(); }

veldra::Date noon(int year, unsigned month, unsigned day, int minutes) {
    using namespace std::chrono;
    // The chrono types are written out in full because the parameters year, month, day and minutes
    // hide their names.
    return time_point_cast<microseconds>(sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
                                         hours{12} + std::chrono::minutes{minutes});
}

MediaItem shot(const std::string& name, const std::vector<std::string>& extensions, std::optional<veldra::Date> date,
               std::int64_t bytes) {
    MediaItem item{name, {}};
    for (const auto& extension : extensions) {
        // The match is exact: extensions need their dot and capitals, and ".jpg" would count as
        // RAW.
        const bool raw = extension != ".JPG" && extension != ".HEIC";
        item.files.push_back(tessaly::MediaFile{Path("/card/DCIM") / (name + extension), raw, date, bytes});
    }
    return item;
}

void GalleryTest::SetUp() {
    test_support::widgetApplication();
    // Must follow the application, whose names decide where a default QSettings object stores its
    // values.
    QSettings().clear();
    remake(card());
}

void GalleryTest::TearDown() {
    release();
    clock->discardPending();
    gallery.reset();
    settle();
    QSettings().clear();
}

void GalleryTest::remake(tessaly::MediaVolume volume, std::optional<std::string> anchor) {
    release();
    gallery.reset();
    settle();
    gallery = std::make_unique<vodaz::DeviceGalleryModel>(std::move(volume), std::move(anchor));
}

void GalleryTest::holdScanning() {
    hold_ = std::make_shared<std::promise<void>>();
    // The future is shared because std::function needs a copyable callable. The walk ignores its
    // stop callback, so only fulfilling the promise ends it.
    gallery->setScanner([future = hold_->get_future().share()](const Path&, const std::function<bool()>&,
                                                                const std::function<void(vodaz::DeviceGalleryModel::Group)>&) {
        future.wait();
    });
    gallery->startScan();
}

void GalleryTest::release() {
    // With no held scan this does nothing, so it can be called at any time, even before the first
    // model exists.
    if (!hold_) return;
    hold_->set_value();
    hold_.reset();
    if (gallery) gallery->stopScanning();
    settle();
}

vodaz::DeviceGalleryActions GalleryTest::actions() {
    vodaz::DeviceGalleryActions actions;
    // The callbacks share ownership of the log, so it lives as long as any of them.
    auto log = recorded;
    actions.openItem = [log](const MediaItem& item) { log->opened.push_back(item.id); };
    actions.leaveDevice = [log] { ++log->left; };
    actions.requestAccess = [log] { ++log->accessRequests; };
    actions.exportFiles = [log](std::vector<Path> urls) { log->exported.push_back(std::move(urls)); };
    actions.copyToFolder = [log](std::vector<MediaItem> items, MediaFilter filter) {
        log->copied.emplace_back(std::move(items), filter);
    };
    actions.showFiles = [log](std::vector<Path> files) { log->shown.push_back(std::move(files)); };
    actions.eject = [log](const tessaly::MediaVolume&) { ++log->ejects; };
    return actions;
}

std::vector<std::string> GalleryTest::shownIDs() const {
    std::vector<std::string> ids;
    for (const auto& item : gallery->shownItems()) ids.push_back(item.id);
    return ids;
}

tessaly::MediaVolume GalleryTest::card(std::optional<std::int64_t> total, std::optional<std::int64_t> available) {
    return tessaly::MediaVolume("/card", "EOS_DIGITAL", true, true, false, total, available, true);
}

} // namespace gallery_tests
