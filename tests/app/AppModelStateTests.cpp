// The application model's construction and its observation rule, with the real stores in a
// temporary data folder.

#include <mutex>

#include <QCoreApplication>

#include "Tessaly/processing/PhotoProcessorFactory.h"
#include "Tessaly/render/VisionSegmentationProvider.h"
#include "VodazVivo/agent-service/AgentServer.h"
#include "VodazVivo/app/BatchController.h"
#include "VodazVivo/app/UndoState.h"
#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "tests/app/AppModelSupport.h"
#include "tests/app/AppTestSupport.h"

namespace app_tests {
namespace {

using vodaz::AppModel;
using vodaz::NavigationLocation;

// The root may be an ordinary folder, which lets the device code run without a real card.
tessaly::MediaVolume card(const Path& root) { return tessaly::MediaVolume(root, "CARD", true, true, false, true); }

// Each call makes a new UUID, so two presets with the same name are still different presets. The
// last argument marks the preset as not built in.
veldra::Preset userPreset(std::string name) {
    return veldra::Preset(veldra::UUID(), std::move(name), {veldra::EditCategory::light}, veldra::EditRecipe::neutral(),
                          false);
}

// The replaced services note their name and then do real work, so the recorded list gives the
// order of start-up while the model stays fully usable.
TEST_F(AppModelTest, StartUpBuildsTheServicesInOrderAndStartsTheMonitorLast) {
    // The recorders hold the list and the lock by shared pointer, so both live as long as any
    // service that still has a recorder. The lock allows a service to be called from another
    // thread.
    auto calls = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto record = [calls, mutex](std::string call) {
        std::lock_guard lock(*mutex);
        calls->push_back(std::move(call));
    };
    AppModel::Services services;
    services.makeProcessor = [record] {
        record("processor");
        return tessaly::makeApplicationPhotoProcessor();
    };
    services.makeSegmentation = [record] {
        record("segmentation");
        return std::make_shared<const tessaly::VisionSegmentationProvider>();
    };
    // Returns recognisable values, quality 0.5 and the original look, which are checked on the
    // finished model below.
    services.loadExportSettings = [record] {
        record("export settings");
        tessaly::ExportSheetState state;
        state.settings.quality = 0.5;
        state.look = tessaly::ExportLook::original;
        return state;
    };
    services.loadPresets = [record](const brenlo::PresetStore& store) {
        record("presets");
        return store.all();
    };
    const auto volume = card(photos());
    services.listVolumes = [record, volume] {
        record("volumes");
        return std::vector{volume};
    };
    // The hook must be in place before the monitor starts, or a volume that goes away right after
    // the start could be missed. The recorded text tells which of the two came first.
    services.startMonitor = [record](vodaz::DeviceMonitor& monitor) {
        record(monitor.onVolumeGone() ? "monitor started after its hook" : "monitor started without a hook");
        // This service takes the place of the normal start, so it has to start the monitor itself;
        // the wait below depends on the volumes that the monitor lists.
        monitor.start();
    };
    auto model = makeModel(services);
    // The volumes arrive after construction, so the test waits for them before it compares the
    // calls.
    ASSERT_TRUE(waitUntil([&] { return !model->devices().volumes().empty(); }));

    EXPECT_EQ(*calls, (std::vector<std::string>{"processor", "segmentation", "export settings", "presets",
                                                "monitor started after its hook", "volumes"}));
    EXPECT_EQ(model->devices().volumes(), std::vector{volume});
    EXPECT_TRUE(model->devices().isStarted());
    EXPECT_TRUE(model->devices().onVolumeGone());

    EXPECT_EQ(model->sidecars().rootURL(), data() / "Vodaz/Sidecars");
    EXPECT_EQ(model->presetStore().folderURL(), data() / "Vodaz/Presets");
    // The library and the model must use the same sidecar folder, or edits saved by one would not
    // be found by the other.
    EXPECT_EQ(model->library().sidecars().rootURL(), model->sidecars().rootURL());
    EXPECT_FALSE(std::filesystem::exists(data() / "Vodaz")) << "neither store folder is made at start-up";
    EXPECT_EQ(model->segmentation()->skyTechnique(), "Region growing (colour, texture, connectivity)");

    EXPECT_EQ(model->exportSettings().quality, 0.5);
    EXPECT_EQ(model->exportLook(), tessaly::ExportLook::original);
    EXPECT_EQ(model->presets(), model->presetStore().all());
    EXPECT_EQ(model->mode(), vodaz::AppMode::library);
    EXPECT_EQ(model->editor(), nullptr);
    // An empty history has no current place, which is index -1.
    EXPECT_EQ(model->history().currentIndex(), -1);
    EXPECT_EQ(model->history().limit(), 50);
    EXPECT_EQ(model->errorTitle(), QString("Couldn’t Complete the Action"));
    EXPECT_FALSE(model->errorMessage());
    ASSERT_NE(model->batch(), nullptr);
    EXPECT_FALSE(model->batch()->isRunning());
    EXPECT_FALSE(model->agent().isRunning());
    // No descriptor and an empty token: building the model does not start the agent server.
    EXPECT_EQ(model->agent().listenFD(), -1);
    EXPECT_EQ(model->agent().token(), "");
    EXPECT_TRUE(model->agent().connections().empty());
    EXPECT_TRUE(model->unsavedDocuments().empty());
}

TEST_F(AppModelTest, StoredPresetsAreLoadedAtStartUp) {
    // A separate store writes to the default folder before the model exists, so the model can know
    // these presets only by reading that folder.
    brenlo::PresetStore store(brenlo::PresetStore::defaultFolderURL());
    store.save(userPreset("Beach"));
    store.save(userPreset("autumn"));
    auto model = makeModel();
    std::vector<std::string> names;
    for (const auto& preset : model->presets())
        if (!preset.isBuiltIn) names.push_back(preset.name);
    // The order ignores letter case. Comparing bytes would put "Beach" before "autumn", because
    // capital letters come first.
    EXPECT_EQ(names, (std::vector<std::string>{"autumn", "Beach"}));
}

TEST_F(AppModelTest, VolumeGoneHookReachesTheModelOnlyWhileItExists) {
    auto model = makeModel();
    auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(card(photos()), std::nullopt);
    gallery->setSelection({"a"});
    model->setDevice(gallery);
    // A copy of the hook, so that it can still be called after the model has been destroyed.
    const auto hook = model->devices().onVolumeGone();

    // A root that isn't the shown card's root must leave the gallery alone.
    hook(photos() / "other");
    EXPECT_FALSE(gallery->isGone());
    // Appending an empty name adds a trailing slash, and the path must still match the card.
    hook(photos() / "");
    EXPECT_TRUE(gallery->isGone());
    EXPECT_TRUE(gallery->selection().empty());
    // The gallery is marked as gone and loses its selection, but it stays the model's device.
    EXPECT_EQ(model->device(), gallery);

    // The hook must not keep the model alive or reach it through a plain pointer, since the next
    // call comes after its end.
    model.reset();
    hook(photos());  // the model is gone: nothing happens
}

// Each case assigns one value twice and then another value. A property that compares values
// signals twice, for the first assignment and for the other value. One that signals on every
// assignment gives 3, as the device gallery and the presented sheet do here.
TEST_F(AppModelTest, ObservedPropertiesSignalOnlyForADifferentValueExceptSheetsEditorsAndGalleries) {
    auto model = makeModel();
    using Assign = std::function<void(AppModel&)>;
    struct Case {
        const char* name;
        void (AppModel::*signal)();
        Assign first;  // assigned twice
        Assign other;
        int expected;
    };
    const auto preset = userPreset("P");
    const vodaz::SettingsClipboard clipboard{veldra::EditRecipe::neutral(), {veldra::EditCategory::color}};
    tessaly::ExportSettings settings;
    settings.quality = 0.4;
    // Made once and shared by the repeated assignments. The other value is a new controller, which
    // counts as different because it is another object.
    auto batch = std::make_shared<vodaz::BatchController>();
    auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(card(photos()), std::nullopt);
    // One visit makes this history differ from the model's empty one; otherwise the first
    // assignment would not signal.
    veldra::NavigationHistory<NavigationLocation> history(AppModel::historyLimit);
    history.visit(NavigationLocation::folder(photos()));
    const veldra::RecipeDocument document(model->sidecars().sourceReference(photos() / "a.jpg"),
                                          veldra::EditRecipe::neutral(), {});
    const AppModel::UnsavedDocuments documents{{photos() / "a.jpg", document}};
    // Must be built once out here, because each new notice gets a fresh id. Built inside the
    // lambda, the second assignment would be a different value and the count would be 3 and not 2.
    const AppModel::SavedNotice notice(QString("Saved"), photos() / "a.jpg");

    // The first value of a case has to differ from what the model holds at that point. Mode, for
    // example, starts as library, so the case assigns develop first.
    const Case cases[] = {
        {"mode", &AppModel::modeChanged, [](AppModel& m) { m.setMode(vodaz::AppMode::develop); },
         [](AppModel& m) { m.setMode(vodaz::AppMode::library); }, 2},
        {"presets", &AppModel::presetsChanged, [&](AppModel& m) { m.setPresets({preset}); },
         [](AppModel& m) { m.setPresets({}); }, 2},
        {"isImportingPreset", &AppModel::isImportingPresetChanged, [](AppModel& m) { m.setIsImportingPreset(true); },
         [](AppModel& m) { m.setIsImportingPreset(false); }, 2},
        {"presetToExport", &AppModel::presetToExportChanged, [&](AppModel& m) { m.setPresetToExport(preset); },
         [](AppModel& m) { m.setPresetToExport(std::nullopt); }, 2},
        {"presetToDelete", &AppModel::presetToDeleteChanged, [&](AppModel& m) { m.setPresetToDelete(preset); },
         [](AppModel& m) { m.setPresetToDelete(std::nullopt); }, 2},
        {"clipboard", &AppModel::clipboardChanged, [&](AppModel& m) { m.setClipboard(clipboard); },
         [](AppModel& m) { m.setClipboard(std::nullopt); }, 2},
        {"exportSettings", &AppModel::exportSettingsChanged, [&](AppModel& m) { m.setExportSettings(settings); },
         [](AppModel& m) { m.setExportSettings({}); }, 2},
        {"exportLook", &AppModel::exportLookChanged, [](AppModel& m) { m.setExportLook(tessaly::ExportLook::original); },
         [](AppModel& m) { m.setExportLook(tessaly::ExportLook::edits); }, 2},
        {"batch", &AppModel::batchChanged, [&](AppModel& m) { m.setBatch(batch); },
         [](AppModel& m) { m.setBatch(std::make_shared<vodaz::BatchController>()); }, 2},
        {"device", &AppModel::deviceChanged, [&](AppModel& m) { m.setDevice(gallery); },
         [](AppModel& m) { m.setDevice(nullptr); }, 3},
        {"folderBeforeDevice", &AppModel::folderBeforeDeviceChanged,
         [&](AppModel& m) { m.setFolderBeforeDevice(photos()); },
         [](AppModel& m) { m.setFolderBeforeDevice(std::nullopt); }, 2},
        {"history", &AppModel::historyChanged, [&](AppModel& m) { m.setHistory(history); },
         [](AppModel& m) { m.setHistory(veldra::NavigationHistory<NavigationLocation>(AppModel::historyLimit)); }, 2},
        {"presentedSheet", &AppModel::presentedSheetChanged,
         [](AppModel& m) { m.setPresentedSheet(AppModel::PresentedSheet{AppModel::PresentedSheet::CopySettings{}}); },
         [](AppModel& m) { m.setPresentedSheet(std::nullopt); }, 3},
        {"errorMessage", &AppModel::errorMessageChanged, [](AppModel& m) { m.setErrorMessage(QString("disk full")); },
         [](AppModel& m) { m.setErrorMessage(std::nullopt); }, 2},
        {"errorTitle", &AppModel::errorTitleChanged, [](AppModel& m) { m.setErrorTitle("Couldn’t Save Preset"); },
         [](AppModel& m) { m.setErrorTitle("Couldn’t Complete the Action"); }, 2},
        {"isConfirmingReset", &AppModel::isConfirmingResetChanged, [](AppModel& m) { m.setIsConfirmingReset(true); },
         [](AppModel& m) { m.setIsConfirmingReset(false); }, 2},
        {"unsavedDocuments", &AppModel::unsavedDocumentsChanged,
         [&](AppModel& m) { m.setUnsavedDocuments(documents); }, [](AppModel& m) { m.setUnsavedDocuments({}); }, 2},
        {"savedNotice", &AppModel::savedNoticeChanged, [&](AppModel& m) { m.setSavedNotice(notice); },
         [](AppModel& m) { m.setSavedNotice(std::nullopt); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new counter for each case, connected before the first assignment. The model is shared,
        // so a case begins with whatever the earlier ones left behind.
        const auto count = countSignal(model.get(), c.signal);
        c.first(*model);
        c.first(*model);
        c.other(*model);
        EXPECT_EQ(*count, c.expected);
    }
    // Unobserved fields have no signal at all; they only store.
    model->setIsApplyingHistory(true);
    // With no signal to count, reading the value back is all there is to check.
    EXPECT_TRUE(model->isApplyingHistory());
}

TEST_F(AppModelTest, ErrorAlertKeepsItsTitleWhenDismissed) {
    auto model = makeModel();
    const auto titles = countSignal(model.get(), &AppModel::errorTitleChanged);
    model->presentError("Couldn’t Save Preset", "The disk is full.");
    // The same title with a new message: the title signals once in total, while the message is
    // replaced.
    model->presentError("Couldn’t Save Preset", "The disk is read-only.");
    EXPECT_EQ(*titles, 1);
    EXPECT_EQ(model->errorMessage(), QString("The disk is read-only."));
    model->dismissError();
    EXPECT_FALSE(model->errorMessage());
    // Dismissing clears the message alone, so code that asks whether an error is showing must look
    // at the message and not at the title.
    EXPECT_EQ(model->errorTitle(), QString("Couldn’t Save Preset"));
}

TEST_F(AppModelTest, UndoManagerIsHandedOverOnEveryAssignmentAndSignalsOnlyWhenItChanged) {
    auto model = makeModel();
    const auto count = countSignal(model.get(), &AppModel::undoManagerChanged);
    platform::undo::UndoManager manager;
    const int target = 0;
    // The target serves as an identity only; its value is not used by the empty undo action.
    manager.registerUndo(&target, [] {});
    manager.setActionName("Exposure");
    endPass();  // closes the event's group

    model->setUndoManager(&manager);
    EXPECT_EQ(*count, 1);
    EXPECT_TRUE(model->undoState().canUndo());
    EXPECT_EQ(model->undoState().undoTitle(), manager.undoMenuItemTitle());

    // The same manager again: handed over again, no signal.
    model->undoState().attach(nullptr);
    model->setUndoManager(&manager);
    EXPECT_EQ(*count, 1);
    EXPECT_TRUE(model->undoState().canUndo());

    // Passing null counts as a change, so it signals, and the undo state must drop what the old
    // manager offered.
    model->setUndoManager(nullptr);
    EXPECT_EQ(*count, 2);
    EXPECT_FALSE(model->undoState().canUndo());
}

TEST_F(AppModelTest, UndoManagerHeldWeakly) {
    auto model = makeModel();
    auto manager = std::make_unique<platform::undo::UndoManager>();
    model->setUndoManager(manager.get());
    // The manager's owner may destroy it while the model still refers to it; the model must then
    // return null and not a dangling pointer.
    manager.reset();
    EXPECT_EQ(model->undoManager(), nullptr);
}

TEST(PresentedSheet, RenameSheetsOfTwoPresetsDifferAndEveryOtherSheetHasOneFixedId) {
    using Sheet = AppModel::PresentedSheet;
    // Both presets have the same name, so their sheets can differ only by the preset's UUID.
    const auto first = userPreset("A");
    const auto second = userPreset("A");
    const Sheet renameFirst{Sheet::RenamePreset{first}};
    EXPECT_NE(renameFirst.id(), (Sheet{Sheet::RenamePreset{second}}.id()));
    EXPECT_EQ(renameFirst.id(), "rename-" + first.id.uuidString());
    // Parsed from small letters, but the sheet's id contains the UUID in capitals.
    const auto fixed = veldra::UUID::fromString("0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d");
    EXPECT_EQ((Sheet{Sheet::RenamePreset{veldra::Preset(*fixed, "B", {}, veldra::EditRecipe::neutral(), false)}}.id()),
              "rename-0A1B2C3D-4E5F-4A6B-8C7D-8E9F0A1B2C3D");

    // Export appears twice with different contents and must give the same id, which shows that the
    // contents play no part in it.
    const std::pair<Sheet, const char*> cases[] = {
        {Sheet{Sheet::Export{{"/a.jpg"}, false}}, "export"},
        {Sheet{Sheet::Export{{}, true}}, "export"},
        {Sheet{Sheet::ImportFromDevice{{}, tessaly::MediaFilter::raw}}, "import"},
        {Sheet{Sheet::CopySettings{}}, "copy"},
        {Sheet{Sheet::PasteSettings{}}, "paste"},
        {Sheet{Sheet::NewPreset{}}, "newPreset"},
        {Sheet{Sheet::Shortcuts{}}, "shortcuts"},
    };
    for (const auto& [sheet, id] : cases) EXPECT_EQ(sheet.id(), id);
}

TEST(AppMode, RawValuesAndTitles) {
    ensureApplication();
    // The raw value and the title are separate things: the mode with the raw value "develop" has
    // the title "Edit".
    EXPECT_EQ(veldra::rawValue(vodaz::AppMode::library), "library");
    EXPECT_EQ(veldra::fromRawValue<vodaz::AppMode>("develop"), vodaz::AppMode::develop);
    EXPECT_EQ(veldra::allCases<vodaz::AppMode>().size(), 2u);
    EXPECT_EQ(vodaz::title(vodaz::AppMode::library), QString("Library"));
    EXPECT_EQ(vodaz::title(vodaz::AppMode::develop), QString("Edit"));
}

TEST(SavedNotice, EachNoticeHasAFreshIdAndComparesFieldByField) {
    const AppModel::SavedNotice first(QString("Saved"), "/a.jpg");
    const AppModel::SavedNotice second(QString("Saved"), "/a.jpg");
    // The text and file are equal, so the id alone makes these two notices differ. A copy keeps
    // its id and therefore compares equal.
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first, second);
    EXPECT_EQ(first, AppModel::SavedNotice(first));
}

TEST(NavigationLocation, PlacesCompareByCaseAndStandardizedURLIgnoringAnchors) {
    using L = NavigationLocation;
    using C = NavigationLocation::Container;
    // The trailing slash and the "." step are removed before comparing, and the photo given as
    // anchor on one side is ignored.
    EXPECT_EQ(L::folder("/p/a/", Path("/p/a/1.jpg")), L::folder("/p/./a"));
    // The same path as a folder and as a device gives two different places.
    EXPECT_NE(L::folder("/p/a"), L::device("/p/a"));
    EXPECT_EQ(L::device("/media/CARD", "x"), L::device("/media/CARD/", "y"));
    // The ".." step is resolved too, so "/p/a/../a/1.jpg" is the same photo as "/p/a/1.jpg".
    EXPECT_EQ(L::photo("/p/a/../a/1.jpg", C::folder("/p/a")), L::photo("/p/a/1.jpg", C::folder("/p/a")));
    // The container belongs to the photo's place: the same file reached from a folder and from a
    // device does not compare equal.
    EXPECT_NE(L::photo("/p/a/1.jpg", C::folder("/p/a")), L::photo("/p/a/1.jpg", C::device("/p/a")));
    // Containers compare their URLs as given.
    EXPECT_NE(L::photo("/p/a/1.jpg", C::folder("/p/a")), L::photo("/p/a/1.jpg", C::folder("/p/a/")));
}

} // namespace
} // namespace app_tests
