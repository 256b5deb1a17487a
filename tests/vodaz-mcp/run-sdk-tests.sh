#!/usr/bin/env bash
# Installs the locked MCP client into a cache in the build folder (again only when the lock
# changes) and runs the bridge's tests with it. A failed install fails the test: CI must
# reach the npm registry.
set -euo pipefail
source_dir=$1
cache_dir=$2
test_file=${3:-bridge.test.mjs}
shift 3 || shift 2
mkdir -p "$cache_dir"
if ! cmp -s "$source_dir/package-lock.json" "$cache_dir/package-lock.json" || [ ! -d "$cache_dir/node_modules" ]; then
  cp "$source_dir/package.json" "$source_dir/package-lock.json" "$cache_dir/"
  if ! (cd "$cache_dir" && npm ci --no-audit --no-fund --loglevel=error); then
    echo "FAILED: npm ci could not install the MCP client from the npm registry into $cache_dir" >&2
    rm -rf "$cache_dir/node_modules"
    exit 1
  fi
fi
cp "$source_dir/$test_file" "$cache_dir/"
cd "$cache_dir"
exec node --test --test-reporter=spec "$@" "$test_file"
