#!/usr/bin/env bash
# cmake --install into a staging root that already holds other files in the
# shared folders, twice (an install over an install), then the uninstall:
# the root must be as it was, with the folders the install created gone and
# the ones that were there kept. The staging root and the install record are
# in a temporary folder of the test's own, so the build tree's record of a
# real install is left alone.
#
# uninstall_test.sh --cmake FILE --build-dir DIR --uninstall-script FILE
set -euo pipefail

while [ $# -gt 0 ]; do
  case "$1" in
    --cmake) cmake=$2 ;;
    --build-dir) build_dir=$2 ;;
    --uninstall-script) uninstall=$2 ;;
    *) echo "uninstall_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
fail() { echo "FAIL: $*"; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zpl-uninstall.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
export ZPL_INSTALL_RECORD_DIR=$tmp/record
for f in usr/lib/cups/filter/other usr/local/share/other/file usr/local/bin/other; do
  mkdir -p "$(dirname "$root/$f")"
  echo other >"$root/$f"
done
snapshot() { (cd "$root" && find . | sort); }
snapshot >"$tmp/before.txt"

for pass in 1 2; do
  DESTDIR=$root "$cmake" --install "$build_dir" --prefix /usr/local >"$tmp/install$pass.log" 2>&1 ||
    { cat "$tmp/install$pass.log"; fail "cmake --install failed"; }
done
for f in usr/lib/cups/filter/rastertozpl usr/local/share/ppd/zpl-label/zpl{203,300,600}.ppd; do
  [ -f "$root/$f" ] || fail "the install did not create /$f"
done

"$cmake" -DRECORD_DIR="$ZPL_INSTALL_RECORD_DIR" -P "$uninstall" >"$tmp/uninstall.log" 2>&1 ||
  { cat "$tmp/uninstall.log"; fail "uninstall failed"; }
snapshot >"$tmp/after.txt"
diff -u "$tmp/before.txt" "$tmp/after.txt" || fail "the uninstall did not leave the root as it was"
[ ! -e "$root/usr/local/share/ppd" ] || fail "the PPD folders were left behind"
echo "installed twice and uninstalled: the staging root is as it was"
