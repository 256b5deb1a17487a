/*
 * Checks which date a photo gets for export and whether its Software tag marks it as written by
 * Vodaz. The date comes from the Exif text, from the TIFF text if there is no Exif one, and
 * otherwise from the modification time of the file. The tests first cover the parsing of the text
 * alone, then whole files in several formats, and at last damaged ones. Expected local dates are
 * compared as text in the current time zone, those with an offset as seconds or in UTC, so the
 * results do not depend on where the tests run.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#include "Tessaly/export/DateText.h"
#include "Tessaly/export/ExportPlan.h"
#include "Tessaly/export/ImageTags.h"
#include "Tessaly/export/MetadataReader.h"
#include "Tessaly/export/SaveAsJPEG.h"
#include "tests/export/ExportFixtures.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

// The instant as local wall-clock text, to compare dates read in the current time zone.
std::string local(const std::optional<Date>& date) {
    // An empty date becomes a text no date can have, so a comparison fails with a readable message
    // and nothing empty is dereferenced.
    return date ? formatDate(*date, "yyyy:MM:dd HH:mm:ss", currentTimeZone()) : "absent";
}

std::int64_t secondsOf(const Date& date) {
    return std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count();
}

void setModificationTime(const fs::path& path, std::int64_t seconds) {
    // Access and modification time are both set, to a full second, so the value read back can be
    // compared exactly.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

TEST(MetadataDateTest, ParsesExifDatesExactly) {
    EXPECT_EQ(local(MetadataReader::parseDate("2024:05:01 10:00:00")), "2024:05:01 10:00:00");
    EXPECT_EQ(local(MetadataReader::parseDate("2024:05:01 10:00:00", "")), "2024:05:01 10:00:00");
    const auto withOffset = MetadataReader::parseDate("2024:05:01 10:00:00", "+02:00");
    ASSERT_TRUE(withOffset);
    EXPECT_EQ(secondsOf(*withOffset), 1714550400); // 08:00 UTC
    // 10:00 at -05:30 is 15:30 UTC, seven and a half hours or 27000 seconds after the instant
    // above.
    EXPECT_EQ(secondsOf(*MetadataReader::parseDate("2024:05:01 10:00:00", "-05:30")), 1714577400);

    // The text has to match in full: missing seconds, other separators, a space at either end and
    // days or hours that do not exist are each refused, and none is rounded to a near date.
    for (const char* text : {"2024:05:01 10:00", "2024-05-01 10:00:00", "2024:05:01 10:00:00 ", " 2024:05:01 10:00:00",
                             "2024:13:01 10:00:00", "2024:02:30 10:00:00", "0000:00:00 00:00:00", "", "    :  :     :  :  ",
                             "2024:05:01 25:00:00"})
        EXPECT_FALSE(MetadataReader::parseDate(text)) << text;
    // An offset that cannot be read refuses the whole date; it does not fall back to local time.
    for (const char* offset : {"+2", "02:00", "+02:00x", "UTC", "+0200", " +02:00"})
        EXPECT_FALSE(MetadataReader::parseDate("2024:05:01 10:00:00", offset)) << offset;
    // The length is given so that the string keeps its closing NUL as a 20th character. Passed as
    // plain text it would end before it and parse.
    EXPECT_FALSE(MetadataReader::parseDate(std::string("2024:05:01 10:00:00\0", 20)));
    EXPECT_EQ(local(MetadataReader::parseDate("9999:12:31 23:59:59")), "9999:12:31 23:59:59");
    EXPECT_EQ(local(MetadataReader::parseDate("0001:01:03 00:00:00")), "0001:01:03 00:00:00");
}

// A date is read only when it can be written again: in UTC within the years 0001-9999, the
// four digits ISO 8601 has for them.
TEST(MetadataDateTest, ReadsOnlyDatesThatCanBeWrittenAgain) {
    struct Case {
        const char* text;
        const char* offset;
        const char* written; // nullptr: refused
    };
    // The offset decides at the edges: 23:59:59 on the last day of 9999 is 18:29:59 UTC at +05:30
    // and still fits, but 05:29:59 of the next day at -05:30. In the last row the 1 January lies
    // two days before the first day that can be written, so it falls into the year 0.
    const Case cases[] = {
        {"9999:12:31 23:59:59", "+00:00", "9999-12-31T23:59:59Z"},
        {"9999:12:31 23:59:59", "+05:30", "9999-12-31T18:29:59Z"},
        // Exif dates are read in the calendar of their time, Julian before 1582: its 3 January of
        // the year 1 is the first day ISO 8601 writes.
        {"0001:01:03 00:00:00", "-01:00", "0001-01-01T01:00:00Z"},
        {"0001:01:03 00:00:00", "+00:00", "0001-01-01T00:00:00Z"},
        {"10000:01:01 00:00:00", "+00:00", nullptr},
        {"99999:12:31 23:59:59", "+00:00", nullptr},
        {"9999:12:31 23:59:59", "-05:30", nullptr}, // 10000-01-01 in UTC
        {"0001:01:03 00:00:00", "+01:00", nullptr}, // the year 0 in UTC
        {"0001:01:01 00:00:00", "+00:00", nullptr},
    };
    for (const auto& c : cases) {
        const auto date = MetadataReader::parseDate(c.text, c.offset);
        if (!c.written) {
            EXPECT_FALSE(date) << c.text << " " << c.offset;
            continue;
        }
        ASSERT_TRUE(date) << c.text << " " << c.offset;
        EXPECT_EQ(veldra::iso8601String(*date), c.written);
    }
    // Refused without an offset too, when the text is read as local time.
    EXPECT_FALSE(MetadataReader::parseDate("10000:01:01 00:00:00"));
}

TEST(CaptureDateTest, ExifDateThenTIFFDateThenModificationTime) {
    fixtures::TemporaryFolder folder;
    // An instant in September 2020 that matches none of the dates in the tags, so the fallback can
    // be told apart from a date that was read.
    constexpr std::int64_t touched = 1600000000;
    struct Case {
        const char* name;
        exportfixtures::Tags tags;
        std::string expected;
    };
    // An empty `expected` means that the modification time has to be used. In the first case both
    // texts are valid and the Exif one wins.
    const Case cases[] = {
        {"original.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:03:05 14:30:00"}, {"Exif.Image.DateTime", "2020:01:01 00:00:00"}},
         "2024:03:05 14:30:00"},
        {"tiffdate.jpg", {{"Exif.Image.DateTime", "2021:07:08 09:10:11"}}, "2021:07:08 09:10:11"},
        // An Exif text that does not parse is not followed by the TIFF text.
        {"broken.jpg", {{"Exif.Photo.DateTimeOriginal", "2024:03:05"}, {"Exif.Image.DateTime", "2021:07:08 09:10:11"}}, ""},
        {"zero.jpg", {{"Exif.Photo.DateTimeOriginal", "0000:00:00 00:00:00"}}, ""},
        {"none.jpg", {{"Exif.Image.Make", "Vodaz"}}, ""},
    };
    for (const auto& c : cases) {
        exportfixtures::writePhoto(folder / c.name, c.tags);
        // Has to follow the writing of the photo, which sets the time anew.
        setModificationTime(folder / c.name, touched);
        const auto date = ExportPlan::captureDate(folder / c.name);
        if (c.expected.empty()) {
            ASSERT_TRUE(date) << c.name;
            EXPECT_EQ(secondsOf(*date), touched) << c.name;
        } else {
            EXPECT_EQ(local(date), c.expected) << c.name;
        }
    }

    exportfixtures::writePhoto(folder / "photo.tif", {{"Exif.Photo.DateTimeOriginal", "2022:02:02 02:02:02"}},
                               fixtures::BitmapFormat::tiff16);
    EXPECT_EQ(local(ExportPlan::captureDate(folder / "photo.tif")), "2022:02:02 02:02:02");
    // A PNG without tags goes the same way as a JPEG without them: to the modification time.
    exportfixtures::writePhoto(folder / "photo.png", {}, fixtures::BitmapFormat::png8);
    setModificationTime(folder / "photo.png", touched);
    EXPECT_EQ(secondsOf(ExportPlan::captureDate(folder / "photo.png").value()), touched);

    // ISO base media files (HEIF here, CR3 alike) are read through exiv2's BMFF reader.
    exportfixtures::writeHEIF(folder / "photo.heic", {{"Exif.Photo.DateTimeOriginal", "2023:11:12 13:14:15"},
                                                      {"Exif.Image.Software", "Vodaz"}});
    EXPECT_EQ(local(ExportPlan::captureDate(folder / "photo.heic")), "2023:11:12 13:14:15");
    EXPECT_TRUE(SaveAsJPEG::isWrittenByVodaz(folder / "photo.heic"));

    exportfixtures::touch(folder / "empty.CR3");
    setModificationTime(folder / "empty.CR3", touched);
    // A file of no bytes has no tags to read but still has a modification time; the missing file
    // below has neither and gets no date.
    EXPECT_EQ(secondsOf(ExportPlan::captureDate(folder / "empty.CR3").value()), touched);
    EXPECT_FALSE(ExportPlan::captureDate(folder / "missing.jpg"));
    // A FIFO is never opened (it would block).
    ASSERT_EQ(::mkfifo((folder / "pipe.jpg").c_str(), 0600), 0);
    EXPECT_FALSE(readImageTags(folder / "pipe.jpg"));
}

TEST(CaptureDateTest, WrittenByVodazReadsTheSoftwareTagExactly) {
    fixtures::TemporaryFolder folder;
    struct Case {
        const char* name;
        fixtures::BitmapFormat format;
        exportfixtures::Tags tags;
        bool expected;
    };
    // The tag has to equal the name in case and length: "vodaz" and "Vodaz 1.0" are both turned
    // down.
    const Case cases[] = {
        {"own.jpg", fixtures::BitmapFormat::jpeg, {{"Exif.Image.Software", "Vodaz"}}, true},
        {"own.tif", fixtures::BitmapFormat::tiff16, {{"Exif.Image.Software", "Vodaz"}}, true},
        {"lower.jpg", fixtures::BitmapFormat::jpeg, {{"Exif.Image.Software", "vodaz"}}, false},
        {"longer.jpg", fixtures::BitmapFormat::jpeg, {{"Exif.Image.Software", "Vodaz 1.0"}}, false},
        {"none.jpg", fixtures::BitmapFormat::jpeg, {}, false},
    };
    for (const auto& c : cases) {
        exportfixtures::writePhoto(folder / c.name, c.tags, c.format);
        EXPECT_EQ(SaveAsJPEG::isWrittenByVodaz(folder / c.name), c.expected) << c.name;
    }
    // A path that cannot be read as an image, missing or a folder, is answered with false and not
    // with an error.
    EXPECT_FALSE(SaveAsJPEG::isWrittenByVodaz(folder / "missing.jpg"));
    EXPECT_FALSE(SaveAsJPEG::isWrittenByVodaz(folder.path()));
}

// Photos from cards and other programs arrive cut short or damaged; reading them never fails.
TEST(CaptureDateTest, DamagedFilesFallBackWithoutFailing) {
    fixtures::TemporaryFolder folder;
    exportfixtures::writePhoto(folder / "good.jpg",
                               {{"Exif.Photo.DateTimeOriginal", "2024:03:05 14:30:00"}, {"Exif.Image.Software", "Vodaz"}});
    const auto original = readBytes(folder / "good.jpg");
    // The fixed seed repeats the same damage on every run, so the round named in a failure can be
    // reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        auto bytes = original;
        if (round % 3 == 0) {
            // Every third round cuts the file to between 0 bytes and one less than its full
            // length, so an empty file is possible and a whole one is not.
            bytes.resize(random() % bytes.size());
        } else {
            // 1 to 24 changes. Each is XORed with a value from 1 to 255, never 0, so it does alter
            // the byte it hits.
            const int flips = 1 + static_cast<int>(random() % 24);
            // Damage mostly the header, where the tags live.
            for (int i = 0; i < flips; ++i)
                bytes[random() % std::min<std::size_t>(bytes.size(), 600)] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        const auto path = folder / "damaged.jpg";
        fixtures::writeFile(path, bytes);
        setModificationTime(path, 1600000000);
        const auto date = ExportPlan::captureDate(path);
        ASSERT_TRUE(date) << round;
        // Two outcomes are accepted: the tag survived and gives its date, or it did not and the
        // modification time stands in.
        EXPECT_TRUE(secondsOf(*date) == 1600000000 || local(date) == "2024:03:05 14:30:00") << round;
        (void)SaveAsJPEG::isWrittenByVodaz(path);
    }
    std::vector<std::uint8_t> noise(4096);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    fixtures::writeFile(folder / "noise.CR3", noise);
    // Only the presence of a date is checked, since this file keeps the time at which it was
    // written.
    EXPECT_TRUE(ExportPlan::captureDate(folder / "noise.CR3"));
    EXPECT_FALSE(SaveAsJPEG::isWrittenByVodaz(folder / "noise.CR3"));
}
