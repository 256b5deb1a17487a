#pragma once

// The model of one memory card or drive shown in place of the library grid: it walks the
// volume in the background for shots, groups them into days, and holds the selection, the
// focus and the scroll anchor of the gallery.
//
// Main thread only. Every observed property signals only when its value changes. The walk
// runs off the main thread and publishes its whole result once, at its end; a result that
// arrives after stopScanning, or after the model is gone, is dropped.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/media/MediaVolume.h"
#include "platform/dispatch/Cancellation.h"

namespace vodaz {

class DeviceGalleryModel final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using ItemID = std::string;
    // Finds the shots of a volume; runs on a worker thread and stops early once `shouldContinue`
    // answers false. Tests replace it.
    using Scanner = std::function<std::vector<tessaly::MediaItem>(const Path& volume,
                                                                  const std::function<bool()>& shouldContinue)>;

    // Empty; `anchor`, when given, is the only id on screen until the view reports its own.
    DeviceGalleryModel(tessaly::MediaVolume volume, std::optional<ItemID> anchor, QObject* parent = nullptr);
    ~DeviceGalleryModel() override;

    // The walk of MediaScanner over the volume's roots, paired into shots.
    static std::vector<tessaly::MediaItem> scan(const Path& volume, const std::function<bool()>& shouldContinue);
    void setScanner(Scanner scanner) { scanner_ = std::move(scanner); }

    // Nothing while a scan was started and not stopped, once gone, or while access is needed.
    void startScan();
    // Cancels the scan; a later startScan scans again.
    void stopScanning();

    const tessaly::MediaVolume& volume() const { return volume_; }
    const std::optional<ItemID>& anchorToRestore() const { return anchorToRestore_; }

    const std::vector<tessaly::MediaItem>& items() const { return items_; }
    void setItems(std::vector<tessaly::MediaItem> value);
    const std::vector<tessaly::MediaDay>& days() const { return days_; }
    bool isScanning() const { return isScanning_; }
    bool isGone() const { return isGone_; }
    void setIsGone(bool value);
    bool needsAccess() const { return needsAccess_; }
    void setNeedsAccess(bool value);
    const std::optional<std::string>& accessMessage() const { return accessMessage_; }
    void setAccessMessage(std::optional<std::string> value);
    const std::set<ItemID>& selection() const { return selection_; }
    void setSelection(std::set<ItemID> value);
    const std::optional<ItemID>& focusedID() const { return focusedID_; }
    void setFocusedID(std::optional<ItemID> value);
    // Written by the gallery view with the ids it shows; not observed.
    const std::set<ItemID>& visibleInGallery() const { return visibleInGallery_; }
    void setVisibleInGallery(std::set<ItemID> value) { visibleInGallery_ = std::move(value); }

    // The shown items in display order: the days flattened.
    std::vector<tessaly::MediaItem> shownItems() const;
    // The shown items that are selected, in display order.
    std::vector<tessaly::MediaItem> selectedItems() const;
    // The first shown item with the file becomes the focus, and the only selection unless it
    // is selected already; nothing when no shown item has it.
    void focusItem(const Path& fileURL);
    // The middle one (count / 2) of the shown items on screen; none when none is on screen.
    std::optional<ItemID> currentAnchorID() const;

Q_SIGNALS:
    void itemsChanged();
    void daysChanged();
    void isScanningChanged();
    void isGoneChanged();
    void needsAccessChanged();
    void accessMessageChanged();
    void selectionChanged();
    void focusedIDChanged();

private:
    void setIsScanning(bool value);
    void recomputeDays();

    const tessaly::MediaVolume volume_;
    const std::optional<ItemID> anchorToRestore_;
    Scanner scanner_;
    std::vector<tessaly::MediaItem> items_;
    std::vector<tessaly::MediaDay> days_;
    bool isScanning_ = false;
    bool isGone_ = false;
    bool needsAccess_ = false;
    std::optional<std::string> accessMessage_;
    std::set<ItemID> selection_;
    std::optional<ItemID> focusedID_;
    std::set<ItemID> visibleInGallery_;
    // The scan's cancellation; kept after the scan ends, none once stopped or before a start.
    std::optional<platform::dispatch::CancellationToken> scanTask_;
};

} // namespace vodaz
