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
# and CTEST_PARALLEL_LEVEL say otherwise. The three builds come first, one
# after the other; then the phases run side by side, each with its log in
# build/test-logs/ (all printed whole at the end, in this order): the
# release suite, its German run and the installed phase one after the other
# in the release tree, beside the two sanitizer suites and shellcheck (the
# suites spend most of their time waiting for servers and printers, not
# computing); then clang-tidy beside the fuzz targets. Each phase's time is
# in the summary. A developer runs one configuration alone with
#   cmake --preset NAME && cmake --build --preset NAME -j N && ctest --preset NAME -j N
# shellcheck disable=SC2317  # the phases' functions run through timed "$@"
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

logs=build/test-logs
rm -rf "$logs"
mkdir -p "$logs"

# phase name (a file name), then the command: runs it with its output into
# the phase's log, and leaves its exit status and its seconds beside it.
timed() {
  local name=$1 start rc=0
  shift
  start=$(date +%s)
  "$@" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$name.status"
  echo $(( $(date +%s) - start )) >"$logs/$name.seconds"
  return "$rc"
}

# After a ctest run of phase name in tree dir: which tests failed, kept for
# the summary at the end, where a log cut to its last lines still names
# them (read at once: the next run in the same tree writes the list again).
note_failed_tests() {
  local phase=$1 list=$2/Testing/Temporary/LastTestsFailed.log
  [ -s "$list" ] || return 0
  echo "$phase: $(cut -d: -f2- "$list" | paste -sd ' ' -)" >>"$logs/failed-tests"
}

ctest_phase() {  # name tree ctest arguments...
  local name=$1 tree=$2
  shift 2
  timed "$name" "$@" || { note_failed_tests "$name" "$tree"; return 1; }
}

# --- 1. the three builds ------------------------------------------------------
built=()
for preset in release asan asan-clang; do
  echo "=== $preset: configure, build ==="
  start=$(date +%s)
  if ! cmake --preset "$preset"; then
    fail_phase "$preset configure"
  elif ! cmake --build --preset "$preset"; then
    fail_phase "$preset build"
  else
    built+=("$preset")
  fi
  echo "($preset built in $(( $(date +%s) - start )) s)"
done
is_built() {
  local p
  for p in "${built[@]}"; do [ "$p" = "$1" ] && return 0; done
  return 1
}

# --- 2. the release tree: the suite, under a German locale, installed ---------
german_locale() {
  # grep reads captured output: under pipefail, a grep -q that stops at its
  # match could make the writer's SIGPIPE fail a check that matched.
  if ! grep -qix 'de_DE.utf8' <<<"$(locale -a 2>/dev/null)"; then
    echo "the locale de_DE.UTF-8 is not generated (scripts/deps.sh generates it)"
    return 1
  fi
  # Only a run in which libcups does answer in German shows anything.
  if grep -q 'scheduler is not running' <<<"$(CUPS_SERVER=/nonexistent/socket LC_ALL=de_DE.UTF-8 lpstat -r 2>&1)"; then
    echo "libcups has no German texts here: this run cannot show a locale fault"
    return 1
  fi
  LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ctest --preset release
}

# The test command, not a test, installs: the tests themselves write only
# into the build tree and their own temporary folders, and this phase checks
# exactly that on a system where the project is installed, where a test that
# wrote through a link into CUPS's folders would show. What is installed on
# the machine (the Debian package, an earlier install) stays as it was.
installed() {
  scripts/installed-phase.sh --build build/release --work build/install-check -- ctest --preset release
}

release_tree() {
  ctest_phase "release-tests" build/release ctest --preset release
  ctest_phase "german-locale" build/release german_locale
  ctest_phase "installed" build/release installed
}

# --- 4. shellcheck ---------------------------------------------------------------
# Every shell script of the project, by its name (*.sh) or its first line:
# the files git knows or would add, or, outside a git checkout, every file
# but the build trees'.
project_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . -path ./build -prune -o -type f -printf '%P\0'
  fi
}
run_shellcheck() {
  local scripts=() f first
  while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    first=$(head -n 1 "$f" 2>/dev/null | tr -d '\0')
    if [[ $f == *.sh || $first =~ ^#!.*[/[:space:]](ba|da|k)?sh([[:space:]]|$) ]]; then
      scripts+=("$f")
    fi
  done < <(project_files)
  if [ ${#scripts[@]} -eq 0 ]; then
    echo "no shell scripts found"
    return 1
  fi
  shellcheck "${scripts[@]}" || return 1
  echo "shellcheck: ${#scripts[@]} scripts clean"
}

# The project's own sources from the asan-clang build's compile database;
# not the tests, and not the benchmarks, whose measuring loop
# (for (auto _ : state)) reads as a dead store to the analyser.
run_clang_tidy() {
  if [ ! -f build/asan-clang/compile_commands.json ]; then
    echo "no asan-clang build"
    return 1
  fi
  run-clang-tidy -quiet -p build/asan-clang "$PWD/(?!tests/|build/|bench/)" >build/clang-tidy.log 2>&1 ||
    { grep -E 'error:|warning:' build/clang-tidy.log | sort -u; return 1; }
}

# Two waves: the suites side by side (they mostly wait), then the phases
# that keep every core busy (clang-tidy, the fuzz targets), so that the
# suites' servers and printers never answer late because of them.
pids=()
start_phase() {  # function or command...
  "$@" &
  pids+=($!)
}
end_wave() {
  local pid
  for pid in "${pids[@]}"; do
    wait "$pid" || true
  done
  pids=()
}
echo "=== the suites and shellcheck, side by side (logs in $logs) ==="
is_built release && start_phase release_tree
is_built asan && start_phase ctest_phase "asan-tests" build/asan ctest --preset asan
is_built asan-clang && start_phase ctest_phase "asan-clang-tests" build/asan-clang ctest --preset asan-clang
start_phase timed shellcheck run_shellcheck
end_wave
echo "=== clang-tidy and the fuzz targets (60 s each), side by side ==="
start_phase timed clang-tidy run_clang_tidy
[ -x scripts/fuzz.sh ] && start_phase timed fuzz scripts/fuzz.sh --seconds 60
end_wave

# --- the logs and the verdicts, in a fixed order ----------------------------------
phase_result() {  # log name, what it checks
  local name=$1 what=$2
  if [ ! -f "$logs/$name.status" ]; then
    fail_phase "$what (not run)"
    return
  fi
  echo "=== $what ($(cat "$logs/$name.seconds") s) ==="
  cat "$logs/$name.log"
  [ "$(cat "$logs/$name.status")" = 0 ] || fail_phase "$what"
}
if is_built release; then
  phase_result release-tests "release tests"
  phase_result german-locale "release tests under LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8"
  phase_result installed "release suite with the release build installed"
else
  fail_phase "tests under a German locale (no release build)"
  fail_phase "tests with the project installed (no release build)"
fi
is_built asan && phase_result asan-tests "asan tests"
is_built asan-clang && phase_result asan-clang-tests "asan-clang tests"
phase_result shellcheck "shellcheck"
phase_result clang-tidy "clang-tidy"
[ -x scripts/fuzz.sh ] && phase_result fuzz "fuzzing"
if [ -s "$logs/failed-tests" ]; then
  while IFS= read -r t; do failed_tests+=("$t"); done <"$logs/failed-tests"
fi

echo "=== phase times ==="
for f in "$logs"/*.seconds; do
  [ -f "$f" ] && printf '%-18s %4d s\n' "$(basename "$f" .seconds)" "$(cat "$f")"
done
echo "whole test command: $SECONDS s"

if [ $status -ne 0 ]; then
  for t in "${failed_tests[@]}"; do
    echo "failed tests, $t"
  done
  echo "FAILED: ${failed[*]}"
else
  echo "All phases passed."
fi
exit $status
