// What the gallery's pieces say: the header's counts and free space, the day headers and their
// Select button, a shot's cell and badges, the cell's menu and the toolbar group.

#include <QLocale>

#include "VodazVivo/devices/DeviceGalleryParts.h"
#include "VodazVivo/devices/DeviceToolbarItems.h"
#include "platform/settings/SettingsStore.h"
#include "platform/text/ByteCount.h"
#include "tests/devicegallery/GallerySupport.h"

namespace gallery_tests {
namespace {

using vodaz::DayHeader;
using vodaz::DeviceToolbarItems;
using vodaz::MediaCell;
using vodaz::MediaContextMenu;
namespace deviceHeader = vodaz::deviceHeader;

using GalleryParts = GalleryTest;

// Builds three pairs, two lone RAW files and four lone JPEGs, then reads the counts text twice
// from the same model. A pair counts as one photo, so the total is 3 + 2 + 4 = 9, while the size
// adds up files rather than photos.
TEST_F(GalleryParts, TheHeaderCountsEveryShotFoundWhateverTheFilter) {
    std::vector<MediaItem> items;
    for (int i = 0; i < 3; ++i) items.push_back(shot("P" + std::to_string(i), {".NEF", ".JPG"}));
    for (int i = 0; i < 2; ++i) items.push_back(shot("R" + std::to_string(i), {".NEF"}));
    for (int i = 0; i < 4; ++i) items.push_back(shot("J" + std::to_string(i), {".JPG"}));
    gallery->setItems(items);
    gallery->setSelection({"P0", "J1"});
    // The pairs bring 3 × 2 = 6 files, the lone shots 2 + 4 = 6 more, each at shot()'s default of
    // 1000 bytes.
    const QString size = platform::text::formatByteCount(12 * 1000);
    EXPECT_EQ(deviceHeader::countsText(*gallery), "9 photos · 3 RAW + JPEG · 2 RAW · 4 JPEG · " + size + " · 2 selected");
    gallery->setFilter(MediaFilter::raw);
    EXPECT_EQ(deviceHeader::countsText(*gallery), "9 photos · 3 RAW + JPEG · 2 RAW · 4 JPEG · " + size + " · 1 selected")
        << "the filter changes only the selected part, which drops the hidden JPEG";

    struct Case {
        std::vector<std::string> extensions;
        int count;
        QString text;
    };
    // A card of one kind leaves out the parts that count nothing. JPEGs alone get no breakdown at
    // all, while RAW files alone are still named as RAW. An empty card keeps its count and size,
    // both zero.
    const std::vector<Case> cases = {
        {{".JPG"}, 5, "5 photos · " + platform::text::formatByteCount(5000)},
        {{".NEF"}, 5, "5 photos · 5 RAW · " + platform::text::formatByteCount(5000)},
        {{}, 0, "0 photos · " + platform::text::formatByteCount(0)},
    };
    for (const auto& c : cases) {
        // The model is shared by all the cases and the RAW filter is still set from the checks
        // above, so each round starts from the full view.
        gallery->setFilter(MediaFilter::all);
        std::vector<MediaItem> lone;
        for (int i = 0; i < c.count; ++i) lone.push_back(shot("S" + std::to_string(i), c.extensions));
        gallery->setItems(lone);
        // Without a selection the text ends at the size, which is why none of the expected strings
        // has a selected part.
        gallery->setSelection({});
        EXPECT_EQ(deviceHeader::countsText(*gallery), c.text);
    }
}

// The model starts on the fixture's default card, 12 billion bytes free of 64 billion. Each later
// card needs remake(), because the capacities are handed over with the volume when the model is
// built.
TEST_F(GalleryParts, FreeSpaceNeedsBothCapacitiesAndTheBarAPositiveTotal) {
    EXPECT_EQ(deviceHeader::freeSpaceText(*gallery), platform::text::formatByteCount(12'000'000'000) + " free of " +
                                                         platform::text::formatByteCount(64'000'000'000));
    ASSERT_TRUE(deviceHeader::usedFraction(*gallery));
    // Used space is the total less what is available: (64 − 12) / 64 = 0.8125.
    EXPECT_DOUBLE_EQ(*deviceHeader::usedFraction(*gallery), 52.0 / 64.0);

    remake(card(0, 0));
    EXPECT_EQ(deviceHeader::freeSpaceText(*gallery), platform::text::formatByteCount(0) + " free of " +
                                                         platform::text::formatByteCount(0));
    EXPECT_FALSE(deviceHeader::usedFraction(*gallery)) << "a total of 0 shows the text without the bar";

    // A missing total differs from a total of zero: with 5 bytes available but no total, neither
    // the text nor the bar has a value.
    remake(card(std::nullopt, 5));
    EXPECT_FALSE(deviceHeader::freeSpaceText(*gallery));
    EXPECT_FALSE(deviceHeader::usedFraction(*gallery));
}

// The locale is passed in so that the expected weekday, month name and word order do not depend on
// the machine running the test.
TEST_F(GalleryParts, DayTitlesNameTheDateInTheLocalesOrderOrNoDate) {
    EXPECT_EQ(DayHeader::title(std::nullopt), "No Date");
    EXPECT_EQ(DayHeader::title(noon(2026, 12, 15), QLocale("en_US")), "Tuesday, December 15, 2026");
    EXPECT_EQ(DayHeader::title(noon(2026, 12, 15), QLocale("de_DE")), "Dienstag, 15. Dezember 2026");

    // shot() gives no date unless one is passed, so this shot forms a group of its own that still
    // gets a header and a count.
    gallery->setItems({shot("U1")});
    const DayHeader undated(gallery->days().front(), *gallery);
    EXPECT_EQ(undated.buttonAccessibleName(), "Select photos from No Date");
    EXPECT_EQ(undated.countText(), "1");
}

TEST_F(GalleryParts, TheDayButtonCompletesThenClearsExactlyItsDay) {
    std::vector<MediaItem> items;
    // The minutes differ but stay within one day, so the four shots share a header. B1 belongs to
    // the day before and shows whether the button reaches beyond its own group.
    for (int i = 1; i <= 4; ++i) items.push_back(shot("A" + std::to_string(i), {".JPG"}, noon(2026, 12, 15, i)));
    items.push_back(shot("B1", {".JPG"}, noon(2026, 12, 14)));
    gallery->setItems(items);
    gallery->setSelection({"A1", "A2", "B1"});
    gallery->setFocusedID("B1");
    // This header is kept through both toggles. Its button text changes after the selection does,
    // so it must be worked out from the model on each call and not stored at construction.
    const DayHeader day(gallery->days().front(), *gallery);
    EXPECT_EQ(day.buttonTitle(), "Select");
    day.title();

    // Two of the day's four shots are selected, which counts as incomplete: the press adds A3 and
    // A4 and leaves B1 selected.
    DayHeader(gallery->days().front(), *gallery).toggleSelection();
    EXPECT_EQ(gallery->selection(), (IDs{"A1", "A2", "A3", "A4", "B1"}));
    EXPECT_EQ(day.buttonTitle(), "Deselect");
    EXPECT_TRUE(day.buttonAccessibleName().startsWith("Deselect photos from "));

    // Now the whole day is selected, so the same call removes its four shots and nothing else.
    DayHeader(gallery->days().front(), *gallery).toggleSelection();
    EXPECT_EQ(gallery->selection(), IDs{"B1"});
    EXPECT_EQ(gallery->focusedID(), "B1") << "the button leaves the focus alone";
}

// Follows one pair through two filters. The cell's files, and with them the badges, spoken text
// and tooltip, are cut to the filter, whereas the thumbnail is chosen from the whole shot.
TEST_F(GalleryParts, APairsCellShowsWhatTheFilterKeepsButItsThumbnailIsTheJPEGs) {
    const auto date = noon(2026, 12, 15);
    gallery->setItems({shot("DSC_0001", {".ARW", ".JPG"}, date, 25'000'000)});
    const MediaItem pair = gallery->items().front();
    const QLocale english("en_US");

    // The cell takes its files from the filter at the moment of this call, so it has to be made
    // again after the filter changes below.
    auto cell = MediaCell::of(pair, *gallery, 200, true, true);
    ASSERT_EQ(vodaz::TypeBadge::capsules(cell.files).size(), 2u);
    EXPECT_EQ(vodaz::TypeBadge::capsules(cell.files)[0].label, "ARW");
    EXPECT_TRUE(vodaz::TypeBadge::capsules(cell.files)[0].isRAW);
    EXPECT_FALSE(vodaz::TypeBadge::capsules(cell.files)[1].isRAW);
    // Takes everything from the third part to the end, since a formatted date may hold commas
    // itself. The next check therefore proves only the name and type; the year is checked
    // separately.
    const QString when = cell.accessibilityText(english).section(", ", 2);
    EXPECT_EQ(cell.accessibilityText(english), "DSC_0001, RAW plus JPEG, " + when);
    EXPECT_TRUE(when.contains("2026")) << when.toStdString();
    // Both files are 25,000,000 bytes, so the tooltip adds them to 50,000,000. Under the RAW
    // filter it falls back to the one remaining file.
    EXPECT_EQ(cell.toolTip(), "DSC_0001.ARW, DSC_0001.JPG · " + platform::text::formatByteCount(50'000'000));
    EXPECT_EQ(cell.thumbnailURL(), "/card/DCIM/DSC_0001.JPG");
    // The cell was made with size 200, and the thumbnail is asked for at twice that, 400 pixels.
    EXPECT_EQ(cell.thumbnailPixels(), 400);

    gallery->setFilter(MediaFilter::raw);
    cell = MediaCell::of(pair, *gallery, 200, true, true);
    ASSERT_EQ(vodaz::TypeBadge::capsules(cell.files).size(), 1u);
    EXPECT_EQ(cell.accessibilityText(english), "DSC_0001, ARW, " + when);
    EXPECT_EQ(cell.toolTip(), "DSC_0001.ARW · " + platform::text::formatByteCount(25'000'000));
    EXPECT_EQ(cell.thumbnailURL(), "/card/DCIM/DSC_0001.JPG") << "the thumbnail still comes from the JPEG";

    const MediaCell heif{shot("IMG_2", {".HEIC"}), shot("IMG_2", {".HEIC"}).files};
    EXPECT_EQ(heif.accessibilityText(english), "IMG_2, HEIC") << "no date, no date part";
    EXPECT_TRUE(heif.timeText().isEmpty());
}

TEST_F(GalleryParts, ASelectedCellStandsOutOnlyInAFocusedGridOfTheActiveWindow) {
    struct Case {
        bool focused, selected, active;
        MediaCell::Look look;
    };
    for (const auto& c : std::vector<Case>{{true, false, true, MediaCell::Look::plain},
                                           {true, true, true, MediaCell::Look::emphasized},
                                           {true, true, false, MediaCell::Look::unemphasized},
                                           {false, true, true, MediaCell::Look::unemphasized},
                                           {false, false, false, MediaCell::Look::plain}}) {
        // The cell takes selected before focused, the reverse of the order in Case, so the fields
        // are passed by name. The file list can stay empty because the look depends on the three
        // flags.
        const MediaCell cell{shot("A"), {}, 200, c.selected, c.focused, c.active};
        EXPECT_EQ(cell.look(), c.look) << c.focused << c.selected << c.active;
    }
}

// Checks which shots and which files each menu command passes on. Copy and export respect the
// filter and the selection; showing and editing use just the clicked shot.
TEST_F(GalleryParts, TheMenuActsOnTheWholeSelectionWhenTheClickedShotIsInIt) {
    std::vector<MediaItem> items;
    for (int i = 1; i <= 5; ++i) items.push_back(shot("S" + std::to_string(i), {".CR3", ".JPG"}, noon(2026, 12, 15, i)));
    gallery->setItems(items);

    // The menu is built while nothing is selected and used again after the selection and filter
    // change, so its commands must read the gallery when they run.
    const MediaContextMenu menu(*gallery, actions(), items[0]);
    QStringList titles;
    for (const auto& entry : menu.entries()) titles << entry.title;
    EXPECT_EQ(titles, (QStringList{"Edit Photo", "", "Export…", "Copy to Folder…", "", "Show in File Manager"}));

    gallery->setSelection({"S1", "S2", "S3", "S4"});
    gallery->setFilter(MediaFilter::raw);
    // S1 is among the four selected shots, so all four are copied, each reduced from two files to
    // its CR3, and the filter is passed along with them.
    menu.copyToFolder();
    ASSERT_EQ(recorded->copied.size(), 1u);
    EXPECT_EQ(recorded->copied[0].first.size(), 4u);
    EXPECT_EQ(recorded->copied[0].first[0].files.size(), 1u) << "cut to the filter";
    EXPECT_EQ(recorded->copied[0].second, MediaFilter::raw);

    // S5 lies outside the selection of S1 to S4, so exporting first makes it the only selected and
    // focused shot, then sends the one file the RAW filter keeps.
    MediaContextMenu(*gallery, actions(), items[4]).exportPhotos();
    EXPECT_EQ(recorded->exported, std::vector<std::vector<Path>>{{"/card/DCIM/S5.CR3"}});
    EXPECT_EQ(gallery->selection(), IDs{"S5"}) << "an unselected shot becomes the selection";
    EXPECT_EQ(gallery->focusedID(), "S5");

    MediaContextMenu(*gallery, actions(), items[1]).showInFileManager();
    EXPECT_EQ(recorded->shown, (std::vector<std::vector<Path>>{{"/card/DCIM/S2.CR3", "/card/DCIM/S2.JPG"}}))
        << "every file of the shot, in one call, whatever the filter";
    MediaContextMenu(*gallery, actions(), items[1]).editPhoto();
    EXPECT_EQ(recorded->opened, std::vector<std::string>{"S2"});
    EXPECT_EQ(gallery->selection(), IDs{"S5"}) << "editing and showing leave the selection alone";
}

// One toolbar object is used while the selection and filter change, so its help text and its copy
// command follow the model's current state.
TEST_F(GalleryParts, TheToolbarOffersCopyOnlyWithShownShotsAndCopiesTheSelectionElseAll) {
    gallery->setItems({shot("P1", {".ARW", ".JPG"}), shot("J2")});
    DeviceToolbarItems toolbar(*gallery, actions());
    EXPECT_EQ(toolbar.copyHelp(), "Copy all shown photos to a folder on your computer");
    toolbar.copy();
    ASSERT_EQ(recorded->copied.size(), 1u);
    EXPECT_EQ(recorded->copied[0].first.size(), 2u);

    gallery->setSelection({"P1"});
    EXPECT_EQ(toolbar.copyHelp(), "Copy the selected photos to a folder on your computer");
    gallery->setFilter(MediaFilter::raw);
    // P1 is still shown under the RAW filter because of its ARW file. The copy carries that shot
    // with its first file alone, shot() having added the files in the order of the extensions.
    toolbar.copy();
    ASSERT_EQ(recorded->copied.size(), 2u);
    ASSERT_EQ(recorded->copied[1].first.size(), 1u);
    EXPECT_EQ(recorded->copied[1].first[0].files, std::vector{gallery->items()[0].files[0]});

    // remake() destroys the model the first toolbar was built on, so a new toolbar is needed and
    // the old one must not be used from this point on.
    remake(card());
    gallery->setItems({shot("J1"), shot("J2")});
    DeviceToolbarItems jpegs(*gallery, actions());
    gallery->setFilter(MediaFilter::raw);
    // Neither JPEG passes the RAW filter, so there is nothing to copy. The filter control stays
    // enabled, or the user could not get back to the hidden shots.
    EXPECT_FALSE(jpegs.isCopyEnabled());
    EXPECT_TRUE(jpegs.isFilterEnabled());
    EXPECT_TRUE(jpegs.isSizeEnabled());
    gallery->setNeedsAccess(true);
    EXPECT_FALSE(jpegs.isFilterEnabled());
    EXPECT_FALSE(jpegs.isSizeEnabled());
    EXPECT_EQ(jpegs.ejectHelp(), "Eject “EOS_DIGITAL”");
    jpegs.eject();
    EXPECT_EQ(recorded->ejects, 1) << "eject stays offered while access is needed";
}

// The slider works in whole steps of a hundredth: position 21234 stands for 212.34, and
// sliderValue() turns that size back into the same position.
TEST_F(GalleryParts, TheSliderStoresItsEndsExactlyAndValuesBetweenUnrounded) {
    auto& settings = platform::settings::SettingsStore::shared();
    // Reads the setting afresh on each call and dereferences the result unchecked, so a slide()
    // has to store a value first.
    const auto stored = [&] { return *settings.number(vodaz::DeviceGalleryView::thumbnailSizeKey); };
    DeviceToolbarItems::slide(DeviceToolbarItems::sliderMinimum);
    EXPECT_EQ(stored(), 140);
    DeviceToolbarItems::slide(DeviceToolbarItems::sliderMaximum);
    EXPECT_EQ(stored(), 360);
    DeviceToolbarItems::slide(21234);
    EXPECT_DOUBLE_EQ(stored(), 212.34);
    EXPECT_EQ(DeviceToolbarItems::sliderValue(212.34), 21234);
    EXPECT_EQ(DeviceToolbarItems::filterTitles(), (QStringList{"All", "RAW", "JPEG"}));
}

} // namespace
} // namespace gallery_tests
