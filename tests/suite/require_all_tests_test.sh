#!/usr/bin/env bash
# Configures the project with cupstestppd and ghostscript hidden: with
# ZPL_REQUIRE_ALL_TESTS the configuration must fail naming both; without it,
# it must succeed and keep their tests in the list, reported as skipped.
#
# require_all_tests_test.sh CMAKE SOURCE_DIR WORK_DIR CXX_COMPILER
set -euo pipefail
cmake=$1
source=$2
work=$3
cxx=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }
hidden=(-DZPL_CUPSTESTPPD= -DZPL_GS_TESTS= -DZPL_GS= -DCMAKE_CXX_COMPILER="$cxx"
        -DZPL_BUILD_BENCH=OFF)

if "$cmake" -S "$source" -B "$work/on" -DZPL_REQUIRE_ALL_TESTS=ON "${hidden[@]}" \
  >"$work/on.log" 2>&1; then
  cat "$work/on.log"
  fail "the configuration succeeded with tools missing and every test mandatory"
fi
grep -q 'ZPL_REQUIRE_ALL_TESTS: not found: .*gs.*cupstestppd' "$work/on.log" ||
  { cat "$work/on.log"; fail "the configuration error does not name gs and cupstestppd"; }

"$cmake" -S "$source" -B "$work/off" "${hidden[@]}" >"$work/off.log" 2>&1 ||
  { cat "$work/off.log"; fail "the configuration failed without ZPL_REQUIRE_ALL_TESTS"; }
(cd "$work/off" && "$(dirname "$cmake")/ctest" -V -R '^(cupstestppd\.|cups\.e2e$)' >"$work/ctest.log" 2>&1) ||
  { cat "$work/ctest.log"; fail "the skipped tests did not run as skipped"; }
skipped=$(grep -c '\*\*\*Skipped' "$work/ctest.log" || true)
[ "$skipped" -eq 4 ] || { cat "$work/ctest.log"; fail "$skipped tests skipped, expected 4"; }
grep -q 'SKIP: not found: gs' "$work/ctest.log" || fail "the end-to-end test's skip does not name gs"
grep -q 'SKIP: cupstestppd not found' "$work/ctest.log" || fail "the PPD tests' skip does not name cupstestppd"
rm -rf "$work"
echo "OK: a missing tool fails the configuration when required, else its tests skip"
