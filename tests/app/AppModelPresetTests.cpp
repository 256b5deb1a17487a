// Presets through the application model: the real preset store in a temporary data folder.

#include <fstream>

#include "tests/app/AppModelSupport.h"

namespace app_tests {
namespace {

using vodaz::AppModel;
using veldra::EditCategory;
using veldra::Preset;

// Each test starts with its own model, built after the base fixture's SetUp. The tests change
// presets through the model and then read its list back, so a check on the list also shows whether
// the change was reloaded.
class AppModelPresets : public AppModelTest {
protected:
    void SetUp() override {
        AppModelTest::SetUp();
        model = makeModel();
    }

    // The result points into the model's own list and is null when no preset has the name. A save,
    // rename or delete can replace that list, so take a copy of a preset that must outlive the
    // next change.
    const Preset* named(const std::string& name) const {
        for (const auto& preset : model->presets())
            if (preset.name == name) return &preset;
        return nullptr;
    }

    // A file where the store's folder should be: no preset can be written or removed.
    void breakTheStore() const {
        // The folder has to go first, because a stream can't open a path that is still a
        // directory. With a plain file at that path, nothing can be created beneath it.
        std::filesystem::remove_all(model->presetStore().folderURL());
        std::ofstream(model->presetStore().folderURL()) << "in the way";
    }

    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelPresets, SaveRenameDeleteReloadTheList) {
    auto recipe = veldra::EditRecipe::neutral();
    recipe.light.exposure = 0.7;
    const auto builtIns = model->presets().size();
    model->savePreset("Mine", {EditCategory::light}, recipe);
    const auto* mine = named("Mine");
    ASSERT_TRUE(mine);
    EXPECT_EQ(model->presets().size(), builtIns + 1);
    EXPECT_EQ(mine->recipe, recipe);
    EXPECT_FALSE(mine->isBuiltIn);
    for (const auto& builtIn : Preset::builtIn()) EXPECT_NE(mine->id, builtIn.id);
    // A copy, since the rename below reloads the list that the pointer refers to.
    const auto saved = *mine;

    model->renamePreset(saved, "Ours");
    EXPECT_EQ(named("Mine"), nullptr);
    const auto* ours = named("Ours");
    ASSERT_TRUE(ours);
    // A rename changes the name alone: the id, categories and recipe must come through unchanged.
    EXPECT_EQ(ours->id, saved.id);
    EXPECT_EQ(ours->categories, saved.categories);
    EXPECT_EQ(ours->recipe, saved.recipe);

    model->deletePreset(*ours);
    EXPECT_EQ(named("Ours"), nullptr);
    EXPECT_EQ(model->presets().size(), builtIns);
}

TEST_F(AppModelPresets, AStoreThatFailsShowsTheAlertAndKeepsTheList) {
    model->savePreset("Kept", {EditCategory::light}, veldra::EditRecipe::neutral());
    // Taken while the store still works, so it includes "Kept", which the rename case needs.
    const auto before = model->presets();
    breakTheStore();
    struct Case {
        std::function<void()> change;
        const char* title;
    };
    // The lambdas run inside the loop, so "Kept" is looked up when its case runs. It is still
    // found because the failed save before it left the list as it was.
    const Case cases[] = {
        {[&] { model->savePreset("New", {EditCategory::light}, veldra::EditRecipe::neutral()); }, "Couldn’t Save Preset"},
        {[&] { model->renamePreset(*named("Kept"), "Renamed"); }, "Couldn’t Rename Preset"},
        {[&] { model->deletePreset(Preset::builtIn().front()); }, "Couldn’t Delete Preset"},
    };
    for (const auto& c : cases) {
        // Clears the previous case's message, so the check below can't pass on an old one.
        model->dismissError();
        c.change();
        EXPECT_EQ(model->errorTitle(), c.title);
        ASSERT_TRUE(model->errorMessage()) << c.title;
        EXPECT_FALSE(model->errorMessage()->isEmpty());
        EXPECT_EQ(model->presets(), before) << c.title;
    }
}

TEST_F(AppModelPresets, ExportWritesThePresetAndImportReadsItBack) {
    model->savePreset("Travel", {EditCategory::color}, veldra::EditRecipe::neutral());
    const auto travel = *named("Travel");
    const Path file = photos() / "Travel.vzpreset";
    model->exportPreset(travel, file);
    EXPECT_FALSE(model->errorMessage());
    std::ifstream in(file);
    // Stream buffer iterators don't skip white space, so this compares the file with the encoded
    // preset byte for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), travel.encoded());
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(photos()), {}), 1);

    // Deleted first, so that finding the name again shows it came from the file.
    model->deletePreset(travel);
    model->importPreset(file);
    ASSERT_TRUE(named("Travel"));
    EXPECT_EQ(named("Travel")->recipe, travel.recipe);

    // The parent folder doesn't exist, so the write has to fail.
    model->exportPreset(travel, photos() / "missing" / "Travel.vzpreset");
    EXPECT_EQ(model->errorTitle(), "Couldn’t Export Preset");
}

TEST_F(AppModelPresets, ImportingWhatIsNoPresetNamesTheFile) {
    const Path notAPreset = photos() / "notes.vzpreset";
    std::ofstream(notAPreset) << "{\"format\": \"something else\"}";
    // One file is JSON with another format value, the other doesn't exist, and both give the same
    // alert. No dismissal is needed between rounds: the message holds the file name, so one left
    // from the first round would fail the second.
    for (const auto& file : {notAPreset, photos() / "missing.vzpreset"}) {
        const auto before = model->presets();
        model->importPreset(file);
        EXPECT_EQ(model->errorTitle(), "Couldn’t Import Preset");
        EXPECT_EQ(model->errorMessage(), "“" + QString::fromStdString(file.filename().string()) + "” is not a Vodaz preset.");
        EXPECT_EQ(model->presets(), before);
    }
}

} // namespace
} // namespace app_tests
