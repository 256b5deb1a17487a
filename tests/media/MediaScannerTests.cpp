/*
 * Pins down how MediaScanner turns a volume into days of shots: photoURLs walks folders and hands
 * out paths in batches, mediaFile reads size and date, pair joins files into items, and days and
 * the filters arrange or narrow those items. Walk tests run on real files in temporary folders,
 * while the pairing, day and filter tests build MediaFile values in memory and touch no disk. The
 * small helpers flatten results into strings and numbers, so a mismatch prints readably. Many
 * expectations compare whole ordered lists, so a change of sort order fails here just as a missing
 * file does.
 */
#include "Tessaly/media/MediaScanner.h"
#include "Tessaly/render/CoreImageRAWEngine.h"
#include "platform/raw/RAWFileTypes.h"
#include "tests/media/MediaSupport.h"

#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>

using namespace tessaly;
using namespace media_tests;

namespace {

// What one walk delivered: the size of each batch, and the paths of the batches joined in the
// order they arrived.
struct Walk {
    std::vector<std::size_t> batches;
    std::vector<Path> urls;
};

// Runs photoURLs to its end and collects the batches. The optional predicate sees the result
// gathered so far, so a test can stop the walk by what was delivered or, as below, by its own
// counter. Left null, it lets the walk go on until the depth or file limit.
Walk walk(const Path& volume, int maxDepth = MediaScanner::maxDepth, int limit = MediaScanner::maxFiles,
          std::function<bool(const Walk&)> shouldContinue = nullptr) {
    Walk result;
    MediaScanner::photoURLs(
        volume, maxDepth, limit, [&] { return !shouldContinue || shouldContinue(result); },
        [&](std::vector<Path> batch) {
            result.batches.push_back(batch.size());
            result.urls.insert(result.urls.end(), batch.begin(), batch.end());
        });
    return result;
}

// Strips the base lexically, without asking the disk, so a symbolic link in a path would stay
// visible by its own name instead of being resolved.
std::vector<std::string> relative(const std::vector<Path>& urls, const Path& base) {
    std::vector<std::string> names;
    for (const auto& url : urls) names.push_back(url.lexically_relative(base).string());
    return names;
}

// The time is UTC. Days since the epoch are added to hours and minutes before the cast to Date's
// own unit, so no local time zone of the machine comes in.
Date at(int year, int month, int day, int hour, int minute = 0) {
    using namespace std::chrono;
    const auto days = sys_days(std::chrono::year(year) / month / day);
    return Date(duration_cast<Date::duration>(days.time_since_epoch() + hours(hour) + minutes(minute)));
}

// Builds a MediaFile from a path alone: nothing has to exist on disk, and the RAW flag comes from
// the name. The default size of 10 makes byte totals easy to check by hand.
MediaFile file(const std::string& path, std::optional<Date> date = std::nullopt, std::int64_t size = 10) {
    return MediaFile{path, MediaScanner::isRAW(path), date, size};
}

std::vector<std::string> ids(const std::vector<MediaItem>& items) {
    std::vector<std::string> all;
    for (const auto& item : items) all.push_back(item.id);
    return all;
}

// Keeps the order of item.urls(), which the pairing tests rely on to check that the RAW file comes
// first.
std::vector<std::string> fileNames(const MediaItem& item) {
    std::vector<std::string> names;
    for (const auto& url : item.urls()) names.push_back(url.filename().string());
    return names;
}

} // namespace

TEST(MediaFileTypes, SupportedAndRAWAgreeWithTheDecoder) {
    struct Case {
        const char* name;
        bool supported, raw;
    };
    // The two answers differ on hidden names: ".A.CR3" is RAW by its extension but not a supported
    // photo, because of the leading dot. For "A.CR3.vodaz.json" just the last extension counts, so
    // it is neither.
    const Case cases[] = {
        {"A.CR3", true, true},  {"a.nef", true, true},   {"B.DNG", true, true},    {"A.JPG", true, false},
        {"a.jpeg", true, false}, {"A.HEIC", true, false}, {"a.hif", true, false},  {"A.PNG", true, false},
        {"A.TIF", true, false},  {"A.tiff", true, false}, {"A.MOV", false, false}, {"A.XMP", false, false},
        {"A", false, false},     {"._A.JPG", false, false}, {".A.CR3", false, true}, {"A.CR3.vodaz.json", false, false},
        {"IMG.IIQ", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MediaScanner::isSupportedImage(c.name), c.supported) << c.name;
        EXPECT_EQ(MediaScanner::isRAW(c.name), c.raw) << c.name;
    }
    // Every extension the decoder calls RAW is a supported photo, in any case.
    for (auto extension : platform::raw::rawExtensions()) {
        const Path upper = "X." + fmt::format("{}", extension);
        EXPECT_TRUE(MediaScanner::isSupportedImage(upper)) << upper;
        EXPECT_EQ(MediaScanner::isRAW(upper), CoreImageRAWEngine::isRAW(upper));
    }
}

TEST(MediaWalk, BatchesOfAHundredUpToTheLimit) {
    fixtures::TemporaryFolder card;
    // Four digits with leading zeros keep name order and number order the same.
    for (int i = 1; i <= 600; ++i) touch(card / fmt::format("DCIM/100CANON/IMG_{:04}.JPG", i));
    // The limit counts photos over the whole walk, not per batch: 250 is reached as 100 + 100 +
    // 50, so the last batch is cut short.
    EXPECT_EQ(walk(card.path(), 6, 250).batches, (std::vector<std::size_t>{100, 100, 50}));
    // Asked before each entry (the folder 100CANON, then 130 photos): false after the 130th
    // report ends the walk, and the partial batch still comes.
    int asked = 0;
    // The counter goes up before the comparison, so 131 questions get a yes. One is spent on the
    // folder, which leaves 130 photos: one full batch and 30 more.
    const auto stopped = walk(card.path(), 6, 1000, [&](const Walk&) { return ++asked <= 131; });
    EXPECT_EQ(stopped.batches, (std::vector<std::size_t>{100, 30}));
    // Also shows that the default limit is not below 600.
    EXPECT_EQ(walk(card.path()).urls.size(), 600u);
}

TEST(MediaWalk, DCIMFirstNeverTwiceAndWhatIsPassedOver) {
    fixtures::TemporaryFolder folder;
    const Path card = folder / "card";
    // In byte order AAA sorts before DCIM, so this photo shows that DCIM is put first on purpose
    // and not by the alphabet.
    touch(card / "AAA/first.jpg");
    touch(card / "DCIM/100CANON/A.CR3");
    touch(card / "DCIM/100CANON/A.JPG");
    touch(card / "DCIM/100CANON/._A.JPG");
    touch(card / "DCIM/100CANON/A.CR3.vodaz.json");
    touch(card / "DCIM/100CANON/A.MOV");
    // The dot makes this a hidden folder, which is passed over even inside DCIM.
    touch(card / "DCIM/.thumbnails/T.JPG");
    // A skipped folder name counts at every depth tried here: Library lies under DCIM and at the
    // top, Caches two folders down.
    touch(card / "DCIM/100CANON/Library/L.JPG");
    touch(card / "Library/L.JPG");
    touch(card / "x/y/Caches/C.JPG");
    touch(card / "x/node_modules/N.JPG");
    // The skip list is matched by exact case, so this lower-case folder is walked and its photo is
    // expected below.
    touch(card / "library/l.jpg");
    touch(card / "Z.PNG");
    // Neither link may be followed. The first would report A.JPG under a second name, and the
    // second would bring in the contents of DCIM again.
    std::filesystem::create_symlink(card / "DCIM/100CANON/A.JPG", card / "link.jpg");
    std::filesystem::create_directory_symlink(card / "DCIM", card / "linked");
    const auto found = walk(card);
    // DCIM's photos come first, then the rest of the volume without DCIM. The rest is in byte
    // order, where capitals precede small letters: "AAA", "Z.PNG", "library".
    EXPECT_EQ(relative(found.urls, card),
              (std::vector<std::string>{"DCIM/100CANON/A.CR3", "DCIM/100CANON/A.JPG", "AAA/first.jpg", "Z.PNG",
                                        "library/l.jpg"}));
}

TEST(MediaWalk, WithoutDCIMTheWholeVolume) {
    fixtures::TemporaryFolder card;
    touch(card / "Photos/B.JPG");
    touch(card / "A.JPG");
    touch(card / "dcim/C.JPG");  // not the camera folder: a folder like any other
    // Without a folder named exactly DCIM, the volume itself is the single root.
    EXPECT_EQ(MediaScanner::roots(card.path()), std::vector<Path>{card.path()});
    EXPECT_EQ(relative(walk(card.path()).urls, card.path()),
              (std::vector<std::string>{"A.JPG", "Photos/B.JPG", "dcim/C.JPG"}));
}

// The files sit six and seven levels below their root, either side of the default depth. The count
// starts anew at DCIM: its six.jpg is seven levels below the card and is still found, since it is
// six below DCIM.
TEST(MediaWalk, DepthBelowEachRoot) {
    fixtures::TemporaryFolder card;
    touch(card / "1/2/3/4/5/six.jpg");
    touch(card / "1/2/3/4/5/6/seven.jpg");
    touch(card / "DCIM/1/2/3/4/5/six.jpg");
    touch(card / "DCIM/1/2/3/4/5/6/seven.jpg");
    EXPECT_EQ(relative(walk(card.path()).urls, card.path()),
              (std::vector<std::string>{"DCIM/1/2/3/4/5/six.jpg", "1/2/3/4/5/six.jpg"}));
    // At depth 1 just the direct entries of each root are seen. Here those are folders, so no
    // photo turns up.
    EXPECT_EQ(walk(card.path(), 1).urls.size(), 0u);
}

TEST(MediaWalk, DeepNestingAndMissingVolumes) {
    fixtures::TemporaryFolder card;
    Path deep = card.path();
    // Two hundred nested folders, far beyond the default depth, make a walk that must cope with
    // long chains.
    for (int i = 0; i < 200; ++i) deep /= "d";
    touch(deep / "bottom.jpg");
    // The largest int as depth means that adding one to the limit would overflow, so the walk has
    // to count without doing that.
    const auto found = walk(card.path(), std::numeric_limits<int>::max());
    ASSERT_EQ(found.urls.size(), 1u);
    EXPECT_EQ(found.urls.front(), deep / "bottom.jpg");
    // A volume that is not there yields no batch at all, not one empty batch, and does not throw.
    EXPECT_TRUE(walk(card / "missing").batches.empty());
}

TEST(MediaFileReading, SizeDatesAndUnreadableFiles) {
    fixtures::TemporaryFolder folder;
    // The content is 1234 times the letter x, which no decoder can read. The RAW flag can
    // therefore only come from the name, and the date from the file system.
    touch(folder / "A.CR3", 1234);
    const auto plain = MediaScanner::mediaFile(folder / "A.CR3");
    EXPECT_TRUE(plain.isRAW);
    EXPECT_EQ(plain.fileSize, 1234);
    ASSERT_TRUE(plain.date);
    const auto modified = std::filesystem::last_write_time(folder / "A.CR3");
    // Under two microseconds of difference is accepted, since the file clock and Date may round
    // differently when converted.
    EXPECT_LT(std::chrono::abs(plain.date->time_since_epoch() -
                               std::chrono::duration_cast<Date::duration>(
                                   std::chrono::file_clock::to_sys(modified).time_since_epoch())),
              std::chrono::microseconds(2));

    const Date shot = at(2026, 3, 5, 10);
    // A date from the passed reader wins over the modification date. When the reader returns
    // nothing, the next line expects the same date as without a reader.
    EXPECT_EQ(MediaScanner::mediaFile(folder / "A.CR3", [&](const Path&) { return shot; }).date, shot);
    EXPECT_EQ(MediaScanner::mediaFile(folder / "A.CR3", [](const Path&) { return std::nullopt; }).date, plain.date);

    // A file that has gone away is still described: no date and size 0, with the RAW flag and type
    // label taken from its name.
    const auto missing = MediaScanner::mediaFile(folder / "gone.jpg");
    EXPECT_EQ(missing, (MediaFile{folder / "gone.jpg", false, std::nullopt, 0}));
    EXPECT_EQ(missing.typeLabel(), "JPG");
}

TEST(MediaPairing, ShotsFromFolderAndBaseName) {
    // Files join into one shot when folder and base name agree, ignoring case, with one RAW among
    // them. Group C has two RAWs and group D has four files, so each of their files stays a shot
    // of its own.
    const auto shots = MediaScanner::pair({
        file("/card/DCIM/A.JPG"), file("/card/DCIM/A.CR3"), file("/card/DCIM/A.HEIC"),  // one shot
        file("/card/DCIM/B.CR3"),                                                       // RAW alone
        file("/card/DCIM/C.CR3"), file("/card/DCIM/C.NEF"), file("/card/DCIM/C.JPG"),   // two RAWs
        file("/card/DCIM/D.CR3"), file("/card/DCIM/D.JPG"), file("/card/DCIM/D.PNG"),
        file("/card/DCIM/D.TIF"),                                                       // four files
        file("/card/other/A.JPG"),                                                      // other folder
        file("/card/DCIM/./E.jpg"), file("/card/DCIM/e.CR3"),                           // case, dot
    });
    // The identifier is the lower-cased path, without extension for a joined shot and with it for
    // a file on its own. Shots follow the first appearance of their group in the input, and "/./"
    // is removed, which lets E.jpg meet e.CR3.
    EXPECT_EQ(ids(shots),
              (std::vector<std::string>{"/card/DCIM/a", "/card/DCIM/b.cr3", "/card/DCIM/c.cr3", "/card/DCIM/c.nef",
                                        "/card/DCIM/c.jpg", "/card/DCIM/d.cr3", "/card/DCIM/d.jpg", "/card/DCIM/d.png",
                                        "/card/DCIM/d.tif", "/card/other/a.jpg", "/card/DCIM/e"}));
    const auto& a = shots[0];
    // The RAW file leads although A.JPG came first in the input.
    EXPECT_EQ(fileNames(a), (std::vector<std::string>{"A.CR3", "A.HEIC", "A.JPG"}));
    EXPECT_EQ(a.typeLabel(), "CR3 + HEIC + JPG");
    // The preview is the first file that is not RAW, here the HEIC ahead of the JPG. A RAW on its
    // own previews as itself, as the last check of this test shows.
    EXPECT_EQ(a.previewURL(), "/card/DCIM/A.HEIC");
    EXPECT_EQ(a.name(), "A");
    EXPECT_TRUE(a.isPair());
    // Three files of the default 10 bytes each.
    EXPECT_EQ(a.totalBytes(), 30);
    EXPECT_EQ(fileNames(shots.back()), (std::vector<std::string>{"e.CR3", "E.jpg"}));

    const auto pairOnly = MediaScanner::pair({file("/c/A.CR3"), file("/c/A.JPG")});
    EXPECT_EQ(pairOnly.front().typeLabel(), "CR3 + JPG");
    EXPECT_EQ(pairOnly.front().previewURL(), "/c/A.JPG");
    EXPECT_EQ(MediaScanner::pair({file("/c/A.CR3")}).front().previewURL(), "/c/A.CR3");
}

TEST(MediaPairing, NamesDifferingOnlyInCaseKeepDistinctIdentifiers) {
    // The first two paths are equal once lower-cased, but two JPGs do not make a pair. Both would
    // get "/c/a.jpg", so the second has "/a.jpg" added to stay unique.
    const auto shots = MediaScanner::pair({file("/c/A.JPG"), file("/c/a.jpg"), file("/c/B.JPG")});
    EXPECT_EQ(ids(shots), (std::vector<std::string>{"/c/a.jpg", "/c/a.jpg/a.jpg", "/c/b.jpg"}));
}

TEST(MediaDays, NewestFirstUndatedLastAndOrderInsideADay) {
    // Berlin is one hour ahead of UTC on all the dates used here, so its midnight falls at 23:00
    // UTC of the day before.
    const Calendar berlin{"Europe/Berlin"};
    const auto items = MediaScanner::pair({
        file("/c/A.JPG", at(2026, 3, 5, 10)),
        file("/c/B.JPG", at(2026, 3, 5, 10)),
        file("/c/C.JPG", at(2026, 3, 5, 12)),
        file("/c/U.JPG"),
        file("/c/D.JPG", at(2026, 3, 4, 23, 30)),  // 00:30 on the 5th in Berlin
        file("/c/E.JPG", at(2026, 3, 4, 22, 30)),  // 23:30 on the 4th in Berlin
        file("/c/F.CR3", at(2026, 1, 1, 8)),
        file("/c/F.JPG", at(2026, 3, 9, 8)),       // a shot's date is its earliest
        file("/c/V.JPG"),
    });
    // Grouping uses the calendar's local day, and each day's date is the moment that day starts,
    // given in UTC.
    const auto days = MediaScanner::days(items, berlin);
    ASSERT_EQ(days.size(), 4u);
    EXPECT_EQ(days[0].date, at(2026, 3, 4, 23));  // midnight in Berlin
    // Newest first inside the day: C at 12:00, then B and A, then D. A and B share the same time
    // and come out in reverse of their input order.
    EXPECT_EQ(ids(days[0].items), (std::vector<std::string>{"/c/c.jpg", "/c/b.jpg", "/c/a.jpg", "/c/d.jpg"}));
    EXPECT_EQ(days[1].date, at(2026, 3, 3, 23));
    EXPECT_EQ(ids(days[1].items), std::vector<std::string>{"/c/e.jpg"});
    // F has files from January and March. The earlier one decides, so the shot falls on 1 January,
    // which begins in Berlin at 23:00 UTC on 31 December.
    EXPECT_EQ(days[2].date, at(2025, 12, 31, 23));
    EXPECT_EQ(ids(days[2].items), std::vector<std::string>{"/c/f"});
    EXPECT_FALSE(days[3].date);
    // The undated group has no date to serve as its identifier, so the smallest Date takes that
    // place.
    EXPECT_EQ(days[3].id(), Date::min());
    EXPECT_EQ(ids(days[3].items), (std::vector<std::string>{"/c/v.jpg", "/c/u.jpg"}));

    // With the same items in UTC, D moves from the 5th back to the 4th and joins E, as 23:30 is
    // still before midnight there.
    const auto utcDays = MediaScanner::days(items, Calendar{"UTC"});
    EXPECT_EQ(utcDays[0].date, at(2026, 3, 5, 0));
    EXPECT_EQ(ids(utcDays[1].items), (std::vector<std::string>{"/c/d.jpg", "/c/e.jpg"}));
    EXPECT_TRUE(MediaScanner::days({}, berlin).empty());
}

TEST(MediaFilters, KeepRestrictAndNames) {
    const auto pairShot = MediaScanner::pair({file("/c/A.CR3"), file("/c/A.JPG")}).front();
    const auto jpegShot = MediaScanner::pair({file("/c/B.JPG")}).front();
    // An item without files passes the filter for everything but neither of the type filters,
    // which need a file of their kind.
    const MediaItem empty{"/c/none", {}};
    EXPECT_TRUE(matches(MediaFilter::all, empty));
    EXPECT_FALSE(matches(MediaFilter::raw, empty));
    EXPECT_FALSE(matches(MediaFilter::jpeg, empty));
    // Restricting gives no item, rather than an empty one, when nothing of the kind is left.
    EXPECT_FALSE(restrict(MediaFilter::raw, jpegShot));
    const auto rawOnly = restrict(MediaFilter::raw, pairShot);
    ASSERT_TRUE(rawOnly);
    // The narrowed shot keeps the identifier of the whole, "/c/a". Pairing A.CR3 on its own would
    // have given "/c/a.cr3", so a restricted item can still be traced to its shot.
    EXPECT_EQ(rawOnly->id, pairShot.id);
    EXPECT_EQ(fileNames(*rawOnly), std::vector<std::string>{"A.CR3"});
    EXPECT_EQ(fileNames(*restrict(MediaFilter::jpeg, pairShot)), std::vector<std::string>{"A.JPG"});
    EXPECT_EQ(*restrict(MediaFilter::all, pairShot), pairShot);
    EXPECT_EQ(files(MediaFilter::jpeg, jpegShot), jpegShot.files);

    EXPECT_EQ(veldra::allCases<MediaFilter>(), (std::array{MediaFilter::all, MediaFilter::raw, MediaFilter::jpeg}));
    EXPECT_EQ(veldra::fromRawValue<MediaFilter>("jpeg"), MediaFilter::jpeg);
    // Raw values are matched by exact case, unlike file extensions.
    EXPECT_EQ(veldra::fromRawValue<MediaFilter>("JPEG"), std::nullopt);
    EXPECT_EQ(title(MediaFilter::all), "All");
    EXPECT_EQ(title(MediaFilter::raw), "RAW");
    EXPECT_EQ(title(MediaFilter::jpeg), "JPEG");
}

TEST(MediaFileReading, CaptureDateFromTheExifWithItsOffset) {
    fixtures::TemporaryFolder folder;
    const auto picture = fixtures::patchScene(64, 48);
    const Path dated = folder / "A.JPG";
    fixtures::writeBitmap(dated, picture, fixtures::BitmapFormat::jpeg, {});
    auto image = Exiv2::ImageFactory::open(dated.string());
    // Metadata is read before it is changed, because writeMetadata stores the whole set held in
    // memory.
    image->readMetadata();
    image->exifData()["Exif.Photo.DateTimeOriginal"] = "2026:03:05 10:00:00";
    image->exifData()["Exif.Photo.OffsetTimeOriginal"] = "+02:00";
    image->writeMetadata();
    const auto file = MediaScanner::mediaFile(dated);
    // 10:00 at an offset of +02:00 is 08:00 UTC. Ignoring the offset tag would give another hour.
    EXPECT_EQ(file.date, at(2026, 3, 5, 8));
    EXPECT_EQ(file.fileSize, std::int64_t(std::filesystem::file_size(dated)));
    EXPECT_FALSE(file.isRAW);

    // Without Exif, or not a photo at all: the modification date.
    const Path plain = folder / "B.PNG";
    fixtures::writeBitmap(plain, picture, fixtures::BitmapFormat::png8, {});
    // Named as a JPG but filled with 300 plain letters, so reading Exif from it has to fail
    // without an exception leaving mediaFile.
    const Path damaged = folder / "C.JPG";
    touch(damaged, 300);
    for (const auto& path : {plain, damaged}) {
        // The first entry is the access time, the second the modification time. Fixing it far from
        // now tells it apart from the moment the file was written.
        const timespec times[2] = {{1767225600, 0}, {1767225600, 0}};  // 2026-01-01 00:00 UTC
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        EXPECT_EQ(MediaScanner::mediaFile(path).date, at(2026, 1, 1, 0)) << path;
    }
}

TEST(MediaWalk, NamesOfAnyBytes) {
    fixtures::TemporaryFolder card;
    // These two bytes never occur in valid UTF-8, so any step that converts names to text and back
    // could lose the file.
    const std::string invalid = "IMG_\xff\xfe";
    // The long name has 250 letters and 4 for the extension: 254 bytes, just inside the 255 that
    // Linux file systems commonly allow.
    const std::vector<std::string> names{invalid + ".JPG", invalid + ".cr3", "line\nbreak.JPG", "\xc3\x84RGER.CR3",
                                         "\xc3\xa4rger.jpg", std::string(250, 'x') + ".JPG"};
    for (const auto& name : names) touch(card / "DCIM/100" / name, 5);
    std::vector<MediaFile> files;
    MediaScanner::photoURLs(card.path(), 6, 100, [] { return true; }, [&](std::vector<URL> batch) {
        for (const auto& url : batch) files.push_back(MediaScanner::mediaFile(url));
    });
    ASSERT_EQ(files.size(), names.size());
    // The size is read through the path the walk returned, so 5 proves that the name kept its
    // exact bytes. A changed name would give size 0.
    for (const auto& file : files) EXPECT_EQ(file.fileSize, 5) << file.url;
    const auto shots = MediaScanner::pair(files);
    // The invalid name pairs by its bytes; "ÄRGER" and "ärger" by Unicode case.
    ASSERT_EQ(shots.size(), 4u);
    const Path folder = card / "DCIM/100";
    // Six files make four shots: two pairs, whose identifiers have no extension, and two single
    // files that keep theirs. ASCII letters around the invalid bytes are still lower-cased.
    std::vector<std::string> expected{folder.string() + "/img_\xff\xfe", folder.string() + "/line\nbreak.jpg",
                                      folder.string() + "/" + std::string(250, 'x') + ".jpg",
                                      folder.string() + "/\xc3\xa4rger"};
    // Both lists are sorted, since the order of shots is not what this test is about.
    std::sort(expected.begin(), expected.end());
    auto found = ids(shots);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}
