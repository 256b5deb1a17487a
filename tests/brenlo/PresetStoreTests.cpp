/*
 * Tests a store that keeps user presets as files in one folder and lists them after the built-in
 * ones. Saving names the file after the preset's identifier, so the identifier decides what is
 * replaced, while the preset's own name is only content and a sort key. Importing reads a file
 * from elsewhere and saves it through the same folder. Refused operations are followed by a look
 * at the folder or the listing, to show that nothing was added.
 */
#include "Brenlo/PresetStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "tests/brenlo/TestFiles.h"
#include "tests/fixtures/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using brenlo::PresetStore;
using brenlo::PresetStoreError;
using veldra::EditCategory;
using veldra::Preset;

// The default argument is evaluated at each call, so presets made without an id get different ones
// and do not replace each other.
Preset userPreset(const std::string& name, double exposure = 1.0, veldra::UUID id = veldra::UUID()) {
    veldra::EditRecipe recipe;
    recipe.light.exposure = exposure;
    return Preset(id, name, {EditCategory::light}, recipe, false);
}

using brenlo::testing::namesIn;
using brenlo::testing::write;

// Keeps the store's order, so callers can check sorting as well as content.
std::vector<std::string> userNames(const PresetStore& store) {
    std::vector<std::string> names;
    for (const auto& preset : store.all())
        if (!preset.isBuiltIn) names.push_back(preset.name);
    return names;
}

// Members are initialised in the order written: presets is built from folder, and store from
// presets, so they cannot be reordered. The two nested folders are not created here, which leaves
// that to the first save.
struct Presets {
    fixtures::TemporaryFolder folder;
    fs::path presets = folder / "Vodaz" / "Presets";
    PresetStore store{presets};
};

TEST(PresetStore, ListsBuiltInsFirstThenTheUsersByName) {
    Presets p;
    const auto& builtIn = Preset::builtIn();
    EXPECT_EQ(p.store.all(), builtIn); // no folder yet
    p.store.save(userPreset("warm"));
    p.store.save(userPreset("Bright"));
    p.store.save(userPreset("cool"));
    const auto all = p.store.all();
    ASSERT_EQ(all.size(), builtIn.size() + 3);
    EXPECT_TRUE(std::equal(builtIn.begin(), builtIn.end(), all.begin()));
    // The presets were saved as warm, Bright, cool, so this order can only come from sorting by
    // name.
    EXPECT_EQ(userNames(p.store), (std::vector<std::string>{"Bright", "cool", "warm"}));
}

TEST(PresetStore, AnExistingIdReplaces) {
    Presets p;
    const veldra::UUID id;
    p.store.save(userPreset("First", 1.0, id));
    p.store.save(userPreset("Second", 2.0, id));
    // One file remains after two saves because both presets carry the same id, and the file name
    // comes from the id and not from First or Second.
    EXPECT_EQ(namesIn(p.presets), std::set<std::string>{id.uuidString() + ".vzpreset"});
    const auto all = p.store.all();
    const auto found = std::find_if(all.begin(), all.end(), [&](const Preset& preset) { return preset.id == id; });
    ASSERT_NE(found, all.end());
    EXPECT_EQ(found->name, "Second");
    EXPECT_EQ(found->recipe.light.exposure, 2.0);
}

TEST(PresetStore, NamesNeverFormPaths) {
    Presets p;
    const auto preset = userPreset("../x");
    p.store.save(preset);
    EXPECT_EQ(namesIn(p.presets), std::set<std::string>{preset.id.uuidString() + ".vzpreset"});
    // Joined to the folder as a path, ../x would land next to Presets, so the parent folder is
    // checked too.
    EXPECT_EQ(namesIn(p.presets.parent_path()), std::set<std::string>{"Presets"});
    EXPECT_EQ(userNames(p.store), std::vector<std::string>{"../x"});
}

TEST(PresetStore, DeletesOnlyTheUsersPresets) {
    Presets p;
    const auto preset = userPreset("Gone");
    p.store.save(preset);
    p.store.delete_(preset);
    EXPECT_TRUE(namesIn(p.presets).empty());
    EXPECT_NO_THROW(p.store.delete_(preset)); // already gone

    const Preset& builtIn = Preset::builtIn().front();
    // The second attempt is marked as a user preset but carries a built-in's id. It must be
    // refused as well, so looking at isBuiltIn alone is not enough.
    for (const auto& attempt : {builtIn, userPreset("Copy", 1.0, builtIn.id)}) {
        try {
            p.store.save(attempt);
            ADD_FAILURE() << "saved a built-in";
        } catch (const PresetStoreError& error) {
            EXPECT_EQ(error.kind(), PresetStoreError::Kind::builtIn);
        }
        EXPECT_THROW(p.store.delete_(attempt), PresetStoreError);
    }
    EXPECT_TRUE(namesIn(p.presets).empty());
    EXPECT_EQ(p.store.all(), Preset::builtIn());
}

TEST(PresetStore, UnreadableFilesAreSkippedAndKept) {
    Presets p;
    p.store.save(userPreset("Good"));
    const std::string damagedName = veldra::UUID().uuidString() + ".vzpreset";
    write(p.presets / damagedName, "{\"format\": \"vodaz.preset\", \"version\": 1, \"name\": [");
    // A folder with a well-formed preset name must be passed over like the damaged file, without
    // ending the listing.
    fs::create_directory(p.presets / (veldra::UUID().uuidString() + ".vzpreset"));
    // Files not named by an identifier are not the store's.
    write(p.presets / "Mine.vzpreset", userPreset("Stray").encoded());
    write(p.presets / (veldra::UUID().uuidString() + ".txt"), userPreset("Other").encoded());
    EXPECT_EQ(userNames(p.store), std::vector<std::string>{"Good"});
    // The five are the good preset, the damaged file, the folder, Mine.vzpreset and the .txt file;
    // listing must not tidy any of them away.
    EXPECT_EQ(namesIn(p.presets).size(), 5u);
}

TEST(PresetStore, ImportsPresetFiles) {
    Presets p;
    const fs::path outside = p.folder / "shared.vzpreset";
    const auto original = userPreset("Shared", 0.7);
    write(outside, original.encoded());
    const Preset imported = p.store.importPreset(outside);
    EXPECT_EQ(imported.id, original.id);
    EXPECT_EQ(imported.name, "Shared");
    EXPECT_FALSE(imported.isBuiltIn);
    EXPECT_EQ(userNames(p.store), std::vector<std::string>{"Shared"});

    // A copy of a built-in preset is kept beside it, under its own identifier.
    const Preset& builtIn = Preset::builtIn().front();
    // Reuses the same outside file. Importing under the built-in's own id would be refused like a
    // save, so the copy needs a new one.
    write(outside, builtIn.encoded());
    const Preset copy = p.store.importPreset(outside);
    EXPECT_NE(copy.id, builtIn.id);
    EXPECT_EQ(copy.name, builtIn.name);
    // The two extra presets are Shared and the copy of the built-in.
    EXPECT_EQ(p.store.all().size(), Preset::builtIn().size() + 2);
}

TEST(PresetStore, WhatIsNotAPresetImportsNothing) {
    Presets p;
    const fs::path file = p.folder / "file.vzpreset";
    // The cases cover JSON without the format marker, the right marker with version 2, text that
    // is not JSON, and an empty file. They share one error kind.
    const std::pair<const char*, PresetStoreError::Kind> cases[] = {
        {"{\"name\": \"plain JSON\", \"settings\": {}}", PresetStoreError::Kind::notAPreset},
        {"{\"format\": \"vodaz.preset\", \"version\": 2}", PresetStoreError::Kind::notAPreset},
        {"not JSON", PresetStoreError::Kind::notAPreset},
        {"", PresetStoreError::Kind::notAPreset},
    };
    for (const auto& [bytes, kind] : cases) {
        write(file, bytes);
        try {
            p.store.importPreset(file);
            ADD_FAILURE() << "imported " << bytes;
        } catch (const PresetStoreError& error) {
            EXPECT_EQ(error.kind(), kind) << bytes;
            // The message has to name the file, so that a user importing several can tell which
            // one failed.
            EXPECT_NE(std::string(error.what()).find("file.vzpreset"), std::string::npos);
        }
    }
    EXPECT_THROW(p.store.importPreset(p.folder / "missing.vzpreset"), PresetStoreError);
    // A folder given in place of a file must end in the store's own error type, just like a
    // missing file.
    EXPECT_THROW(p.store.importPreset(p.folder.path()), PresetStoreError);
    EXPECT_TRUE(namesIn(p.presets).empty());
}

} // namespace
