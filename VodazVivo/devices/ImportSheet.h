#pragma once

// The model of the "Copy to Folder" sheet: how many shots, files and bytes go from a card, the
// destination folder (remembered across launches, never on a card), per-day folders and
// skipping of files already copied (both stored settings), the free space of the destination,
// and handing the copy to the application model, which runs it as a batch.
//
// Main thread only. Each presentation makes a new sheet; its destination is decided once, at
// construction. A remembered folder that cannot be loaded now, or that lies on a card (one may
// be mounted where the folder was), is not used: Pictures is, with a warning that lasts across
// presentations until a folder is chosen or the remembered one loads again.

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "Tessaly/media/MediaScanner.h"

namespace brenlo {
class BookmarkedLocation;
}

namespace vodaz {

class AppModel;

class ImportSheet final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;

    static constexpr const char* destinationKey = "ImportDestinationBookmark";
    static constexpr const char* byDateKey = "ImportByDate";
    static constexpr const char* skipExistingKey = "ImportSkipExisting";

    // `items` are the shots to copy, already cut to `filter`, which only words the footer.
    ImportSheet(AppModel& model, std::vector<tessaly::MediaItem> items, tessaly::MediaFilter filter,
                QObject* parent = nullptr);

    const std::vector<tessaly::MediaItem>& items() const { return items_; }
    tessaly::MediaFilter filter() const { return filter_; }
    const Path& destination() const { return destination_; }
    bool showsCardAlert() const { return showsCardAlert_; }
    void setShowsCardAlert(bool value);

    // Stored settings, true for a new user; written as they change.
    static bool byDate();
    static void setByDate(bool value);
    static bool skipExisting();
    static void setSkipExisting(bool value);

    // A folder had been remembered but cannot be used now. Process-wide.
    static bool rememberedFolderMissing();
    // Where the folder is remembered.
    static brenlo::BookmarkedLocation destinationLocation();

    // Every file of the items: a pair counts two.
    int fileCount() const;
    std::int64_t totalBytes() const;
    // Free space of the destination's volume for an ordinary user; none when it cannot be read.
    std::optional<std::int64_t> availableCapacity() const;
    // Known free space smaller than the photos need (files that would be skipped count too).
    bool lacksSpace() const;
    // Copy is offered: there are items and no known lack of space.
    bool canCopy() const;

    // Texts of the sheet.
    static QString title();
    static QString folderLabel();
    static QString chooseButtonTitle();
    static QString availableLabel();
    static QString byDateTitle();
    static QString skipExistingTitle();
    static QString cancelTitle();
    static QString copyTitle();
    static QString cardAlertButtonTitle();
    QString summaryText() const;
    // The destination's name as the file manager shows it; its full path is destination().
    QString destinationName() const;
    static QString missingFolderText();
    // The free space formatted; empty when unknown.
    QString availableText() const;
    // Why Copy is off; empty unless space lacks.
    QString lackOfSpaceText() const;
    QString footerText() const;
    static QString cardAlertTitle();
    static QString cardAlertMessage();

    // Asks for a folder, opened at the destination. One on a card raises the card alert and
    // changes nothing; any other becomes the destination and is remembered.
    void chooseFolder();
    // Hands the copy to the application model and closes the sheet. A destination now on a
    // card raises the card alert instead; nothing happens while Copy is off.
    void startCopy();
    // Closes the sheet; the settings and a chosen folder are already stored.
    void cancel();

Q_SIGNALS:
    void destinationChanged();
    void showsCardAlertChanged();
    void rememberedFolderMissingChanged();
    // The sheet is done and closes.
    void dismissed();

private:
    void setRememberedFolderMissing(bool value);
    Path initialDestination();

    AppModel& model_;
    const std::vector<tessaly::MediaItem> items_;
    const tessaly::MediaFilter filter_;
    Path destination_;
    bool showsCardAlert_ = false;
};

} // namespace vodaz
