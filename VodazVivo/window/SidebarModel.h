#pragma once

// The sidebar's rules: its rows (the recent folders, then the mounted cards and drives), the
// selected row as the application model implies it, what selecting a row does, and each device
// row's texts. The selection is read from the model on every read and acted on when written; the
// sidebar keeps no state of its own.
//
// Main thread only.

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

#include "Tessaly/media/MediaVolume.h"
#include "VodazVivo/app/AppModel.h"

namespace vodaz {

struct SidebarItem {
    enum class Kind { folder, device };
    Kind kind;
    std::filesystem::path url;

    friend bool operator==(const SidebarItem&, const SidebarItem&) = default;
};

class SidebarModel final : public QObject {
    Q_OBJECT

public:
    explicit SidebarModel(AppModel& model, QObject* parent = nullptr);

    AppModel& model() const { return *model_; }
    const std::vector<std::filesystem::path>& folders() const;
    const std::vector<tessaly::MediaVolume>& volumes() const;

    // The shown card (in either mode), else the open folder, else none.
    std::optional<SidebarItem> selection() const;
    // The user chose a row.
    void select(const std::optional<SidebarItem>& item);
    // Records a visit to the card's place and shows it.
    void showPhotos(const tessaly::MediaVolume& volume);
    void eject(const tessaly::MediaVolume& volume);

    // "sdcard" for a card (removable or with DCIM), "externaldrive" otherwise.
    static const char* symbol(const tessaly::MediaVolume& volume);
    static bool isCard(const tessaly::MediaVolume& volume) { return volume.isRemovable || volume.hasDCIM; }
    static bool canEject(const tessaly::MediaVolume& volume) { return volume.isRemovable || volume.isEjectable; }
    // "Memory card · 12 GB free", or the kind alone when the free space is unknown.
    static QString volumeSubtitle(const tessaly::MediaVolume& volume, const QLocale& locale = QLocale());
    static QString volumeHelp(const tessaly::MediaVolume& volume);
    static QString ejectTitle(const tessaly::MediaVolume& volume);
    static QString ejectHelp(const tessaly::MediaVolume& volume);

Q_SIGNALS:
    // Rows or selection may have changed.
    void changed();

private:
    QPointer<AppModel> model_;
};

} // namespace vodaz
