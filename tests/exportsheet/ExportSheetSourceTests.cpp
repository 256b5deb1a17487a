// Sources of the export sheet: what creation keeps, what a drop adds, and the protected-media
// test that keeps outputs off memory cards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Tessaly/export/ExportFolders.h"
#include "tests/exportsheet/ExportSheetSupport.h"

namespace exportsheet_tests {
namespace {

using ::testing::ElementsAre;

// The names are picked to tell the rules apart: IMG_10 sorts before IMG_2 as plain text but after
// it in natural order, one name is hidden, one is no image, and one photo lies a level too deep.
// The files are empty, so they are accepted by name and not by content.
struct SourceFolder {
    fixtures::TemporaryFolder root;
    Path folder = root / "Shoot";

    SourceFolder() {
        std::filesystem::create_directories(folder / "Selects");
        for (const char* name : {"IMG_10.jpg", "IMG_2.jpg", ".IMG_1.jpg", "notes.txt"}) writeText(folder / name, "");
        writeText(folder / "Selects" / "IMG_3.jpg", "");
    }
};

TEST(ExportSheetSources, CreationKeepsTheGivenSupportedImagesAsTheyAre) {
    SourceFolder source;
    // Creation does not list the folder and does not merge the repeated photo; both happen only
    // for sources that are added later.
    Harness h({source.folder, source.folder / "IMG_2.jpg", source.folder / "notes.txt", source.folder / "IMG_2.jpg"});
    EXPECT_THAT(names(h.model->urls()), ElementsAre("IMG_2.jpg", "IMG_2.jpg"));
    EXPECT_TRUE(h.volumes.probes().empty());
}

TEST(ExportSheetSources, AddingAFolderListsItsPhotosOneLevelDeepInNaturalOrderThenTestsProtection) {
    SourceFolder source;
    Harness h;
    h.add({source.folder});
    EXPECT_THAT(names(h.model->urls()), ElementsAre("IMG_2.jpg", "IMG_10.jpg"));
    // Two photos from one folder lead to a single probe, and it is made for the folder rather than
    // for the files.
    EXPECT_THAT(h.volumes.probes(), ElementsAre(source.folder));
    EXPECT_EQ(h.model->protectionCheck(), 1);
}

TEST(ExportSheetSources, DroppingTheFolderAgainAddsNothingButStillWritesTheSources) {
    SourceFolder source;
    Harness h;
    h.add({source.folder});
    const auto before = h.model->urls();
    const auto writes = countSignal(h.model.get(), &Model::urlsChanged);
    h.add({source.folder});
    EXPECT_EQ(h.model->urls(), before);
    // The signal is sent even though the list is equal to the one before, so listeners cannot take
    // it as proof of a change.
    EXPECT_EQ(*writes, 1);
}

TEST(ExportSheetSources, APhotoDroppedWithItsFolderIsAddedOnce) {
    SourceFolder source;
    Harness h({source.folder / "IMG_10.jpg"});
    // The path with the "." step names the same file as the last one, so paths must be compared in
    // a normalized form. The photo already in the list keeps its place, IMG_2 follows from the
    // drop, and the folder then has nothing new to give.
    h.add({source.folder / "." / "IMG_2.jpg", source.folder, source.folder / "IMG_2.jpg"});
    EXPECT_THAT(names(h.model->urls()), ElementsAre("IMG_10.jpg", "IMG_2.jpg"));
}

TEST(ExportSheetSources, SourcesRemovedWhileAFolderIsListedStayRemoved) {
    SourceFolder source;
    Harness h({source.folder / "IMG_2.jpg", source.root / "other.jpg"});
    // The pool has to be held before the addition starts, or the listing could end before the
    // sources are changed below.
    HeldPool pool;
    auto addition = h.model->addSources({source.folder});
    h.model->setUrls({source.root / "other.jpg"});
    pool.release();
    h.run(std::move(addition));
    // The listing is merged into the list as it is when the listing ends. Merging into the list
    // from the start would give IMG_2, other, IMG_10 and undo the removal of the first entry; here
    // IMG_2 returns only as part of the dropped folder, behind "other".
    EXPECT_THAT(names(h.model->urls()), ElementsAre("other.jpg", "IMG_2.jpg", "IMG_10.jpg"));
}

TEST(ExportSheetSources, ItemsThatAreNeitherFoldersNorImagesAreSkipped) {
    SourceFolder source;
    Harness h;
    h.add({source.folder / "notes.txt", source.root / "missing", source.root / "gone.jpg"});
    // A missing photo is still a photo by its name: the export reports it.
    EXPECT_THAT(names(h.model->urls()), ElementsAre("gone.jpg"));
}

TEST(ExportSheetProtection, ProbesEachFolderOnceAndStopsAtTheFirstProtectedOne) {
    struct Case {
        std::set<Path> protectedFolders;
        std::vector<Path> expectedProbes;
        bool expected;
    };
    const Path a = "/media/card/DCIM/100", b = "/home/ana/Pictures";
    // The first folder holds two photos but is probed once. If it is protected the answer is known
    // and the second is not asked; if only the second is protected, both are needed.
    for (const auto& c : {Case{{}, {a, b}, false}, Case{{a}, {a}, true}, Case{{b}, {a, b}, true}}) {
        Harness h({a / "1.jpg", a / "2.jpg", b / "3.jpg"});
        *h.volumes.protectedFolders = c.protectedFolders;
        h.run(h.model->checkProtectedSources());
        EXPECT_EQ(h.volumes.probes(), c.expectedProbes);
        EXPECT_EQ(h.model->hasProtectedSources(), c.expected);
    }
}

TEST(ExportSheetProtection, ProtectedSourcesWithoutAFolderAreExportedToTheFallbackFolder) {
    const Path card = "/media/card/DCIM/100";
    Harness h({card / "1.jpg"});
    *h.volumes.protectedFolders = {card};
    // Sets the flag without running the test, which shows the state in between: sources on a card
    // and no folder chosen yet, so the export has to be blocked until the test supplies one.
    h.model->setHasProtectedSources(true);
    EXPECT_FALSE(h.model->canExport());

    h.run(h.model->checkProtectedSources());
    EXPECT_EQ(h.model->settings().outputDirectory, tessaly::fallbackExportDirectory());
    EXPECT_TRUE(h.model->isDestinationForced());
    EXPECT_TRUE(h.model->canExport());
    // Next time the photos go next to their originals again, unless those are on a card too.
    EXPECT_EQ(h.model->settingsToRemember().outputDirectory, std::nullopt);

    const Path chosen = "/home/ana/Exports";
    // A folder the user picks replaces the forced one and is remembered from then on, unlike the
    // fallback, which must not end up in the saved settings.
    h.model->updateSettings([&](tessaly::ExportSettings& s) { s.outputDirectory = chosen; });
    EXPECT_EQ(h.model->settingsToRemember().outputDirectory, chosen);
}

TEST(ExportSheetProtection, AChosenFolderIsKept) {
    const Path card = "/media/card/DCIM/100";
    tessaly::ExportSettings settings;
    settings.outputDirectory = "/home/ana/Exports";
    Harness h({card / "1.jpg"}, settings);
    *h.volumes.protectedFolders = {card};
    // The fallback only fills an empty destination. The sources are still reported as protected,
    // but the folder from the settings stays and the export is allowed.
    h.run(h.model->checkProtectedSources());
    EXPECT_TRUE(h.model->hasProtectedSources());
    EXPECT_EQ(h.model->settings().outputDirectory, settings.outputDirectory);
    EXPECT_FALSE(h.model->isDestinationForced());
    EXPECT_TRUE(h.model->canExport());
}

TEST(ExportSheetProtection, OfTwoOverlappingTestsOnlyTheNewerApplies) {
    const Path card = "/media/card/DCIM/100", disk = "/home/ana/Pictures";
    Harness h({card / "1.jpg"});
    *h.volumes.protectedFolders = {card};
    // The fake waits at the gate only for protected folders. The older test therefore hangs on the
    // card, while the newer one passes with the disk folder and ends first.
    h.volumes.gate->hold();
    auto older = h.model->checkProtectedSources();
    ASSERT_TRUE(waitUntil([&] { return h.volumes.gate->waiting() == 1; }));

    h.model->setUrls({disk / "2.jpg"});
    h.run(h.model->checkProtectedSources());
    h.volumes.gate->release();
    h.run(std::move(older));

    // The older test came back last and with "protected". Had it been applied, the fallback folder
    // would now be forced on photos that lie on the disk.
    EXPECT_FALSE(h.model->hasProtectedSources());
    EXPECT_EQ(h.model->settings().outputDirectory, std::nullopt);
    EXPECT_FALSE(h.model->isDestinationForced());
}

} // namespace
} // namespace exportsheet_tests
