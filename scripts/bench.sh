#!/usr/bin/env bash
# The benchmarks (not part of the test command): installs what is missing,
# then runs the codec benchmark (encoder, its floor and the decoder on every
# page kind) and the whole-job benchmark (the filter on long jobs beside a
# program that only reads the same input). Both print their ratios; see
# docs/performance.md for what they measure.
#
#   scripts/bench.sh [RUNS]     RUNS: runs per whole-job command (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
echo "=== codec: encoder, floor and decoder per page kind ==="
scripts/bench-codec.sh
echo
echo "=== whole job: the filter beside the floor program ==="
scripts/bench-job.sh "$@"
