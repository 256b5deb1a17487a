/*
 * Tests where a photo's edit document is stored and what happens when it cannot be read or
 * written. A save goes beside the photo when that is asked for and possible, and otherwise under
 * the store's own root; loading looks in both places and takes the newer of two copies. The tests
 * use real files and provoke failures with read-only folders, file-size limits and damaged
 * documents. After a failed or refused save they compare the old bytes and the names left in the
 * folders, so a lost document or a leftover temporary file shows up.
 */
#include "Brenlo/SidecarStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/brenlo/TestFiles.h"
#include "tests/fixtures/Fixtures.h"

namespace {

namespace fs = std::filesystem;
using brenlo::SidecarLocation;
using brenlo::SidecarStore;
using brenlo::SidecarStoreError;
using fixtures::TemporaryFolder;

// Equal arguments give equal documents, so a test can compare what it loaded with a fresh call
// instead of keeping the original.
veldra::RecipeDocument sampleDocument(double exposure = 0.5, std::int64_t rating = 3) {
    veldra::EditRecipe recipe;
    recipe.light.exposure = exposure;
    return veldra::RecipeDocument(veldra::SourceReference("IMG_0001.JPG"), recipe,
                                  veldra::PhotoAnnotations(rating, veldra::PhotoFlag::pick, veldra::ColorLabel::red));
}

using brenlo::testing::namesIn;
using brenlo::testing::write;
using brenlo::testing::contents;

// A photos folder with one photo and a store whose root is elsewhere; protected media is
// whatever the test says.
struct Library {
    TemporaryFolder folder;
    fs::path photos = folder / "photos";
    fs::path root = folder / "data" / "Vodaz" / "Sidecars";
    fs::path photo = photos / "IMG_0001.JPG";
    bool isProtected = false;
    // The lambda reads isProtected through this at the time of the call, so a test may change the
    // flag after construction. It also means a Library must not be copied or moved: the new
    // object's store would still read the old object's flag. The root must be declared before the
    // store that is built from it.
    SidecarStore store{root, [this](const fs::path&) { return isProtected; }};

    Library() {
        fs::create_directories(photos);
        write(photo, "not really a JPEG");
    }
};

TEST(SidecarStore, SavesBesideAWritablePhoto) {
    Library library;
    const auto document = sampleDocument();
    // The last argument asks for the document to go beside the photo; it is a request, which
    // protection, a long name or a read-only folder can overrule.
    const fs::path saved = library.store.save(document, library.photo, true);
    EXPECT_EQ(saved, library.photos / "IMG_0001.JPG.vodaz.json");
    EXPECT_TRUE(SidecarStore::isSidecar(saved));
    EXPECT_EQ(library.store.storedURL(library.photo), saved);
    EXPECT_EQ(library.store.location(saved, library.photo), SidecarLocation::besidePhoto);
    EXPECT_EQ(library.store.load(library.photo), document);
    // Nothing else is left in either folder.
    EXPECT_EQ(namesIn(library.photos), (std::set<std::string>{"IMG_0001.JPG", "IMG_0001.JPG.vodaz.json"}));
    EXPECT_TRUE(namesIn(library.root).empty());
}

TEST(SidecarStore, SavesUnderTheRootWhenTheFolderIsNotForIt) {
    // One flag sets both the protection and the request to save beside, so the passes are
    // protected and asked, then unprotected and not asked. Either condition alone must send the
    // document to the root.
    for (const bool isProtected : {true, false}) {
        SCOPED_TRACE(isProtected ? "protected photo" : "not asked to save beside");
        Library library;
        library.isProtected = isProtected;
        // A protected photo is asked to go beside and still does not.
        const fs::path saved = library.store.save(sampleDocument(), library.photo, isProtected);
        EXPECT_EQ(saved, library.store.applicationStorageURL(library.photo));
        EXPECT_EQ(saved.parent_path(), library.root);
        EXPECT_EQ(library.store.location(saved, library.photo), SidecarLocation::applicationStorage);
        EXPECT_EQ(namesIn(library.photos), std::set<std::string>{"IMG_0001.JPG"});
        EXPECT_EQ(library.store.load(library.photo), sampleDocument());
    }
}

// A photo whose name leaves no room for the document's suffix keeps its edits under the root;
// the longest name that still takes the suffix keeps them beside it.
TEST(SidecarStore, APhotoNameTooLongForTheSuffixSavesUnderTheRoot) {
    Library library;
    // The suffix .vodaz.json takes 11 bytes, and common Linux file systems allow 255 bytes in a
    // name. 240 + 4 + 11 is exactly 255, while 246 + 4 + 11 is 261. The second photo's own name is
    // 250 bytes, so the photo itself can still be created.
    const fs::path longest = library.photos / (std::string(240, 'a') + ".JPG");
    const fs::path tooLong = library.photos / (std::string(246, 'a') + ".JPG");
    for (const auto& photo : {longest, tooLong}) write(photo, "not really a JPEG");

    EXPECT_EQ(library.store.save(sampleDocument(), longest, true), SidecarStore::besidePhotoURL(longest));
    const fs::path saved = library.store.save(sampleDocument(1.5), tooLong, true);
    EXPECT_EQ(saved, library.store.applicationStorageURL(tooLong));
    EXPECT_EQ(library.store.location(saved, tooLong), SidecarLocation::applicationStorage);
    EXPECT_EQ(library.store.storedURL(tooLong), saved);
    EXPECT_EQ(library.store.load(tooLong), sampleDocument(1.5));
    EXPECT_EQ(namesIn(library.photos), (std::set<std::string>{"IMG_0001.JPG", longest.filename().string(),
                                                              tooLong.filename().string(),
                                                              longest.filename().string() + ".vodaz.json"}));
}

// Runs `save` in a child process that sees the photos folder mounted read-only: the
// superuser ignores permission bits, so only a read-only mount refuses it. 77 when the
// mount cannot be made.
int saveInReadOnlyFolder(Library& library) {
    // The child leaves through _exit on all paths, so it neither runs the destructors of objects
    // it shares with the parent's test, such as the temporary folder, nor carries on with the
    // remaining tests.
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters. The child first gets its own mount namespace, then makes its mounts
        // private so that changes do not spread back to the parent. Binding the photos folder onto
        // itself turns it into a mount point, and only then can a remount make it read-only
        // without touching the rest of the file system.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(library.photos.c_str(), library.photos.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("none", library.photos.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        // Exit codes tell the parent what went wrong, since a failed expectation in the child
        // would not reach it: 1 for the wrong place, 2 for a document that reads back differently,
        // 3 for an exception.
        try {
            const fs::path saved = library.store.save(sampleDocument(), library.photo, true);
            if (saved != library.store.applicationStorageURL(library.photo)) ::_exit(1);
            if (library.store.load(library.photo) != sampleDocument()) ::_exit(2);
            ::_exit(0);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 100, which it never uses as an exit code, so a crash is not
    // mistaken for success or for a skip.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(SidecarStore, SavesUnderTheRootWhenThePhotosFolderIsReadOnly) {
    Library library;
    if (::geteuid() == 0) {
        const int result = saveInReadOnlyFolder(library);
        if (result == 77) GTEST_SKIP() << "no read-only bind mount here";
        EXPECT_EQ(result, 0);
    } else {
        // Without write permission the folder can be listed and entered, but no file can be
        // created in it. The permission is given back right after the save, because the folder's
        // contents cannot be deleted without it.
        fs::permissions(library.photos, fs::perms::owner_read | fs::perms::owner_exec);
        const fs::path saved = library.store.save(sampleDocument(), library.photo, true);
        fs::permissions(library.photos, fs::perms::owner_all);
        EXPECT_EQ(saved, library.store.applicationStorageURL(library.photo));
    }
    EXPECT_EQ(namesIn(library.photos), std::set<std::string>{"IMG_0001.JPG"});
    // The child's mounts were its own, but the files it wrote under the root are on the shared
    // file system, so the parent sees them here. A count of one also rules out a leftover
    // temporary file.
    EXPECT_EQ(namesIn(library.root).size(), 1u);
}

TEST(SidecarStore, AMissingDocumentLoadsAsNone) {
    Library library;
    EXPECT_EQ(library.store.load(library.photo), std::nullopt);
    EXPECT_EQ(library.store.storedURL(library.photo), std::nullopt);
    // Even a photo that does not exist gives no document and no error; loading only reports
    // trouble with a document that is there.
    EXPECT_EQ(library.store.load(library.photos / "gone.jpg"), std::nullopt);
}

TEST(SidecarStore, AnUnreadableDocumentThrowsNamingItAndStaysAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        SidecarStoreError::Kind kind;
    };
    // Content that is read but makes no document is damaged; things that cannot be read as a file
    // have kinds of their own. A plain open of a FIFO waits for a writer, so the store has to turn
    // it down without blocking or this test would hang. ASSERT_EQ there returns from the lambda
    // only, not from the test.
    const Case cases[] = {
        {"corrupt", [](const fs::path& f) { write(f, "{\"version\": 2, \"recipe\": [tru"); }, SidecarStoreError::Kind::damaged},
        {"not an object", [](const fs::path& f) { write(f, "[1, 2]"); }, SidecarStoreError::Kind::damaged},
        {"empty", [](const fs::path& f) { write(f, ""); }, SidecarStoreError::Kind::damaged},
        {"newer version", [](const fs::path& f) { write(f, "{\"version\": 3}"); }, SidecarStoreError::Kind::newerVersion},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, SidecarStoreError::Kind::notAFile},
        {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, SidecarStoreError::Kind::notAFile},
        {"dangling link", [](const fs::path& f) { fs::create_symlink("nowhere", f); }, SidecarStoreError::Kind::unreadable},
        {"over 64 MB",
         [](const fs::path& f) {
             write(f, "{}");
             // Grows the file to one byte past the maximum. It still begins with a valid object,
             // and the size alone has to be enough to refuse it.
             fs::resize_file(f, SidecarStore::maximumDocumentBytes + 1);
         },
         SidecarStoreError::Kind::tooLarge},
    };
    for (const auto& c : cases) {
        // Both places are tried because load and save must treat an unreadable document the same
        // way wherever it is. The fresh Library keeps one case's files out of the next.
        for (const bool underRoot : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (underRoot ? " under the root" : " beside the photo"));
            Library library;
            fs::create_directories(library.root);
            const fs::path file =
                underRoot ? library.store.applicationStorageURL(library.photo) : SidecarStore::besidePhotoURL(library.photo);
            c.make(file);
            // symlink_status does not follow links, so the dangling link is seen as a link. If a
            // save replaced it with a regular file, the comparison of types below would notice.
            const auto before = fs::symlink_status(file).type();
            // The sparse 64 MB file is compared by size: reading it twice would only cost time.
            const bool compareBytes = before == fs::file_type::regular && fs::file_size(file) < 1000000;
            const std::string bytes = compareBytes ? contents(file) : "";
            // Zero only fills the gap for folders, FIFOs and links, whose size is not compared
            // later.
            const auto size = before == fs::file_type::regular ? fs::file_size(file) : 0;

            try {
                library.store.load(library.photo);
                ADD_FAILURE() << "loaded";
            } catch (const SidecarStoreError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                EXPECT_EQ(error.file(), file);
                EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
            }
            // Saving there is refused as well, and nothing is replaced or added.
            EXPECT_THROW(library.store.save(sampleDocument(), library.photo, !underRoot), SidecarStoreError);
            EXPECT_EQ(fs::symlink_status(file).type(), before);
            if (compareBytes) {
                EXPECT_EQ(contents(file), bytes);
            }
            if (before == fs::file_type::regular) {
                EXPECT_EQ(fs::file_size(file), size);
            }
            // Beside the photo there are two names, the photo and the unreadable item; under the
            // root only the photo is here. One more would be a new document or a temporary file.
            EXPECT_EQ(namesIn(library.photos).size(), underRoot ? 1u : 2u);
        }
    }
}

TEST(SidecarStore, ASaveFailingPartWayKeepsTheOldDocument) {
    Library library;
    const fs::path file = library.store.save(sampleDocument(0.5), library.photo, true);
    const std::string before = contents(file);

    try {
        // The limit lives only as long as the try block, so it covers the save but not the checks
        // after it.
        const fixtures::FileSizeLimit limit(64); // far less than any document
        library.store.save(sampleDocument(1.5), library.photo, true);
        ADD_FAILURE() << "saved";
    } catch (const SidecarStoreError& error) {
        EXPECT_EQ(error.kind(), SidecarStoreError::Kind::writeFailed);
        // EFBIG is the system's error for a write past the file-size limit; the store has to pass
        // the cause on along with its own kind.
        EXPECT_EQ(error.code().value(), EFBIG);
        EXPECT_EQ(error.file(), file);
    }

    // Identical bytes show that the new document was not written over the old one in place: a save
    // that truncated the file first would have lost it by now.
    EXPECT_EQ(contents(file), before);
    EXPECT_EQ(namesIn(library.photos), (std::set<std::string>{"IMG_0001.JPG", "IMG_0001.JPG.vodaz.json"}));
    EXPECT_TRUE(namesIn(library.root).empty());
}

TEST(SidecarStore, ASaveBesideThePhotoRemovesTheOlderCopyUnderTheRoot) {
    Library library;
    // Saving with false puts the first copy under the root. Left there after the second save, it
    // would compete with the newer one by modification time alone.
    const fs::path stored = library.store.save(sampleDocument(0.5), library.photo, false);
    ASSERT_TRUE(fs::exists(stored));
    const fs::path beside = library.store.save(sampleDocument(1.0), library.photo, true);
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(library.store.storedURL(library.photo), beside);
    EXPECT_EQ(library.store.load(library.photo), sampleDocument(1.0));
}

// Many documents saved together, as a change of many photos saves them: each lands where a
// save of its own would put it, whole, and a failure part-way fails only its own document.
TEST(SidecarStore, SavingManyTogetherTreatsEachAsItsOwnSave) {
    TemporaryFolder folder;
    const fs::path photos = folder / "photos", card = folder / "card", root = folder / "data";
    fs::create_directories(photos);
    fs::create_directories(card);
    // The test is given the photo's path, not the document's, so everything directly in card
    // counts as protected.
    const SidecarStore store(root, [&](const fs::path& photo) { return photo.parent_path() == card; });
    // Index i holds photo i + 1, and each has its own part: 0 is a plain save, 1 is too large, 2
    // already has a damaged document beside it, 3 has an older copy under the root, and 4 is on
    // the protected card.
    std::vector<fs::path> urls;
    for (const auto* name : {"1.JPG", "2.JPG", "3.JPG", "4.JPG"}) urls.push_back(photos / name);
    urls.push_back(card / "5.JPG");
    for (const auto& url : urls) write(url, "photo");
    write(SidecarStore::besidePhotoURL(urls[2]), "{ not a document");
    const fs::path olderCopy = store.save(sampleDocument(0.1), urls[3], false);

    // The second document is too large for the file-size limit below: its write stops part-way.
    std::vector<veldra::RecipeDocument> documents;
    for (std::size_t i = 0; i < urls.size(); ++i) documents.push_back(sampleDocument(double(i), std::int64_t(i)));
    veldra::LocalMask mask;
    // A 64 KiB mask name alone is twice the 32 KiB limit set below, while the other documents stay
    // far under it, so only this write fails.
    mask.name = std::string(64 * 1024, 'm');
    documents[1].recipe.masks.push_back(mask);
    std::vector<SidecarStore::SaveRequest> requests;
    // The requests hold the addresses of elements of documents, so that vector must not grow or
    // shrink between here and the end of the save.
    for (std::size_t i = 0; i < urls.size(); ++i) requests.push_back({&documents[i], urls[i], true});

    // The lambda confines the limit to the save itself, so it is gone before the checks run, and
    // lets outcomes be const.
    const auto outcomes = [&] {
        const fixtures::FileSizeLimit limit(32 * 1024);
        return store.save(requests);
    }();

    ASSERT_EQ(outcomes.size(), urls.size());
    // An exception_ptr can only be examined by throwing it again. It must not be null, which is
    // why the callers assert that an error is present first. Another exception type gives
    // std::nullopt and so fails the comparison.
    const auto kindOf = [](const std::exception_ptr& error) -> std::optional<SidecarStoreError::Kind> {
        try {
            std::rethrow_exception(error);
        } catch (const SidecarStoreError& e) {
            return e.kind();
        } catch (...) {
            return std::nullopt;
        }
    };
    ASSERT_TRUE(outcomes[1].error);
    EXPECT_EQ(kindOf(outcomes[1].error), SidecarStoreError::Kind::writeFailed);
    ASSERT_TRUE(outcomes[2].error);
    EXPECT_EQ(kindOf(outcomes[2].error), SidecarStoreError::Kind::damaged);
    // These three stand before, between and after the failures, so a batch that stopped at the
    // first error would be caught.
    for (const std::size_t i : {0u, 3u, 4u}) {
        ASSERT_FALSE(outcomes[i].error) << i;
        EXPECT_EQ(store.storedURL(urls[i]), outcomes[i].file);
        EXPECT_EQ(store.load(urls[i]), documents[i]);
    }
    // The card's photo was also asked to be saved beside, yet protection is decided photo by photo
    // within one batch.
    EXPECT_EQ(outcomes[4].file, store.applicationStorageURL(urls[4]));
    EXPECT_FALSE(fs::exists(olderCopy));
    EXPECT_EQ(contents(SidecarStore::besidePhotoURL(urls[2])), "{ not a document");
    // No temporary is left anywhere, and nothing was written on the card.
    EXPECT_EQ(namesIn(photos), (std::set<std::string>{"1.JPG", "1.JPG.vodaz.json", "2.JPG", "3.JPG",
                                                      "3.JPG.vodaz.json", "4.JPG", "4.JPG.vodaz.json"}));
    EXPECT_EQ(namesIn(card), std::set<std::string>{"5.JPG"});
    // Only the card photo's document is left: the older copy for 4.JPG went when its new document
    // was saved beside it.
    EXPECT_EQ(namesIn(root), std::set<std::string>{outcomes[4].file.filename().string()});
}

TEST(SidecarStore, OfTwoCopiesTheNewerWins) {
    Library library;
    fs::create_directories(library.root);
    const fs::path beside = SidecarStore::besidePhotoURL(library.photo);
    const fs::path stored = library.store.applicationStorageURL(library.photo);
    write(beside, sampleDocument(1.0).encoded());
    write(stored, sampleDocument(2.0).encoded());
    // Both times are set from one base, ten seconds apart, because two files written in quick
    // succession could share a timestamp. The second pass swaps the times without rewriting the
    // files, so the choice must follow the current times; exposure 1.0 or 2.0 tells which copy was
    // read.
    const auto now = fs::last_write_time(beside);
    for (const bool besideNewer : {true, false}) {
        fs::last_write_time(beside, now + std::chrono::seconds(besideNewer ? 10 : 0));
        fs::last_write_time(stored, now + std::chrono::seconds(besideNewer ? 0 : 10));
        EXPECT_EQ(library.store.storedURL(library.photo), besideNewer ? beside : stored);
        EXPECT_EQ(library.store.load(library.photo)->recipe.light.exposure, besideNewer ? 1.0 : 2.0);
    }
}

TEST(SidecarStore, NamesUnderTheRootAreStableAndApart) {
    const SidecarStore store("/data/Sidecars", [](const fs::path&) { return false; });
    // The hash is part of stored file names: it must never change between versions.
    EXPECT_EQ(store.applicationStorageURL("/photos/IMG_0001.CR2"),
              fs::path("/data/Sidecars/62b5e87d64211348-IMG_0001.CR2.vodaz.json"));
    // The detour through trip is removed from the path before hashing, and neither folder has to
    // exist for that. Otherwise one photo reached by two spellings would have two documents.
    EXPECT_EQ(store.applicationStorageURL("/photos/./trip/../IMG_0001.CR2"), store.applicationStorageURL("/photos/IMG_0001.CR2"));
    // The file names are the same here, so only the hash, which covers the folder too, keeps the
    // two documents apart.
    EXPECT_NE(store.applicationStorageURL("/a/IMG_0001.CR2"), store.applicationStorageURL("/b/IMG_0001.CR2"));
    // A long name leaves room for the temporary name a save uses beside it.
    const std::string longName(240, 'x');
    // Kept whole, the name would take 16 hash digits, a dash, 244 bytes of photo name and 11 of
    // suffix: 272 in all, over the usual limit of 255. It therefore has to be shortened.
    EXPECT_LE(store.applicationStorageURL("/photos/" + longName + ".jpg").filename().string().size(), 200u);
    EXPECT_EQ(SidecarStore::besidePhotoURL("/photos/a b.jpg"), fs::path("/photos/a b.jpg.vodaz.json"));
}

TEST(SidecarStore, TellsDocumentsByName) {
    // The decision rests on the name alone, as none of these files exist. The suffix must come
    // last, match in case and follow at least one character, so .vodaz.json by itself is not a
    // document.
    const std::pair<const char*, bool> cases[] = {
        {"/p/IMG_1.JPG.vodaz.json", true}, {"IMG_1.CR2.vodaz.json", true}, {"/p/.vodaz.json", false},
        {"/p/IMG_1.JPG", false},           {"/p/IMG_1.vodaz.json.tmp", false}, {"/p/IMG_1.JPG.VODAZ.JSON", false},
        {"/p/IMG_1.vodaz.jsonx", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(SidecarStore::isSidecar(name), expected) << name;
}

TEST(SidecarStore, SourceReferenceCarriesNameSizeAndDate) {
    Library library;
    const auto reference = library.store.sourceReference(library.photo);
    EXPECT_EQ(reference.fileName, "IMG_0001.JPG");
    EXPECT_EQ(reference.fileSize, std::int64_t(fs::file_size(library.photo)));
    struct stat status {};
    ::stat(library.photo.c_str(), &status);
    ASSERT_TRUE(reference.modificationDate.has_value());
    // The date is counted in whole microseconds since the Unix epoch. Integer division drops the
    // rest, so 2 s and 1999 ns give 2000001, and a rounded value would not match.
    EXPECT_EQ(reference.modificationDate->time_since_epoch().count(),
              std::int64_t(status.st_mtim.tv_sec) * 1000000 + status.st_mtim.tv_nsec / 1000);

    const auto missing = library.store.sourceReference(library.photos / "gone.CR2");
    // A photo that cannot be found still gives a reference with its name, leaving size and date
    // unset, and does not throw.
    EXPECT_EQ(missing, veldra::SourceReference("gone.CR2"));
}

TEST(SidecarStore, RandomDamageIsReportedNeverFatal) {
    Library library;
    const fs::path file = library.store.save(sampleDocument(), library.photo, true);
    const std::string good = contents(file);
    std::mt19937 random(7);
    // Some damage still leaves a readable document, for instance one changed digit in a number, so
    // a round may load without error. The count makes sure that the loop met at least one refusal.
    // Any other exception type escapes the catch and fails the test.
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes(good.begin(), good.end());
        bytes = fixtures::randomlyDamaged(std::move(bytes), random, bytes.size());
        write(file, std::string(bytes.begin(), bytes.end()));
        try {
            library.store.load(library.photo);
        } catch (const SidecarStoreError& error) {
            EXPECT_EQ(error.file(), file);
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    // Deep nesting is refused, not recursed into.
    write(file, "{\"version\": 2, \"recipe\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
    // The brackets balance, and about 400 KB is far below the size limit, so neither broken syntax
    // nor size is the reason for the refusal.
    EXPECT_THROW(library.store.load(library.photo), SidecarStoreError);
}

TEST(SidecarStore, NeedsAProtectedMediaTest) {
    // A null function is refused at construction. Accepted, it would only fail later, with
    // std::bad_function_call when a save first asks whether a photo is protected.
    EXPECT_THROW(SidecarStore("/data", nullptr), std::invalid_argument);
}

} // namespace
