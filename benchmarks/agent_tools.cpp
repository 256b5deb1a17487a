// Cost of the tool catalogue: building all 42 records (what each program does once), writing
// the whole catalogue as JSON (what a tool list sends), and validating an export call with
// ten arguments (what the application does before every call).

#include <benchmark/benchmark.h>

#include "Olvani/AgentToolCatalog.h"
#include "Olvani/ToolTables.h"
#include "benchmarks/BenchmarkSupport.h"

using namespace olvani;

namespace {

namespace tables = AgentToolCatalog::tables;

// Every table the catalogue is built from.
constexpr std::vector<tables::ToolEntry> (*tableBuilders[])() = {
    tables::stateQueryAndNavigationTools, tables::recipeMaskAndHistoryTools,
    tables::presetRatingOutputDeviceAndViewTools, tables::pointColorToolEntries, tables::assessmentToolEntries};

void buildCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t count = 0;
        for (auto* build : tableBuilders) {
            auto entries = build();
            count += entries.size();
            benchmark::DoNotOptimize(entries);
        }
        if (count != 42) state.SkipWithError("wrong count");
    }
}

// The records already as one JSON value: the writer alone.
void writeCatalogue(benchmark::State& state) {
    JSONValue::Array records;
    for (const auto& tool : AgentToolCatalog::tools()) records.push_back(JSONCoding<AgentTool>::encode(tool));
    benchmark_support::timeJSONText(state, JSONValue(std::move(records)));
}

void buildAndWriteCatalogue(benchmark::State& state) {
    for (auto _ : state) {
        JSONValue::Array records;
        for (auto* build : tableBuilders)
            for (auto& entry : build()) records.push_back(JSONCoding<AgentTool>::encode(std::move(entry.tool)));
        auto text = JSONValue(std::move(records)).jsonString();
        benchmark::DoNotOptimize(text);
    }
}

void validateExport(benchmark::State& state) {
    const auto& exportTool = *AgentToolCatalog::tool("export");
    const auto arguments = JSONValue::parse(
        R"({"paths":["/home/user/Pictures/a.dng","/home/user/Pictures/b.dng"],"format":"jpeg","quality":0.85,)"
        R"("size":"long_edge","long_edge":2048,"color_space":"sRGB","metadata":"all_except_location",)"
        R"("watermark":{"type":"text","text":"© 2026"},"directory":"/home/user/Out","on_conflict":"keep_both"})");
    if (arguments.objectValue()->size() != 10) state.SkipWithError("not ten arguments");
    for (auto _ : state) {
        auto problem = AgentToolCatalog::validate(arguments, exportTool);
        if (problem) state.SkipWithError(problem->c_str());
        benchmark::DoNotOptimize(problem);
    }
}

}  // namespace

BENCHMARK(buildCatalogue)->Unit(benchmark::kMicrosecond);
BENCHMARK(writeCatalogue)->Unit(benchmark::kMicrosecond);
BENCHMARK(buildAndWriteCatalogue)->Unit(benchmark::kMicrosecond);
BENCHMARK(validateExport)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
