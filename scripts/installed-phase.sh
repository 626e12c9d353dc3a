#!/usr/bin/env bash
# The test command's installed phase (scripts/test.sh): runs COMMAND, the
# release suite, with the build installed where the system keeps it, and
# leaves what is installed on the machine as it was, the Debian package
# (rastertozpl) or an earlier cmake --install alike:
#
#   scripts/installed-phase.sh --build DIR --work DIR [--no-namespace] -- COMMAND...
#
# As root (through sudo otherwise) it works in a private mount namespace
# (unshare -m): every folder the install writes into and CUPS's folders are
# overlays there, whose changes go to a tmpfs, so the install, the tests and
# the uninstall change nothing outside, and go with the namespace. Where
# that is refused (no unshare or no overlays here, or --no-namespace), it
# stages nothing over an installation: when something of the project is
# installed already, COMMAND runs with that installation and nothing is
# installed or removed; otherwise the build is installed into the system,
# COMMAND runs, and the install is undone at once.
#
# Either way, what the install touches and CUPS's folders (every entry, with
# the SHA-256 of every file) must be the same after COMMAND as before it
# (the tests write only into the build tree and folders of their own), and,
# once the install is undone, as before the install; outside the namespace,
# the same at the end as at the start. COMMAND runs as the caller, in the
# source folder. Exit status 0 when COMMAND and every check passed.
set -uo pipefail

build=""
work=""
namespace=yes
inside=no
run_as=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --no-namespace) namespace=no; shift ;;
    --inside-namespace) inside=yes; shift ;;
    --run-as) run_as=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "installed-phase.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
if [ -z "$build" ] || [ -z "$work" ] || [ $# -eq 0 ]; then
  echo "usage: installed-phase.sh --build DIR --work DIR [--no-namespace] -- COMMAND..." >&2
  exit 2
fi
cd "$(dirname "$0")/.." || exit 1
source_dir=$PWD
mkdir -p "$work" || exit 1
build=$(cd "$build" && pwd) || exit 1
work=$(cd "$work" && pwd) || exit 1
self=$source_dir/scripts/installed-phase.sh

# Mounts and installs need root: through sudo, with COMMAND run as the
# caller again (setpriv), with the caller's PATH and HOME.
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "installed phase: needs root or sudo"; exit 1; }
  no_ns=()
  [ $namespace = yes ] || no_ns=(--no-namespace)
  exec sudo -- env "PATH=$PATH" "HOME=$HOME" "$self" --build "$build" --work "$work" \
    --run-as "$(id -u):$(id -g)" "${no_ns[@]}" -- "$@"
fi
as_caller() {
  if [ -n "$run_as" ]; then
    setpriv --reuid="${run_as%:*}" --regid="${run_as#*:}" --init-groups -- "$@"
  else
    "$@"
  fi
}

serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
cups_folders=("$serverbin" "$datadir" /usr/share/ppd /etc/cups)

# What the install writes: its files, from an install into a staging folder.
stage=$work/stage
if [ $inside = no ]; then
  rm -rf "$stage"
  DESTDIR=$stage ZPL_INSTALL_RECORD_DIR=$work/stage-record cmake --install "$build" \
    >"$work/stage.log" 2>&1 ||
    { cat "$work/stage.log"; echo "installed phase: cmake --install into $stage failed"; exit 1; }
fi
mapfile -t installed_files < <(cd "$stage" && find . ! -type d | sed 's|^\.||' | LC_ALL=C sort)
[ ${#installed_files[@]} -gt 0 ] || { echo "installed phase: the install installs nothing"; exit 1; }

# The deepest folder of a path that exists.
existing_folder() {
  local d
  d=$(dirname "$1")
  while [ "$d" != / ] && [ ! -d "$d" ]; do d=$(dirname "$d"); done
  echo "$d"
}

# Every entry of CUPS's folders (type, mode, owner, path, link target, and
# the SHA-256 of every file), and each installed path with the folders
# above it, present or not.
manifest() {
  local d f
  for d in "${cups_folders[@]}"; do
    if [ ! -e "$d" ]; then
      echo "absent $d"
      continue
    fi
    find "$d" -printf '%y %#m %u:%g %p -> %l\n'
    find "$d" -type f -exec sha256sum {} +
  done
  for f in "${installed_files[@]}"; do
    d=$f
    while [ "$d" != / ]; do
      if [ -e "$d" ] || [ -L "$d" ]; then
        stat -c '%F %a %U:%G %n' "$d"
        [ -f "$d" ] && sha256sum "$d"
      else
        echo "absent $d"
      fi
      d=$(dirname "$d")
    done
  done
} 2>/dev/null
snapshot() {  # name
  manifest | LC_ALL=C sort -u >"$work/$1.txt"
}
same() {  # before after what
  if ! diff -u "$work/$1.txt" "$work/$2.txt" >"$work/diff-$1-$2.txt"; then
    echo "installed phase: the system's folders changed $3:"
    head -n 40 "$work/diff-$1-$2.txt"
    return 1
  fi
}

# Is something of the project installed already (a file the install writes,
# or the Debian package)?
project_installed() {
  local f status
  for f in "${installed_files[@]}"; do
    if [ -e "$f" ]; then return 0; fi
  done
  status=$(dpkg-query -W -f='${Status}' rastertozpl 2>/dev/null || true)
  [ "$status" = "install ok installed" ]
}

# The uninstall of what install_and_run installed (its own record).
uninstall() {
  cmake -DRECORD_DIR="$work/record" -P "$source_dir/cmake/ZplUninstall.cmake" >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; echo "installed phase: the uninstall failed"; return 1; }
}

# Install, COMMAND, and the uninstall when nothing was installed before
# (over an installation, only in the namespace, which discards it all). The
# install record is the phase's own, so that the build tree's record of a
# real install is left alone.
install_and_run() {
  local status=0 had=no
  project_installed && had=yes
  snapshot before
  rm -rf "$work/record"
  echo "installing $build into the system"
  # An interrupted phase still undoes the install.
  if [ $had = no ]; then trap 'uninstall; exit 1' INT TERM; fi
  if ! ZPL_INSTALL_RECORD_DIR=$work/record cmake --install "$build" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "installed phase: cmake --install failed"
    status=1
  else
    snapshot installed
    (cd "$source_dir" && as_caller "$@") || status=1
    snapshot after-tests
    same installed after-tests "while the tests ran" || status=1
  fi
  if [ $had = no ]; then
    if [ -f "$work/record/install_files.txt" ]; then uninstall || status=1; fi
    trap - INT TERM
    snapshot after-uninstall
    same before after-uninstall "from before the install to after the uninstall" || status=1
  fi
  return $status
}

# Inside the namespace: overlays over the folders, then the install.
if [ $inside = yes ]; then
  layers=$work/layers
  mkdir -p "$layers"
  mount -t tmpfs -o mode=700 zpl-installed-phase "$layers" || exit 3
  # The deepest existing folder of every installed file, and CUPS's folders.
  folders=()
  for f in "${installed_files[@]}"; do
    folders+=("$(existing_folder "$f")")
  done
  for d in "${cups_folders[@]}"; do
    if [ -d "$d" ]; then folders+=("$d"); else folders+=("$(existing_folder "$d")"); fi
  done
  mapfile -t folders < <(printf '%s\n' "${folders[@]}" | LC_ALL=C sort -u)
  for d in "${folders[@]}"; do
    if [ "$d" = / ]; then
      echo "installed phase: the install makes a folder in /, which cannot be overlaid"
      exit 3
    fi
  done
  n=0
  for d in "${folders[@]}"; do
    # A folder inside another one of the list is covered by its overlay.
    covered=no
    for o in "${folders[@]}"; do
      if [ "${d#"$o"/}" != "$d" ]; then covered=yes; fi
    done
    [ $covered = yes ] && continue
    n=$((n + 1))
    mkdir -p "$layers/$n/upper" "$layers/$n/work"
    mount -t overlay "zpl-installed-phase-$n" \
      -o "lowerdir=$d,upperdir=$layers/$n/upper,workdir=$layers/$n/work" "$d" 2>"$work/mount.log" ||
      { echo "installed phase: cannot overlay $d: $(cat "$work/mount.log")"; exit 3; }
    echo "overlay on $d"
  done
  install_and_run "$@"
  exit $?
fi

# Outside: the namespace, or without it, the way that never installs over
# an installation.
snapshot start
status=0
ran=no
if [ $namespace = yes ] && ! unshare --mount --propagation private -- true 2>/dev/null; then
  echo "no private mount namespace here (unshare -m refused)"
  namespace=no
fi
if [ $namespace = yes ]; then
  echo "=== in a private mount namespace ==="
  unshare --mount --propagation private -- "$self" --inside-namespace --build "$build" \
    --work "$work" --run-as "$run_as" -- "$@"
  result=$?
  if [ $result -eq 3 ]; then
    echo "the namespace cannot hold the install: without it"
  else
    ran=yes
    [ $result -eq 0 ] || status=1
  fi
fi
if [ $ran = no ]; then
  if project_installed; then
    echo "=== with the installed project (nothing is installed or removed) ==="
    snapshot installed
    (cd "$source_dir" && as_caller "$@") || status=1
    snapshot after-tests
    same installed after-tests "while the tests ran" || status=1
  else
    echo "=== installed into the system, and the install undone ==="
    install_and_run "$@" || status=1
  fi
fi
snapshot end
same start end "from the start of the phase to its end" || status=1
exit $status
