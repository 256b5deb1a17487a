/*
 * Covers the two tools that describe photos without changing them: the listing of a folder and the
 * full report on one photo. The facts can come from the files and their stored edit documents,
 * from the library's assets, or from the session in the editor, and the tests set up one source at
 * a time to show which is used. The texts for the save states are checked separately.
 */
#include <fstream>

#include <nlohmann/json.hpp>

#include "Brenlo/EditSaveStatus.h"
#include "VodazVivo/app/AppModel.h"
#include "VodazVivo/library/LibraryModel.h"
#include "recipe/EditCategory.h"
#include "tests/agenttoolbox/AgentToolboxSupport.h"

namespace toolbox_tests {
namespace {

using nlohmann::json;

class PhotoInfoToolTest : public ToolboxTest {
protected:
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // It does not create folders.
    void writeText(const Path& path, const std::string& text) { std::ofstream(path) << text; }

    // Stores an edit document for the photo beside it.
    void storeDocument(const Path& photo, std::int64_t rating, veldra::PhotoFlag flag, veldra::ColorLabel label,
                       double exposure) {
        veldra::EditRecipe recipe;
        // An exposure other than 0 makes the photo count as edited, which the callers check beside
        // the rating, flag and label.
        recipe.light.exposure = exposure;
        const veldra::RecipeDocument document(model->sidecars().sourceReference(photo), recipe,
                                              veldra::PhotoAnnotations(rating, flag, label));
        model->sidecars().save(document, photo, true);
    }

    json photoInfo(const Path& photo) { return json::parse(call("get_photo_info", {{"path", photo.string()}})); }
};

TEST_F(PhotoInfoToolTest, ListsOnlyThePhotosOfAFolderInNameOrder) {
    // Written before a.jpg, so the expected order cannot come from the order of creation.
    const auto b = png("b.png");
    const auto a = jpeg("a.jpg");
    // Three files that must stay out of the listing: a hidden photo, a plain text file and one
    // named like a.jpg's edit document. The last is not valid, and a.jpg still has its default
    // values below.
    jpeg(".h.jpg");
    writeText(photos() / "notes.txt", "notes");
    writeText(photos() / "a.jpg.vodaz.json", "not a document");

    const auto rows = json::parse(call("list_photos", {{"folder", photos().string()}}));
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["name"], "a.jpg");
    EXPECT_EQ(rows[0]["path"], a.string());
    EXPECT_EQ(rows[0]["type"], "jpeg");
    EXPECT_EQ(rows[1]["name"], "b.png");
    EXPECT_EQ(rows[1]["type"], "png");
    for (const auto& row : rows) {
        EXPECT_EQ(row["rating"], 0);
        EXPECT_EQ(row["flag"], "none");
        EXPECT_EQ(row["colorLabel"], "none");
        EXPECT_EQ(row["edited"], false);
        // The listing spells this key colorLabel, while get_photo_info uses color_label; callers
        // depend on both spellings.
        EXPECT_FALSE(row.contains("color_label"));
    }
}

TEST_F(PhotoInfoToolTest, AFolderTheLibraryDoesNotShowIsReadFromTheFilesAndTheirDocuments) {
    const auto shot = dng("shot.dng");
    storeDocument(shot, 4, veldra::PhotoFlag::pick, veldra::ColorLabel::blue, 0.5);
    // With no assets in the library, the values below can come only from the file and the document
    // stored for it.
    ASSERT_TRUE(model->library().assets().empty());

    const auto rows = json::parse(call("list_photos", {{"folder", photos().string()}}));
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["type"], "raw");
    EXPECT_EQ(rows[0]["rating"], 4);
    EXPECT_EQ(rows[0]["flag"], "pick");
    EXPECT_EQ(rows[0]["colorLabel"], "blue");
    EXPECT_EQ(rows[0]["edited"], true);
    // The fixture's Exif names the camera.
    EXPECT_EQ(rows[0]["camera"], "Vodaz Fixture");
    EXPECT_TRUE(rows[0].contains("exposure"));
    // The listing changed nothing the user sees.
    EXPECT_TRUE(model->library().assets().empty());
}

TEST_F(PhotoInfoToolTest, APhotoTheLibraryShowsIsReportedFromItsAssetThroughAnyPathToIt) {
    jpeg("a.jpg");
    openLibrary();
    // The asset can appear before its metadata has been read, so wait for both before comparing.
    ASSERT_TRUE(app_tests::waitUntil([&] {
        const auto& assets = model->library().assets();
        return assets.size() == 1 && assets.front().metadata.has_value();
    }));
    std::filesystem::create_directory_symlink(photos(), folder.path() / "link");
    // Reaches the folder by a link and a trailing dot, so its text differs from the library's
    // path. The row still has the asset's own path, which shows that folders are matched by place
    // and not by spelling.
    const auto rows = json::parse(call("list_photos", {{"folder", (folder.path() / "link" / ".").string()}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["path"], model->library().assets().front().url.string());
}

TEST_F(PhotoInfoToolTest, ListingRefusesWhatIsNotAFolder) {
    const auto photo = jpeg("a.jpg");
    EXPECT_EQ(failure("list_photos", {{"folder", photo.string()}}), "Not a folder: " + photo.string());
    const auto missing = photos() / "missing";
    EXPECT_EQ(failure("list_photos", {{"folder", missing.string()}}), "Not a folder: " + missing.string());
    std::filesystem::create_directories(photos() / "empty");
    // An empty folder is a valid answer, unlike a file or a missing folder.
    EXPECT_EQ(call("list_photos", {{"folder", (photos() / "empty").string()}}), "[]");
}

TEST_F(PhotoInfoToolTest, AnUneditedPhotoOutsideTheEditorHasNoHistory) {
    const auto photo = jpeg("a.jpg");
    // Kept as text because parsing would lose the line breaks and the order of keys that are
    // checked next.
    const auto text = call("get_photo_info", {{"path", photo.string()}});
    // Compact, with sorted keys.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // With sorted keys, capabilities comes first; rfind from position 0 tests for a prefix.
    EXPECT_EQ(text.rfind("{\"capabilities\":", 0), 0u) << text;
    const auto info = json::parse(text);
    EXPECT_EQ(info["path"], photo.string());
    EXPECT_EQ(info["history"], json::array());
    EXPECT_EQ(info["history_position"], 0);
    EXPECT_EQ(info["save_status"], "unedited");
    EXPECT_EQ(info["rating"], 0);
    EXPECT_EQ(info["flag"], "none");
    EXPECT_EQ(info["color_label"], "none");
    EXPECT_EQ(info["edited"], false);
    EXPECT_EQ(info["shown_in_editor"], false);
    EXPECT_TRUE(info["neural_denoise_model_installed"].is_boolean());
    const auto& capabilities = info["capabilities"];
    EXPECT_EQ(capabilities["kind"], "bitmap");
    EXPECT_GT(capabilities["width"], 0);
    // A bitmap has no decoder version, and the key says so with null instead of being left out.
    EXPECT_TRUE(capabilities["default_decoder_version"].is_null());
    EXPECT_EQ(capabilities["unsupported_features"], json::array());
    // Fixes the number of members, so a new or dropped capability has to be noted here.
    EXPECT_EQ(capabilities.size(), 14u);
    // Nothing was opened for it.
    EXPECT_TRUE(toolbox->headless().empty());
}

TEST_F(PhotoInfoToolTest, AStoredDocumentAndExifAreReported) {
    const auto shot = dng("shot.dng");
    storeDocument(shot, 3, veldra::PhotoFlag::reject, veldra::ColorLabel::purple, 1.0);
    const auto info = photoInfo(shot);
    EXPECT_EQ(info["rating"], 3);
    EXPECT_EQ(info["flag"], "reject");
    EXPECT_EQ(info["color_label"], "purple");
    EXPECT_EQ(info["edited"], true);
    // Outside the editor the status is plain "saved"; it does not say where, unlike the texts
    // saveStatusText gives.
    EXPECT_EQ(info["save_status"], "saved");
    EXPECT_EQ(info["metadata"]["camera"], "Vodaz Fixture");
    EXPECT_FALSE(info["metadata"].contains("keywords"));
    EXPECT_EQ(info["capabilities"]["kind"], "raw");
}

TEST_F(PhotoInfoToolTest, ThePhotoInTheEditorReportsItsSession) {
    const auto photo = jpeg("a.jpg");
    const auto session = openInEditor(photo);
    // The edit is made in the open session, so a report read from stored files alone would miss
    // it.
    editPending(*session, 0.7);
    const auto info = photoInfo(photo);
    EXPECT_EQ(info["shown_in_editor"], true);
    EXPECT_EQ(info["edited"], true);
    // The expected values are read from the session itself, so the test does not depend on how
    // many entries opening and editing a photo add to its history.
    EXPECT_EQ(info["history"].size(), static_cast<std::size_t>(session->history().entries().size()));
    EXPECT_EQ(info["history_position"], session->history().currentIndex());
    EXPECT_EQ(info["save_status"], AgentToolbox::saveStatusText(session->saveStatus()));
}

TEST_F(PhotoInfoToolTest, APhotoTheDecoderCannotOpenHasNoCapabilities) {
    const auto photo = photos() / "broken.jpg";
    // No photo helper runs in this test, and writeText needs the folder to exist.
    std::filesystem::create_directories(photos());
    writeText(photo, "not a jpeg at all");
    // The call still succeeds: what could not be read is left out of the reply, not set to null or
    // turned into an error.
    const auto info = photoInfo(photo);
    EXPECT_FALSE(info.contains("capabilities")) << info.dump();
    EXPECT_FALSE(info.contains("metadata")) << info.dump();
}

TEST(SaveStatusText, NamesEachState) {
    using brenlo::EditSaveStatus;
    // A saved state has two texts, chosen by where the document was stored, and a failed one
    // carries its reason: "disk full" becomes "not saved: disk full".
    EXPECT_EQ(AgentToolbox::saveStatusText(EditSaveStatus::unedited()), "unedited");
    EXPECT_EQ(AgentToolbox::saveStatusText(EditSaveStatus::pending()), "saving");
    EXPECT_EQ(AgentToolbox::saveStatusText(EditSaveStatus::saved(brenlo::SidecarLocation::besidePhoto)),
              "saved next to the photo");
    EXPECT_EQ(AgentToolbox::saveStatusText(EditSaveStatus::saved(brenlo::SidecarLocation::applicationStorage)),
              "saved in Vodaz");
    EXPECT_EQ(AgentToolbox::saveStatusText(EditSaveStatus::failed("disk full")), "not saved: disk full");
}

} // namespace
} // namespace toolbox_tests
