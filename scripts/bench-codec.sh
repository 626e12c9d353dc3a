#!/usr/bin/env bash
# Builds the codec benchmark (Release, in build/bench) and runs it: the
# encoder, its floor and the whole-buffer decoder on every page kind, each
# repeated, then a table of median speeds and of the ratio encoder / floor.
# Extra arguments go to the benchmark (e.g. --benchmark_filter=label).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZPL_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target grf_bench >/dev/null

build/bench/bench/grf_bench --benchmark_min_time=0.2 --benchmark_repetitions=7 \
  --benchmark_report_aggregates_only=true "$@"
