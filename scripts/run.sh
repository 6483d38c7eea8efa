#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs fernquill on standard
# input and output with the default catalog (~/.fernquill/servers.toml).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >&2
cmake --preset release >&2
cmake --build --preset release >&2
exec ./build/release/bin/fernquill "$@"
