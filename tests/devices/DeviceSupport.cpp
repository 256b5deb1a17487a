/*
 * Builds the small volumes, files and shots that the device tests feed to the models, and sets up
 * the one Qt application that delivers their signals.
 */
#include "tests/devices/DeviceSupport.h"

#include "tests/support/CoreApplication.h"

#include <QCoreApplication>

// The media suite's card images and fake mount table.
#include "tests/media/MediaSupport.cpp"

namespace device_tests {

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication refers to argc and argv for its whole life and is not deleted here, so both
    // have to be static.
    static int argc = 1;
    static char name[] = "devices_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

void settle() { test_support::drainPool(); }

tessaly::MediaVolume volume(const Path& root, std::optional<std::int64_t> available) {
    return tessaly::MediaVolume(root, "CARD", true, true, false, 1 << 30, available, true);
}

tessaly::MediaFile file(const std::string& name, std::optional<tessaly::Date> date, std::int64_t size) {
    // The comparison is by exact case: "A.jpg" would count as RAW.
    const bool raw = Path(name).extension() != ".JPG";
    return tessaly::MediaFile{"/card/DCIM/" + name, raw, date, size};
}

tessaly::MediaItem item(const std::string& name, const std::vector<std::string>& extensions) {
    tessaly::MediaItem shot{name, {}};
    for (const auto& extension : extensions) shot.files.push_back(file(name + extension));
    return shot;
}

} // namespace device_tests
