#pragma once

// What the render and processor benchmarks share: the full recipe, the pipeline as the
// application builds it, wall and CPU timing, peak memory, and LibRaw's dcraw_emu as the
// yardstick (Debian package libraw-bin; skipped when it is not installed).

#include "Tessaly/render/CompositeDenoiser.h"
#include "Tessaly/render/CoreImageDenoiser.h"
#include "Tessaly/render/CoreMLDenoiser.h"
#include "Tessaly/render/ImagePipeline.h"
#include "Tessaly/render/MaskRenderer.h"
#include "recipe/EditRecipe.h"
#include "tests/fixtures/Fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace render_benchmark {

using Clock = std::chrono::steady_clock;

inline veldra::LocalMask localMask(veldra::MaskShape shape, veldra::LocalAdjustments adjustments) {
    return veldra::LocalMask(veldra::UUID(), "Mask",
                             {veldra::MaskComponent(veldra::UUID(), std::move(shape), veldra::MaskOperation::add, false)},
                             adjustments);
}

inline veldra::EditRecipe fullRecipe() {
    veldra::EditRecipe r;
    r.whiteBalance = veldra::WhiteBalance(veldra::WhiteBalance::Mode::custom, 5200, 8);
    r.light = veldra::LightAdjustments(0.3, 15, -40, 30, 10, -8);
    r.toneMapping = veldra::ToneMappingAdjustments(25, 30);
    r.toneCurve.setPoints(veldra::CurveChannel::rgb, {{0, 0}, {0.25, 0.22}, {0.75, 0.8}, {1, 1}});
    r.color = veldra::ColorAdjustments(20, 5);
    r.hsl.blue = veldra::HSLValue(-10, 15, -5);
    r.hsl.orange = veldra::HSLValue(5, -10, 8);
    r.pointColors.push_back(veldra::PointColor(veldra::UUID(), 0.6, 0.12, 40, 20, 10, 5, 50));
    r.pointColors.push_back(veldra::PointColor(veldra::UUID(), 0.5, 0.1, 230, -15, 20, 0, 40));
    r.colorGrading.shadows = veldra::GradingWheel(220, 15, 0);
    r.colorGrading.highlights = veldra::GradingWheel(45, 10, 0);
    r.presence = veldra::PresenceAdjustments(10, 15, 8);
    r.detail.sharpening = {40, 1.0, 25, 20};
    r.detail.noiseReduction.luminance = 20;
    r.optics.distortion = 5;
    r.optics.vignetting = 10;
    r.optics.defringe = 20;
    r.geometry.angle = 2.5;
    r.geometry.crop = {0.05, 0.05, 0.9, 0.9};
    r.effects.vignette.amount = -20;
    veldra::LocalAdjustments brighter;
    brighter.exposure = 0.5;
    brighter.shadows = 20;
    r.masks.push_back(localMask(veldra::MaskShape::radialGradient({0.5, 0.5}, 0.3, 0.3, 60), brighter));
    veldra::LocalAdjustments cooler;
    cooler.temperature = -20;
    cooler.clarity = 15;
    r.masks.push_back(localMask(veldra::MaskShape::luminanceRange(0.5, 1, 30), cooler));
    return r;
}

inline tessaly::ImagePipeline makePipeline() {
    // As the application builds it: the classic denoiser, then the neural one when a model is installed.
    auto denoiser = std::make_shared<tessaly::CompositeDenoiser>(std::vector<std::shared_ptr<const tessaly::Denoising>>{
        std::make_shared<tessaly::CoreImageDenoiser>(), tessaly::CoreMLDenoiser::shared()});
    return tessaly::ImagePipeline(std::make_shared<tessaly::CoreImageMaskRenderer>(), denoiser);
}

inline double peakMemoryMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

// A line of /proc/self/status in MB (VmHWM, VmRSS), or -1 where missing.
inline double statusMB(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) / 1024;
    }
    return -1;
}

// The process's peak resident memory since the last reset, in MB (VmHWM; reset through clear_refs).
inline double peakSinceResetMB() {
    const double peak = statusMB("VmHWM");
    return peak >= 0 ? peak : peakMemoryMB();
}

// The process's resident memory now, in MB.
inline double residentMB() { return statusMB("VmRSS"); }

inline void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename F>
inline double millisecondsOf(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall time and CPU time of one piece of work, this process's or its children's.
struct Timing {
    double milliseconds = 0;
    double cpuSeconds = 0;
    double decodeMilliseconds = 0; // of which the decoder's part, where measured
};

template <typename F>
inline Timing timingOf(F&& work, int who = RUSAGE_SELF) {
    const double cpu = cpuSeconds(who);
    const double ms = millisecondsOf(std::forward<F>(work));
    return {ms, cpuSeconds(who) - cpu};
}

// The yardstick's path when it is installed: dcraw_emu on PATH.
inline std::optional<std::filesystem::path> yardstick() {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(folder) / "dcraw_emu";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Runs dcraw_emu with the arguments then the file (no shell); its wall and CPU time.
inline Timing runYardstick(const std::filesystem::path& program, std::vector<std::string> arguments,
                    const std::filesystem::path& file) {
    arguments.insert(arguments.begin(), program.string());
    arguments.push_back(file.string());
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int status = 0;
    Timing timing = timingOf(
        [&] {
            pid_t child = 0;
            if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
                throw std::runtime_error("cannot start " + program.string());
            }
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        },
        RUSAGE_CHILDREN);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("dcraw_emu failed");
    return timing;
}

// Called after each printed timing (the render benchmark's --trace prints what was evaluated).
inline std::function<void()>& afterTiming() {
    static std::function<void()> hook;
    return hook;
}

inline void printTiming(const char* label, const Timing& t, const char* note = "") {
    std::printf("%-44s %9.1f ms  cpu %7.2f s  %s\n", label, t.milliseconds, t.cpuSeconds, note);
    if (afterTiming()) afterTiming()();
}

// dcraw_emu -w -T and -h -w -T on a copy of the file (it writes its TIFF beside what it reads),
// after one warming run, printed; nothing when it is not installed.
struct Yardsticks {
    std::optional<Timing> full, half;
};

inline Yardsticks measureYardsticks(const std::filesystem::path& file) {
    Yardsticks result;
    const auto program = yardstick();
    if (!program) {
        std::printf("dcraw_emu is not installed: no yardstick\n");
        return result;
    }
    fixtures::TemporaryFolder folder;
    const auto copy = folder.path() / file.filename();
    std::filesystem::copy_file(file, copy);
    runYardstick(*program, {"-w", "-T"}, copy); // warms the file cache as our first decode is warmed
    result.full = runYardstick(*program, {"-w", "-T"}, copy);
    result.half = runYardstick(*program, {"-h", "-w", "-T"}, copy);
    printTiming("dcraw_emu -w -T (full)", *result.full);
    printTiming("dcraw_emu -h -w -T (half)", *result.half);
    return result;
}

inline std::string ratioText(const Timing& ours, const std::optional<Timing>& theirs) {
    if (!theirs || theirs->milliseconds <= 0) return "";
    char text[96];
    std::snprintf(text, sizeof text, "(%.2fx wall, %.2fx cpu)", ours.milliseconds / theirs->milliseconds,
                  theirs->cpuSeconds > 0 ? ours.cpuSeconds / theirs->cpuSeconds : 0.0);
    return text;
}


} // namespace render_benchmark
