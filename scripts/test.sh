#!/usr/bin/env bash
# The README's test command, and CI's (.ci/run). Installs what is missing
# (scripts/deps.sh), then, with every test mandatory (a missing tool fails
# the configuration, an empty test list fails ctest):
#
#   1. builds and runs the whole suite in the three configurations of
#      CMakePresets.json: release (GCC, optimised), asan (GCC) and
#      asan-clang (Clang), the last two under AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   2. runs the release suite again under a German locale;
#   3. runs the release suite with the release build installed, and checks
#      that CUPS's system folders are byte for byte as the install left
#      them, without changing what is installed on the machine
#      (scripts/installed-phase.sh: in a private mount namespace, or where
#      that is refused, with an installation already there as it is);
#   4. runs shellcheck over every shell script of the project;
#   5. runs clang-tidy (.clang-tidy) over the project's sources;
#   6. runs the fuzz targets for a bounded time (scripts/fuzz.sh), when
#      the project has them.
#
# Every phase runs; the exit status is non-zero when any of them failed.
# Builds and tests run on every core (nproc) unless CMAKE_BUILD_PARALLEL_LEVEL
# and CTEST_PARALLEL_LEVEL say otherwise. A developer runs one configuration
# alone with
#   cmake --preset NAME && cmake --build --preset NAME -j N && ctest --preset NAME -j N
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

scripts/deps.sh || exit 1

# Builds and test runs as wide as the machine (the presets fix no count, so
# they follow these; a caller's own setting wins).
cores=$(nproc 2>/dev/null || echo 2)
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$cores}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$cores}"

status=0
failed=()
failed_tests=()
fail_phase() {
  status=1
  failed+=("$1")
  echo "*** FAILED: $1"
}

# After a failed ctest run: which tests failed, kept for the summary at the
# end, where a log cut to its last lines still names them.
note_failed_tests() {
  local phase=$1 list=$2/Testing/Temporary/LastTestsFailed.log
  [ -s "$list" ] || return 0
  failed_tests+=("$phase: $(cut -d: -f2- "$list" | paste -sd ' ' -)")
}

run_preset() {
  local preset=$1
  echo "=== $preset: configure, build, test ==="
  cmake --preset "$preset" || { fail_phase "$preset configure"; return; }
  cmake --build --preset "$preset" || { fail_phase "$preset build"; return; }
  ctest --preset "$preset" ||
    { fail_phase "$preset tests"; note_failed_tests "$preset" "build/$preset"; }
}

for preset in release asan asan-clang; do
  run_preset "$preset"
done

echo "=== release tests under LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ==="
# grep reads captured output: under pipefail, a grep -q that stops at its
# match could make the writer's SIGPIPE fail a check that matched.
if grep -qix 'de_DE.utf8' <<<"$(locale -a 2>/dev/null)"; then
  # Only a run in which libcups does answer in German shows anything.
  if grep -q 'scheduler is not running' <<<"$(CUPS_SERVER=/nonexistent/socket LC_ALL=de_DE.UTF-8 lpstat -r 2>&1)"; then
    echo "libcups has no German texts here: this run cannot show a locale fault"
    fail_phase "tests under a German locale"
  fi
  LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ctest --preset release ||
    { fail_phase "tests under a German locale"; note_failed_tests "German locale" build/release; }
else
  echo "the locale de_DE.UTF-8 is not generated (scripts/deps.sh generates it)"
  fail_phase "tests under a German locale"
fi

# --- 3. The suite with the project installed ---------------------------------
# The test command, not a test, installs: the tests themselves write only
# into the build tree and their own temporary folders, and this phase checks
# exactly that on a system where the project is installed, where a test that
# wrote through a link into CUPS's folders would show. What is installed on
# the machine (the Debian package, an earlier install) stays as it was.
echo "=== release suite with the release build installed ==="
if [ -d build/release ]; then
  scripts/installed-phase.sh --build build/release --work build/install-check -- \
    ctest --preset release ||
    { fail_phase "tests with the project installed"; note_failed_tests installed build/release; }
else
  fail_phase "tests with the project installed (no release build)"
fi

# --- 4. shellcheck ---------------------------------------------------------------
# Every shell script of the project, by its name (*.sh) or its first line:
# the files git knows or would add, or, outside a git checkout, every file
# but the build trees'.
echo "=== shellcheck ==="
project_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . -path ./build -prune -o -type f -printf '%P\0'
  fi
}
scripts=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  first=$(head -n 1 "$f" 2>/dev/null | tr -d '\0')
  if [[ $f == *.sh || $first =~ ^#!.*[/[:space:]](ba|da|k)?sh([[:space:]]|$) ]]; then
    scripts+=("$f")
  fi
done < <(project_files)
if [ ${#scripts[@]} -eq 0 ]; then
  fail_phase "shellcheck (no shell scripts found)"
elif ! shellcheck "${scripts[@]}"; then
  fail_phase "shellcheck"
else
  echo "shellcheck: ${#scripts[@]} scripts clean"
fi

echo "=== clang-tidy ==="
# The project's own sources from the asan-clang build's compile database;
# not the tests, and not the benchmarks, whose measuring loop
# (for (auto _ : state)) reads as a dead store to the analyser.
if [ -f build/asan-clang/compile_commands.json ]; then
  run-clang-tidy -quiet -p build/asan-clang "$PWD/(?!tests/|build/|bench/)" >build/clang-tidy.log 2>&1 ||
    { grep -E 'error:|warning:' build/clang-tidy.log | sort -u; fail_phase "clang-tidy"; }
else
  fail_phase "clang-tidy (no asan-clang build)"
fi

if [ -x scripts/fuzz.sh ]; then
  echo "=== fuzz targets, 60 s each ==="
  scripts/fuzz.sh --seconds 60 || fail_phase "fuzzing"
fi

if [ $status -ne 0 ]; then
  for t in "${failed_tests[@]}"; do
    echo "failed tests, $t"
  done
  echo "FAILED: ${failed[*]}"
else
  echo "All phases passed."
fi
exit $status
