#pragma once

// The card gallery's four toolbar items as one widget the window's toolbar holds: the filter's
// segments, the size slider, Copy to Folder and Eject. A thin widget over DeviceToolbarItems.
//
// Main thread only.

#include <QWidget>

#include "VodazVivo/devices/DeviceToolbarItems.h"

class QButtonGroup;
class QSlider;
class QToolButton;

namespace vodaz {

class DeviceToolbarGroup final : public QWidget {
    Q_OBJECT

public:
    DeviceToolbarGroup(DeviceGalleryModel& gallery, DeviceGalleryActions actions, QWidget* parent = nullptr);

    DeviceToolbarItems& items() { return *items_; }
    QWidget* filter() const { return filter_; }
    QToolButton* segment(int index) const;
    QSlider* sizeSlider() const { return slider_; }
    QToolButton* copyButton() const { return copy_; }
    QToolButton* ejectButton() const { return eject_; }

private:
    void refresh();

    DeviceToolbarItems* items_;
    QWidget* filter_;
    QButtonGroup* segments_;
    QSlider* slider_;
    QToolButton* copy_;
    QToolButton* eject_;
};

} // namespace vodaz
