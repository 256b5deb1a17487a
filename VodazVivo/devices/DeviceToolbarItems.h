#pragma once

// The card gallery's toolbar group, free of widgets: the file-type filter, the thumbnail size
// slider, Copy to Folder and Eject, with their help texts and when each is offered.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include "VodazVivo/devices/DeviceGalleryView.h"

namespace vodaz {

class DeviceGalleryModel;

class DeviceToolbarItems final : public QObject {
    Q_OBJECT

public:
    // The slider runs over hundredths of a point, so its ends are exactly 140 and 360.
    static constexpr int sliderScale = 100;
    static constexpr int sliderMinimum = int(DeviceGalleryView::minimumThumbnailSize) * sliderScale;
    static constexpr int sliderMaximum = int(DeviceGalleryView::maximumThumbnailSize) * sliderScale;

    // `gallery` must outlive the items.
    DeviceToolbarItems(DeviceGalleryModel& gallery, DeviceGalleryActions actions, QObject* parent = nullptr);

    DeviceGalleryModel& gallery() const { return gallery_; }

    static QString filterLabel();
    // The filter's segments, in filter order.
    static QStringList filterTitles();
    static QString filterHelp();
    bool isFilterEnabled() const;
    void chooseFilter(int segment);
    int filterSegment() const;

    static QString sizeLabel();
    static QString sizeHelp();
    bool isSizeEnabled() const { return isFilterEnabled(); }
    static int sliderValue(double points);
    // Stores the slider's value as the thumbnail size.
    static void slide(int value);

    static QString copyTitle();
    QString copyHelp() const;
    bool isCopyEnabled() const;
    // The selected shots, else every shown one, cut to the filter, go to the copy sheet.
    void copy() const;

    static QString ejectTitle();
    QString ejectHelp() const;
    void eject() const;

Q_SIGNALS:
    // Enabling or a help text may have changed.
    void changed();

private:
    DeviceGalleryModel& gallery_;
    DeviceGalleryActions actions_;
};

} // namespace vodaz
