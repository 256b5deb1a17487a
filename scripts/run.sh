#!/usr/bin/env bash
# Builds Vodaz+, makes build/sample-photos once (opencv-doc's photographs as DNG, JPEG, PNG, TIFF
# and HEIF, some rated) and opens that folder in it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target Vodaz+ vodaz-mcp vodaz-sample-photos
build/bin/vodaz-sample-photos build/sample-photos
exec build/bin/Vodaz+ --open-folder build/sample-photos "$@"
