#pragma once

// What the batch progress sheet shows for the controller's state, worked out without widgets:
// the heading, the progress line while a job runs, and the report lines once it has ended.

#include <filesystem>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QString>

#include "VodazVivo/app/BatchController.h"

namespace vodaz {

struct BatchSheetContent {
    Q_DECLARE_TR_FUNCTIONS(BatchProgressSheet)

public:
    using Path = std::filesystem::path;

    // The completion's headline when a job ended cleanly with a completion kind; else the title.
    QString heading;
    bool isRunning = false;
    double fraction = 0;
    QString progressLabel;  // "3 of 10", while running
    // Report lines; empty when their condition does not hold.
    QString cancelled;
    QString savedIn;
    QString skipped;
    QString failuresLine;
    std::vector<BatchController::Failure> failures;
    bool showsShowInFileManager = false;

    static BatchSheetContent of(const BatchController& batch);

    // The one folder the outputs share: their parent folder when they all have the same one,
    // else the parent of those folders when that is one; none otherwise (and for no outputs).
    static std::optional<Path> commonFolder(const std::vector<Path>& outputs);
};

} // namespace vodaz
