#!/usr/bin/env bash
# Runs a bridge benchmark with the locked MCP client: bash benchmarks/mcp_bridge/run.sh [build folder] [app]
# Without "app": the bridge against the fake application and the SDK's own server (bench.mjs).
# With "app": the real Vodaz+ behind the bridge (app-bench.mjs); needs the Vodaz+, vodaz-mcp,
# vodaz-mcp-fake-application and agent_bridge_photos targets built.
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
cp "$here/bench.mjs" "$here/sdk-server.mjs" "$here/app-bench.mjs" "$cache/"
if [ "${2:-}" = app ]; then
  exec node "$cache/app-bench.mjs" "$build/bin/Vodaz+" "$build/bin/vodaz-mcp" "$build/bin/vodaz-mcp-fake-application" \
    "$build/bin/agent_bridge_photos"
fi
exec node "$cache/bench.mjs" "$build/bin/vodaz-mcp" "$build/bin/vodaz-mcp-fake-application"
