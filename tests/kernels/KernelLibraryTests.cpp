/*
 * Checks how a kernel library is located, vetted, opened and asked for kernels, and which error or
 * log line each failure gives. Most tests fill a temporary folder with copied, spoiled or linked
 * libraries, then use KernelModule directly, KernelLibrary through the resource folder, or a
 * KernelSet made on that folder. The resource folder and the log sink are set through free
 * functions and would outlast a test, so guard objects put them back when they are destroyed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/KernelModule.h"
#include "Tessaly/render/RenderLog.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

// Names the built library must resolve. vz_distortion is the one warp kernel among them, and
// vz_point_color is listed although the shared set refuses it.
const std::vector<std::string> allKernelNames = {
    "vz_log_luma", "vz_tone", "vz_tone_planes", "vz_shoulder", "vz_exposure", "vz_vibrance_saturation", "vz_hsl", "vz_color_grading",
    "vz_chroma_smooth", "vz_defringe", "vz_defringe_planes", "vz_channel_gain", "vz_local_contrast",
    "vz_local_contrast_planes", "vz_dehaze", "vz_dehaze_planes", "vz_dark_channel",
    "vz_sharpen", "vz_sharpen_planes", "vz_sharpen_mask_preview", "vz_vignette", "vz_lens_vignette", "vz_distortion",
    "vz_luminance_range_mask", "vz_color_range_mask", "vz_mask_combine", "vz_mask_invert", "vz_mask_scale",
    "vz_mask_overlay", "vz_clipping_overlay", "vz_exposure_heatmap", "vz_hdr_contribution", "vz_hdr_normalize",
    "vz_point_color", "vz_point_color_weight"};

// Asks for the resource folder on each call, so under a ResourceFolderOverride it points into the
// override. Copy the built library before moving the folder.
fs::path builtLibrary() { return resourceFolder() / "default.vzkernels"; }

// A fresh empty folder, removed with the fixture.
class TemporaryFolder {
public:
    TemporaryFolder() {
        // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable buffer. It
        // creates the folder with mode 0700, which passes the check against folders writable by
        // group or others.
        std::string pattern = (fs::temp_directory_path() / "vz-kernels-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    // remove_all deletes a symbolic link itself and not its target, so a folder that links into
    // another one can be removed in either order.
    ~TemporaryFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

    // The mode is set explicitly because the loader judges the write bits; 0644 is one it accepts,
    // so a test can then spoil a single property.
    fs::path copyOfBuiltLibrary(const std::string& name, fs::perms perms = fs::perms(0644)) const {
        fs::path target = path_ / name;
        fs::copy_file(builtLibrary(), target);
        fs::permissions(target, perms);
        return target;
    }

private:
    fs::path path_;
};

// Collects render-log lines for the life of the fixture.
class LogCapture {
public:
    LogCapture() {
        // The sink holds this object's address, so the capture must stay where it was built until
        // its destructor puts the previous sink back.
        previous_ = setRenderLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    ~LogCapture() { setRenderLogSink(previous_); }
    std::vector<std::string> lines;

private:
    RenderLogSink previous_;
};

// Restores the resource folder after a test moved it.
class ResourceFolderOverride {
public:
    explicit ResourceFolderOverride(const fs::path& folder) { setResourceFolder(folder); }
    // Goes back to no override rather than to an earlier folder, so these guards do not nest.
    ~ResourceFolderOverride() { setResourceFolder(std::nullopt); }
};

// An empty result means that the kernel loaded, so comparing it with a message also fails when
// nothing was thrown. Exceptions of other types pass through to the test.
std::string loadErrorText(const KernelSet& set, const std::string& name) {
    try {
        set.color(name);
    } catch (const KernelLoadError& error) {
        return error.what();
    }
    return "";
}

// The reason a library was refused, from the loader and from the set's log.
void expectRefused(const fs::path& folder, const std::string& reason) {
    try {
        KernelModule::open(folder / "default.vzkernels");
        ADD_FAILURE() << "expected a refusal";
    } catch (const KernelLibraryReadError& error) {
        EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
    // A caller of the set sees one general message while the specific reason goes to the log. The
    // capture starts before the set exists, so it catches lines whether they come at construction
    // or at first use.
    LogCapture log;
    KernelSet set(folder);
    EXPECT_EQ(loadErrorText(set, "vz_exposure"), "Vodaz kernels are missing from the Tessaly bundle");
    EXPECT_EQ(loadErrorText(set, "vz_tone"), "Vodaz kernels are missing from the Tessaly bundle");
    // Two failed lookups must leave just two lines, the reason and then the general message; a set
    // that reported the library again for each kernel would leave more. The assertion also guards
    // the indexing below.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find(reason), std::string::npos) << log.lines[0];
    EXPECT_EQ(log.lines[1], "Vodaz kernels are missing from the Tessaly bundle");
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    // Unlinking first makes the write create a new file instead of truncating one that may be in
    // use. A missing file is no error here.
    fs::remove(file);
    std::ofstream(file, std::ios::binary) << bytes;
    // Fixes the mode whatever the umask, so a refusal comes from the bytes and not from a write
    // bit.
    fs::permissions(file, fs::perms(0644));
}

}  // namespace

TEST(KernelLibrary, BuiltLibrarySitsInTheResourceFolderBesideTessaly) {
    EXPECT_EQ(resourceFolder().filename(), "Tessaly");
    EXPECT_EQ(resourceFolder().parent_path().filename(), "share");
    EXPECT_TRUE(fs::is_regular_file(builtLibrary()));
}

TEST(KernelLibrary, AllThirtyNamesResolveWithTheirKinds) {
    for (const auto& name : allKernelNames) {
        SCOPED_TRACE(name);
        // Asking for the warp kernel as a colour kernel must fail on its kind although the
        // function exists; it is reached through its own accessor.
        if (name == "vz_distortion") {
            EXPECT_THROW(KernelLibrary::colorKernel(name), KernelCreationError);
            EXPECT_EQ(Kernels::distortion().name(), name);
        } else {
            EXPECT_EQ(KernelLibrary::colorKernel(name).name(), name);
        }
    }
    for (auto name : KernelSet::names) {
        if (name == "vz_distortion") continue;
        EXPECT_EQ(Kernels::color(name).name(), name);
    }
    EXPECT_EQ(Kernels::firstFailure(), std::nullopt);
}

TEST(KernelLibrary, UnknownFunctionIsACreationError) {
    EXPECT_THROW(KernelLibrary::colorKernel("vz_nothing"), KernelCreationError);
    // Point-colour kernels come only through KernelLibrary, never from the shared set.
    EXPECT_THROW(Kernels::color("vz_point_color"), KernelLoadError);
}

TEST(KernelLibrary, WithoutAnyLibraryThrowsNoSuchFile) {
    TemporaryFolder empty;
    ResourceFolderOverride folder(empty.path());
    try {
        KernelLibrary::colorKernel("vz_exposure");
        FAIL() << "expected a file error";
    } catch (const fs::filesystem_error& error) {
        // Equality of error codes compares category as well as value, so the thrown error must
        // carry the generic category.
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

TEST(KernelLibrary, FallsBackToAnotherLibraryButTheSharedSetDoesNot) {
    TemporaryFolder folder;
    folder.copyOfBuiltLibrary("other.vzkernels");
    ResourceFolderOverride override(folder.path());
    EXPECT_EQ(KernelLibrary::colorKernel("vz_point_color").name(), "vz_point_color");

    // The file that just served KernelLibrary does not serve a set on the same folder, because it
    // lacks the default name.
    LogCapture log;
    KernelSet set(folder.path());
    EXPECT_EQ(loadErrorText(set, "vz_tone"), "Vodaz kernels are missing from the Tessaly bundle");
}

TEST(KernelLibrary, TheBuildForThisProcessorsLevelComesFirst) {
    TemporaryFolder folder;
    fs::path baseline = folder.copyOfBuiltLibrary("default.vzkernels");
    // All the builds here are copies of one file, so the name alone decides. They are added from
    // the lowest level up: a processor that runs v3 but not v4 gets baseline, v3, v3, and then
    // nothing once only the v4 file is left.
    EXPECT_EQ(KernelModule::locate(folder.path(), false), baseline);
    fs::path v3 = folder.copyOfBuiltLibrary("default-x86-64-v3.vzkernels");
    EXPECT_EQ(KernelModule::locate(folder.path(), false), processorRunsX86_64v3() ? v3 : baseline);
    fs::path v4 = folder.copyOfBuiltLibrary("default-x86-64-v4.vzkernels");
    const fs::path highest = processorRunsX86_64v4() ? v4 : processorRunsX86_64v3() ? v3 : baseline;
    EXPECT_EQ(KernelModule::locate(folder.path(), false), highest);
    fs::remove(baseline);
    fs::remove(v3);
    EXPECT_EQ(KernelModule::locate(folder.path(), false), processorRunsX86_64v4() ? std::optional(v4) : std::nullopt);
    // Falling back, a level this processor does not run is never taken.
    EXPECT_EQ(KernelModule::locate(folder.path(), true), processorRunsX86_64v4() ? std::optional(v4) : std::nullopt);
}

TEST(KernelLibrary, MissingLibraryFailsEveryKernelWithItsTextAndIsReportedOnce) {
    TemporaryFolder empty;
    LogCapture log;
    KernelSet set(empty.path());
    EXPECT_EQ(loadErrorText(set, "vz_exposure"), "Vodaz kernels are missing from the Tessaly bundle");
    EXPECT_EQ(loadErrorText(set, "vz_exposure"), "Vodaz kernels are missing from the Tessaly bundle");
    EXPECT_THROW(set.warp("vz_distortion"), KernelLoadError);
    EXPECT_EQ(set.firstFailure(), "Vodaz kernels are missing from the Tessaly bundle");
    // Three failed lookups, one of them for a warp, share a single line. No reason precedes it,
    // unlike for a refused library, since there was no file to refuse.
    EXPECT_EQ(log.lines, std::vector<std::string>{"Vodaz kernels are missing from the Tessaly bundle"});
}

TEST(KernelLibrary, MissingFunctionNamesTheKernelAndTheReason) {
    LogCapture log;
    KernelSet set(VZ_PARTIAL_KERNELS_DIR);
    // A kernel that is present still loads from the partial library, so a missing function fails
    // only its own name.
    EXPECT_EQ(set.color("vz_exposure").name(), "vz_exposure");
    EXPECT_EQ(loadErrorText(set, "vz_tone"), "Failed to load kernel vz_tone: The kernel library has no function named vz_tone");
    EXPECT_EQ(set.firstFailure(),
              "Failed to load kernel vz_tone: The kernel library has no function named vz_tone");
    ASSERT_EQ(log.lines.size(), 1u);
}

TEST(KernelLibrary, UntrustedOrForeignFilesAreRefused) {
    struct Case {
        const char* label;
        // Receives a good copy and changes what should get it refused.
        std::function<void(const fs::path&)> spoil;
    };
    std::vector<Case> cases = {
        {"writable by others", [](const fs::path& file) { fs::permissions(file, fs::perms(0666)); }},
        {"writable by group", [](const fs::path& file) { fs::permissions(file, fs::perms(0664)); }},
        {"not a shared object", [](const fs::path& file) {
             std::ofstream(file, std::ios::trunc) << "not a kernel library";
             fs::permissions(file, fs::perms(0644));
         }},
    };
    // Giving a file to another user needs root, so this case is added only when the tests run as
    // root.
    if (geteuid() == 0) {
        cases.push_back({"owned by another user", [](const fs::path& file) { ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0); }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryFolder folder;
        fs::path file = folder.copyOfBuiltLibrary("default.vzkernels");
        c.spoil(file);
        EXPECT_THROW(KernelModule::open(file), KernelLibraryReadError);
        LogCapture log;
        KernelSet set(folder.path());
        EXPECT_EQ(loadErrorText(set, "vz_exposure"), "Vodaz kernels are missing from the Tessaly bundle");
    }
}

// A damaged library used to fault inside the loader and kill the process.
TEST(KernelLibrary, TruncatedOrGarbageLibrariesAreRefusedWithoutFaulting) {
    const std::string whole = bytesOf(builtLibrary());
    // Keeps the cuts below in rising order: even at 4097 bytes a quarter is 1024, well past the
    // fixed cut at 300.
    ASSERT_GT(whole.size(), 4096u);
    // The fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(15);
    std::string garbage(whole.size(), '\0');
    for (char& c : garbage) c = char(random());
    // Keeping the 64 bytes of a 64-bit ELF header gets the file past the first check, so the
    // damage must be found in what the header points to.
    std::string elfThenGarbage = whole.substr(0, 64) + garbage.substr(64);
    struct Case {
        std::string label;
        std::string bytes;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"empty", "", "not a shared object"},
        {"garbage", garbage, "not a shared object"},
        {"ELF header then garbage", elfThenGarbage, "truncated or damaged"},
    };
    // 63 and 64 lie on either side of the full ELF header, where the expected reason changes. The
    // last cut drops one byte, which must still be noticed.
    for (std::size_t cut : {std::size_t(10), std::size_t(63), std::size_t(64), std::size_t(300), whole.size() / 4,
                            whole.size() / 2, whole.size() * 9 / 10, whole.size() * 99 / 100, whole.size() - 1}) {
        cases.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut),
                         cut < 64 ? "not a shared object" : "truncated"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TemporaryFolder folder;
        writeBytes(folder.path() / "default.vzkernels", c.bytes);
        expectRefused(folder.path(), c.reason);
    }
}

TEST(KernelLibrary, LinksLeavingTheFolderAreRefusedLinksWithinAreFollowed) {
    TemporaryFolder outside;
    fs::path real = outside.copyOfBuiltLibrary("real.vzkernels");
    TemporaryFolder folder;
    // The target is a valid library with an accepted mode, so only its place outside the folder
    // can cause the refusal.
    fs::create_symlink(real, folder.path() / "default.vzkernels");
    expectRefused(folder.path(), "it links to a file outside its folder");

    TemporaryFolder within;
    within.copyOfBuiltLibrary("real.vzkernels");
    // A relative target is resolved from the link's own folder, so this one stays inside.
    fs::create_symlink("real.vzkernels", within.path() / "default.vzkernels");
    EXPECT_NO_THROW(KernelModule::open(within.path() / "default.vzkernels"));
}

TEST(KernelLibrary, FolderWritableByOthersIsRefused) {
    // Both write bits, then group alone, then others alone, so each bit must be enough by itself.
    // The trace prints them in decimal: 0777 shows as 511.
    for (auto perms : {fs::perms(0777), fs::perms(0775), fs::perms(0757)}) {
        SCOPED_TRACE(int(perms));
        TemporaryFolder folder;
        folder.copyOfBuiltLibrary("default.vzkernels");
        fs::permissions(folder.path(), perms);
        expectRefused(folder.path(), "is writable by group or others");
    }
}

// The same file loaded twice is one library.
TEST(KernelLibrary, ReopeningAFileGivesTheSameLibrary) {
    TemporaryFolder folder;
    fs::path file = folder.copyOfBuiltLibrary("default.vzkernels");
    KernelModule first = KernelModule::open(file);
    KernelModule second = KernelModule::open(file);
    // Equal function addresses show that both modules refer to one loaded image, not two copies.
    EXPECT_EQ(first.kernel("vz_tone", VzKernelKindColor).color, second.kernel("vz_tone", VzKernelKindColor).color);
}

TEST(KernelLibrary, ConcurrentFirstUseMakesOneKernel) {
    TemporaryFolder folder;
    folder.copyOfBuiltLibrary("default.vzkernels");
    // A new set has made no kernel yet, so the threads below compete for the first creation.
    KernelSet set(folder.path());
    std::vector<const void*> seen(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own element of a vector that no longer grows, so no lock is
        // needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { seen[i] = &set.color("vz_hsl"); });
    }
    for (auto& thread : threads) thread.join();
    // The joins above make every write visible here. Equal addresses collapse in the set, so a
    // second kernel object would raise the size above 1.
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
}
