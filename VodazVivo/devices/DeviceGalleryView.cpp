/*
 * Turns the gallery model's fields into one state and its panel texts, and turns clicks, keys and
 * drags into model calls or injected actions. Selection, focus and the on-screen set live in the
 * model; this object keeps the thumbnail size, grid width, key focus and the progress of a scroll
 * restore. A restore runs in clock turns: restoreScroll waits for the saved anchor, scrollToTarget
 * picks a shot and calls the scroll hook, and recordVisibleItems ends it once that shot is
 * reported on screen. Each pending step carries a generation number, so cancelRestore or a newer
 * restore makes it stale.
 */
#include "VodazVivo/devices/DeviceGalleryView.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>

#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/devices/ThumbnailClick.h"
#include "VodazVivo/library/ThumbnailSize.h"
#include "platform/settings/SettingsStore.h"
#include "platform/workspace/FileManager.h"

namespace vodaz {

namespace {

// A string literal picks this overload and is translated; a std::string, such as a volume's name,
// picks the next one and passes through as UTF-8 without a lookup.
QString text(const char* source) { return QCoreApplication::translate("DeviceGalleryView", source); }
QString text(const std::string& value) { return QString::fromStdString(value); }

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

} // namespace

DeviceGalleryActions DeviceGalleryActions::of(AppModel& model) {
    // The actions that need the application hold it by reference, so the model must outlive every
    // copy of them.
    DeviceGalleryActions actions;
    actions.openItem = [&model](const tessaly::MediaItem& item) { model.openMediaItem(item); };
    actions.leaveDevice = [&model] { model.leaveDevice(); };
    actions.requestAccess = [&model] { model.requestDeviceAccess(); };
    actions.exportFiles = [&model](std::vector<Path> urls) { model.presentExport(std::move(urls)); };
    actions.copyToFolder = [&model](std::vector<tessaly::MediaItem> items, tessaly::MediaFilter filter) {
        model.setPresentedSheet(AppModel::PresentedSheet{AppModel::PresentedSheet::ImportFromDevice{std::move(items), filter}});
    };
    actions.showFiles = [](std::vector<Path> files) {
        // The reveal finishes on its own; nobody waits for it.
        auto showing = platform::workspace::FileManager().showItems(std::move(files));
    };
    actions.eject = [&model](const tessaly::MediaVolume& volume) { auto ejecting = model.ejectVolume(volume); };
    return actions;
}

DeviceGalleryView::DeviceGalleryView(DeviceGalleryModel& gallery, DeviceGalleryActions actions,
                                     std::shared_ptr<platform::dispatch::Clock> clock, QObject* parent)
    : QObject(parent), gallery_(gallery), actions_(std::move(actions)), clock_(std::move(clock)) {
    thumbnailSize_ = thumbnailSizeFrom(settings().number(thumbnailSizeKey));
    connect(&settings(), &platform::settings::SettingsStore::valueChanged, this, [this](const QString& key) {
        // The store announces each key that changes, so others are filtered out here.
        // storeThumbnailSize writes only the setting; the new size comes back through this
        // handler.
        if (key != thumbnailSizeKey) return;
        const double size = thumbnailSizeFrom(settings().number(thumbnailSizeKey));
        // Different stored values can give the same size: going from 400 to 500 stays at 360 after
        // clamping, and nothing is signalled.
        if (size == thumbnailSize_) return;
        thumbnailSize_ = size;
        Q_EMIT thumbnailSizeChanged();
    });
    // Each of these is an input of state() or panel(). The relay doesn't compare states, so
    // listeners may hear stateChanged while state() still returns the same value.
    for (auto signal : {&DeviceGalleryModel::isGoneChanged, &DeviceGalleryModel::needsAccessChanged,
                        &DeviceGalleryModel::accessMessageChanged, &DeviceGalleryModel::itemsChanged,
                        &DeviceGalleryModel::isScanningChanged, &DeviceGalleryModel::daysChanged})
        connect(&gallery_, signal, this, &DeviceGalleryView::stateChanged);
}

// A pending clock callback captures this, so it has to be cancelled before the members go.
DeviceGalleryView::~DeviceGalleryView() { cancelRestore(); }

double DeviceGalleryView::thumbnailSizeFrom(std::optional<double> stored) {
    return thumbnail_size::restored(stored, minimumThumbnailSize, maximumThumbnailSize, defaultThumbnailSize);
}

void DeviceGalleryView::storeThumbnailSize(double points) { settings().setValue(thumbnailSizeKey, points); }

int DeviceGalleryView::columns(double gridWidth, double thumbnailSize) {
    return thumbnail_size::columns(gridWidth, sidePadding, spacing, thumbnailSize);
}

void DeviceGalleryView::setFocused(bool focused) {
    if (focused == isFocused_) return;
    isFocused_ = focused;
    Q_EMIT focusedChanged();
}

// The order is the priority. A volume that is gone wins over shots already found, and found shots
// win over a running scan, so the grid appears with the first shots and scanning shows only while
// there are none.
DeviceGalleryView::State DeviceGalleryView::state() const {
    if (gallery_.isGone()) return State::gone;
    if (gallery_.needsAccess()) return State::needsAccess;
    if (!gallery_.items().empty()) return State::grid;
    if (gallery_.isScanning()) return State::scanning;
    return State::noPhotos;
}

std::optional<GalleryPanel> DeviceGalleryView::panel() const {
    const QString name = text(gallery_.volume().name);
    const QString symbol = text(gallery_.volume().systemImage());
    switch (state()) {
    case State::gone:
        return GalleryPanel{symbol, text("“%1” Is No Longer Available").arg(name),
                            text("The card or drive was ejected or disconnected. Photos you already copied or "
                                 "converted are not affected."),
                            {}, text("Close")};
    case State::needsAccess:
        return GalleryPanel{symbol, text("Allow Access to “%1”").arg(name),
                            text("To show the photos on this device, Vodaz needs your permission to read it. Nothing "
                                 "on the device is changed."),
                            gallery_.accessMessage() ? text(*gallery_.accessMessage()) : QString(),
                            text("Choose “%1”…").arg(name)};
    case State::noPhotos:
        return GalleryPanel{"photo.on.rectangle", text("No Photos"), text("“%1” has no supported photos.").arg(name),
                            {}, {}};
    case State::grid:
    case State::scanning: break;
    }
    return std::nullopt;
}

QString DeviceGalleryView::scanningTitle() const {
    return text("Looking for photos on “%1”…").arg(text(gallery_.volume().name));
}

std::optional<GalleryPanel> DeviceGalleryView::filterEmptyPanel() const {
    // Shots exist but no day group does, which is how a filter that hides every shot looks from
    // here.
    if (state() != State::grid || !gallery_.days().empty()) return std::nullopt;
    return GalleryPanel{"line.3.horizontal.decrease.circle",
                        text("No %1 Photos").arg(text(tessaly::title(gallery_.filter()))),
                        text("Change the filter to see other photos."),
                        {},
                        {}};
}

// Reads the state at the moment of the press, not the one the panel was drawn from. The remaining
// states have no button and do nothing.
void DeviceGalleryView::pressPanelButton() {
    switch (state()) {
    case State::gone: actions_.leaveDevice(); break;
    case State::needsAccess: actions_.requestAccess(); break;
    default: break;
    }
}

void DeviceGalleryView::click(const ItemID& id, int clickCount, Qt::KeyboardModifiers modifiers) {
    performThumbnailClick(
        clickCount,
        [&] {
            // The shot is looked up at click time; an id the gallery doesn't know opens nothing.
            if (const auto item = gallery_.item(id)) actions_.openItem(*item);
        },
        [&] { gallery_.select(id, modifiers & Qt::ControlModifier, modifiers & Qt::ShiftModifier); });
}

bool DeviceGalleryView::handleKey(int key, Qt::KeyboardModifiers) {
    switch (key) {
    // Focus moves in gallery order, so a mirrored grid swaps the sign: Left goes to the next shot
    // there.
    case Qt::Key_Left: gallery_.moveFocus(rightToLeft_ ? 1 : -1); return true;
    case Qt::Key_Right: gallery_.moveFocus(rightToLeft_ ? -1 : 1); return true;
    // One row is as many shots as there are columns: with 4 columns, Up moves by -4 and Down by 4.
    // The grid width must therefore be kept current through setGridWidth.
    case Qt::Key_Up: gallery_.moveFocus(-columns()); return true;
    case Qt::Key_Down: gallery_.moveFocus(columns()); return true;
    case Qt::Key_Escape: gallery_.setSelection({}); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Among every shot found, so a focused shot the filter hides still opens.
        if (const auto& focused = gallery_.focusedID())
            if (const auto item = gallery_.item(*focused)) actions_.openItem(*item);
        return true;
    default: return false;
    }
}

void DeviceGalleryView::selectAll() { gallery_.selectAll(); }

void DeviceGalleryView::accessibleSelect(const ItemID& id) { gallery_.select(id, true, false); }

void DeviceGalleryView::marqueeDidEnd(const std::set<ItemID>& hits) {
    // The grid takes the focus even when the band hit nothing.
    setFocused(true);
    gallery_.finishMarquee(hits);
}

std::vector<DeviceGalleryView::Path> DeviceGalleryView::dragURLs(const ItemID& id) const {
    const auto item = gallery_.item(id);
    if (!item) return {};
    // Dragging a shot outside the selection carries that shot alone and leaves the selection as it
    // is.
    if (!gallery_.selection().contains(id)) return gallery_.dragFileURLs({item->primary().url});
    return gallery_.dragFileURLs(gallery_.selectedPrimaryURLs());
}

void DeviceGalleryView::recordVisibleItems(const std::vector<ItemID>& ids) {
    if (restoringScrollTo_) {
        // During a restore, reports without the target come from the grid's position before the
        // scroll and would overwrite the place being restored. With target c, a report of a and b
        // is dropped; one of b and c ends the restore and is recorded.
        if (std::find(ids.begin(), ids.end(), *restoringScrollTo_) == ids.end()) return;
        restoringScrollTo_.reset();
    }
    // An empty report keeps the last known on-screen set.
    if (ids.empty()) return;
    gallery_.setVisibleInGallery(std::set<ItemID>(ids.begin(), ids.end()));
}

void DeviceGalleryView::restoreScroll() {
    cancelRestore();
    // Read after cancelRestore, which raises the counter; an earlier copy would be stale at once.
    const unsigned generation = restoreGeneration_;
    // Set before the first turn, so early reports from the new grid are already held back.
    if (const auto& anchor = gallery_.anchorToRestore()) restoringScrollTo_ = *anchor;
    // Runs a turn later: the grid may show in the middle of a publish whose days are not
    // regrouped yet.
    pending_ = clock_->after(std::chrono::nanoseconds(0), [this, generation] {
        if (gallery_.anchorToRestore()) waitForAnchor(generation);
        else scrollToTarget(generation);
    });
}

void DeviceGalleryView::waitForAnchor(unsigned generation) {
    if (generation != restoreGeneration_) return;
    const auto& anchor = *gallery_.anchorToRestore();
    // Polling stops when the anchor turns up or the scan ends. An anchor that was never found
    // still leads on to scrollToTarget, which chooses from what is there.
    if (gallery_.isScanning() && !gallery_.item(anchor)) {
        pending_ = clock_->after(anchorPollInterval, [this, generation] { waitForAnchor(generation); });
        return;
    }
    // Cleared first because scrollToTarget may find no target, and a leftover anchor would then
    // keep blocking visibility reports.
    restoringScrollTo_.reset();
    scrollToTarget(generation);
}

void DeviceGalleryView::scrollToTarget(unsigned generation) {
    std::optional<ItemID> target;
    if (const auto& focused = gallery_.focusedID()) {
        const auto shown = gallery_.shownItems();
        const bool isShown = std::any_of(shown.begin(), shown.end(),
                                         [&](const tessaly::MediaItem& item) { return item.id == *focused; });
        // The focused shot wins only if the filter shows it and it was off screen. With b, c and d
        // on screen, focus on z scrolls to z, while focus on c falls through to the current
        // anchor.
        if (isShown && !gallery_.visibleInGallery().contains(*focused)) target = *focused;
    }
    if (!target) target = gallery_.currentAnchorID();
    if (!target) return;
    // Holds reports back again until the chosen shot, which may differ from the saved anchor, is
    // on screen.
    restoringScrollTo_ = *target;
    // One turn later, so the grid has laid out what the scan just published.
    pending_ = clock_->after(std::chrono::nanoseconds(0), [this, generation, id = *target] {
        if (generation != restoreGeneration_) return;
        if (scrollTo_) scrollTo_(id);
    });
}

void DeviceGalleryView::cancelRestore() {
    // Raised even when nothing is pending, so a step holding an older number stops at its check.
    ++restoreGeneration_;
    restoringScrollTo_.reset();
    if (pending_) pending_->cancel();
    pending_.reset();
}

} // namespace vodaz
