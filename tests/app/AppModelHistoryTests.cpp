// Back and forward over real folders, photos and a listed card.

#include "tests/app/NavigationSupport.h"

namespace app_tests {
namespace {

using Container = NavigationLocation::Container;

// Walks the model's history back and forward over real folders, photos and a listed card, and
// checks which place is shown and which places remain recorded. Opening a place records it, while
// moving through the history only shifts the current index and drops places that no longer exist.
// The shown folder changes at once but its photos load afterwards, so tests wait for the library
// before reading the grid or removing folders. Each place also remembers what was on screen when
// it was left.
class BackAndForward : public NavigationTest {
protected:
    void waitForLibrary() { ASSERT_TRUE(waitUntil([&] { return !model->library().isLoading(); })); }
};

TEST_F(BackAndForward, BackReopensTheFolderAtThePhotoThatWasFirstOnScreen) {
    const Path a = makeFolder(photos() / "a", {"1.jpg", "2.jpg", "3.jpg"});
    const Path b = makeFolder(photos() / "b", {"1.jpg"});
    openFolder(a);
    // Takes the part of the grid, which reports what it shows. It must come before b is opened,
    // since leaving a is when its anchor is taken.
    model->library().reportVisible({a / "3.jpg"});
    openFolder(b);

    model->navigateHistory(true);
    EXPECT_EQ(model->library().folder(), a);
    waitForLibrary();
    // The anchor is what the grid is told to bring into view.
    ASSERT_TRUE(model->library().visibleInGrid());
    EXPECT_EQ(model->library().visibleInGrid()->urls, std::set<Path>{a / "3.jpg"});
    EXPECT_EQ(model->history().currentIndex(), 0);
    EXPECT_EQ(places().size(), 2u) << "showing a place records nothing";

    model->navigateHistory(false);
    EXPECT_EQ(model->library().folder(), b);
    // Already at the newest place, so this second step forward does nothing and the index stays at
    // 1.
    model->navigateHistory(false);
    EXPECT_EQ(model->history().currentIndex(), 1);
    waitForLibrary();
}

TEST_F(BackAndForward, BackFromAPhotoToTheShownFolderOnlyClosesTheEditor) {
    const Path a = makeFolder(photos() / "a", {"1.jpg", "2.jpg"});
    openFolder(a);
    model->openPhoto(a / "2.jpg");
    waitForEditor();
    // Connected after the folder and the photo are open, so any load counted from here on comes
    // from moving through the history.
    auto loads = countSignal(&model->library(), &vodaz::LibraryModel::isLoadingChanged);

    model->navigateHistory(true);
    EXPECT_EQ(model->mode(), AppMode::library);
    EXPECT_EQ(*loads, 0);
    EXPECT_EQ(model->library().selection(), std::set<Path>{a / "2.jpg"});

    // Forward opens the photo again, in the same session.
    const auto session = model->editor();
    model->navigateHistory(false);
    EXPECT_EQ(model->mode(), AppMode::develop);
    EXPECT_EQ(model->editor(), session);
    EXPECT_EQ(*loads, 0);
}

TEST_F(BackAndForward, DeletedPlacesAreSkippedAndWithNoneLeftTheCurrentPlaceStays) {
    const Path a = makeFolder(photos() / "a", {"1.jpg"});
    const Path b = makeFolder(photos() / "b", {"1.jpg"});
    const Path c = makeFolder(photos() / "c", {"1.jpg"});
    openFolder(a);
    openFolder(b);
    openFolder(c);
    // b lies between a and c. Going back from c finds it gone, drops it and lands on a, which
    // leaves a and c.
    std::filesystem::remove_all(b);

    model->navigateHistory(true);
    EXPECT_EQ(model->library().folder(), a);
    EXPECT_EQ(places(), (std::vector{NavigationLocation::folder(a), NavigationLocation::folder(c)}));
    waitForLibrary();

    model->navigateHistory(false);
    waitForLibrary();
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(c);  // the current place is never dropped, even when gone
    model->navigateHistory(true);
    EXPECT_EQ(places(), std::vector{NavigationLocation::folder(c)});
    // Dropping a in front of the current place moves c from index 1 to 0.
    EXPECT_EQ(model->history().currentIndex(), 0);
    waitForLibrary();
}

TEST_F(BackAndForward, APhotoOnACardUnmountedSinceIsSkipped) {
    const Path home = makeFolder(photos() / "home", {"h.jpg"});
    openFolder(home);
    const auto card = mountCard();
    model->openDevice(card, std::nullopt);
    model->recordLocation(NavigationLocation::device(card.url), HistoryRecording::visit);
    const Path shot = card.url / "DCIM" / "100TEST" / "IMG_0001.JPG";
    model->openPhotoShowingFolder(shot);
    waitForEditor();
    model->closeEditor();
    model->leaveDevice();
    openFolder(home);
    // Back to the photo still works while the card is listed.
    ASSERT_EQ(places().back(), NavigationLocation::folder(home));
    // Third from the end, because one more place was recorded between the photo and the final
    // return home.
    ASSERT_EQ(places()[places().size() - 3], NavigationLocation::photo(shot, Container::device(card.url)));

    // An empty volume list means the card is no longer mounted. Going back then has to pass over
    // the card and its photo to reach the first home entry.
    setVolumes({});
    model->navigateHistory(true);
    for (const auto& place : places()) {
        EXPECT_FALSE(std::holds_alternative<NavigationLocation::Photo>(place.value));
        EXPECT_FALSE(std::holds_alternative<NavigationLocation::Device>(place.value));
    }
    EXPECT_FALSE(model->device());
    waitForLibrary();
}

TEST_F(BackAndForward, BackToACardNoLongerShownRestoresItsMiddleShotOnScreen) {
    const auto card = mountCard(5);
    model->openDevice(card, std::nullopt);
    model->recordLocation(NavigationLocation::device(card.url), HistoryRecording::visit);
    // The gallery fills in after the card is opened, and the shots picked below by index need all
    // five to be listed.
    ASSERT_TRUE(waitUntil([&] { return model->device()->items().size() == 5; }));
    const auto shown = model->device()->shownItems();
    // Shots 1 to 3 of the five are on screen, so the middle one is shown[2], which is neither the
    // first visible shot nor the first on the card.
    model->device()->setVisibleInGallery({shown[1].id, shown[2].id, shown[3].id});
    const Path home = makeFolder(photos() / "home", {"h.jpg"});
    openFolder(home);
    EXPECT_FALSE(model->device());

    model->navigateHistory(true);
    ASSERT_TRUE(model->device());
    // Going back opens the card again, and the remembered shot waits on the gallery model as the
    // one to bring into view.
    EXPECT_EQ(model->device()->anchorToRestore(), shown[2].id);
    EXPECT_EQ(model->history().currentIndex(), 0);
}

} // namespace
} // namespace app_tests
