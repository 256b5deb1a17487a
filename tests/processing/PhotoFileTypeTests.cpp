/*
 * Checks how a path is mapped to an optional photo type and how that type's cases convert to and
 * from text. Classification looks at nothing but the path: the files named here are not created,
 * and an unknown or absent extension gives nullopt.
 */
#include <gtest/gtest.h>

#include "Tessaly/processing/PhotoFileType.h"

using namespace tessaly;

TEST(PhotoFileType, ClassifiesByExtensionAlone) {
    struct Case {
        const char* path;
        std::optional<PhotoFileType> type;
    };
    // The later rows fix what counts as an extension: a leading dot as in .jpg gives none, a
    // trailing dot leaves an empty one, and a dot in a folder's name is ignored.
    const Case cases[] = {
        {"/photos/IMG_0001.dng", PhotoFileType::raw},   // a TIFF too, but RAW is tested first
        {"/photos/IMG_0001.CR3", PhotoFileType::raw},   {"/photos/a.NEF", PhotoFileType::raw},
        {"/photos/a.jpg", PhotoFileType::jpeg},         {"/photos/a.JPEG", PhotoFileType::jpeg},
        {"/photos/a.jpe", PhotoFileType::jpeg},         {"/photos/IMG_0002.HEIC", PhotoFileType::heif},
        {"/photos/a.heif", PhotoFileType::heif},        {"/photos/a.hif", PhotoFileType::heif},
        {"/photos/a.png", PhotoFileType::png},          {"/photos/a.tif", PhotoFileType::tiff},
        {"/photos/a.TIFF", PhotoFileType::tiff},        {"/photos/clip.mov", std::nullopt},
        {"/photos/notes.txt", std::nullopt},            {"/photos/README", std::nullopt},
        {"/photos/.jpg", std::nullopt},                 {"/photos/a.jpg.", std::nullopt},
        {"/photos/jpg", std::nullopt},                  {"/photos.jpg/a", std::nullopt},
        {"relative/IMG.Jpg", PhotoFileType::jpeg},
    };
    for (const auto& c : cases) EXPECT_EQ(photoFileType(c.path), c.type) << c.path;
}

TEST(PhotoFileType, RawValuesTitlesAndOrder) {
    constexpr auto cases = veldra::allCases<PhotoFileType>();
    ASSERT_EQ(cases.size(), 5u);
    const char* ids[] = {"raw", "jpeg", "heif", "png", "tiff"};
    const char* titles[] = {"RAW", "JPEG", "HEIF", "PNG", "TIFF"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(id(cases[i]), ids[i]);
        EXPECT_EQ(veldra::rawValue(cases[i]), ids[i]);
        EXPECT_EQ(title(cases[i]), titles[i]);
        EXPECT_EQ(veldra::fromRawValue<PhotoFileType>(ids[i]), cases[i]);
    }
    // Reading back is exact, unlike the extension test: the title "RAW" and the extension "jpg"
    // are not ids.
    EXPECT_EQ(veldra::fromRawValue<PhotoFileType>("RAW"), std::nullopt);
    EXPECT_EQ(veldra::fromRawValue<PhotoFileType>("jpg"), std::nullopt);
    EXPECT_EQ(veldra::fromRawValue<PhotoFileType>(""), std::nullopt);
}
