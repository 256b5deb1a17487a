#pragma once

// What the card gallery's pieces say, free of painting: the header over the grid (volume, counts,
// free space), the day headers with their Select button, a shot's cell (texts, badges, look,
// thumbnail request) and the cell's menu. Widgets draw these; tests read them.
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QLocale>
#include <QString>

#include "Tessaly/media/MediaScanner.h"
#include "VodazVivo/devices/DeviceGalleryView.h"

namespace vodaz {

class DeviceGalleryModel;

namespace deviceHeader {

// Photos, pairs, lone RAW, lone JPEG (only when not every shot is one), size and selected count,
// joined by " · "; over every shot found, whatever the filter.
QString countsText(const DeviceGalleryModel& gallery);
// "<available> free of <total>"; none unless both are known.
std::optional<QString> freeSpaceText(const DeviceGalleryModel& gallery);
// The used share for the bar; none when the total is not positive.
std::optional<double> usedFraction(const DeviceGalleryModel& gallery);
// The spinner's tool tip and label while the scan runs.
QString scanningText();

} // namespace deviceHeader

class DayHeader {
public:
    DayHeader(const tessaly::MediaDay& day, DeviceGalleryModel& gallery) : day_(day), gallery_(gallery) {}

    // The weekday, month, day and year in the order of `locale`; "No Date" for undated shots.
    static QString title(const std::optional<veldra::Date>& date, const QLocale& locale = QLocale());
    QString title() const { return title(day_.date); }
    // The shot count in plain digits.
    QString countText() const { return QString::number(day_.items.size()); }
    bool isAllSelected() const;
    QString buttonTitle() const;
    QString buttonAccessibleName() const;
    // Completes a partly selected day, or empties a fully selected one; other days keep theirs.
    void toggleSelection();

private:
    const tessaly::MediaDay& day_;
    DeviceGalleryModel& gallery_;
};

struct TypeBadge {
    struct Capsule {
        QString label;  // the extension in upper case
        bool isRAW = false;
    };
    static std::vector<Capsule> capsules(const std::vector<tessaly::MediaFile>& files);
};

struct MediaCell {
    // How a selected cell stands out: in the accent colour only while the grid has the keys in
    // the active window.
    enum class Look { plain, emphasized, unemphasized };

    static constexpr double inset = 4;
    static constexpr double tileRatio = 0.72;
    static constexpr double nameSpacing = 5;
    static constexpr double nameHeight = 18;

    tessaly::MediaItem item;
    std::vector<tessaly::MediaFile> files;  // those the filter keeps
    double size = 200;
    bool isSelected = false;
    bool isGridFocused = false;
    bool appearsActive = true;

    // The cell of a shot in the gallery as it stands.
    static MediaCell of(const tessaly::MediaItem& item, const DeviceGalleryModel& gallery, double size,
                        bool gridFocused, bool windowActive);
    // Every cell of a grid is this tall.
    static double height(double size) { return 2 * inset + tileRatio * size + nameSpacing + nameHeight; }

    QString name() const;
    // The time of day in the locale's short style; empty without a date.
    QString timeText(const QLocale& locale = QLocale()) const;
    QString accessibilityText(const QLocale& locale = QLocale()) const;
    // The files shown and their size together.
    QString toolTip() const;
    Look look() const;
    // The preview file (a pair's JPEG, whatever the filter) at twice the size.
    const std::filesystem::path& thumbnailURL() const { return item.previewURL(); }
    int thumbnailPixels() const { return int(size * 2); }
    QString thumbnailKey() const;
};

// The menu of a shot's cell. Export and Copy first make the clicked shot the selection unless it
// is selected already, then act on the whole shown selection.
class MediaContextMenu {
public:
    struct Entry {
        QString title;  // empty for a separator
        std::function<void()> run;
    };

    MediaContextMenu(DeviceGalleryModel& gallery, DeviceGalleryActions actions, tessaly::MediaItem item);

    std::vector<Entry> entries() const;
    void editPhoto() const;
    void exportPhotos() const;
    void copyToFolder() const;
    // Every file of the shot, whatever the filter.
    void showInFileManager() const;

private:
    void adoptClickedItem() const;

    DeviceGalleryModel& gallery_;
    DeviceGalleryActions actions_;
    tessaly::MediaItem item_;
};

} // namespace vodaz
