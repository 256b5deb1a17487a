/*
 * Copies small photos between temporary folders and checks both the returned outcome and what is
 * then on disk. The fixture lays out a source photo with its sidecar, and each test prepares the
 * destination to force one case: a free name, a taken one, a leftover sidecar or a failure. Exact
 * folder listings are compared, so a stray partial file fails a test as surely as a missing one.
 * The tests after the fixture's cover folder names by date and cards, as destination and as a
 * source that stops answering.
 */
#include "Tessaly/media/MediaImporter.h"
#include "tests/media/MediaSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <random>

using namespace tessaly;
using namespace media_tests;
using Outcome = MediaImporter::Outcome;

namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string contents(const Path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next call looks at it.
void write(const Path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sorted because directory order is unspecified. Throws when the folder is missing, so an empty
// result means that the folder exists and holds nothing.
std::vector<std::string> entries(const Path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits and drops the file type. A failed stat leaves the zeroed struct,
// giving 0.
unsigned permissions(const Path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The hour is in UTC, whatever the zone of the machine.
Date at(int year, int month, int day, int hour) {
    using namespace std::chrono;
    return Date(duration_cast<Date::duration>(sys_days(std::chrono::year(year) / month / day).time_since_epoch() +
                                              hours(hour)));
}

// The destination is only named here, not created, so a test that writes nothing there also covers
// making the folder.
class Importer : public ::testing::Test {
protected:
    void SetUp() override {
        write(card / "DCIM/100CANON/A.JPG", "photo-bytes");
        write(card / "DCIM/100CANON/A.JPG.vodaz.json", "{\"recipe\":1}");
    }
    // Declared first because the paths below are built from it, and members are initialised in
    // order of declaration.
    fixtures::TemporaryFolder folder;
    Path card = folder / "card";
    Path destination = folder / "Pictures/Import";
    Path source = card / "DCIM/100CANON/A.JPG";
};

} // namespace

TEST_F(Importer, SameSizeIsSkippedWithoutItsSidecar) {
    write(destination / "A.JPG", "other-bytes");  // the same size
    // The contents differ but both are 11 bytes long, so size alone decides the skip.
    EXPECT_EQ(MediaImporter::copy(source, destination, true), Outcome::skipped(destination / "A.JPG"));
    EXPECT_EQ(contents(destination / "A.JPG"), "other-bytes");
    EXPECT_EQ(entries(destination), std::vector<std::string>{"A.JPG"});
}

TEST_F(Importer, TakenNamesAreNumberedAndTheSidecarFollows) {
    write(destination / "A.JPG", "other-bytes");
    // With skipping off the equal size no longer matters: A.JPG is taken, so the copies become A-2
    // and then A-3.
    const auto second = MediaImporter::copy(source, destination, false);
    EXPECT_EQ(second, Outcome::copied(destination / "A-2.JPG"));
    EXPECT_EQ(contents(destination / "A-2.JPG"), "photo-bytes");
    EXPECT_EQ(contents(destination / "A-2.JPG.vodaz.json"), "{\"recipe\":1}");
    EXPECT_EQ(MediaImporter::copy(source, destination, false), Outcome::copied(destination / "A-3.JPG"));
    EXPECT_EQ(entries(destination), (std::vector<std::string>{"A-2.JPG", "A-2.JPG.vodaz.json", "A-3.JPG",
                                                              "A-3.JPG.vodaz.json", "A.JPG"}));
    // With skipping on, a different size is copied beside it too.
    write(destination / "B/A.JPG", "short");
    // 5 bytes against 11, so this is not taken for the same photo.
    EXPECT_EQ(MediaImporter::copy(source, destination / "B", true), Outcome::copied(destination / "B/A-2.JPG"));
}

TEST_F(Importer, SizesThatCannotBeReadCountAsEqual) {
    // A folder of the name has no file size, and neither has a source that is gone.
    std::filesystem::create_directories(destination / "gone.JPG");
    // The missing source raises no error here, unlike with skipping off, because the size
    // comparison already settles the outcome.
    EXPECT_EQ(MediaImporter::copy(card / "gone.JPG", destination, true), Outcome::skipped(destination / "gone.JPG"));
}

TEST_F(Importer, FirstCopyIntoNewNestedFolderWith0644) {
    ::chmod(source.c_str(), 0666);
    // The source has 0666 and this mask would cut a new file to 0600, so 0644 can come from
    // neither. The mask belongs to the whole process and is put back before the checks.
    const mode_t before = ::umask(077);
    const Path nested = destination / "a/b/c";
    const auto outcome = MediaImporter::copy(source, nested, true);
    ::umask(before);
    EXPECT_EQ(outcome, Outcome::copied(nested / "A.JPG"));
    EXPECT_EQ(permissions(nested / "A.JPG"), 0644u);
    EXPECT_EQ(contents(nested / "A.JPG.vodaz.json"), "{\"recipe\":1}");
    EXPECT_EQ(entries(nested), (std::vector<std::string>{"A.JPG", "A.JPG.vodaz.json"}));
}

TEST_F(Importer, ACopyNeverAdoptsALeftoverSidecar) {
    // Documents of photos no longer there, beside a photo of the source's name.
    write(destination / "A.JPG", "other-bytes");
    write(destination / "A-2.JPG.vodaz.json", "{\"rating\":1}");
    write(destination / "B.JPG.vodaz.json", "{\"rating\":2}");
    write(card / "B.JPG", "bare-photo");  // a source without a sidecar

    // A-2.JPG itself is free, but its sidecar name is taken, so the number moves on to 3.
    EXPECT_EQ(MediaImporter::copy(source, destination, false), Outcome::copied(destination / "A-3.JPG"));
    EXPECT_EQ(contents(destination / "A-3.JPG.vodaz.json"), "{\"recipe\":1}");
    // B.JPG is free too, yet a copy there would pick up the old rating, even though this source
    // brings no sidecar of its own.
    EXPECT_EQ(MediaImporter::copy(card / "B.JPG", destination, false), Outcome::copied(destination / "B-2.JPG"));
    EXPECT_EQ(contents(destination / "B-2.JPG"), "bare-photo");
    // The leftovers stay as they were, and no copy answers to them.
    EXPECT_EQ(contents(destination / "A-2.JPG.vodaz.json"), "{\"rating\":1}");
    EXPECT_EQ(contents(destination / "B.JPG.vodaz.json"), "{\"rating\":2}");
    EXPECT_EQ(entries(destination), (std::vector<std::string>{"A-2.JPG.vodaz.json", "A-3.JPG", "A-3.JPG.vodaz.json",
                                                              "A.JPG", "B-2.JPG", "B.JPG.vodaz.json"}));
}

TEST_F(Importer, FailuresLeaveNothingBehind) {
    EXPECT_THROW(MediaImporter::copy(card / "gone.JPG", destination, false), std::filesystem::filesystem_error);
    // The listing would throw if the folder were absent, so this also shows that it was made
    // before the source failed.
    EXPECT_TRUE(entries(destination).empty()) << "the folder made stays, empty";
    // A source that fails while it is read (a folder cannot be read as a file).
    std::filesystem::create_directories(card / "D.JPG");
    EXPECT_THROW(MediaImporter::copy(card / "D.JPG", destination, false), std::filesystem::filesystem_error);
    EXPECT_TRUE(entries(destination).empty());
    // A file where the folder must go.
    write(folder / "file", "x");
    // A path component that is a regular file makes creating the folder fail.
    EXPECT_THROW(MediaImporter::copy(source, folder / "file/sub", false), std::filesystem::filesystem_error);
}

TEST(ImporterFolders, ByDateUndatedOrBase) {
    const Path base = "/home/ana/Pictures/Import";
    const Calendar utc{"UTC"};
    const Calendar tokyo{"Asia/Tokyo"};
    // With sorting by date off, the date is ignored.
    EXPECT_EQ(MediaImporter::destinationFolder(base, at(2026, 3, 5, 10), false, utc), base);
    EXPECT_EQ(MediaImporter::destinationFolder(base, std::nullopt, true, utc), base / "Undated");
    EXPECT_EQ(MediaImporter::destinationFolder(base, at(2026, 3, 5, 10), true, utc), base / "2026-03-05");
    // 20:00 UTC on 4 March is 05:00 on 5 March in Tokyo, nine hours ahead.
    EXPECT_EQ(MediaImporter::destinationFolder(base, at(2026, 3, 4, 20), true, tokyo), base / "2026-03-05");
    // 23:00 UTC is midnight in Berlin in winter, which moves the day, the month and the year.
    EXPECT_EQ(MediaImporter::destinationFolder(base, at(2026, 12, 31, 23), true, Calendar{"Europe/Berlin"}),
              base / "2027-01-01");
}

TEST(ImporterOnCards, RefusesACardAsDestinationAndCreatesNothingThere) {
    FakeSystem system;
    const Path card = system.systemDiskAndCard("CARD");
    const Path home = system.mountPoint("home");
    write(home / "A.JPG", "photo");
    // The refusal has to come before any folder is made, as the next check shows.
    EXPECT_THROW(MediaImporter::copy(home / "A.JPG", card / "Imports/2026", false), MediaImporter::ProtectedDestination);
    EXPECT_FALSE(std::filesystem::exists(card / "Imports"));
    // The same photo copies within the home disk, so the refusal above was due to the card.
    EXPECT_EQ(MediaImporter::copy(home / "A.JPG", home / "Copies", false), Outcome::copied(home / "Copies/A.JPG"));
}

TEST(ImporterOnCards, APulledCardLeavesNoFileUnderARealName) {
    CardImage card(true, "32M");
    MOUNT_OR_SKIP(card);
    const Path photo = card.mountPoint() / "DCIM/100CANON/IMG_0001.CR3";
    std::string bytes(20 << 20, '\0');
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    for (auto& b : bytes) b = char(random());
    write(photo, bytes);
    // += extends the file name itself, where / would have named an entry inside a folder called
    // IMG_0001.CR3.
    write(Path(photo) += ".vodaz.json", "{}");
    {
        // Off the page cache, so the copy has to read the device.
        const int fd = ::open(photo.c_str(), O_RDONLY);
        // The sync that follows must precede the advice, since pages not yet written out are not
        // dropped.
        ASSERT_GE(fd, 0);
        ::fsync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    // Comes after the photo is written and uncached; pages still in memory could let the copy
    // succeed without the device.
    ASSERT_TRUE(card.cutDevice(4 << 20));
    fixtures::TemporaryFolder destination;
    try {
        MediaImporter::copy(photo, destination.path(), false);
        ADD_FAILURE() << "copied from a pulled card";
    } catch (const std::filesystem::filesystem_error& error) {
        // EIO tells a device failure from other errors of the same type, such as a missing file.
        EXPECT_EQ(error.code().value(), EIO) << error.what();
    }
    EXPECT_TRUE(entries(destination.path()).empty());
}
