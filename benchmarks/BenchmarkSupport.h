#pragma once

// Small pieces the Google Benchmark programs share: the resident-memory peak of a piece of work,
// one run of the yardstick, dcraw_emu, and the timing of a JSON writer.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace benchmark_support {

inline long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Samples the resident size while the body runs; the peak above the size before it, in MB.
template <typename Body>
double peakMegabytesDuring(Body body) {
    const long before = residentBytes();
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak.load(), residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    body();
    done = true;
    sampler.join();
    return double(peak - before) / (1 << 20);
}

// Runs dcraw_emu with the arguments (no shell) and waits; the reason when it could not run.
inline std::optional<std::string> runDcrawEmu(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "dcraw_emu");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, "dcraw_emu", nullptr, nullptr, argv.data(), environ) != 0)
        return "dcraw_emu is not installed (Debian package libraw-bin)";
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "dcraw_emu failed";
    return std::nullopt;
}

// Times writing `value` as JSON text (its jsonString()); the text's size in the counter "bytes".
template <typename JSON>
void timeJSONText(benchmark::State& state, const JSON& value) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = value.jsonString();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

} // namespace benchmark_support
