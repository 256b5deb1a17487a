// The start-up task: the delegate gets the model, agent access starts before any flag when the
// user turned it on, a failure to start it is shown and the flags still apply; and the menus'
// model and conditions.

#include "VodazVivo/devices/DeviceGalleryModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "VodazVivo/window/AppDelegate.h"
#include "VodazVivo/window/VodazCommands.h"
#include "VodazVivo/window/WindowStartup.h"
#include "platform/settings/SettingsStore.h"
#include "tests/shell/ShellTestSupport.h"

namespace {

using namespace window_tests;
using vodaz::AppMode;

class Startup : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        model = makeModel();
        writePhoto(photos() / "a.jpg");
    }
    void TearDown() override {
        model.reset();
        WindowTest::TearDown();
    }

    // Runs the task to its end; the start step notes whether the folder was open by then.
    void run(std::function<void()> start) {
        vodaz::WindowStartup startup{{"Vodaz+", "--open-folder", photos().string()}, folder.path(), {}, {}};
        startup.startAgentAccess = [&, start](vodaz::AppModel&) {
            startedWithFolder = model->library().folder().has_value();
            ++starts;
            start();
        };
        QCoro::waitFor(vodaz::windowStartupTask(*model, delegate, std::move(startup), {}));
    }

    std::unique_ptr<vodaz::AppModel> model;
    vodaz::AppDelegate delegate{[](const vodaz::QuitWarning&) { return false; }};
    int starts = 0;
    bool startedWithFolder = false;
};

TEST_F(Startup, AgentAccessStaysOffUnlessTurnedOnAndStartsBeforeTheFlags) {
    EXPECT_EQ(delegate.model(), nullptr);
    run([] {});
    EXPECT_EQ(delegate.model(), model.get());
    EXPECT_EQ(starts, 0);
    EXPECT_EQ(model->library().folder(), photos());

    // On a fresh model, with access turned on: started while no folder was open yet.
    model = makeModel();
    platform::settings::SettingsStore::shared().setValue("AgentAccessEnabled", true);
    run([] {});
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(startedWithFolder);
    EXPECT_EQ(model->library().folder(), photos());
}

TEST_F(Startup, AFailedStartIsShownAndTheFolderStillOpens) {
    platform::settings::SettingsStore::shared().setValue("AgentAccessEnabled", true);
    run([] { throw std::runtime_error("The socket folder is writable by others."); });
    EXPECT_FALSE(startedWithFolder);
    EXPECT_EQ(model->errorTitle(), "Couldn’t Start AI Agent Access");
    EXPECT_EQ(model->errorMessage(), QString("The socket folder is writable by others."));
    EXPECT_EQ(model->library().folder(), photos());
}

TEST_F(Startup, TheMenusActOnTheFocusedModelElseTheAppsAndSeeOnlyALiveCardInTheLibrary) {
    vodaz::VodazCommands commands(*model);
    EXPECT_EQ(commands.model(), model.get());
    auto other = makeModel();
    commands.setFocusedModel(other.get());
    EXPECT_EQ(commands.model(), other.get());
    commands.setFocusedModel(nullptr);

    EXPECT_FALSE(commands.isEditing());
    model->setMode(AppMode::develop);
    EXPECT_FALSE(commands.isEditing());
    model->openPhoto(photos() / "a.jpg");
    EXPECT_TRUE(commands.isEditing());

    auto gallery = std::make_shared<vodaz::DeviceGalleryModel>(
        tessaly::MediaVolume(photos(), "CARD", true, true, false, true), std::nullopt);
    model->setDevice(gallery);
    EXPECT_EQ(commands.activeDevice(), nullptr);
    model->setMode(AppMode::library);
    EXPECT_EQ(commands.activeDevice(), gallery);
    gallery->setIsGone(true);
    EXPECT_EQ(commands.activeDevice(), nullptr);
}

} // namespace
