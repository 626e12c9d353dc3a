#!/usr/bin/env bash
# The test command's installed phase (scripts/installed-phase.sh) leaves an
# installed Debian package as it was. In a private mount namespace of the
# test's own, whose package database and system folders are overlays on a
# tmpfs (the live system is never touched), it installs the package built
# from the build tree with dpkg, then runs the installed phase twice, in its
# own namespace and in the way it takes where namespaces are refused (which
# must then leave the installation alone); after each, dpkg -V must find
# every file of the package as dpkg installed it.
#
# The phase runs a few quick tests of the build as its command (the whole
# suite would run this test again).
#
# installed_phase_test.sh --cpack FILE --build-dir DIR --source-dir DIR --work DIR
set -euo pipefail

inside=no
while [ $# -gt 0 ]; do
  case "$1" in
    --cpack) cpack=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --source-dir) source_dir=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --inside-namespace) inside=yes; shift ;;
    *) echo "installed_phase_test.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }
args=(--cpack "$cpack" --build-dir "$build_dir" --source-dir "$source_dir" --work "$work")

# dpkg -V of the package, which prints nothing when every file is as
# installed.
verify() {  # what
  local out
  out=$(dpkg -V rastertozpl 2>&1) || fail "dpkg -V failed $1: $out"
  [ -z "$out" ] || fail "dpkg -V $1: $out"
  grep -qx 'Status: install ok installed' <<<"$(dpkg -s rastertozpl)" ||
    fail "the package is not installed $1"
}

if [ $inside = yes ]; then
  deb=$(cat "$work/deb.path")
  mapfile -t paths < <(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\.||; s|/$||' | grep -v '^$')
  # Overlays over the package database and the deepest existing folder of
  # every path of the package.
  folders=(/var/lib/dpkg)
  for p in "${paths[@]}"; do
    d=$p
    while [ "$d" != / ] && [ ! -d "$d" ]; do d=$(dirname "$d"); done
    [ "$d" != / ] || fail "the package makes a folder in /: $p"
    folders+=("$d")
  done
  mapfile -t folders < <(printf '%s\n' "${folders[@]}" | LC_ALL=C sort -u)
  layers=$work/layers
  mkdir -p "$layers"
  mount -t tmpfs -o mode=700 zpl-package-test "$layers" || skip "no tmpfs in the namespace"
  n=0
  for d in "${folders[@]}"; do
    covered=no
    for o in "${folders[@]}"; do
      if [ "${d#"$o"/}" != "$d" ]; then covered=yes; fi
    done
    [ $covered = yes ] && continue
    n=$((n + 1))
    mkdir -p "$layers/$n/upper" "$layers/$n/work"
    mount -t overlay "zpl-package-test-$n" \
      -o "lowerdir=$d,upperdir=$layers/$n/upper,workdir=$layers/$n/work" "$d" ||
      skip "no overlay on $d in the namespace"
  done

  # The package, installed as a user would (its dependencies are those of a
  # machine with CUPS; triggers of other packages are left pending).
  dpkg --log="$work/dpkg.log" --force-depends --no-triggers -i "$deb" >"$work/dpkg-install.log" 2>&1 ||
    { cat "$work/dpkg-install.log"; fail "dpkg -i failed"; }
  verify "after dpkg -i"

  quick=(ctest --test-dir "$build_dir" -R '^cupstestppd\.')
  for way in namespace no-namespace; do
    extra=()
    [ $way = namespace ] || extra=(--no-namespace)
    "$source_dir/scripts/installed-phase.sh" --build "$build_dir" --work "$work/phase-$way" \
      "${extra[@]}" -- "${quick[@]}" >"$work/phase-$way.log" 2>&1 ||
      { cat "$work/phase-$way.log"; fail "the installed phase failed ($way)"; }
    verify "after the installed phase ($way)"
    echo "installed phase ($way): $(grep '^===' "$work/phase-$way.log" | tr -d '=' | sed 's/^ *//; s/ *$//')"
  done
  # Without a namespace, the phase ran with the package as it is.
  grep -q '^=== with the installed project' "$work/phase-no-namespace.log" ||
    fail "without a namespace, the phase did not keep to the installed package"
  exit 0
fi

# dpkg, dpkg-deb and mounts need root; namespaces may be refused (a
# container without the privilege).
for tool in dpkg dpkg-deb unshare; do
  command -v "$tool" >/dev/null || skip "$tool not found"
done
[ "$(id -u)" -eq 0 ] || skip "needs root (a mount namespace with the package installed into it)"
unshare --mount --propagation private -- true 2>/dev/null || skip "unshare -m is refused here"

rm -rf "$work"
mkdir -p "$work"
"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/pkg/rastertozpl_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no package built"
echo "$deb" >"$work/deb.path"

# The live system's view of the package, before and after.
live_state() { dpkg-query -W -f='${Status} ${Version}\n' rastertozpl 2>/dev/null || echo "not installed"; }
before=$(live_state)
status=0
unshare --mount --propagation private -- "$0" --inside-namespace "${args[@]}" || status=$?
after=$(live_state)
[ "$before" = "$after" ] || fail "the live system's package changed: $before -> $after"
[ $status -eq 0 ] || exit $status
echo "the installed package passed dpkg -V after both ways of the installed phase"
