#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "Tessaly/render/KernelLibrary.h"
#include "Tessaly/render/RenderLog.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> allKernelNames = {
    "vz_log_luma", "vz_tone", "vz_shoulder", "vz_exposure", "vz_vibrance_saturation", "vz_hsl", "vz_color_grading",
    "vz_chroma_smooth", "vz_defringe", "vz_channel_gain", "vz_local_contrast", "vz_dehaze", "vz_dark_channel",
    "vz_sharpen", "vz_sharpen_mask_preview", "vz_vignette", "vz_lens_vignette", "vz_distortion",
    "vz_luminance_range_mask", "vz_color_range_mask", "vz_mask_combine", "vz_mask_invert", "vz_mask_scale",
    "vz_mask_overlay", "vz_clipping_overlay", "vz_exposure_heatmap", "vz_hdr_contribution", "vz_hdr_normalize",
    "vz_point_color", "vz_point_color_weight"};

fs::path builtLibrary() { return resourceFolder() / "default.vzkernels"; }

// A fresh empty folder, removed with the fixture.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (fs::temp_directory_path() / "vz-kernels-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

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
    ~ResourceFolderOverride() { setResourceFolder(std::nullopt); }
};

std::string loadErrorText(const KernelSet& set, const std::string& name) {
    try {
        set.color(name);
    } catch (const KernelLoadError& error) {
        return error.what();
    }
    return "";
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
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

TEST(KernelLibrary, FallsBackToAnotherLibraryButTheSharedSetDoesNot) {
    TemporaryFolder folder;
    folder.copyOfBuiltLibrary("other.vzkernels");
    ResourceFolderOverride override(folder.path());
    EXPECT_EQ(KernelLibrary::colorKernel("vz_point_color").name(), "vz_point_color");

    LogCapture log;
    KernelSet set(folder.path());
    EXPECT_EQ(loadErrorText(set, "vz_tone"), "Vodaz kernels are missing from the Tessaly bundle");
}

TEST(KernelLibrary, MissingLibraryFailsEveryKernelWithItsTextAndIsReportedOnce) {
    TemporaryFolder empty;
    LogCapture log;
    KernelSet set(empty.path());
    EXPECT_EQ(loadErrorText(set, "vz_exposure"), "Vodaz kernels are missing from the Tessaly bundle");
    EXPECT_EQ(loadErrorText(set, "vz_exposure"), "Vodaz kernels are missing from the Tessaly bundle");
    EXPECT_THROW(set.warp("vz_distortion"), KernelLoadError);
    EXPECT_EQ(set.firstFailure(), "Vodaz kernels are missing from the Tessaly bundle");
    EXPECT_EQ(log.lines, std::vector<std::string>{"Vodaz kernels are missing from the Tessaly bundle"});
}

TEST(KernelLibrary, MissingFunctionNamesTheKernelAndTheReason) {
    LogCapture log;
    KernelSet set(VZ_PARTIAL_KERNELS_DIR);
    EXPECT_EQ(set.color("vz_exposure").name(), "vz_exposure");
    EXPECT_EQ(loadErrorText(set, "vz_tone"), "Failed to load kernel vz_tone: The kernel library has no function named vz_tone");
    EXPECT_EQ(set.firstFailure(),
              "Failed to load kernel vz_tone: The kernel library has no function named vz_tone");
    ASSERT_EQ(log.lines.size(), 1u);
}

TEST(KernelLibrary, UntrustedOrForeignFilesAreRefused) {
    struct Case {
        const char* label;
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

TEST(KernelLibrary, ConcurrentFirstUseMakesOneKernel) {
    TemporaryFolder folder;
    folder.copyOfBuiltLibrary("default.vzkernels");
    KernelSet set(folder.path());
    std::vector<const void*> seen(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = &set.color("vz_hsl"); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), 1u);
}
