// The watermark side of the sheet: switching kinds keeps the user's text, picture and style;
// a chosen picture must be bookmarkable and stay openable; a stale bookmark is made again once.

#include <gtest/gtest.h>

#include "tests/exportsheet/ExportSheetSupport.h"

namespace exportsheet_tests {
namespace {

using tessaly::ExportSettings;
using tessaly::Watermark;
using Kind = Model::WatermarkKind;

Watermark textMark(const std::string& text) {
    // The font, color, position, numbers and opacity all differ from those of the first style, so
    // a comparison with this mark fails if switching falls back to the defaults for any of them.
    return Watermark(Watermark::Text{text}, "DejaVu Sans", Watermark::Color{1, 0, 0}, Watermark::Position::topLeft, 10,
                     5, 0.5);
}

ExportSettings withWatermark(std::optional<Watermark> watermark) {
    ExportSettings settings;
    settings.watermark = std::move(watermark);
    return settings;
}

// Puts a new file in the picture's place, so that its bookmark goes stale.
void replacePicture(const Path& path) {
    // Renaming a second file over the first leaves the path the same but puts a different file
    // behind it; writing into the old file would keep its identity. Both lie in one folder, so the
    // rename stays within one file system.
    const auto fresh = path.parent_path() / "fresh.png";
    writePicture(fresh);
    std::filesystem::rename(fresh, path);
}

// Use it only while the watermark is a picture: std::get throws for text, and an empty optional
// must not be dereferenced. Callers that compare before and after store the result in a variable
// of their own.
const std::vector<std::uint8_t>& bookmarkOf(const Model& model) {
    return std::get<Watermark::Image>(model.settings().watermark->content).bookmark;
}

TEST(ExportSheetWatermark, TheFirstStyleIsWhiteTextAtTheBottomRight) {
    Harness h;
    const Watermark first(Watermark::Text{""}, std::nullopt, Watermark::Color::white(),
                          Watermark::Position::bottomRight, 20, 3, 0.7);
    // The model offers a style even while no watermark is set. Choosing the text kind moves
    // exactly this style into the settings.
    EXPECT_EQ(h.model->watermark(), first);
    EXPECT_EQ(h.model->watermarkKind(), Kind::none);
    h.model->setWatermarkKind(Kind::text);
    EXPECT_EQ(h.model->settings().watermark, first);
}

TEST(ExportSheetWatermark, ImageWithoutARememberedPictureWaitsForOne) {
    // One source is given so that the missing picture is the only thing that can block the export,
    // as the last check of this test confirms.
    Harness h({"/home/ana/IMG_0001.jpg"});
    h.model->setWatermarkKind(Kind::image);
    // The kind the sheet shows and the mark in the settings differ on purpose here: image is
    // selected, but there is nothing to export yet. The summary follows the selected kind and
    // already says "Watermark".
    EXPECT_EQ(h.model->settings().watermark, std::nullopt);
    EXPECT_EQ(h.model->watermarkKind(), Kind::image);
    EXPECT_TRUE(h.model->isWaitingForWatermarkImage());
    EXPECT_FALSE(h.model->canExport());
    EXPECT_EQ(h.model->optionsSummary(), "Watermark");

    h.model->setWatermarkKind(Kind::none);
    EXPECT_FALSE(h.model->isWaitingForWatermarkImage());
    EXPECT_TRUE(h.model->canExport());
}

TEST(ExportSheetWatermark, SwitchingKindsAwayAndBackRestoresTextAndStyle) {
    // Leaving for image takes a different path from leaving for none, as there is no remembered
    // picture and the model starts waiting for one. The text must survive both, and the full
    // comparison also covers the style.
    for (const Kind away : {Kind::none, Kind::image}) {
        Harness h({}, withWatermark(textMark("© Ana")));
        h.model->setWatermarkKind(away);
        EXPECT_EQ(h.model->watermarkText(), "© Ana");
        h.model->setWatermarkKind(Kind::text);
        EXPECT_EQ(h.model->settings().watermark, textMark("© Ana")) << veldra::rawValue(away);
    }
}

TEST(ExportSheetWatermark, ARememberedPictureComesBackWithItsStyle) {
    Watermark picture = textMark("");
    picture.content = Watermark::Image{{1, 2, 3}, "logo.png"};
    Harness h({}, withWatermark(picture));
    h.model->setWatermarkKind(Kind::text);
    // No text was ever given, so the text kind starts empty, yet the picture's content has to be
    // kept aside for the way back.
    EXPECT_EQ(h.model->watermarkText(), "");
    h.model->setWatermarkKind(Kind::image);
    EXPECT_EQ(h.model->settings().watermark, picture);
    EXPECT_FALSE(h.model->isWaitingForWatermarkImage());
}

TEST(ExportSheetWatermark, AFileThatCannotBeBookmarkedShowsAProblemAndChangesNothing) {
    fixtures::TemporaryFolder folder;
    // A folder with an image name exists but cannot serve as a picture, so it must fail just like
    // the missing file. Both have to leave the settings without a watermark and the export
    // blocked.
    std::filesystem::create_directory(folder / "x.png");
    Harness h({"/home/ana/IMG_0001.jpg"});
    h.model->setWatermarkKind(Kind::image);
    for (const char* name : {"x.png", "missing.png"}) {
        h.run(h.model->useWatermarkImage(folder / name));
        EXPECT_EQ(h.model->watermarkProblem(),
                  QString::fromUtf8("The watermark image \u201c") + name +
                      QString::fromUtf8("\u201d can\u2019t be opened. Choose it again."));
        EXPECT_EQ(h.model->settings().watermark, std::nullopt);
        EXPECT_FALSE(h.model->canExport());
    }

    writePicture(folder / "logo.png");
    h.run(h.model->useWatermarkImage(folder / "logo.png"));
    // A good picture clears the problem left by the failed attempts and ends the waiting. Its
    // position shows that it takes over the current style, here still the first one.
    EXPECT_EQ(h.model->watermarkProblem(), std::nullopt);
    EXPECT_FALSE(h.model->isWaitingForWatermarkImage());
    ASSERT_TRUE(h.model->settings().watermark);
    EXPECT_EQ(std::get<Watermark::Image>(h.model->settings().watermark->content).name, "logo.png");
    EXPECT_EQ(h.model->watermark().position, Watermark::Position::bottomRight);
    EXPECT_TRUE(h.model->canExport());
}

TEST(ExportSheetWatermark, AStaleBookmarkIsMadeAgainOnceOnly) {
    fixtures::TemporaryFolder folder;
    const auto logo = folder / "logo.png";
    writePicture(logo);
    Harness h;
    h.run(h.model->useWatermarkImage(logo));
    // A copy of the first bookmark, needed because the model replaces its own further down.
    const auto chosen = bookmarkOf(*h.model);

    h.run(h.model->checkWatermark());
    EXPECT_EQ(bookmarkOf(*h.model), chosen) << "a fresh bookmark is left alone";
    EXPECT_FALSE(h.model->refreshedWatermarkBookmark());

    replacePicture(logo);
    h.run(h.model->checkWatermark());
    const auto refreshed = bookmarkOf(*h.model);
    // The file at the path is now another one, so the bookmark is made again and the flag records
    // that the one refresh has been used. This is not a problem to show to the user.
    EXPECT_NE(refreshed, chosen);
    EXPECT_TRUE(h.model->refreshedWatermarkBookmark());
    EXPECT_EQ(h.model->watermarkProblem(), std::nullopt);

    replacePicture(logo);
    h.run(h.model->checkWatermark());
    // The picture was replaced a second time, but the flag is already set, so the bookmark stays
    // as it was after the first refresh.
    EXPECT_EQ(bookmarkOf(*h.model), refreshed);

    // Choosing the picture anew allows one more refresh.
    h.run(h.model->useWatermarkImage(logo));
    EXPECT_FALSE(h.model->refreshedWatermarkBookmark());
}

TEST(ExportSheetWatermark, APictureThatCannotBeOpenedAnyMoreBlocksTheExport) {
    fixtures::TemporaryFolder folder;
    const auto logo = folder / "logo.png";
    writePicture(logo);
    Harness h({"/home/ana/IMG_0001.jpg"});
    h.run(h.model->useWatermarkImage(logo));
    // Removed rather than replaced: there is no file left to make a new bookmark from, so the
    // check must report a problem instead of refreshing.
    std::filesystem::remove(logo);

    h.run(h.model->checkWatermark());
    EXPECT_EQ(h.model->watermarkProblem(),
              QString::fromUtf8("The watermark image \u201clogo.png\u201d can\u2019t be opened. Choose it again."));
    EXPECT_FALSE(h.model->canExport());

    // The problem belongs to the picture, so switching to text clears it. The check that follows
    // must not look at the remembered picture and raise it again.
    h.model->setWatermarkKind(Kind::text);
    EXPECT_EQ(h.model->watermarkProblem(), std::nullopt);
    h.run(h.model->checkWatermark());
    EXPECT_EQ(h.model->watermarkProblem(), std::nullopt);
    EXPECT_TRUE(h.model->canExport());
}

TEST(ExportSheetWatermark, ACheckOfAWatermarkChangedMeanwhileIsDropped) {
    fixtures::TemporaryFolder folder;
    const auto logo = folder / "logo.png";
    writePicture(logo);
    Harness h;
    h.run(h.model->useWatermarkImage(logo));
    std::filesystem::remove(logo);

    // Holding the pool keeps the check from ending before the watermark is changed. The picture is
    // already gone, so the check is bound to fail once it runs.
    HeldPool pool;
    auto check = h.model->checkWatermark();
    h.model->setWatermark(textMark("© Ana"));
    pool.release();
    h.run(std::move(check));
    // The failure concerns a picture that is no longer in use. If it were applied, the text
    // watermark would be shown with a message about logo.png and the export would be blocked.
    EXPECT_EQ(h.model->watermarkProblem(), std::nullopt);
}

} // namespace
} // namespace exportsheet_tests
