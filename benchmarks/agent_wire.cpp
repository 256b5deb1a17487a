// Cost of the agent socket's wire: a 4 MiB line (a large preview reply) written and read back
// over a socket pair, and a 10 KB object written as JSON and read back. nlohmann's own dump
// and parse of the same object are measured beside ours for scale.

#include <benchmark/benchmark.h>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Olvani/JSONValue.h"
#include "Olvani/LineSocket.h"
#include "benchmarks/BenchmarkSupport.h"

using namespace olvani;

namespace {

// About 10 KB of what tool arguments and replies hold: nested objects, numbers of every
// form, texts with escapes and non-ASCII characters, arrays.
const JSONValue& tenKilobyteObject() {
    static const JSONValue value = [] {
        JSONValue::Object object;
        for (int index = 0; index < 60; ++index) {
            object.emplace("photo_" + std::to_string(index),
                           JSONValue::Object{
                               {"path", "/home/user/Pictures/2026/Trip \xE2\x80\x9CNorth\xE2\x80\x9D/IMG_" +
                                            std::to_string(4000 + index) + ".dng"},
                               {"rating", index % 6},
                               {"exposure", 0.35 * index - 7.1},
                               {"picked", index % 3 == 0},
                               {"label", index % 4 == 0 ? JSONValue() : JSONValue("red")},
                               {"histogram", JSONValue::Array{0.125, 0.25 + index, 1e-5, 12345.0}},
                               {"note", "line\nbreak\ttab"},
                           });
        }
        return JSONValue(std::move(object));
    }();
    return value;
}

void writeObject(benchmark::State& state) { benchmark_support::timeJSONText(state, tenKilobyteObject()); }

void readObject(benchmark::State& state) {
    const auto text = tenKilobyteObject().jsonString();
    for (auto _ : state) {
        auto value = JSONValue::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void nlohmannDumpObject(benchmark::State& state) {
    const auto json = nlohmann::json::parse(tenKilobyteObject().jsonString());
    for (auto _ : state) {
        auto text = json.dump();
        benchmark::DoNotOptimize(text);
    }
}

void nlohmannParseObject(benchmark::State& state) {
    const auto text = tenKilobyteObject().jsonString();
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(json);
    }
}

// One 4 MiB line through a socket pair: a writer thread sends it while this thread reads it.
void lineOverSocketPair(benchmark::State& state) {
    const std::string line(4 * 1024 * 1024, 'A');
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    LineReader reader(fds[0]);
    for (auto _ : state) {
        std::thread writer([&] { LineSocket::writeLine(fds[1], line); });
        auto read = reader.readLine();
        writer.join();
        if (!read || read->size() != line.size()) state.SkipWithError("line came back changed");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

BENCHMARK(lineOverSocketPair)->Unit(benchmark::kMillisecond);
BENCHMARK(writeObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(readObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmannDumpObject)->Unit(benchmark::kMicrosecond);
BENCHMARK(nlohmannParseObject)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
