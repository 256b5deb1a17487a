/*
 * Turns clicks, keys, drops and scroll reports into changes on the library model and calls on the
 * action callbacks, and derives from the model which state the area shows. Selection, photo focus,
 * filter and folder are read from the model each time they are needed; the view itself keeps the
 * thumbnail size, grid width, its flags and the pending scroll restoration. Scrolling goes out
 * through the callback given to setScrollTo, and until one is set no scroll happens.
 */
#include "VodazVivo/libraryviews/LibraryGridView.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <QCoreApplication>
#include <QTimer>

#include "Tessaly/media/MarqueeSelection.h"
#include "VodazVivo/devices/ThumbnailClick.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/libraryviews/UriList.h"
#include "platform/settings/SettingsStore.h"

namespace vodaz {

namespace {

QString text(const char* source) { return QCoreApplication::translate("LibraryGridView", source); }

platform::settings::SettingsStore& settings() { return platform::settings::SettingsStore::shared(); }

} // namespace

LibraryGridView::LibraryGridView(LibraryModel& library, PhotoActions actions, QObject* parent)
    : QObject(parent), library_(library), actions_(std::move(actions)) {
    thumbnailSize_ = thumbnailSizeFrom(settings().number(thumbnailSizeKey));
    connect(&settings(), &platform::settings::SettingsStore::valueChanged, this, [this](const QString& key) {
        // The store signals for every key, so others are dropped here. The comparison below uses
        // the bounded size: a stored 400 changed to 500 reads 320 both times and emits nothing.
        if (key != thumbnailSizeKey) return;
        const double size = thumbnailSizeFrom(settings().number(thumbnailSizeKey));
        if (size == thumbnailSize_) return;
        thumbnailSize_ = size;
        Q_EMIT thumbnailSizeChanged();
    });
}

LibraryGridView* LibraryGridView::create(AppModel& model, QObject* parent) {
    return new LibraryGridView(model.library(), PhotoActions::of(model), parent);
}

double LibraryGridView::thumbnailSizeFrom(std::optional<double> stored) {
    return thumbnail_size::restored(stored, minimumThumbnailSize, maximumThumbnailSize, defaultThumbnailSize);
}

// Leaves thumbnailSize_ alone. The new size arrives through the store's valueChanged signal, which
// also updates any other view listening to the same store.
void LibraryGridView::setThumbnailSize(double points) { settings().setValue(thumbnailSizeKey, points); }

int LibraryGridView::columnCount(double gridWidth, double thumbnailSize) {
    return thumbnail_size::columns(gridWidth, padding, spacing, thumbnailSize);
}

void LibraryGridView::setFocused(bool focused) {
    if (focused == isFocused_) return;
    isFocused_ = focused;
    Q_EMIT focusedChanged();
}

void LibraryGridView::setDropTargeted(bool value) {
    if (value == isDropTargeted_) return;
    isDropTargeted_ = value;
    Q_EMIT dropTargetedChanged();
}

// The order of the tests matters: loading comes before the photo check, so photos already listed
// stay hidden while a folder is being read.
LibraryGridView::AreaState LibraryGridView::areaState() const {
    if (!library_.folder()) return AreaState::noFolder;
    if (library_.isLoading()) return AreaState::loading;
    if (!library_.visibleAssets().empty()) return AreaState::grid;
    return AreaState::noPhotos;
}

std::optional<LibraryGridView::Panel> LibraryGridView::panel() const {
    switch (areaState()) {
    case AreaState::noFolder:
        return Panel{text("No Folder Open"), "folder",
                     text("Open a folder of photos to browse it. Vodaz reads files where they are; nothing is "
                          "imported or modified."),
                     true, false};
    case AreaState::noPhotos: {
        const bool filtered = library_.filter().isActive();
        // An unreadable folder outranks an active filter in the text, while the clear-filter offer
        // depends on the filter alone.
        QString description = library_.folderUnreadable() ? text("This folder cannot be read.")
                              : filtered                  ? text("No photos match the filter.")
                                                          : text("This folder has no supported photos.");
        return Panel{text("No Photos"), "photo.on.rectangle", std::move(description), false, filtered};
    }
    case AreaState::loading:
    case AreaState::grid: return std::nullopt;
    }
    return std::nullopt;
}

void LibraryGridView::clearFilter() { library_.setFilter(LibraryFilter{}); }

std::vector<LibraryGridView::Path> LibraryGridView::visibleURLs() const {
    std::vector<Path> urls;
    for (const PhotoAsset& asset : library_.visibleAssets()) urls.push_back(asset.url);
    return urls;
}

void LibraryGridView::click(const Path& url, int clickCount, Qt::KeyboardModifiers modifiers) {
    // Both callbacks borrow the parameters by reference, so they are valid only until this call
    // returns.
    performThumbnailClick(
        clickCount, [&] { actions_.openPhoto(url); }, [&] { select(url, modifiers); });
}

void LibraryGridView::select(const Path& url, Qt::KeyboardModifiers modifiers) {
    std::set<Path> selection = library_.selection();
    if (modifiers & Qt::ControlModifier) {
        // erase returns how many entries it removed; zero means the photo was not selected, so it
        // is added.
        if (!selection.erase(url)) selection.insert(url);
    } else {
        const auto urls = visibleURLs();
        const auto focused = library_.focusedURL();
        // No focused photo, or one the filter now hides, gives the end iterator, and a Shift click
        // then selects the clicked photo alone.
        const auto from = focused ? std::find(urls.begin(), urls.end(), *focused) : urls.end();
        const auto to = std::find(urls.begin(), urls.end(), url);
        if ((modifiers & Qt::ShiftModifier) && from != urls.end() && to != urls.end()) {
            // minmax puts the two ends in order, so extending backwards works, and last + 1
            // includes the far end. With focus on row 5 and a click on row 2, rows 2 to 5 are
            // selected.
            const auto [first, last] = std::minmax(from, to);
            selection = std::set<Path>(first, last + 1);
        } else {
            selection = {url};
        }
    }
    library_.setSelection(std::move(selection));
    // Focus follows the click even when Ctrl has just deselected the photo. It is also where the
    // next Shift click starts: after 5 to 2, a Shift click on 8 selects 2 to 8.
    library_.setFocusedURL(url);
}

void LibraryGridView::moveFocus(int offset) {
    // A copy taken before the move, because the edge is worked out from both the old and the new
    // focus.
    const auto before = library_.focusedURL();
    actions_.moveSelection(offset);
    const auto now = library_.focusedURL();
    if (!now) return;
    const auto edge = tessaly::GridKeyboardScroll::edge(before, *now, offset, library_.isVisibleInGrid(*now));
    if (edge && scrollTo_)
        scrollTo_(*now, *edge == tessaly::GridKeyboardScroll::Edge::top ? Anchor::top : Anchor::bottom);
}

bool LibraryGridView::handleKey(int key, const QString& text, Qt::KeyboardModifiers modifiers) {
    using Change = PhotoActions::Change;
    // Shift is left out on purpose of the test, so Shift+P still flags. With Ctrl, Alt or Meta the
    // flag keys return false and go on to the window.
    const bool commandKeys = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const auto flag = [&](Change change, veldra::PhotoFlag value) {
        if (commandKeys) return false;
        actions_.setFlag(change, actions_.selectedPhotoURLs(), value);
        return true;
    };
    switch (key) {
    // Left and Right swap in a right-to-left layout. Up and Down move by one row's worth of
    // photos: with 4 columns, Up passes -4.
    case Qt::Key_Left: moveFocus(rightToLeft_ ? 1 : -1); return true;
    case Qt::Key_Right: moveFocus(rightToLeft_ ? -1 : 1); return true;
    case Qt::Key_Up: moveFocus(-columnCount()); return true;
    case Qt::Key_Down: moveFocus(columnCount()); return true;
    case Qt::Key_Escape: library_.setSelection({}); return true;
    case Qt::Key_P: return flag(Change::setFlag, veldra::PhotoFlag::pick);
    case Qt::Key_X: return flag(Change::setFlag, veldra::PhotoFlag::reject);
    case Qt::Key_U: return flag(Change::unflag, veldra::PhotoFlag::none);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const auto focused = library_.focusedURL()) actions_.openPhoto(*focused);
        return true;
    default: break;
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        bool number = false;
        // The typed text decides, not the key: a shifted digit that types a symbol fails to parse
        // and is not taken. Digits 6 to 9 are refused too.
        const int stars = text.toInt(&number);
        if (!number || stars < 0 || stars > 5) return false;
        actions_.setRating(Change::rating, actions_.selectedPhotoURLs(), stars);
        return true;
    }
    return false;
}

void LibraryGridView::selectAll() {
    const auto urls = visibleURLs();
    library_.setSelection(std::set<Path>(urls.begin(), urls.end()));
}

void LibraryGridView::marqueeDidEnd(const std::set<Path>& hits) {
    setFocused(true);
    const auto urls = visibleURLs();
    // Visible here means passing the filter, not being on screen. Hits that have left the visible
    // photos since the drag touched them are taken out of the selection.
    const std::set<Path> visible(urls.begin(), urls.end());
    std::set<Path> selection = library_.selection();
    bool removed = false;
    for (const Path& hit : hits)
        if (!visible.contains(hit)) removed |= selection.erase(hit) > 0;
    if (removed) library_.setSelection(std::move(selection));
    // Walks the visible order, not the path order of the set, so focus lands on the first hit as
    // the grid shows it. Without a visible hit, focus stays.
    for (const Path& url : urls)
        if (hits.contains(url)) {
            library_.setFocusedURL(url);
            break;
        }
}

bool LibraryGridView::handleDrop(const QByteArray& bytes) {
    const auto urls = uriList::decode(bytes);
    if (urls.empty() || !urls.front()) return false;
    const Path& url = *urls.front();
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined counts as a file, so
    // its parent opens. Dropping /photos/a.jpg opens /photos.
    const bool directory = std::filesystem::is_directory(url, error) && !error;
    actions_.openFolder(directory ? url : url.parent_path());
    return true;
}

std::vector<LibraryGridView::Path> LibraryGridView::dragURLs(const Path& url) const {
    if (!library_.selection().contains(url)) return {url};
    return library_.selectedURLs();
}

void LibraryGridView::visibleIDsChanged(const std::vector<Path>& urls) {
    if (restoringScrollTo_) {
        // Until the restored photo shows up in a report, reports are withheld from the model, so
        // rows shown before the scroll lands do not replace what it knows to be on screen.
        if (std::find(urls.begin(), urls.end(), *restoringScrollTo_) == urls.end()) return;
        restoringScrollTo_.reset();
    }
    library_.reportVisible(urls);
}

std::optional<std::pair<LibraryGridView::Path, LibraryGridView::Anchor>> LibraryGridView::scrollRestoreTarget() const {
    if (const auto& focused = library_.focusedURL()) {
        const auto nearest = library_.nearestVisibleURL(*focused);
        // A focused photo already on screen needs no centring, so the first visible photo is used
        // instead and the previous position comes back.
        if (nearest && !library_.isVisibleInGrid(*nearest)) return std::pair{*nearest, Anchor::center};
    }
    if (const auto first = library_.firstVisibleURL()) return std::pair{*first, Anchor::top};
    return std::nullopt;
}

void LibraryGridView::restoreScroll() {
    const auto target = scrollRestoreTarget();
    if (!target) return;
    restoringScrollTo_ = target->first;
    // Each restore or cancel raises the counter, and a queued scroll runs only if its number is
    // still current. Two restores in one turn take numbers 1 and 2; the first finds 2 and does
    // nothing.
    const unsigned generation = ++restoreGeneration_;
    QTimer::singleShot(0, this, [this, generation, target = *target] {
        if (generation != restoreGeneration_ || !scrollTo_) return;
        scrollTo_(target.first, target.second);
    });
}

} // namespace vodaz
