// The photos of the agent bridge benchmark (benchmarks/mcp_bridge/app-bench.mjs): a 24 MP
// Bayer DNG with an embedded preview, and 500 small JPEGs in a folder of their own.
//   agent_bridge_photos <folder>
// Writes <folder>/large.dng and <folder>/jpegs/photo-000.jpg ... photo-499.jpg.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fixtures/Fixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder / "jpegs");

    fixtures::DNGOptions options;
    options.noise = 2;
    options.previewLongEdge = 1024;
    const auto dng = fixtures::makeDNG(fixtures::seascape(6000, 4000, 1.5), options);
    std::ofstream(folder / "large.dng", std::ios::binary)
        .write(reinterpret_cast<const char*>(dng.data()), static_cast<std::streamsize>(dng.size()));

    // Distinct pictures, as a shoot gives: the horizon moves from one to the next.
    for (int index = 0; index < 500; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "photo-%03d.jpg", index);
        fixtures::writeBitmap(folder / "jpegs" / name, fixtures::seascape(480, 320, index % 9 - 4.0, unsigned(index)),
                              fixtures::BitmapFormat::jpeg, {});
    }
    return 0;
}
