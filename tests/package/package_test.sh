#!/usr/bin/env bash
# The Debian package: builds it with CPack from the build tree, checks its
# control fields and its files (exactly what the install rules install under
# /usr, with CUPS's folders and modes, and the documents Debian's policy
# asks for), has lintian check it (no errors), installs it with dpkg into a
# staging root that already holds other packages' files in the shared
# folders, and removes it again: the root must be as it was. Everything
# happens in the work folder; the system's package database is not touched.
#
# package_test.sh --cpack FILE --cmake FILE --build-dir DIR --version V --work DIR
#                 --lintian FILE
set -euo pipefail

while [ $# -gt 0 ]; do
  case "$1" in
    --cpack) cpack=$2 ;;
    --cmake) cmake=$2 ;;
    --build-dir) build_dir=$2 ;;
    --version) version=$2 ;;
    --work) work=$2 ;;
    --lintian) lintian=$2 ;;
    *) echo "package_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
for tool in dpkg dpkg-deb dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || skip "$tool not found (Debian's dpkg and dpkg-dev)"
done
if [ -z "${lintian:-}" ] || [ ! -x "$lintian" ]; then skip "lintian not found (package lintian)"; fi
# dpkg installs as root; elsewhere under fakeroot.
if [ "$(id -u)" -ne 0 ] && [ -z "${FAKEROOTKEY:-}" ]; then
  command -v fakeroot >/dev/null || skip "not root and fakeroot not found"
  exec fakeroot -- "$0" --cpack "$cpack" --cmake "$cmake" --build-dir "$build_dir" \
    --version "$version" --work "$work" --lintian "$lintian"
fi

rm -rf "$work"
mkdir -p "$work"

# 1. Build the package.
"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$work/pkg/rastertozpl_${version}_${arch}.deb
[ -f "$deb" ] || { ls "$work/pkg"; fail "no package $deb"; }

# 2. Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = rastertozpl ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
# grep reads what was captured: with pipefail, a grep -q that stops at its
# match would make the writer's SIGPIPE fail the pipeline.
grep -q 'ZPL II' <<<"$(field Description)" || fail "Description: $(field Description)"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for needed in libc6 libcups2 libcupsimage2 cups-daemon cups-filters; do
  grep -qx "$needed" <<<"$depends" || fail "Depends lacks $needed: $(field Depends)"
done
echo "control: $(field Package) $(field Version) $(field Architecture); Depends: $(field Depends)"

# 3. Files: exactly those the install rules put under /usr (so nothing is
# left out of the package), the filter and PPDs among them, owned by root.
DESTDIR=$work/ref "$cmake" --install "$build_dir" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
(cd "$work/ref" && find . ! -type d | sort) >"$work/expected.txt"
dpkg-deb -c "$deb" >"$work/contents.txt"
awk '$1 !~ /^d/ { print $6 }' "$work/contents.txt" | sort >"$work/files.txt"
diff -u "$work/expected.txt" "$work/files.txt" || fail "package files differ from the install rules"
entry() { grep " $1\$" "$work/contents.txt" | awk '{ print $1, $2 }'; }
[ "$(entry ./usr/lib/cups/filter/rastertozpl)" = "-rwxr-xr-x root/root" ] ||
  fail "filter: $(entry ./usr/lib/cups/filter/rastertozpl)"
for model in zpl203 zpl300 zpl600; do
  [ "$(entry "./usr/share/ppd/zpl-label/$model.ppd")" = "-rw-r--r-- root/root" ] ||
    fail "$model.ppd: $(entry "./usr/share/ppd/zpl-label/$model.ppd")"
done
if grep -vqx root/root <<<"$(awk '{ print $2 }' "$work/contents.txt")"; then
  fail "files not owned by root"
fi

# Debian's policy: the copyright file (machine-readable format) and the
# changelog, whose latest entry is this version, beside the compressed
# manual page.
dpkg-deb -x "$deb" "$work/unpacked"
doc=$work/unpacked/usr/share/doc/rastertozpl
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^Files: \*$' "$doc/copyright" || fail "the copyright file has no paragraph for every file"
gzip -t "$doc/changelog.gz" || fail "changelog.gz is not gzip"
# (Read whole: under pipefail, a head that stops early would fail gzip.)
latest=$(gzip -dc "$doc/changelog.gz")
latest=${latest%%$'\n'*}
[[ $latest == "rastertozpl ($version) "* ]] || fail "the changelog's latest entry is not $version: $latest"
man=$work/unpacked/usr/share/man/man1/zplpreview.1.gz
gzip -t "$man" || fail "the manual page is not compressed"
page=$(gzip -dc "$man")
[ "${page:0:3}" = ".TH" ] || fail "the compressed manual page is not a manual page"

# lintian, Debian's package checker: no errors (its warnings and notes are
# printed).
"$lintian" --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors"; }
grep -v 'running with root privileges' "$work/lintian.log" || true
echo "lintian: no errors"

# 4. Install into a staging root whose shared folders already hold files of
# other packages, as on a system with CUPS.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
for f in usr/lib/cups/filter/other usr/share/ppd/other/other.ppd usr/bin/other \
  usr/share/man/man1/other.1; do
  mkdir -p "$(dirname "$root/$f")"
  echo other >"$root/$f"
done
snapshot() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
snapshot >"$work/before.txt"
dpkg_staged() { dpkg --root="$root" --log="$work/dpkg.log" "$@"; }
dpkg_staged --force-depends -i "$deb" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log"; fail "dpkg -i failed"; }
grep -qx 'Status: install ok installed' <<<"$(dpkg_staged -s rastertozpl)" || fail "not installed"
for model in zpl203 zpl300 zpl600; do
  cmp "$root/usr/share/ppd/zpl-label/$model.ppd" "$work/ref/usr/share/ppd/zpl-label/$model.ppd" ||
    fail "installed $model.ppd differs from the build's"
done
[ -x "$root/usr/lib/cups/filter/rastertozpl" ] || fail "filter not installed as a program"
grep -qx /usr/share/ppd/zpl-label <<<"$(dpkg_staged -L rastertozpl)" || fail "dpkg -L lacks the PPD folder"
# Nothing installed refers to the build tree (no run path into it, say).
if grep -rl --binary-files=text "$build_dir" "$root/usr"; then
  fail "installed files name the build tree $build_dir"
fi

# 5. Remove it: the root is as it was, the PPD folder gone with it.
dpkg_staged -r rastertozpl >"$work/dpkg-remove.log" 2>&1 ||
  { cat "$work/dpkg-remove.log"; fail "dpkg -r failed"; }
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the removal left the root changed"
echo "installed into and removed from $root; nothing left behind"
