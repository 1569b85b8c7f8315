#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs the whole test suite.
# Usage: scripts/run-tests.sh [preset]   (debug by default; asan for the sanitizer build)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-debug}"

# The debug test preset leaves out the long kinds of test (packaging, benchmark smoke runs,
# formatting); this script, which CI runs, runs them all.
tests="$preset"
if [[ "$preset" == debug ]]; then tests=debug-all; fi

scripts/setup.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$tests" -j "$(nproc)"
