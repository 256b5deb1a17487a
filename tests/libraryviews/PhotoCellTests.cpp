/*
 * Checks what a photo cell works out from its asset and display state: thumbnail size and key,
 * badges, spoken text, detail lines and selection look. Cells are built from a made-up path and
 * given annotations, so no photo has to exist. The tests change public fields and ask again, which
 * means that the results must follow the current fields.
 */
#include "VodazVivo/libraryviews/PhotoCell.h"

#include <gtest/gtest.h>

using vodaz::PhotoCell;
using vodaz::RatingView;

namespace {

PhotoCell cellOf(const char* name, veldra::PhotoAnnotations annotations = {}, bool edited = false) {
    vodaz::PhotoAsset asset(std::filesystem::path("/photos") / name);
    asset.annotations = annotations;
    asset.isEdited = edited;
    return PhotoCell{asset};
}

} // namespace

TEST(PhotoCell, ThumbnailRequestsFallIntoFiveBuckets) {
    // Points are doubled and rounded up to 256, 384, 512, 768 or 1024, with 1024 as the ceiling.
    // So 130 becomes 260 and then 384, 192 is exactly 384 and stays there, and 385 becomes 770 and
    // then 1024.
    const std::pair<double, int> cases[] = {{100, 256}, {128, 256}, {130, 384}, {192, 384}, {200, 512},
                                            {256, 512}, {300, 768}, {384, 768}, {385, 1024}, {2000, 1024}};
    for (const auto& [points, pixels] : cases) EXPECT_EQ(vodaz::thumbnailPixelSize(points), pixels) << points;

    PhotoCell cell = cellOf("a.dng");
    cell.size = 130;
    cell.revision = 3;
    // The key joins path, revision and pixel size. It uses the rounded 384 and not the 130 points,
    // so sizes in the same bucket share a key.
    EXPECT_EQ(cell.thumbnailKey(), "/photos/a.dng#3#384");
}

TEST(PhotoCell, BadgesAndSpokenLabelFollowTheAnnotations) {
    using veldra::ColorLabel;
    using veldra::PhotoFlag;
    using Kind = PhotoCell::BadgeKind;
    struct Case {
        veldra::PhotoAnnotations annotations;
        bool edited;
        std::vector<Kind> badges;
        QString spoken;
    };
    // Badges come in a fixed order: color label, flag, edited. A rating has no badge and is only
    // spoken, and a rating of 0, like other unset details, is left out of the spoken text.
    const Case cases[] = {
        {{0, PhotoFlag::reject, ColorLabel::red}, true, {Kind::colorLabel, Kind::reject, Kind::edited},
         "IMG_1.dng, rejected, Red label, edited"},
        {{3, PhotoFlag::pick, ColorLabel::none}, false, {Kind::pick}, "IMG_1.dng, 3 stars, picked"},
        {{5, PhotoFlag::none, ColorLabel::purple}, false, {Kind::colorLabel}, "IMG_1.dng, 5 stars, Purple label"},
        {{}, false, {}, "IMG_1.dng"},
    };
    for (const Case& test : cases) {
        const PhotoCell cell = cellOf("IMG_1.dng", test.annotations, test.edited);
        std::vector<Kind> kinds;
        for (const auto& badge : cell.badges()) kinds.push_back(badge.kind);
        EXPECT_EQ(kinds, test.badges) << test.spoken.toStdString();
        EXPECT_EQ(cell.spokenLabel(), test.spoken);
    }
    // The checks by index below rely on that order, with all three badges present.
    const auto badges = cellOf("a", {0, PhotoFlag::reject, ColorLabel::red}, true).badges();
    EXPECT_EQ(badges[0].tooltip, "Red label");
    EXPECT_EQ(badges[1].symbol, "flag.slash.fill");
    EXPECT_EQ(badges[1].tooltip, "Reject");
    EXPECT_EQ(badges[2].symbol, "slider.horizontal.3");
    EXPECT_EQ(badges[2].tooltip, "Has edits. The original is unchanged.");
}

TEST(PhotoCell, StarRowSpeaksItsRating) {
    EXPECT_EQ(RatingView{0}.spokenLabel(), "Unrated");
    EXPECT_EQ(RatingView{4}.spokenLabel(), "4 stars");
    const RatingView two{2};
    // Star positions count from 1, and a star is filled when its position is not above the rating.
    EXPECT_TRUE(two.isFilled(2));
    EXPECT_FALSE(two.isFilled(3));
    EXPECT_FALSE(RatingView{0}.isFilled(1));
}

TEST(PhotoCell, DetailLinesNeedLoadedMetadata) {
    PhotoCell cell = cellOf("a.dng");
    EXPECT_EQ(cell.dateText(), "");
    EXPECT_EQ(cell.cameraLine(), "");
    EXPECT_EQ(cell.rating().spokenLabel(), "Unrated");

    tessaly::PhotoMetadata metadata;
    metadata.cameraModel = "X100V";
    cell.asset.metadata = metadata;
    EXPECT_EQ(cell.cameraLine(), "X100V") << "an empty exposure summary leaves the camera alone";
    metadata.aperture = 2.8;
    metadata.iso = 200;
    // The asset holds its own copy of the metadata, so each change to the local value has to be
    // assigned again.
    cell.asset.metadata = metadata;
    EXPECT_EQ(cell.cameraLine(), "X100V · f/2.8 · ISO 200");
    // Aperture and ISO are still set here, but without a camera model the whole line is empty.
    metadata.cameraModel.reset();
    cell.asset.metadata = metadata;
    EXPECT_EQ(cell.cameraLine(), "") << "no camera, no line";

    metadata.captureDate = veldra::Date(std::chrono::seconds(1'700'000'000));
    cell.asset.metadata = metadata;
    EXPECT_FALSE(cell.dateText(QLocale::c()).isEmpty());
}

TEST(PhotoCell, SelectionLookFollowsFocusAndWindow) {
    using Look = PhotoCell::SelectionLook;
    struct Case {
        bool selected, focused, active;
        Look look;
    };
    // The emphasized look needs a selected cell, a focused grid and an active window together.
    // Losing either of the last two weakens it, and an unselected cell has no look whatever the
    // others say.
    const Case cases[] = {{false, true, true, Look::none},
                          {true, true, true, Look::emphasized},
                          {true, true, false, Look::unemphasized},
                          {true, false, true, Look::unemphasized}};
    for (const Case& test : cases) {
        PhotoCell cell = cellOf("a");
        cell.isSelected = test.selected;
        cell.isGridFocused = test.focused;
        cell.appearsActive = test.active;
        EXPECT_EQ(cell.selectionLook(), test.look);
    }
}

TEST(PhotoCell, ColorLabelTexts) {
    using veldra::ColorLabel;
    // Each label has a short title and a longer accessibility name that makes sense when heard
    // alone, such as "Yellow" beside "Green label".
    EXPECT_EQ(vodaz::colorLabelTitle(ColorLabel::none), "None");
    EXPECT_EQ(vodaz::colorLabelAccessibilityName(ColorLabel::none), "No label");
    EXPECT_EQ(vodaz::colorLabelTitle(ColorLabel::yellow), "Yellow");
    EXPECT_EQ(vodaz::colorLabelAccessibilityName(ColorLabel::green), "Green label");
}
