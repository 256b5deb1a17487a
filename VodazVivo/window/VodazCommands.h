#pragma once

// What the menus act on: the model the focused main window publishes, else the application's
// own, and the two conditions their enablement reads. The menus themselves build on this.
//
// Main thread only.

#include <QPointer>

#include <memory>

#include "VodazVivo/app/AppModel.h"

namespace vodaz {

class DeviceGalleryModel;

class VodazCommands {
public:
    explicit VodazCommands(AppModel& appModel) : appModel_(&appModel) {}

    AppModel* appModel() const { return appModel_; }
    // Set by the main window while it is focused; none otherwise.
    AppModel* focusedModel() const { return focusedModel_; }
    void setFocusedModel(AppModel* model) { focusedModel_ = model; }

    AppModel* model() const { return focusedModel_ ? focusedModel_.data() : appModel_.data(); }
    // Develop mode with an open editor.
    bool isEditing() const;
    // The shown card's gallery in library mode while the card is still mounted.
    std::shared_ptr<DeviceGalleryModel> activeDevice() const;

private:
    QPointer<AppModel> appModel_;
    QPointer<AppModel> focusedModel_;
};

} // namespace vodaz
