#pragma once

// The model of one memory card or drive shown in place of the library grid: it walks the
// volume in the background for shots, groups those that pass the file-type filter into days,
// and holds the selection, the focus and the scroll anchor of the gallery.
//
// Main thread only. Every observed property signals only when its value changes, except that
// the in-place selection changes of recomputeDays, of a toggling select and of finishMarquee
// always signal. The walk runs on a worker thread and posts the whole result so far (paired
// into shots) to the main thread at most once per 0.3 s and once more at its end; a list that
// arrives after stopScanning, or after the model is gone, is dropped. The worker never waits
// for the main thread.
//
// Display order, which every selection, focus and range operation uses, is shownItems: the days
// flattened, newest day first and the undated day last.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tessaly/media/MarqueeSelection.h"
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "platform/dispatch/Cancellation.h"

namespace vodaz {

class DeviceGalleryModel final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using ItemID = std::string;
    using Group = std::vector<tessaly::MediaFile>;
    // Walks a volume and reports the photo files it finds group by group, on a worker thread;
    // stops early once `shouldContinue` answers false. Tests replace it.
    using Scanner = std::function<void(const Path& volume, const std::function<bool()>& shouldContinue,
                                       const std::function<void(Group)>& found)>;
    // A steady clock read by the walk's thread to space out its lists. Tests replace it.
    using Now = std::function<std::chrono::nanoseconds()>;

    // Lists are published at most this often, plus the final one.
    static constexpr std::chrono::milliseconds publishInterval{300};

    // Empty; `anchor`, when given, is the only id on screen until the view reports its own.
    DeviceGalleryModel(tessaly::MediaVolume volume, std::optional<ItemID> anchor, QObject* parent = nullptr);
    // Stops the walk; nothing it posts reaches this model.
    ~DeviceGalleryModel() override;

    // The walk of MediaScanner over the volume's roots, each batch of URLs read into files.
    static void scan(const Path& volume, const std::function<bool()>& shouldContinue,
                     const std::function<void(Group)>& found);
    void setScanner(Scanner scanner) { scanner_ = std::move(scanner); }
    void setClock(Now now) { now_ = std::move(now); }

    // Nothing while a scan was started and not stopped, once gone, or while access is needed.
    void startScan();
    // Stops the walk and drops what it would still post; a later startScan scans again.
    void stopScanning();
    // Rebuilds the days from the items and the filter, then drops hidden shots from the selection.
    void recomputeDays();

    const tessaly::MediaVolume& volume() const { return volume_; }
    const std::optional<ItemID>& anchorToRestore() const { return anchorToRestore_; }

    const std::vector<tessaly::MediaItem>& items() const { return items_; }
    // Stores the items (signalling when they differ) and recomputes the days.
    void setItems(std::vector<tessaly::MediaItem> value);
    const std::vector<tessaly::MediaDay>& days() const { return days_; }
    bool isScanning() const { return isScanning_; }
    bool isGone() const { return isGone_; }
    void setIsGone(bool value);
    bool needsAccess() const { return needsAccess_; }
    void setNeedsAccess(bool value);
    const std::optional<std::string>& accessMessage() const { return accessMessage_; }
    void setAccessMessage(std::optional<std::string> value);
    tessaly::MediaFilter filter() const { return filter_; }
    // Signals only a different filter, but recomputes the days every time.
    void setFilter(tessaly::MediaFilter value);
    const std::set<ItemID>& selection() const { return selection_; }
    void setSelection(std::set<ItemID> value);
    const std::optional<ItemID>& focusedID() const { return focusedID_; }
    void setFocusedID(std::optional<ItemID> value);
    // Written by the gallery view with the ids it shows; not observed.
    const std::set<ItemID>& visibleInGallery() const { return visibleInGallery_; }
    void setVisibleInGallery(std::set<ItemID> value) { visibleInGallery_ = std::move(value); }

    // The shown items in display order: whole shots, a pair with both files under any filter.
    std::vector<tessaly::MediaItem> shownItems() const;
    // The shown items that are selected, in display order.
    std::vector<tessaly::MediaItem> selectedItems() const;
    std::vector<Path> selectedPrimaryURLs() const;
    // Among all items, shown or not.
    std::optional<tessaly::MediaItem> item(const ItemID& id) const;
    // Each shot cut to the files the filter keeps; shots left with none are dropped; order kept.
    std::vector<tessaly::MediaItem> applyFilter(const std::vector<tessaly::MediaItem>& items) const;
    // Every file the filter keeps of the shown shots whose primary file is among `primaries`,
    // in display order.
    std::vector<Path> dragFileURLs(const std::vector<Path>& primaries) const;
    // Over every item found, whatever the filter.
    int pairCount() const;
    int rawCount() const;
    std::int64_t totalBytes() const;
    // The cells row by row, one section per day, each day's last row padded with empty slots:
    // what a rubber band is measured against.
    tessaly::MarqueeSelection::GridOrder<ItemID> gridOrder(int columns) const;
    // The middle one (count / 2) of the shown items on screen; none when none is on screen.
    std::optional<ItemID> currentAnchorID() const;

    // A click: toggle flips the shot alone (and wins over extend); extend selects the shown
    // range from the focused shot; otherwise the shot alone. The shot takes the focus.
    void select(const ItemID& id, bool toggle, bool extend);
    void selectAll();
    // Moves the focus by `offset` in display order, clamped, and selects the target alone; with
    // no shown focus, the first shown shot.
    void moveFocus(int offset);
    // The first shown shot with the file becomes the focus, and the only selection unless it
    // is selected already; nothing when no shown shot has it.
    void focusItem(const Path& fileURL);
    // The end of a rubber-band drag over `ids`: hidden ones leave the selection; the first
    // shown one takes the focus.
    void finishMarquee(const std::set<ItemID>& ids);

Q_SIGNALS:
    void itemsChanged();
    void daysChanged();
    void isScanningChanged();
    void isGoneChanged();
    void needsAccessChanged();
    void accessMessageChanged();
    void filterChanged();
    void selectionChanged();
    void focusedIDChanged();

private:
    void setIsScanning(bool value);
    std::vector<ItemID> shownIDs() const;

    const tessaly::MediaVolume volume_;
    const std::optional<ItemID> anchorToRestore_;
    Scanner scanner_;
    Now now_;
    std::vector<tessaly::MediaItem> items_;
    std::vector<tessaly::MediaDay> days_;
    bool isScanning_ = false;
    bool isGone_ = false;
    bool needsAccess_ = false;
    std::optional<std::string> accessMessage_;
    tessaly::MediaFilter filter_ = tessaly::MediaFilter::all;
    std::set<ItemID> selection_;
    std::optional<ItemID> focusedID_;
    std::set<ItemID> visibleInGallery_;
    // The walk's stop token; kept after the walk ends, none once stopped or before a start.
    std::optional<platform::dispatch::CancellationToken> scanTask_;
};

} // namespace vodaz
