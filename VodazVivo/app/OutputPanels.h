#pragma once

// What the output jobs ask the user: the name-conflict alert of exports and Save as JPEG, and
// the two panels of Save as JPEG for photos whose own folder cannot take a JPEG. The model
// awaits each answer without blocking the main thread; the application gives it the widget
// panels (VodazVivo/outputpanels), tests a scripted stand-in. The texts live here so both
// show the same words.

#include <filesystem>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "Tessaly/export/PlanningTypes.h"

namespace vodaz {

class OutputPanels {
public:
    using Path = std::filesystem::path;

    // One answered alert; a cancelled alert answers nothing.
    struct ConflictAnswer {
        tessaly::SaveAsJPEG::Conflict choice; // keepBoth or replace
        bool applyToAll = false;
        friend bool operator==(const ConflictAnswer&, const ConflictAnswer&) = default;
    };

    virtual ~OutputPanels() = default;

    // The alert for one output whose name is taken; `openConflicts` counts the clashes not yet
    // answered, this one included: "Apply to All" is offered only from two on.
    virtual QCoro::Task<std::optional<ConflictAnswer>> askConflict(Path destination, int openConflicts) = 0;
    // The save panel for one photo's JPEG: the file chosen, or nothing when cancelled.
    virtual QCoro::Task<std::optional<Path>> chooseJPEGDestination(Path photo) = 0;
    // The folder panel for the JPEGs of several photos: the folder chosen, or nothing.
    virtual QCoro::Task<std::optional<Path>> chooseJPEGFolder() = 0;

    // "A file named “f” already exists in “folder”." with the folder's display name.
    static QString conflictMessage(const Path& destination);
    static QString conflictInformativeText();
    static QString keepBothTitle();
    static QString replaceTitle();
    static QString cancelTitle();
    static QString applyToAllTitle();

    // The name the save panel proposes: the photo's name without extension, then ".jpg".
    static QString jpegFileName(const Path& photo);
    static QString jpegDestinationMessage(const Path& photo);
    static QString jpegFolderMessage();
    static QString chooseTitle();

    // The last component of a folder, as the user sees it ("/" for the root).
    static QString displayName(const Path& folder);
};

} // namespace vodaz
