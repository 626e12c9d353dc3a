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
#   3. installs the release build into the system, runs the release suite
#      with it installed and checks that CUPS's system folders are byte for
#      byte as the install left them, then uninstalls and checks that they
#      are as before the install;
#   4. runs clang-tidy (.clang-tidy) over the project's sources;
#   5. runs the fuzz targets for a bounded time (scripts/fuzz.sh), when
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
fail_phase() {
  status=1
  failed+=("$1")
  echo "*** FAILED: $1"
}

run_preset() {
  local preset=$1
  echo "=== $preset: configure, build, test ==="
  cmake --preset "$preset" || { fail_phase "$preset configure"; return; }
  cmake --build --preset "$preset" || { fail_phase "$preset build"; return; }
  ctest --preset "$preset" || fail_phase "$preset tests"
}

for preset in release asan asan-clang; do
  run_preset "$preset"
done

echo "=== release tests under LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ==="
if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  # Only a run in which libcups does answer in German shows anything.
  if CUPS_SERVER=/nonexistent/socket LC_ALL=de_DE.UTF-8 lpstat -r 2>&1 | grep -q 'scheduler is not running'; then
    echo "libcups has no German texts here: this run cannot show a locale fault"
    fail_phase "tests under a German locale"
  fi
  LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ctest --preset release || fail_phase "tests under a German locale"
else
  echo "the locale de_DE.UTF-8 is not generated (scripts/deps.sh generates it)"
  fail_phase "tests under a German locale"
fi

# --- 3. The suite with the project installed ---------------------------------
# The test command, not a test, installs: the tests themselves write only
# into the build tree and their own temporary folders, and this phase checks
# exactly that on a system where the project is installed, where a test that
# wrote through a link into CUPS's folders would show. The install is undone
# at once (other work on the machine sees the system as it was).
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
cups_folders=("$serverbin" "$datadir" /usr/share/ppd /etc/cups)
check_dir=build/install-check

# Every entry of CUPS's folders: type, mode, owner, path and link target,
# and the SHA-256 of every file.
manifest() {
  local d
  for d in "${cups_folders[@]}"; do
    if [ ! -e "$d" ]; then
      echo "absent $d"
      continue
    fi
    $SUDO find "$d" -printf '%y %#m %u:%g %p -> %l\n'
    $SUDO find "$d" -type f -exec sha256sum {} +
  done | LC_ALL=C sort
}

same_manifest() {  # before after what
  if ! diff -u "$1" "$2" >"$check_dir/diff.txt"; then
    echo "CUPS's system folders changed $3:"
    head -n 40 "$check_dir/diff.txt"
    return 1
  fi
}

installed_phase() {
  rm -rf "$check_dir"
  mkdir -p "$check_dir"
  manifest >"$check_dir/before.txt"
  echo "=== release build installed into the system ==="
  if ! $SUDO cmake --install build/release >"$check_dir/install.log" 2>&1; then
    cat "$check_dir/install.log"
    fail_phase "install"
  else
    manifest >"$check_dir/installed.txt"
    ctest --preset release || fail_phase "tests with the project installed"
    manifest >"$check_dir/after-tests.txt"
    same_manifest "$check_dir/installed.txt" "$check_dir/after-tests.txt" "while the tests ran" ||
      fail_phase "tests left the system's CUPS folders as they were"
  fi
  echo "=== uninstall ==="
  if [ -f build/release/install_manifest.txt ]; then
    $SUDO cmake --build build/release --target uninstall >"$check_dir/uninstall.log" 2>&1 ||
      { cat "$check_dir/uninstall.log"; fail_phase "uninstall"; }
  fi
  # The uninstall removes the installed files; the folders the install made
  # for them go here, deepest first, when empty.
  local dir
  comm -13 <(awk '$1 == "d" { print $4 }' "$check_dir/before.txt" | LC_ALL=C sort) \
    <(awk '$1 == "d" { print $4 }' "$check_dir/installed.txt" 2>/dev/null | LC_ALL=C sort) |
    LC_ALL=C sort -r | while read -r dir; do
      if [ -d "$dir" ]; then $SUDO rmdir --ignore-fail-on-non-empty "$dir"; fi
    done
  manifest >"$check_dir/after.txt"
  same_manifest "$check_dir/before.txt" "$check_dir/after.txt" "from before the install to after the uninstall" ||
    fail_phase "system as before the install"
}
if [ -d build/release ]; then
  installed_phase
else
  fail_phase "tests with the project installed (no release build)"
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
  echo "FAILED: ${failed[*]}"
else
  echo "All phases passed."
fi
exit $status
