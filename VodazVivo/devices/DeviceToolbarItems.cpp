/*
 * Turns the state of the card gallery's model into what a toolbar shows and routes the user's
 * input back. Filter choices go to the model, slider positions to the gallery view's stored
 * thumbnail size, and copy and eject to the supplied callbacks. Nothing about the gallery is
 * cached here: its state is read at the time of each call, so a toolbar has to ask again after
 * changed().
 */
#include "VodazVivo/devices/DeviceToolbarItems.h"

#include <cmath>

#include <QCoreApplication>

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "recipe/RawValue.h"

namespace vodaz {

namespace {

QString text(const char* source) { return QCoreApplication::translate("DeviceToolbarItems", source); }

} // namespace

DeviceToolbarItems::DeviceToolbarItems(DeviceGalleryModel& gallery, DeviceGalleryActions actions, QObject* parent)
    : QObject(parent), gallery_(gallery), actions_(std::move(actions)) {
    // Four model signals fold into the one changed(), which does not say what moved.
    for (auto signal : {&DeviceGalleryModel::needsAccessChanged, &DeviceGalleryModel::selectionChanged,
                        &DeviceGalleryModel::daysChanged, &DeviceGalleryModel::filterChanged})
        connect(&gallery_, signal, this, &DeviceToolbarItems::changed);
}

QString DeviceToolbarItems::filterLabel() { return text("Show"); }

QStringList DeviceToolbarItems::filterTitles() {
    QStringList titles;
    // The index in this list is the segment number that chooseFilter() and filterSegment() use, so
    // all three must walk allCases() in the same order.
    for (const auto filter : veldra::allCases<tessaly::MediaFilter>())
        titles << QString::fromStdString(tessaly::title(filter));
    return titles;
}

QString DeviceToolbarItems::filterHelp() {
    return text("Show all photos, only RAW files, or only JPEG and HEIF files. Dragging and copying take only the "
                "files shown.");
}

bool DeviceToolbarItems::isFilterEnabled() const { return !gallery_.needsAccess(); }

void DeviceToolbarItems::chooseFilter(int segment) {
    const auto filters = veldra::allCases<tessaly::MediaFilter>();
    // A segment outside the list, such as -1, leaves the filter as it is.
    if (segment < 0 || segment >= int(filters.size())) return;
    gallery_.setFilter(filters[std::size_t(segment)]);
}

int DeviceToolbarItems::filterSegment() const {
    const auto filters = veldra::allCases<tessaly::MediaFilter>();
    for (std::size_t i = 0; i < filters.size(); ++i)
        if (filters[i] == gallery_.filter()) return int(i);
    // A filter that is not in the list shows as the first segment.
    return 0;
}

QString DeviceToolbarItems::sizeLabel() { return text("Thumbnail Size"); }
QString DeviceToolbarItems::sizeHelp() { return text("Thumbnail size"); }

// Rounds instead of truncating, since a product can land just below the whole number. 200.5 points
// give 20050.
int DeviceToolbarItems::sliderValue(double points) { return int(std::lround(points * sliderScale)); }

void DeviceToolbarItems::slide(int value) {
    // The ends store the bounds exactly; values between keep their hundredths.
    const double points = value <= sliderMinimum   ? DeviceGalleryView::minimumThumbnailSize
                          : value >= sliderMaximum ? DeviceGalleryView::maximumThumbnailSize
                                                   : double(value) / sliderScale;
    DeviceGalleryView::storeThumbnailSize(points);
}

QString DeviceToolbarItems::copyTitle() { return text("Copy to Folder"); }

QString DeviceToolbarItems::copyHelp() const {
    return gallery_.selection().empty() ? text("Copy all shown photos to a folder on your computer")
                                        : text("Copy the selected photos to a folder on your computer");
}

bool DeviceToolbarItems::isCopyEnabled() const { return !gallery_.days().empty(); }

// Without a selection the shown items go. Either list passes through applyFilter() first, and the
// filter travels with it.
void DeviceToolbarItems::copy() const {
    auto items = gallery_.selection().empty() ? gallery_.shownItems() : gallery_.selectedItems();
    actions_.copyToFolder(gallery_.applyFilter(items), gallery_.filter());
}

QString DeviceToolbarItems::ejectTitle() { return text("Eject"); }

QString DeviceToolbarItems::ejectHelp() const {
    return text("Eject “%1”").arg(QString::fromStdString(gallery_.volume().name));
}

void DeviceToolbarItems::eject() const { actions_.eject(gallery_.volume()); }

} // namespace vodaz
