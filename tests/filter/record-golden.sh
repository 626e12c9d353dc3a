#!/usr/bin/env bash
# Records the printer stream of the golden test's generated jobs into
# tests/filter/golden_output.txt (and the streams themselves, each once,
# into tests/filter/golden_streams.dat, so that a failure shows where a stream
# first differs), from the filter of the given build folder
# (default build/release). Run it only when the output is meant to change,
# and say in the commit which entries changed and why.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
cmake --build "$build" --target filter_golden_test rastertozpl -j 6
ZPL_GOLDEN_RECORD="$PWD/tests/filter/golden_output.txt" \
  "$build/tests/filter/filter_golden_test" --gtest_filter='GoldenOutput.*'
echo "recorded $(wc -l < tests/filter/golden_output.txt) cases"
