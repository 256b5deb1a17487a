#pragma once

// The save state an editor shows for its photo's document. The application builds and changes
// these values itself.

#include <string>
#include <utility>

#include "Brenlo/SidecarStore.h"

namespace brenlo {

struct EditSaveStatus {
    enum class State { unedited, pending, saved, failed };

    State state = State::unedited;
    SidecarLocation location = SidecarLocation::besidePhoto; // where it was saved, for `saved`
    std::string reason;                                      // why it failed, for `failed`
    bool hasUnsavedChanges = false;

    static EditSaveStatus unedited() { return {}; }
    static EditSaveStatus pending(bool hasUnsavedChanges = true) { return {State::pending, {}, {}, hasUnsavedChanges}; }
    static EditSaveStatus saved(SidecarLocation location) { return {State::saved, location, {}, false}; }
    static EditSaveStatus failed(std::string reason, bool hasUnsavedChanges = true) {
        return {State::failed, {}, std::move(reason), hasUnsavedChanges};
    }

    // Values that mean the same state are equal: the location counts only when saved, the
    // reason only when failed.
    friend bool operator==(const EditSaveStatus& a, const EditSaveStatus& b) {
        return a.state == b.state && a.hasUnsavedChanges == b.hasUnsavedChanges &&
               (a.state != State::saved || a.location == b.location) && (a.state != State::failed || a.reason == b.reason);
    }
};

} // namespace brenlo
