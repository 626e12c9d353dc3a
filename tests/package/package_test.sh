#!/usr/bin/env bash
# The Debian packages: builds them with CPack from the build tree (the
# filter's, rastertozpl, and the printer application's, zpl-printer-app),
# checks their control fields and their files (together exactly what the
# install rules install under /usr, each package exactly its component's,
# with CUPS's folders and modes, the documents Debian's policy asks for, the
# application's systemd unit and maintainer scripts), has lintian check them
# (no errors), installs them with dpkg into a staging root that already
# holds other packages' files in the shared folders (the application's
# scripts run there too, chrootless, on that root alone: its service is
# enabled there and nothing is started), removes them again: the root must
# be as it was; a purge takes the application's state too. Everything
# happens in the work folder; the system's package database is not touched.
#
# package_test.sh --cpack FILE --cmake FILE --build-dir DIR --version V --work DIR
#                 --lintian FILE [--sanitized]
set -euo pipefail

sanitized=no
while [ $# -gt 0 ]; do
  case "$1" in
    --cpack) cpack=$2 ;;
    --cmake) cmake=$2 ;;
    --build-dir) build_dir=$2 ;;
    --version) version=$2 ;;
    --work) work=$2 ;;
    --lintian) lintian=$2 ;;
    --sanitized) sanitized=yes; shift; continue ;;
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
  extra=()
  [ "$sanitized" = no ] || extra=(--sanitized)
  exec fakeroot -- "$0" --cpack "$cpack" --cmake "$cmake" --build-dir "$build_dir" \
    --version "$version" --work "$work" --lintian "$lintian" "${extra[@]}"
fi

rm -rf "$work"
mkdir -p "$work"

# 1. Build the package.
"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$work/pkg/rastertozpl_${version}_${arch}.deb
app_deb=$work/pkg/zpl-printer-app_${version}_${arch}.deb
for d in "$deb" "$app_deb"; do
  [ -f "$d" ] || { ls "$work/pkg"; fail "no package $d"; }
done

# 2. Control fields.
field() { dpkg-deb -f "${2:-$deb}" "$1"; }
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
# The application's package: libpappl's runtime package among the libraries
# dpkg-shlibdeps found, and nothing of CUPS's scheduler or filters.
[ "$(field Package "$app_deb")" = zpl-printer-app ] || fail "Package: $(field Package "$app_deb")"
[ "$(field Version "$app_deb")" = "$version" ] || fail "Version: $(field Version "$app_deb")"
grep -q 'IPP Everywhere' <<<"$(field Description "$app_deb")" || fail "Description: $(field Description "$app_deb")"
app_depends=$(field Depends "$app_deb" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//')
for needed in libc6 libcups2 libpappl1; do
  grep -qx "$needed" <<<"$app_depends" || fail "zpl-printer-app: Depends lacks $needed: $(field Depends "$app_deb")"
done
# libpappl in the tested release only (the job gate stands in for its own
# functions).
for bound in 'libpappl1 (>= 1.3.1)' 'libpappl1 (<< 1.3.2~)'; do
  grep -qF "$bound" <<<"$(field Depends "$app_deb")" || fail "zpl-printer-app: Depends lacks $bound: $(field Depends "$app_deb")"
done
for unwanted in cups-daemon cups-filters rastertozpl; do
  if grep -qx "$unwanted" <<<"$app_depends"; then fail "zpl-printer-app depends on $unwanted"; fi
done
echo "control: zpl-printer-app $(field Version "$app_deb"); Depends: $(field Depends "$app_deb")"

# 3. Files: exactly those the install rules put under /usr (so nothing is
# left out of the package), the filter and PPDs among them, owned by root.
DESTDIR=$work/ref "$cmake" --install "$build_dir" --prefix /usr >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
(cd "$work/ref" && find . ! -type d | sort) >"$work/expected.txt"
dpkg-deb -c "$deb" >"$work/contents.txt"
dpkg-deb -c "$app_deb" >"$work/app-contents.txt"
cat "$work/contents.txt" "$work/app-contents.txt" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/files.txt"
diff -u "$work/expected.txt" "$work/files.txt" || fail "package files differ from the install rules"
for component in rastertozpl zpl-printer-app; do
  DESTDIR=$work/ref-$component "$cmake" --install "$build_dir" --prefix /usr --component "$component" \
    >"$work/install-$component.log" 2>&1 || { cat "$work/install-$component.log"; fail "cmake --install --component $component failed"; }
  (cd "$work/ref-$component" && find . ! -type d | sort) >"$work/expected-$component.txt"
done
awk '$1 !~ /^d/ { print $6 }' "$work/contents.txt" | sort | diff -u "$work/expected-rastertozpl.txt" - ||
  fail "rastertozpl's files differ from its component's"
awk '$1 !~ /^d/ { print $6 }' "$work/app-contents.txt" | sort | diff -u "$work/expected-zpl-printer-app.txt" - ||
  fail "zpl-printer-app's files differ from its component's"
entry() { grep " $1\$" "$work/contents.txt" | awk '{ print $1, $2 }'; }
[ "$(entry ./usr/lib/cups/filter/rastertozpl)" = "-rwxr-xr-x root/root" ] ||
  fail "filter: $(entry ./usr/lib/cups/filter/rastertozpl)"
for model in zpl203 zpl300 zpl600; do
  [ "$(entry "./usr/share/ppd/zpl-label/$model.ppd")" = "-rw-r--r-- root/root" ] ||
    fail "$model.ppd: $(entry "./usr/share/ppd/zpl-label/$model.ppd")"
done
if grep -vqx root/root <<<"$(awk '{ print $2 }' "$work/contents.txt" "$work/app-contents.txt")"; then
  fail "files not owned by root"
fi
app_entry() { grep " $1\$" "$work/app-contents.txt" | awk '{ print $1, $2 }'; }
unit=./usr/lib/systemd/system/zpl-printer-app.service
[ "$(app_entry ./usr/bin/zpl-printer-app)" = "-rwxr-xr-x root/root" ] ||
  fail "zpl-printer-app: $(app_entry ./usr/bin/zpl-printer-app)"
[ "$(app_entry "$unit")" = "-rw-r--r-- root/root" ] || fail "the unit: $(app_entry "$unit")"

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

# The application's package: its unit runs the installed program's server
# (restarted when it fails, started with the system), its maintainer
# scripts are programs, its documents are there.
dpkg-deb -x "$app_deb" "$work/app-unpacked"
unit_file=$work/app-unpacked/${unit#./}
for line in 'ExecStart=/usr/bin/zpl-printer-app server ' 'Restart=on-failure' 'WantedBy=multi-user.target'; do
  grep -q "^$line" "$unit_file" || { cat "$unit_file"; fail "the unit has no line $line"; }
done
dpkg-deb -e "$app_deb" "$work/app-control"
for script in postinst prerm postrm; do
  [ -x "$work/app-control/$script" ] || fail "zpl-printer-app has no $script program"
done
app_doc=$work/app-unpacked/usr/share/doc/zpl-printer-app
[ "$(head -n 1 "$app_doc/copyright")" = "$(head -n 1 "$doc/copyright")" ] || fail "zpl-printer-app: no copyright file"
latest=$(gzip -dc "$app_doc/changelog.gz")
latest=${latest%%$'\n'*}
[[ $latest == "zpl-printer-app ($version) "* ]] || fail "zpl-printer-app's changelog: $latest"
page=$(gzip -dc "$work/app-unpacked/usr/share/man/man1/zpl-printer-app.1.gz")
[ "${page:0:3}" = ".TH" ] || fail "zpl-printer-app has no manual page"

# lintian, Debian's package checker: no errors (its warnings and notes are
# printed).
"$lintian" --fail-on error "$deb" "$app_deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors"; }
grep -v 'running with root privileges' "$work/lintian.log" || true
echo "lintian: no errors"

# 4. Install into a staging root whose shared folders already hold files of
# other packages, as on a system with CUPS.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# systemd's own folders are there, as systemd's package has them.
for f in usr/lib/cups/filter/other usr/share/ppd/other/other.ppd usr/bin/other \
  usr/share/man/man1/other.1 usr/lib/systemd/system/other.service; do
  mkdir -p "$(dirname "$root/$f")"
  echo other >"$root/$f"
done
mkdir -p "$root/etc/systemd/system" "$root/var/lib/systemd"
snapshot() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
snapshot >"$work/before.txt"
# The maintainer scripts run outside the root (it holds no shell), with
# DPKG_ROOT naming it; they touch nothing else. The system's own service
# links are held against that.
host_links() {
  find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled -name 'zpl-printer-app*' 2>/dev/null | sort
}
host_before=$(host_links)
dpkg_staged() { dpkg --root="$root" --log="$work/dpkg.log" --force-script-chrootless "$@"; }
dpkg_staged --force-depends -i "$deb" "$app_deb" >"$work/dpkg-install.log" 2>&1 ||
  { cat "$work/dpkg-install.log"; fail "dpkg -i failed"; }
for package in rastertozpl zpl-printer-app; do
  grep -qx 'Status: install ok installed' <<<"$(dpkg_staged -s "$package")" || fail "$package not installed"
done
# Enabled in the root, as on a system that will start it with systemd.
enabled=$root/etc/systemd/system/multi-user.target.wants/zpl-printer-app.service
[ "$(readlink "$enabled")" = /usr/lib/systemd/system/zpl-printer-app.service ] ||
  fail "the service is not enabled in the root: $(ls -l "$enabled" 2>&1)"
[ "$(host_links)" = "$host_before" ] || fail "the maintainer scripts changed the system's service links"
for model in zpl203 zpl300 zpl600; do
  cmp "$root/usr/share/ppd/zpl-label/$model.ppd" "$work/ref/usr/share/ppd/zpl-label/$model.ppd" ||
    fail "installed $model.ppd differs from the build's"
done
[ -x "$root/usr/lib/cups/filter/rastertozpl" ] || fail "filter not installed as a program"
grep -qx /usr/share/ppd/zpl-label <<<"$(dpkg_staged -L rastertozpl)" || fail "dpkg -L lacks the PPD folder"
# Nothing installed refers to the build tree (no run path into it, say). A
# sanitizer build's programs carry the names of the headers the build
# generates (media/'s label sizes) in UndefinedBehaviorSanitizer's source
# locations, for its reports only: those are left out there.
mapfile -t named < <(grep -raoh --binary-files=text "$build_dir/[-A-Za-z0-9_./+]*" "$root/usr" | sort -u)
if [ "$sanitized" = yes ]; then
  mapfile -t named < <(printf '%s\n' "${named[@]}" | grep -v '\.h$' | grep -v '^$' || true)
fi
[ ${#named[@]} -eq 0 ] || fail "installed files name the build tree: ${named[*]}"

# The installed application prints its test page: its server, run from
# the root (as the caller, or as nobody for root, with a home of its own in
# the work folder, for localhost only, stopped at the end), finds the
# sample label in the install's data folder from its own path and sends
# one label to a printer on a file: device.
page_test=$work/test-page
rm -rf "$page_test"
mkdir -p "$page_test/home" "$page_test/labels"
app_env=(env -i "PATH=/usr/bin:/bin" "HOME=$page_test/home" "TMPDIR=$page_test/home"
         "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$page_test/no-system-bus" "ASAN_OPTIONS=detect_leaks=0")
as_user=()
if [ -n "${FAKEROOTKEY:-}" ]; then
  # Out of fakeroot: the server runs as the caller really is.
  as_user=(env -u LD_PRELOAD -u FAKEROOTKEY --)
elif [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$page_test"
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --)
fi
# shellcheck source-path=SCRIPTDIR source=../../scripts/app-server.sh
. "$(dirname "$0")/../../scripts/app-server.sh"
app_pid=""
# shellcheck disable=SC2317 # run from the trap
stop_page_server() { stop_process "$app_pid"; }
trap stop_page_server EXIT
staged_app=$root/usr/bin/zpl-printer-app
start_app_server "$staged_app" 120 "$page_test/app.log" info "$page_test/app.out" ||
  { cat "$page_test/app.out"; fail "the installed application's server did not start"; }
"${as_user[@]}" "${app_env[@]}" "$staged_app" add -d labels -m zpl_203dpi -v "file://$page_test/labels" \
  -u "ipp://localhost:$app_port/ipp/system" >"$page_test/add.out" 2>&1 ||
  { cat "$page_test/add.out"; fail "the installed application did not add a printer"; }
http() {  # method path [form]: the answer, on localhost's port, within 10 s
  local body=${3:-}
  exec 3<>"/dev/tcp/127.0.0.1/$app_port" || return 1
  if [ "$1" = POST ]; then
    printf 'POST %s HTTP/1.1\r\nHost: localhost:%s\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
      "$2" "$app_port" "${#body}" "$body" >&3
  else
    printf 'GET %s HTTP/1.1\r\nHost: localhost:%s\r\nConnection: close\r\n\r\n' "$2" "$app_port" >&3
  fi
  timeout 10 cat <&3 || true
  exec 3<&-
}
session=$(http GET /labels/ | sed -n 's/.*name="session" value="\([^"]*\)".*/\1/p' | head -n 1)
[ -n "$session" ] || fail "the printer's page has no form to press Print Test Page on"
http POST /labels/ "session=$session&action=print-test-page" >"$page_test/pressed.out"
printed=""
for _ in $(seq 600); do
  mapfile -t printed < <(find "$page_test/labels" -type f -size +0)
  [ ${#printed[@]} -eq 0 ] || { sleep 1; break; }
  sleep 0.1
done
[ ${#printed[@]} -eq 1 ] ||
  { grep -i 'test page' "$page_test/app.log"; fail "the installed application's test page was not printed"; }
check=$("$root/usr/bin/zplpreview" --check <"${printed[0]}" 2>&1) || true
grep -q '^labels: 1,' <<<"$check" || { echo "$check"; fail "the test page is not one label"; }
stop_process "$app_pid"
app_pid=""
trap - EXIT
echo "the installed application printed its test page from $root/usr/share/zpl-printer-app"

# 5. Remove them: the root is as it was, the PPD folder and the service's
# links gone with them.
dpkg_staged -r rastertozpl zpl-printer-app >"$work/dpkg-remove.log" 2>&1 ||
  { cat "$work/dpkg-remove.log"; fail "dpkg -r failed"; }
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" || fail "the removal left the root changed"
[ "$(host_links)" = "$host_before" ] || fail "the removal changed the system's service links"
echo "installed into and removed from $root; nothing left behind"
# Both stay known to dpkg until purged (apt refuses to purge a package it no
# longer knows, and with it the whole command), and one command purges both.
for package in rastertozpl zpl-printer-app; do
  grep -qx 'Status: deinstall ok config-files' <<<"$(dpkg_staged -s "$package" 2>&1)" ||
    fail "$package is not kept until a purge after its removal: $(dpkg_staged -s "$package" 2>&1 | head -n 3)"
done
dpkg_staged -P rastertozpl zpl-printer-app >"$work/dpkg-purge-both.log" 2>&1 ||
  { cat "$work/dpkg-purge-both.log"; fail "dpkg -P of both packages after their removal failed"; }
for package in rastertozpl zpl-printer-app; do
  if dpkg_staged -s "$package" >/dev/null 2>&1; then fail "$package is still known after the purge"; fi
done
echo "both packages purged in one command after their removal"

# 6. A purge of the application also takes the printers' state and spool
# folder its service made as root.
dpkg_staged --force-depends -i "$app_deb" >"$work/dpkg-install2.log" 2>&1 ||
  { cat "$work/dpkg-install2.log"; fail "dpkg -i failed"; }
mkdir -p "$root/var/spool/zpl-printer-app"
echo state >"$root/var/lib/zpl-printer-app.state"
echo settings >"$root/var/lib/zpl-printer-app.settings"
echo job >"$root/var/spool/zpl-printer-app/p00001j00000001.pwg"
dpkg_staged -P zpl-printer-app >"$work/dpkg-purge.log" 2>&1 ||
  { cat "$work/dpkg-purge.log"; fail "dpkg -P failed"; }
rmdir "$root/var/spool"
snapshot >"$work/purged.txt"
diff -u "$work/before.txt" "$work/purged.txt" || fail "the purge left the root changed"
echo "purged: the application's state went with it"
