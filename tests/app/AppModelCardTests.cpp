// Memory cards through the application model: access asked once and remembered, card photos in
// the editor with the library on their folder, leaving, ejecting and a volume that goes away.
// The card is a folder the device monitor lists; the volume service and the panel are stand-ins.

#include <QSettings>

#include "tests/app/NavigationSupport.h"

namespace app_tests {
namespace {

// Tests mount a folder as a card, open it with openDevice and wait for its scan, then act through
// the model as the user or the system would. They check the shown device, the library's folder,
// the editor and the places in the history together, because a card that goes away has to
// disappear from all of them. The panel and the volume service are scripted before the call that
// uses them.
class Cards : public NavigationTest {
protected:
    Path shots() const { return folder.path() / "card" / "DCIM" / "100TEST"; }
    // Searches only the items currently shown, so the scan must have finished. A miss is recorded
    // as a failure and an empty item returned, because a function with a return value cannot use
    // the ASSERT macros.
    tessaly::MediaItem shotNamed(const std::string& name) const {
        for (const auto& item : model->device()->shownItems())
            if (item.primary().url == shots() / name) return item;
        ADD_FAILURE() << "no shot " << name;
        return {};
    }
    // The user's folder "home" opened, then a card mounted and shown, visited and scanned.
    struct HomeAndCard {
        Path home;
        tessaly::MediaVolume card;
    };
    // The order matters: home is opened first so that it is the folder the model can return to
    // once the card is gone.
    HomeAndCard openHomeThenCard() {
        const Path home = makeFolder(photos() / "home", {"h.jpg"});
        openFolder(home);
        auto card = mountCard();
        model->openDevice(card, std::nullopt);
        model->recordLocation(NavigationLocation::device(card.url), HistoryRecording::visit);
        // The mounted card holds three shots. A timeout here does not stop the caller, which is
        // why the tests check HasFailure right after this helper.
        EXPECT_TRUE(waitUntil([&] { return model->device()->items().size() == 3; }));
        return {home, std::move(card)};
    }
};

TEST_F(Cards, AnUnreadableRootNeedsAccessAndIsNotScanned) {
    const auto card = mountCard();
    // The probe is replaced before the card is opened, since opening is when the model decides
    // between scanning and asking for access.
    model->setFolderProbe([](const Path&) { return false; });
    model->openDevice(card, std::nullopt);
    ASSERT_TRUE(model->device());
    EXPECT_TRUE(model->device()->needsAccess());
    EXPECT_FALSE(model->device()->isScanning());
    EXPECT_TRUE(model->device()->items().empty());
}

TEST_F(Cards, AccessIsAskedOnceRememberedAndOnlyForTheDeviceItself) {
    const auto card = mountCard();
    volumeService->uuids[card.url] = "9C33-6BBD";
    bool readable = false;
    // The probe reads the flag by reference, so each panel answer below can change what the model
    // finds readable.
    model->setFolderProbe([&](const Path&) { return readable; });
    model->openDevice(card, std::nullopt);
    ASSERT_TRUE(model->device()->needsAccess());
    const QString wrong = "That wasn’t “CARD”. Choose the device itself in the sidebar of the panel.";

    struct Case {
        std::string name;
        std::optional<Path> choice;
        bool grantsReading;
        std::optional<QString> message;
    };
    // The two choices that grant reading are refused all the same, so being readable is not
    // enough: the choice must be the device itself. The last case spells the root as DCIM/.. and
    // is refused only because it stays unreadable.
    const std::vector<Case> cases = {
        {"cancelled", std::nullopt, false, std::nullopt},
        {"a folder on the card", card.url / "DCIM", true, wrong},
        {"another volume", folder.path(), true, wrong},
        {"the root, still unreadable", card.url / "DCIM" / "..", false, wrong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag changes inside the answer, just as access would be granted while the panel is
        // open.
        panels->answer = [&](const auto&) {
            readable = c.grantsReading;
            return c.choice;
        };
        // Cleared so that no message is carried over from the case before; the cancelled case
        // expects none at all.
        model->device()->setAccessMessage(std::nullopt);
        model->requestDeviceAccess();
        // Takes the grant back, so the next case starts with an unreadable card again.
        readable = false;
        EXPECT_EQ(model->device()->accessMessage(),
                  c.message ? std::optional<std::string>(c.message->toStdString()) : std::nullopt);
        EXPECT_TRUE(model->device()->needsAccess());
        EXPECT_FALSE(model->device()->isScanning());
    }
    const auto& request = panels->requests.front();
    EXPECT_EQ(request.message, "Choose “CARD” to let Vodaz read its photos. Nothing on the device is changed.");
    EXPECT_EQ(request.prompt, "Allow Access");
    EXPECT_EQ(request.startFolder, card.url);
    // The unreadable root was remembered all the same, as the user chose it.
    EXPECT_TRUE(QSettings().contains("DeviceBookmark.9C33-6BBD"));
    // Removed so that finding the key again further down proves that the successful grant wrote
    // it.
    QSettings().remove("DeviceBookmark.9C33-6BBD");

    // Granted: remembered under the UUID, scanned now, and the next opening scans at once.
    panels->answer = [&](const auto&) {
        readable = true;
        return card.url;
    };
    model->requestDeviceAccess();
    EXPECT_FALSE(model->device()->needsAccess());
    EXPECT_EQ(model->device()->accessMessage(), std::nullopt);
    // A small card may be scanned completely before this line runs, so either a running scan or
    // items already found will do.
    EXPECT_TRUE(model->device()->isScanning() || !model->device()->items().empty());
    EXPECT_TRUE(QSettings().contains("DeviceBookmark.9C33-6BBD"));

    model->leaveDevice();
    // Only the root is readable now, and the card opens without asking.
    model->setFolderProbe([&](const Path& url) { return url == card.url; });
    model->openDevice(card, std::nullopt);
    EXPECT_FALSE(model->device()->needsAccess());
    ASSERT_TRUE(waitUntil([&] { return model->device()->items().size() == 3; }));
    // Four refused or cancelled requests and the granted one make five. Opening the card again
    // added no sixth.
    EXPECT_EQ(panels->requests.size(), cases.size() + 1);

    // Without a UUID the name is the key.
    volumeService->uuids.clear();
    EXPECT_EQ(model->volumeKey(card), "CARD");
}

TEST_F(Cards, TheShownCardIsKeptUntilItIsGone) {
    const auto card = mountCard();
    model->openDevice(card, std::nullopt);
    // Kept to compare with what the model shows later, which tells whether a gallery was reused or
    // replaced.
    const auto gallery = model->device();
    ASSERT_TRUE(waitUntil([&] { return gallery->items().size() == 3; }));
    gallery->setSelection({gallery->items().front().id});
    // Opening the card that is already shown keeps the same gallery with its selection, even when
    // another anchor is passed.
    model->openDevice(card, "ignored anchor");
    EXPECT_EQ(model->device(), gallery);
    EXPECT_EQ(gallery->selection().size(), 1u);

    model->handleVolumeGone(card.url);
    EXPECT_TRUE(gallery->isGone());
    EXPECT_TRUE(gallery->selection().empty());
    // A gone card stays on display until something else is opened. Only then does the same volume
    // get a new gallery.
    EXPECT_EQ(model->device(), gallery);
    model->openDevice(card, std::nullopt);
    EXPECT_NE(model->device(), gallery);
}

TEST_F(Cards, ACardPhotoShowsItsFolderAndTheFolderBeforeComesBackWhenTheCardGoes) {
    const auto [home, card] = openHomeThenCard();
    ASSERT_FALSE(HasFailure());

    model->openMediaItem(shotNamed("IMG_0001.JPG"));
    EXPECT_EQ(model->library().folder(), shots());
    EXPECT_EQ(model->folderBeforeDevice(), home);
    EXPECT_EQ(model->editor()->url(), shots() / "IMG_0001.JPG");
    EXPECT_EQ(places().back(), NavigationLocation::photo(shots() / "IMG_0001.JPG",
                                                          NavigationLocation::Container::device(card.url)));
    // The first load has to end before the signal is counted below, or its own end would be
    // counted as a reload.
    ASSERT_TRUE(waitUntil([&] { return !model->library().isLoading(); }));
    waitForEditor();

    // A second photo of the same folder: no reload, the remembered folder stays.
    auto loads = countSignal(&model->library(), &vodaz::LibraryModel::isLoadingChanged);
    model->openPhotoShowingFolder(shots() / "IMG_0002.JPG");
    EXPECT_EQ(*loads, 0);
    EXPECT_EQ(model->folderBeforeDevice(), home);
    waitForEditor();
    // Leaves an unsaved edit behind, so that the card's disappearance has something to rescue.
    editOpenPhoto(0.3);

    // The card goes while its photo is open with an unsaved edit, and the system says so twice.
    std::filesystem::rename(folder.path() / "card", folder.path() / "pulled");
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        model->handleVolumeGone(card.url);
        EXPECT_EQ(model->mode(), AppMode::library);
        EXPECT_FALSE(model->editor()->saveStatus().hasUnsavedChanges);
        EXPECT_EQ(model->library().folder(), home);
        EXPECT_EQ(model->folderBeforeDevice(), std::nullopt);
        EXPECT_TRUE(model->device()->isGone());
        // Each place on the card has been dropped or replaced, so going back cannot lead to the
        // missing volume.
        for (const auto& place : places()) EXPECT_EQ(place, NavigationLocation::folder(home));
        // Nothing selected or focused is on the card any more.
        EXPECT_TRUE(model->device()->selection().empty());
        EXPECT_TRUE(model->library().selection().empty());
        EXPECT_EQ(model->library().focusedURL(), std::nullopt);
    }
    // The edit went to the application's storage.
    const auto stored = model->sidecars().storedURL(shots() / "IMG_0002.JPG");
    ASSERT_TRUE(stored);
    EXPECT_EQ(model->sidecars().location(*stored, shots() / "IMG_0002.JPG"), brenlo::SidecarLocation::applicationStorage);
    ASSERT_TRUE(waitUntil([&] { return !model->library().isLoading(); }));
}

TEST_F(Cards, ALibraryFolderOnAGoneVolumeWithNothingBeforeIsClosed) {
    const auto card = mountCard();
    openFolder(shots());
    model->handleVolumeGone(card.url);
    // The library was on the card from the start, so there is no earlier folder to return to and
    // none is shown.
    EXPECT_EQ(model->library().folder(), std::nullopt);
    EXPECT_TRUE(places().empty());
}

TEST_F(Cards, LeavingTheCardShowsTheCardsFolderNotTheRememberedOne) {
    const Path home = makeFolder(photos() / "home", {"h.jpg"});
    openFolder(home);
    const auto card = mountCard();
    model->openDevice(card, std::nullopt);
    model->openPhotoShowingFolder(shots() / "IMG_0001.JPG");
    model->closeEditor();
    model->leaveDevice();
    EXPECT_FALSE(model->device());
    EXPECT_EQ(model->library().folder(), shots());
    // The card is still mounted, so its folder stays in the library, but home remains remembered
    // in case the card goes later.
    EXPECT_EQ(model->folderBeforeDevice(), home);
    EXPECT_EQ(places().back(), NavigationLocation::folder(shots()));
    waitForEditor();
}

TEST_F(Cards, EjectingSavesAndClosesTheEditorFirstThenDropsTheCard) {
    const auto [home, card] = openHomeThenCard();
    ASSERT_FALSE(HasFailure());
    model->openMediaItem(shotNamed("IMG_0001.JPG"));
    waitForEditor();
    editOpenPhoto(0.4);

    bool closedFirst = false;
    // The state is captured at the moment of unmounting. Checks made after the eject would see
    // only the end result and could not prove the order.
    volumeService->onUnmount = [&] {
        closedFirst = model->mode() == AppMode::library && !model->editor()->saveStatus().hasUnsavedChanges &&
                      !model->device()->isScanning();
    };
    QCoro::waitFor(model->ejectVolume(card));
    EXPECT_TRUE(closedFirst);
    // Exactly one unmount, for the card's root.
    EXPECT_EQ(volumeService->unmounted, std::vector<Path>{card.url});
    EXPECT_FALSE(model->device());
    // The library leaves the card for the folder shown before it, and no place on the card is left.
    EXPECT_EQ(model->library().folder(), home);
    ASSERT_TRUE(model->history().current());
    EXPECT_EQ(*model->history().current(), NavigationLocation::folder(home));
    EXPECT_EQ(places(), std::vector<NavigationLocation>{NavigationLocation::folder(home)});
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !model->library().isLoading(); }));
}

TEST_F(Cards, AFailedEjectNamesTheCardAndTheSystemsReason) {
    const auto card = mountCard();
    model->openDevice(card, std::nullopt);
    volumeService->refusal = "Error unmounting /dev/sdb1: target is busy";
    QCoro::waitFor(model->ejectVolume(card));
    EXPECT_EQ(model->errorTitle(), "Couldn’t Eject “CARD”");
    // The system's reason comes first, unchanged, and the advice is appended after a space.
    EXPECT_EQ(model->errorMessage(), "Error unmounting /dev/sdb1: target is busy Close any files on it and try again.");
    // After a refused eject the card is still shown, but its scan is not running.
    ASSERT_TRUE(model->device());
    EXPECT_FALSE(model->device()->isScanning());
}

TEST_F(Cards, OpenFocusedItemOpensTheFocusedOrFirstSelectedShot) {
    model->openFocusedItem();
    EXPECT_FALSE(model->editor());

    const auto card = mountCard();
    model->openDevice(card, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return model->device()->items().size() == 3; }));
    const auto items = model->device()->shownItems();
    // The ids are given in reverse. The item that opens is items[1], so "first" means first in the
    // shown order and not in the order of selecting.
    model->device()->setSelection({items[2].id, items[1].id});
    model->openFocusedItem();
    EXPECT_EQ(model->editor()->url(), items[1].primary().url);
    waitForEditor();
}

} // namespace
} // namespace app_tests
