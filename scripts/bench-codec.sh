#!/usr/bin/env bash
# Builds the codec benchmark (Release, in build/bench) and runs it: the
# encoder (as the filter calls it, and each of its implementations this
# processor runs), its floor and the whole-buffer decoder on every page kind,
# each repeated, then a table of median speeds and of the ratio encoder /
# floor. The repetitions of all benchmarks are interleaved at random, so that
# a change in the machine's load falls on all of them alike. Extra arguments
# go to the benchmark (e.g. --benchmark_filter=label).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DZPL_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target grf_bench >/dev/null

build/bench/bench/grf_bench --benchmark_min_time=0.2 --benchmark_repetitions=7 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true "$@"
