#!/usr/bin/env bash
# Installs the dependencies, builds under AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test (unit and integration).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset asan
cmake --build --preset asan
ctest --preset asan "$@"
