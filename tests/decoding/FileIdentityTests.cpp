/*
 * Checks how a file's identity is read from disk and compared: it holds a size and an optional
 * modification date, and a change in either one makes two identities differ. The first test
 * rewrites one file step by step, so each check depends on the state the previous step left; the
 * second builds identities directly.
 */
#include "Tessaly/render/FileIdentity.h"
#include "tests/fixtures/Fixtures.h"

#include <gtest/gtest.h>

using tessaly::FileIdentity;

TEST(FileIdentity, TellsVersionsOfAFileApart) {
    fixtures::TemporaryFolder folder;
    const auto path = folder / "photo.jpg";
    fixtures::writeFile(path, {1, 2, 3});
    const auto first = FileIdentity::of(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 3);
    EXPECT_TRUE(first->modificationDate());
    EXPECT_EQ(FileIdentity::of(path), first);

    // A fourth byte changes the size, which tells the versions apart even if both writes fall on
    // the same timestamp.
    fixtures::writeFile(path, {1, 2, 3, 4});
    EXPECT_NE(FileIdentity::of(path), first);

    // Back to the first size of 3, so only the date can differ. It is moved an hour back by hand
    // because two quick writes may share a timestamp on a coarse file system clock.
    fixtures::writeFile(path, {1, 2, 3});
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
    const auto touched = FileIdentity::of(path);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->size(), 3);
    EXPECT_NE(touched, first);

    std::filesystem::remove(path);
    EXPECT_FALSE(FileIdentity::of(path));
    EXPECT_FALSE(FileIdentity::of(folder.path())); // a folder has no file size
}

TEST(FileIdentity, AnAbsentDateDiffersFromAPresentOne) {
    const FileIdentity withDate(10, veldra::Date{});
    const FileIdentity withoutDate(10, std::nullopt);
    // A default date still counts as present, so it must not compare equal to no date at all.
    EXPECT_NE(withDate, withoutDate);
    EXPECT_EQ(withoutDate, FileIdentity(10, std::nullopt));
    // Equal identities must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<FileIdentity>{}(withoutDate), std::hash<FileIdentity>{}(FileIdentity(10, std::nullopt)));
}
