// The copy sheet's model: what it says of the shots, where it copies (remembered, never on a
// card), the free-space check, the stored toggles and the copy it hands to the batch.

#include <filesystem>

#include <QSettings>

#include "Brenlo/BookmarkList.h"
#include "Tessaly/export/ExportFolders.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/devices/ImportSheet.h"
#include "platform/text/ByteCount.h"
#include "tests/app/NavigationSupport.h"
#include "tests/app/OutputTestSupport.h"
#include "tests/media/MediaSupport.h"

namespace {

using namespace app_tests;
using tessaly::MediaFilter;
using tessaly::MediaItem;
using vodaz::ImportSheet;
namespace fs = std::filesystem;

// Runs the copy sheet against a real model and real files. Tests script the folder panel with
// willChoose and build a new sheet for each presentation, so whatever a later sheet shows beyond
// its items must come from what was stored.
class ImportSheetTest : public OutputTest {
protected:
    void SetUp() override {
        OutputTest::SetUp();
        // The base SetUp makes the model, so this has to follow it. The model gets the same object
        // the fixture keeps, which lets a test change the answer later and read the requests back.
        model->setFilePanels(filePanels);
    }

    // A RAW + JPEG pair on the card folder, with real files of `bytes` each.
    MediaItem pair(const std::string& name, std::int64_t bytes = 1000) {
        // The same byte count goes into the file on disk and into the item. With the default of
        // 1000 a pair weighs 2000 bytes, and the DNG alone, the one marked as RAW, weighs 1000.
        MediaItem item{name, {}};
        for (const auto* extension : {".DNG", ".JPG"}) {
            const auto url = folder.path() / "card/DCIM/100TEST" / (name + extension);
            media_tests::touch(url, std::size_t(bytes));
            item.files.push_back(tessaly::MediaFile{url, std::string(extension) == ".DNG", std::nullopt, bytes});
        }
        return item;
    }
    std::unique_ptr<ImportSheet> sheet(std::vector<MediaItem> items, MediaFilter filter = MediaFilter::all) {
        return std::make_unique<ImportSheet>(*model, std::move(items), filter);
    }
    // The user picks this folder in the panel.
    void willChoose(std::optional<Path> folder) {
        // The answer is held by value and stays in force until the next call, whatever the panel
        // is asked. No folder stands for cancelling.
        filePanels->answer = [folder](const auto&) { return folder; };
    }
    Path made(const std::string& name) {
        const auto path = folder.path() / name;
        fs::create_directories(path);
        return path;
    }

    std::shared_ptr<FakeFilePanels> filePanels = std::make_shared<FakeFilePanels>();
};

TEST_F(ImportSheetTest, SaysWhatItCopiesUnderEachFilter) {
    const std::vector<MediaItem> pairs = {pair("IMG_1"), pair("IMG_2")};
    std::vector<MediaItem> rawOnly;
    // Each pair holds a RAW file, so restrict has something to return and the dereference is
    // valid.
    for (const auto& item : pairs) rawOnly.push_back(*tessaly::restrict(MediaFilter::raw, item));

    struct Case {
        std::vector<MediaItem> items;
        MediaFilter filter;
        QString summary;
        QString footer;
    };
    // Photos are counted by item and files one by one. Two pairs narrowed to RAW give 2 photos, 2
    // files and 2 x 1000 bytes; whole pairs give 2 photos, 4 files and 4 x 1000 bytes.
    const std::vector<Case> cases = {
        {rawOnly, MediaFilter::raw, "2 photos · 2 files · " + platform::text::formatByteCount(2000),
         "Only the RAW files of RAW + JPEG pairs are copied, as shown. Files on the card are never changed or "
         "deleted."},
        {pairs, MediaFilter::all, "2 photos · 4 files · " + platform::text::formatByteCount(4000),
         "RAW + JPEG pairs are copied together. Files on the card are never changed or deleted."},
    };
    for (const auto& c : cases) {
        const auto copy = sheet(c.items, c.filter);
        EXPECT_EQ(copy->summaryText(), c.summary);
        EXPECT_EQ(copy->footerText(), c.footer);
        EXPECT_TRUE(copy->canCopy());
    }
    // With no items there is nothing to copy, whatever the destination.
    EXPECT_FALSE(sheet({})->canCopy());
}

TEST_F(ImportSheetTest, ARememberedFolderIsOfferedUntilItIsGoneThenPicturesWithAWarningUntilOneIsChosen) {
    const auto fresh = sheet({pair("IMG_1")});
    // Nothing has been remembered yet. That gives Pictures without a warning, unlike a remembered
    // folder that was lost.
    EXPECT_EQ(fresh->destination(), tessaly::picturesDirectory());
    EXPECT_FALSE(ImportSheet::rememberedFolderMissing());

    const auto chosen = made("Imports");
    willChoose(chosen);
    fresh->chooseFolder();
    EXPECT_EQ(fresh->destination(), chosen);
    EXPECT_EQ(fresh->destinationName(), "Imports");
    // The request was recorded when the panel opened, so it holds the destination from before the
    // choice.
    EXPECT_EQ(filePanels->requests.back().startFolder, tessaly::picturesDirectory());
    EXPECT_EQ(sheet({})->destination(), chosen) << "offered again";

    fs::remove(chosen);
    // Two rounds, because falling back must not erase the memory. If it did, the second sheet
    // would look like a first use and drop the warning.
    for (int presentation = 0; presentation < 2; ++presentation) {
        const auto later = sheet({pair("IMG_1")});
        EXPECT_EQ(later->destination(), tessaly::picturesDirectory());
        EXPECT_TRUE(ImportSheet::rememberedFolderMissing());
    }

    // Cancelling the panel changes nothing; choosing a folder ends the warning.
    const auto last = sheet({pair("IMG_1")});
    willChoose(std::nullopt);
    last->chooseFolder();
    EXPECT_TRUE(ImportSheet::rememberedFolderMissing());
    const auto other = made("Other");
    willChoose(other);
    last->chooseFolder();
    EXPECT_FALSE(ImportSheet::rememberedFolderMissing());
    EXPECT_EQ(sheet({})->destination(), other);
}

TEST_F(ImportSheetTest, AFolderOnACardIsNeverTheDestination) {
    media_tests::CardImage card(true);
    MOUNT_OR_SKIP(card);
    const auto remembered = made("Imports");
    // A good folder is remembered first, so the checks after the refused choice have something
    // definite that must still be there.
    ImportSheet::destinationLocation().save(remembered);

    // Chosen in the panel: the alert, nothing changed.
    const auto copy = sheet({pair("IMG_1")});
    willChoose(card.mountPoint() / "DCIM");
    copy->chooseFolder();
    EXPECT_TRUE(copy->showsCardAlert());
    EXPECT_EQ(ImportSheet::cardAlertTitle(), "Can’t Copy to a Memory Card");
    EXPECT_EQ(copy->destination(), remembered);
    EXPECT_EQ(ImportSheet::destinationLocation().load(), remembered);

    // Remembered on a card: Pictures with the warning, the memory kept.
    ImportSheet::destinationLocation().save(card.mountPoint() / "DCIM");
    const auto later = sheet({pair("IMG_1")});
    EXPECT_EQ(later->destination(), tessaly::picturesDirectory());
    EXPECT_TRUE(ImportSheet::rememberedFolderMissing());
    EXPECT_EQ(ImportSheet::destinationLocation().load(), card.mountPoint() / "DCIM");

    // A card mounted over the folder while the sheet is open: Copy raises the alert instead.
    const auto mountPoint = card.mountPoint();
    ASSERT_TRUE(card.unmount());
    // With the card unmounted, its mount point is an ordinary folder and is accepted as the
    // destination. Mounting again afterwards puts the card at that very path, so startCopy has to
    // look at the destination once more and not rely on what held when the sheet opened.
    ImportSheet::destinationLocation().save(mountPoint);
    const auto open = sheet({pair("IMG_1")});
    ASSERT_EQ(open->destination(), mountPoint);
    ASSERT_TRUE(card.mount());
    int dismissals = 0;
    QObject::connect(open.get(), &ImportSheet::dismissed, [&] { ++dismissals; });
    open->startCopy();
    EXPECT_TRUE(open->showsCardAlert());
    // The sheet has to stay open, or the user would not see the alert.
    EXPECT_EQ(dismissals, 0);
    EXPECT_FALSE(model->batch()->isRunning()) << "no copy started";
    // A batch that had already ended would also count as not running. The empty title shows that
    // none was begun.
    EXPECT_TRUE(model->batch()->title().isEmpty());
}

TEST_F(ImportSheetTest, CopyHandsEveryFileToTheBatchWithTheStoredToggles) {
    // Both toggles are on while nothing is stored.
    EXPECT_TRUE(ImportSheet::byDate());
    EXPECT_TRUE(ImportSheet::skipExisting());
    ImportSheet::setByDate(false);
    EXPECT_FALSE(QSettings().value(ImportSheet::byDateKey).toBool()) << "stored at once";
    // Off and on again, so the value read at the end is one that was stored and not just the
    // default.
    ImportSheet::setSkipExisting(false);
    ImportSheet::setSkipExisting(true);

    const auto target = made("Imports");
    ImportSheet::destinationLocation().save(target);
    const auto copy = sheet({pair("IMG_1"), pair("IMG_2")});
    int dismissals = 0;
    QObject::connect(copy.get(), &ImportSheet::dismissed, [&] { ++dismissals; });
    copy->startCopy();
    // Two pairs make four files; the title counts files, not photos.
    EXPECT_EQ(model->batch()->title(), "Copying 4 files");
    // The sheet closes once the batch has taken over, without waiting for the copy to end.
    EXPECT_EQ(dismissals, 1);
    // The copy runs on after startCopy returns, so the folder can be listed only when the batch is
    // done.
    finishBatch();
    // Not by date: all four in the folder itself.
    EXPECT_EQ(namesIn(target), (std::vector<std::string>{"IMG_1.DNG", "IMG_1.JPG", "IMG_2.DNG", "IMG_2.JPG"}));
    EXPECT_FALSE(ImportSheet::byDate());
    EXPECT_TRUE(ImportSheet::skipExisting());
}

TEST_F(ImportSheetTest, KnownFreeSpaceBelowTheNeedTurnsCopyOff) {
    // Without a destination there is nothing to measure, and nothing blocks.
    const auto unmeasured = sheet({pair("IMG_1")});
    // Guards the premise: if Pictures existed in the test's home, its space would be measured and
    // the checks below would mean nothing.
    ASSERT_FALSE(fs::exists(unmeasured->destination()));
    EXPECT_FALSE(unmeasured->availableCapacity());
    EXPECT_TRUE(unmeasured->availableText().isEmpty());
    EXPECT_TRUE(unmeasured->canCopy());

    // A volume of its own, so nobody else changes its free space meanwhile.
    media_tests::CardImage drive(false);
    MOUNT_OR_SKIP(drive);
    ImportSheet::destinationLocation().save(drive.mountPoint());
    // An empty sheet is enough to measure the volume, since the capacity belongs to the
    // destination and not to the items.
    const auto available = sheet({})->availableCapacity();
    ASSERT_TRUE(available);

    // The item claims exactly the free space without a file of that size being written; the sheet
    // goes by the recorded size. Need equal to capacity still fits: with 5000 bytes free, 5000 may
    // be copied and 5001 may not.
    MediaItem exact{"IMG_1", {tessaly::MediaFile{folder.path() / "IMG_1.DNG", true, std::nullopt, *available}}};
    const auto enough = sheet({exact});
    EXPECT_FALSE(enough->lacksSpace());
    EXPECT_TRUE(enough->canCopy());
    EXPECT_EQ(enough->availableText(), platform::text::formatByteCount(*available));
    EXPECT_TRUE(enough->lackOfSpaceText().isEmpty());

    // One byte over the limit is enough to turn Copy off.
    exact.files.front().fileSize += 1;
    const auto short_ = sheet({exact});
    EXPECT_TRUE(short_->lacksSpace());
    EXPECT_FALSE(short_->canCopy());
    using platform::text::formatByteCount;
    EXPECT_EQ(short_->lackOfSpaceText(), "Not enough space: the photos need " + formatByteCount(*available + 1) +
                                             ", but only " + formatByteCount(*available) + " is available.");
    // Called directly, as if the button were not disabled: startCopy must refuse by itself.
    short_->startCopy();
    EXPECT_FALSE(model->batch()->isRunning()) << "no copy started";
    EXPECT_TRUE(model->batch()->title().isEmpty());
}

} // namespace
