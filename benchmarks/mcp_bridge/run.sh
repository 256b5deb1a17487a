#!/usr/bin/env bash
# Runs the bridge benchmark with the locked MCP client: bash benchmarks/mcp_bridge/run.sh [build folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
cache=$build/vodaz-mcp-npm
lock=$here/../../tests/vodaz-mcp
mkdir -p "$cache"
if ! cmp -s "$lock/package-lock.json" "$cache/package-lock.json" || [ ! -d "$cache/node_modules" ]; then
  cp "$lock/package.json" "$lock/package-lock.json" "$cache/"
  (cd "$cache" && npm ci --no-audit --no-fund --loglevel=error)
fi
cp "$here/bench.mjs" "$here/sdk-server.mjs" "$cache/"
exec node "$cache/bench.mjs" "$build/bin/vodaz-mcp" "$build/bin/vodaz-mcp-fake-application"
