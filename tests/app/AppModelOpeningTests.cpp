// Places and their recording, and moving between the library and the editor: real folders,
// the real library model and real editor sessions.

#include <fstream>

#include "tests/app/NavigationSupport.h"

namespace app_tests {
namespace {

using Container = NavigationLocation::Container;

class Opening : public NavigationTest {};

TEST(Places, WithinIsTheSamePathOrBelowIt) {
    struct Case {
        Path url;
        Path folder;
        bool within;
    };
    // The paths need not exist, so the comparison works on their text, part by part. CARD2 begins
    // with the letters of CARD but is another folder, dot-dot parts are resolved first so OTHER
    // falls outside, and a trailing slash on either side makes no difference.
    const std::vector<Case> cases = {
        {"/media/CARD", "/media/CARD", true},     {"/media/CARD/", "/media/CARD", true},
        {"/media/CARD/DCIM/a.jpg", "/media/CARD/", true}, {"/media/CARD2/a.jpg", "/media/CARD", false},
        {"/media/CARD/../OTHER/a.jpg", "/media/CARD", false}, {"/media/./CARD/x", "/media/CARD", true},
        {"/media", "/media/CARD", false},         {"/anything", "/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppModel::isWithin(c.url, c.folder), c.within) << c.url << " in " << c.folder;
}

TEST_F(Opening, PhotosOpenedInARowLeaveOnePlaceAfterTheirFolder) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("IMG_" + std::to_string(i) + ".jpg");
    const Path folder = makeFolder(photos() / "trip", names);
    openFolder(folder);
    // Opened without waiting for any load, so each photo replaces a session that may still be
    // loading, as when someone steps quickly through a folder.
    for (const auto& name : names) model->openPhoto(folder / name);

    // Ten photos after one folder leave two places, the folder and IMG_9: each photo opened from
    // the editor replaces the place of the one before.
    ASSERT_EQ(places().size(), 2u);
    EXPECT_EQ(places()[0], NavigationLocation::folder(folder));
    EXPECT_EQ(places()[1], NavigationLocation::photo(folder / names.back(), Container::folder(folder)));
    EXPECT_EQ(model->history().currentIndex(), 1);
    // The editor is no place of its own: the folder is.
    EXPECT_EQ(model->currentLocation(), NavigationLocation::folder(folder));
    // The last photo's load has to end before the fixture is taken down.
    waitForEditor();
}

TEST_F(Opening, TheHistoryKeepsFiftyPlacesAndAVisitAfterGoingBackDropsTheForwardOnes) {
    // Visits folders 0 to 50, one more than the history holds, so folder 0 drops out and 1 becomes
    // the first.
    for (int i = 0; i < 51; ++i)
        model->recordLocation(NavigationLocation::folder(photos() / std::to_string(i)), HistoryRecording::visit);
    ASSERT_EQ(places().size(), 50u);
    EXPECT_EQ(places().front(), NavigationLocation::folder(photos() / "1"));

    // The same place again, spelled otherwise and with another anchor, changes nothing.
    auto history = model->history();
    // The history is changed as a copy and then handed back with setHistory. The anchor given here
    // lets the next check tell a visit that was ignored from one that replaced the place.
    history.replaceCurrent(NavigationLocation::folder(photos() / "50", photos() / "50" / "kept.jpg"));
    model->setHistory(history);
    // The path 50/./ names the folder that is already current, and the anchor does not make it
    // another place. The visit is dropped and the anchor stays kept.jpg.
    model->recordLocation(NavigationLocation::folder(photos() / "50" / "." / "", photos() / "other.jpg"),
                          HistoryRecording::visit);
    ASSERT_EQ(places().size(), 50u);
    EXPECT_EQ(std::get<NavigationLocation::Folder>(places().back().value).anchor, photos() / "50" / "kept.jpg");

    history = model->history();
    history.goBack();
    history.goBack();
    model->setHistory(history);
    // Two steps back from the last of 50 places leave 48 up to the current one. The visit drops
    // the two ahead and adds itself, which makes 49.
    model->recordLocation(NavigationLocation::folder(photos() / "new"), HistoryRecording::visit);
    EXPECT_EQ(places().size(), 49u);
    EXPECT_EQ(places().back(), NavigationLocation::folder(photos() / "new"));

    // Skip records nothing; replace overwrites.
    model->recordLocation(NavigationLocation::folder(photos() / "skipped"), HistoryRecording::skip);
    // Had the skip before it added a place, the count would now be 50. The replacement takes over
    // the current place, so the count stays 49.
    model->recordLocation(NavigationLocation::folder(photos() / "replaced"), HistoryRecording::replace);
    EXPECT_EQ(places().size(), 49u);
    EXPECT_EQ(places().back(), NavigationLocation::folder(photos() / "replaced"));
}

TEST_F(Opening, LeavingAFolderRemembersItsFirstVisiblePhotoAsAnchor) {
    const Path first = makeFolder(photos() / "a", {"1.jpg", "2.jpg", "3.jpg"});
    const Path second = makeFolder(photos() / "b", {"1.jpg"});
    openFolder(first);
    // Stands in for what the grid would report as on screen. The anchor has to be the first of
    // these, 2.jpg, not the first photo of the folder.
    model->library().reportVisible({first / "2.jpg", first / "3.jpg"});
    // The anchor is written into the place being left, so it appears only once the second folder
    // is opened.
    openFolder(second);
    ASSERT_EQ(places().size(), 2u);
    EXPECT_EQ(std::get<NavigationLocation::Folder>(places()[0].value).anchor, first / "2.jpg");
}

TEST_F(Opening, APhotoOpenedThroughASymbolicLinkGetsTheAssetsURL) {
    const Path folder = makeFolder(photos() / "real", {"a.jpg", "b.jpg"});
    openFolder(folder);
    std::filesystem::create_directories(photos() / "links");
    std::filesystem::create_symlink(folder / "b.jpg", photos() / "links" / "to-b.jpg");
    std::filesystem::create_directory_symlink(folder, photos() / "folder-link");

    // The link is not in the listed folder, but its target is. The editor gets the listed path, so
    // one photo does not end up with two identities and two sessions.
    model->openPhoto(photos() / "links" / "to-b.jpg");
    EXPECT_EQ(model->editor()->url(), folder / "b.jpg");
    model->openPhoto(photos() / "folder-link" / "a.jpg");
    EXPECT_EQ(model->editor()->url(), folder / "a.jpg");
    EXPECT_EQ(model->library().focusedURL(), folder / "a.jpg");

    // A link listed in the folder is a photo of its own, not the one it leads to.
    std::filesystem::create_symlink("a.jpg", folder / "link-to-a.jpg");
    openFolder(folder);
    // The second spelling goes through the linked folder. Only the folder part may be resolved
    // when looking for a listed photo: resolving the last part as well would turn both spellings
    // into a.jpg.
    for (const Path& spelled : {folder / "link-to-a.jpg", photos() / "folder-link" / "link-to-a.jpg"}) {
        model->openPhoto(spelled);
        EXPECT_EQ(model->editor()->url(), folder / "link-to-a.jpg") << spelled;
        EXPECT_EQ(model->library().focusedURL(), folder / "link-to-a.jpg") << spelled;
    }

    // Not an asset: opened as given.
    const Path elsewhere = makeFolder(photos() / "elsewhere", {"c.jpg"}) / "c.jpg";
    model->openPhoto(elsewhere);
    EXPECT_EQ(model->editor()->url(), elsewhere);
    waitForEditor();
}

TEST_F(Opening, ReopeningTheOpenPhotoKeepsItsSessionAndHistory) {
    const Path folder = makeFolder(photos() / "f", {"a.jpg", "b.jpg"});
    openFolder(folder);
    model->openPhoto(folder / "a.jpg");
    waitForEditor();
    const auto session = model->editor();
    editOpenPhoto(0.5);
    model->closeEditor();
    EXPECT_EQ(model->mode(), AppMode::library);
    // Taken after the editor is closed, so any place recorded or document kept by the reopening
    // below would show as a difference.
    const auto history = model->history();
    const auto unsaved = model->unsavedDocuments();

    model->openPhoto(folder / "a.jpg");
    // The same session object, not an equal one: a new one would have to load again and would lose
    // its undo steps.
    EXPECT_EQ(model->editor(), session);
    EXPECT_EQ(model->mode(), AppMode::develop);
    EXPECT_EQ(model->history(), history);
    EXPECT_EQ(model->unsavedDocuments(), unsaved);
    EXPECT_EQ(session->recipe().light.exposure, 0.5);
}

TEST_F(Opening, CloseEditorKeepsASelectionHoldingThePhotoElseSelectsItAlone) {
    const Path folder = makeFolder(photos() / "f", {"a.jpg", "b.jpg", "c.jpg"});
    openFolder(folder);
    struct Case {
        std::set<Path> selection;
        std::optional<Path> focus;
        std::set<Path> selectionAfter;
        std::optional<Path> focusAfter;
    };
    // The open photo is b. In the first case the selection of a and b holds it, so selection and
    // focus on a both stay. In the second only c is selected, so both move to b.
    const std::vector<Case> cases = {
        {{folder / "a.jpg", folder / "b.jpg"}, folder / "a.jpg", {folder / "a.jpg", folder / "b.jpg"}, folder / "a.jpg"},
        {{folder / "c.jpg"}, folder / "c.jpg", {folder / "b.jpg"}, folder / "b.jpg"},
    };
    for (const auto& c : cases) {
        model->openPhoto(folder / "b.jpg");
        // Set after opening, because opening a photo moves the library's focus to it.
        model->library().setSelection(c.selection);
        model->library().setFocusedURL(c.focus);
        model->closeEditor();
        EXPECT_EQ(model->library().selection(), c.selectionAfter);
        EXPECT_EQ(model->library().focusedURL(), c.focusAfter);
        EXPECT_EQ(model->mode(), AppMode::library);
        // Closing changes only the mode; the session stays, which is what lets the photo be
        // reopened without a new load.
        EXPECT_TRUE(model->editor());
    }
    waitForEditor();
}

TEST_F(Opening, MoveSelectionStepsThroughVisiblePhotosAndStopsAtTheEnds) {
    const Path folder = makeFolder(photos() / "f", {"a.jpg", "b.jpg", "c.jpg"});
    openFolder(folder);

    // Library: no focus takes the first; a step replaces a multiple selection; past the end nothing.
    model->moveSelection(1);
    EXPECT_EQ(model->library().focusedURL(), folder / "a.jpg");
    EXPECT_EQ(model->library().selection(), std::set<Path>{folder / "a.jpg"});
    model->library().setSelection({folder / "a.jpg", folder / "c.jpg"});
    // The selection of a and c collapses to b, the neighbour after a.
    model->moveSelection(1);
    EXPECT_EQ(model->library().selection(), std::set<Path>{folder / "b.jpg"});
    model->moveSelection(1);
    // The step before reached c, the last photo, so this one has nowhere to go and must leave the
    // focus there.
    model->moveSelection(1);
    EXPECT_EQ(model->library().focusedURL(), folder / "c.jpg");

    // Editor: steps open the neighbour; past the last photo nothing happens.
    model->openPhoto(folder / "b.jpg");
    model->moveSelection(-1);
    EXPECT_EQ(model->editor()->url(), folder / "a.jpg");
    model->openPhoto(folder / "c.jpg");
    const auto last = model->editor();
    const auto history = model->history();
    // At the end the step must not reopen the photo either: the session stays the same object and
    // no place is recorded.
    model->moveSelection(1);
    EXPECT_EQ(model->editor(), last);
    EXPECT_EQ(model->history(), history);
    waitForEditor();
}

TEST_F(Opening, AnEditThatCannotBeSavedIsKeptAndHandedToTheNextSessionOfThePhoto) {
    const Path folder = makeFolder(photos() / "f", {"a.jpg", "b.jpg"});
    openFolder(folder);
    model->openPhoto(folder / "a.jpg");
    waitForEditor();
    editOpenPhoto(1.25);
    // A folder where the document goes: the save fails and nothing is replaced.
    std::filesystem::create_directory(brenlo::SidecarStore::besidePhotoURL(folder / "a.jpg"));

    // Leaving a makes its session save, and the directory in the sidecar's place makes that fail.
    // The edit would be lost with the session if the model did not keep it.
    model->openPhoto(folder / "b.jpg");
    ASSERT_TRUE(model->unsavedDocuments().contains(folder / "a.jpg"));
    EXPECT_EQ(model->unsavedDocuments().at(folder / "a.jpg").recipe.light.exposure, 1.25);
    waitForEditor();

    // The directory goes before a is opened again, so the new session finds neither a document nor
    // an obstacle there, and 1.25 can only come from the kept edit.
    std::filesystem::remove(brenlo::SidecarStore::besidePhotoURL(folder / "a.jpg"));
    model->openPhoto(folder / "a.jpg");
    // A decode still cached can end the load before openPhoto returns.
    if (!model->editor()->isLoaded()) {
        EXPECT_TRUE(model->unsavedDocuments().contains(folder / "a.jpg")) << "the model's until the session has loaded";
    }
    waitForEditor();
    // Once loaded, the session owns the edit and the model lets go of it, so there is one holder
    // at a time. The session still reports it as unsaved, because it is not on disk yet.
    EXPECT_FALSE(model->unsavedDocuments().contains(folder / "a.jpg"));
    ASSERT_TRUE(model->editor()->unsavedDocument());
    EXPECT_EQ(model->editor()->recipe().light.exposure, 1.25);
}

TEST_F(Opening, AFailedLoadGivesTheUnsavedDocumentBackUnlessANewerOneWasKept) {
    const Path folder = photos() / "f";
    std::filesystem::create_directories(folder);
    // Text in a file named as a picture: the folder lists it, but its load fails.
    std::ofstream(folder / "broken.jpg") << "not a picture";
    writePhoto(folder / "fine.jpg");
    openFolder(folder);
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 0.75;
    const veldra::RecipeDocument kept(model->sidecars().sourceReference(folder / "broken.jpg"), recipe, {});

    model->setUnsavedDocument(kept, folder / "broken.jpg");
    model->openPhoto(folder / "broken.jpg");
    waitForEditor();
    ASSERT_TRUE(model->editor()->loadError());
    // The session never took the document over, so the model must still have it after the failure,
    // or the edit would be gone.
    ASSERT_TRUE(model->unsavedDocuments().contains(folder / "broken.jpg"));
    EXPECT_EQ(model->unsavedDocuments().at(folder / "broken.jpg"), kept);

    // A newer document kept while the load ran wins.
    model->openPhoto(folder / "fine.jpg");
    waitForEditor();
    recipe.light.exposure = 1.5;
    const veldra::RecipeDocument newer(kept.source, recipe, {});
    model->openPhoto(folder / "broken.jpg");
    // Kept after the load has started but before the test waits for its end. When the load fails,
    // the older document with exposure 0.75 must not replace this one with 1.5.
    model->setUnsavedDocument(newer, folder / "broken.jpg");
    waitForEditor();
    ASSERT_TRUE(model->editor()->loadError());
    EXPECT_EQ(model->unsavedDocuments().at(folder / "broken.jpg"), newer);
}

TEST_F(Opening, OpeningAFolderLeavesTheEditorAndTheCardAndReturnsTheListingTask) {
    const Path folder = makeFolder(photos() / "f", {"a.jpg"});
    const auto card = mountCard();
    // A card and a photo from it are opened first, so that the folder has both a device and an
    // editor to leave.
    model->openDevice(card, std::nullopt);
    model->openPhoto(card.url / "DCIM" / "100TEST" / "IMG_0001.JPG");
    model->openFolder(folder, true, HistoryRecording::visit);
    EXPECT_FALSE(model->device());
    EXPECT_EQ(model->mode(), AppMode::library);
    // The listing runs after openFolder returns, so its result is waited for. The recent folders
    // are waited for separately, as nothing here ties them to the end of the listing.
    ASSERT_TRUE(waitUntil([&] { return model->library().assets().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return !model->library().recentFolders().empty(); }));
    EXPECT_EQ(model->library().recentFolders().front(), folder);
    waitForEditor();
}

TEST_F(Opening, SelectionQueriesFollowModeAndCard) {
    const Path folder = makeFolder(photos() / "f", {"a.jpg", "b.jpg", "c.jpg"});
    openFolder(folder);
    model->library().setSelection({folder / "c.jpg", folder / "a.jpg"});
    // Chosen as c and a, returned as a and c, so callers can rely on the order and not on how the
    // selection was made.
    EXPECT_EQ(model->selectedPhotoURLs(), (std::vector<Path>{folder / "a.jpg", folder / "c.jpg"}));
    model->library().setSelection({});
    // With nothing selected, export takes every photo shown; with a selection, it takes only that.
    EXPECT_EQ(model->exportSourceURLs(), (std::vector<Path>{folder / "a.jpg", folder / "b.jpg", folder / "c.jpg"}));
    model->library().setSelection({folder / "b.jpg"});

    // A card shown in the library: no library photos, the card's shots instead.
    const auto card = mountCard(2);
    model->openDevice(card, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model->device()->items().size() == 2; }));
    EXPECT_TRUE(model->isShowingDevice());
    // b is still selected in the library behind the card, but it is not on screen, so an action
    // must not reach it.
    EXPECT_TRUE(model->selectedPhotoURLs().empty());
    EXPECT_TRUE(model->selectedFileURLs().empty());
    const Path shots = card.url / "DCIM" / "100TEST";
    const auto shown = model->device()->shownItems();
    std::vector<Path> primaries;
    for (const auto& item : shown) primaries.push_back(item.primary().url);
    // The same rule as for a folder: no selection means all shots shown, and each item counts once
    // through its primary file.
    EXPECT_EQ(model->exportSourceURLs(), primaries);
    model->device()->setSelection({shown.back().id});
    EXPECT_EQ(model->selectedFileURLs(), std::vector<Path>{shown.back().primary().url});
    EXPECT_EQ(model->exportSourceURLs(), std::vector<Path>{shown.back().primary().url});

    // The editor: its photo alone.
    model->openPhoto(shots / "IMG_0001.JPG");
    // The photo comes from the card, yet the editor decides: both queries give the open photo
    // alone, whatever was selected on the card.
    EXPECT_FALSE(model->isShowingDevice());
    EXPECT_EQ(model->selectedPhotoURLs(), std::vector<Path>{shots / "IMG_0001.JPG"});
    EXPECT_EQ(model->exportSourceURLs(), std::vector<Path>{shots / "IMG_0001.JPG"});
    waitForEditor();
}

TEST_F(Opening, ChooseFolderAsksOnceAndOpensTheAnswer) {
    const Path folder = makeFolder(photos() / "chosen", {"a.jpg"});
    // The panel has no answer yet, so this stands for a cancelled dialog: one request is made, and
    // neither a folder nor a place results.
    model->chooseFolder();
    ASSERT_EQ(panels->requests.size(), 1u);
    EXPECT_EQ(panels->requests[0].message, "Choose a folder of photos. Files stay where they are and are never modified.");
    EXPECT_EQ(panels->requests[0].prompt, "Open");
    EXPECT_FALSE(model->library().folder());
    EXPECT_TRUE(places().empty());

    panels->answer = [&](const auto&) { return folder; };
    model->chooseFolder();
    // The folder and its place are set by the time the call returns, before the listing has ended.
    // The wait below lets the listing finish before the fixture goes.
    EXPECT_EQ(model->library().folder(), folder);
    EXPECT_EQ(places(), std::vector<NavigationLocation>{NavigationLocation::folder(folder)});
    ASSERT_TRUE(waitUntil([&] { return !model->library().isLoading(); }));
}

} // namespace
} // namespace app_tests
