#!/usr/bin/env bash
# The CUPS end-to-end test on a PATH without "lp": it must skip (exit status
# 77) naming the tool, or fail with --require-all, before it writes
# anything, and never try to install it.
#
# e2e_without_a_tool_test.sh E2E_SCRIPT WORK_DIR
set -euo pipefail
e2e=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
# Every program of the system but lp, and an apt-get, sudo and dpkg that
# record being called.
# (ln leaves a name that an earlier folder gave alone, with a complaint.)
for dir in /usr/local/bin /usr/bin /bin /usr/sbin /sbin; do
  if [ -d "$dir" ]; then ln -s "$dir"/* "$work/bin/" 2>/dev/null || true; fi
done
rm -f "$work/bin/lp"
for name in apt-get apt sudo dpkg dpkg-query; do
  rm -f "$work/bin/$name"
  printf '#!/bin/sh\necho "%s $*" >>"%s/installer-called"\nexit 1\n' "$name" "$work" >"$work/bin/$name"
  chmod +x "$work/bin/$name"
done

fail() { echo "FAIL: $*"; exit 1; }
run() {  # expected status, then e2e.sh's extra arguments
  local expected=$1 status=0
  shift
  PATH=$work/bin "$e2e" --cmake /nonexistent --build-dir "$work/build" --cups-serverbin /x \
    --cups-datadir /x --checker /nonexistent --docs "$work/docs" --work "$work/e2e" "$@" \
    >"$work/out.txt" 2>&1 || status=$?
  cat "$work/out.txt"
  [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"
  [ ! -e "$work/e2e" ] || fail "it wrote into its work directory before finding lp missing"
  [ ! -e "$work/installer-called" ] || fail "it tried to install: $(cat "$work/installer-called")"
}
run 77
grep -q '^SKIP: not installed: lp ' "$work/out.txt" || fail "no SKIP line naming lp"
run 1 --require-all
grep -q '^FAIL: not installed: lp$' "$work/out.txt" || fail "no FAIL line naming lp"
rm -rf "$work"
echo "OK: skips, or fails when required, naming lp; installs nothing"
