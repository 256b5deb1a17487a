#include "VodazVivo/app/AppModel.h"

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"

namespace vodaz {

// First form: a shown card whose volume goes away is stopped and marked gone, its selection
// cleared; the gallery stays shown. History, editor and library follow with the card
// operations.
void AppModel::handleVolumeGone(const Path& volumeURL) {
    if (device_ && standardized(device_->volume().url) == standardized(volumeURL)) {
        device_->stopScanning();
        device_->setIsGone(true);
        device_->setSelection({});
    }
}

} // namespace vodaz
