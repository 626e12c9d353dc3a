# shellcheck shell=bash
# A private CUPS scheduler for the tests, sourced by their scripts (bash):
# cupsd run as an ordinary user, as CUPS's own test suite does (as root it
# would demand root-owned filters and run them as another user), with its
# configuration, spool, cache, logs and state in the test's work folder,
# listening only on a local socket, file: devices allowed only here. Its
# filter, backend and data folders hold links to the system's files, and
# folders of its own where a test adds files (the filters, the MIME types,
# the drivers), so that the system's CUPS is never touched and a test never
# writes through a link into it.
#
#   cupsd_init WORK            the work folder made anew (a scheduler left
#                              over from a killed run of the same folder
#                              stopped first); sets cupsd_work, cupsd_base
#                              (the scheduler's folder), cupsd_socket,
#                              run_user and run_group
#   cupsd_link_system [SKIP]   links the system's filters, backends, helper
#                              daemons, CGI programs and data files; SKIP
#                              names those a test supplies itself, as
#                              filter/NAME, mime/NAME or model/NAME
#   cupsd_configure            writes cups-files.conf and cupsd.conf
#   cupsd_start                starts the scheduler and waits until it
#                              answers; CUPS_SERVER and HOME point the
#                              clients at it from then on
#   cupsd_stop                 stops it (also from cupsd_finish)
#   cupsd_finish STATUS        stops it, shows the end of its error log when
#                              STATUS is not 0, removes its temporary folders
#   as_run_user COMMAND...     runs COMMAND as the scheduler's user
#   client COMMAND...          runs a client program in the C locale, whose
#                              texts the tests read
#
# The sanitizer builds' options reach the filters (PassEnv), with the
# LeakSanitizer suppressions in lsan.supp beside this file.

cupsd_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cupsd_system_serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
cupsd_system_datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
cupsd_pid=""
cupsd_cleanup_dirs=()

if [ "$(id -u)" -eq 0 ]; then
  run_user=nobody
  run_group=$(id -gn nobody)
else
  run_user=$(id -un)
  run_group=$(id -gn)
fi

as_run_user() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid="$run_user" --regid="$run_group" --clear-groups -- "$@"
  else
    "$@"
  fi
}

# Client programs whose output the tests read answer in the C locale
# (libcups translates "is running", "request id is" and its errors); the
# scheduler and the filters keep the caller's locale.
client() { LC_ALL=C "$@"; }

cupsd_init() {
  local work=$1 old_pid
  if [ -f "$work/cupsd.pid" ]; then
    old_pid=$(cat "$work/cupsd.pid")
    if [ -n "$old_pid" ] && [ -r "/proc/$old_pid/cmdline" ] &&
      grep -qF "$work/" <<<"$(tr '\0' ' ' <"/proc/$old_pid/cmdline")"; then
      kill -TERM "$old_pid" 2>/dev/null || true
      sleep 0.5
    fi
  fi
  rm -rf "$work"
  mkdir -p "$work"
  cupsd_work=$(cd "$work" && pwd)
  cupsd_base=$cupsd_work/cupsd
  mkdir -p "$cupsd_base"
  if [ "$(id -u)" -eq 0 ] && ! as_run_user test -w "$cupsd_base" 2>/dev/null; then
    chown "$run_user:$run_group" "$cupsd_base"
    if ! as_run_user test -w "$cupsd_base" 2>/dev/null; then
      # The build tree is out of the user's reach: a temporary folder.
      rmdir "$cupsd_base"
      cupsd_base=$(mktemp -d /tmp/zpl-cups-test.XXXXXX)
      cupsd_cleanup_dirs+=("$cupsd_base")
      chmod 755 "$cupsd_base"
    fi
  fi
  cupsd_socket=$cupsd_base/sock
  if [ ${#cupsd_socket} -gt 100 ]; then
    local sockdir
    sockdir=$(mktemp -d /tmp/zpl-cups-sock.XXXXXX)
    cupsd_cleanup_dirs+=("$sockdir")
    if [ "$(id -u)" -eq 0 ]; then chown "$run_user:$run_group" "$sockdir"; fi
    cupsd_socket=$sockdir/sock
  fi
  mkdir -p "$cupsd_base"/{conf/ssl,state,cache,spool/tmp,log,out,bin/filter,bin/backend,bin/daemon,bin/cgi-bin,bin/driver,data/model,data/mime}
  printf 'scheduler work: %s\nsocket: %s\nrunning as: %s\n' "$cupsd_base" "$cupsd_socket" "$run_user"
}

cupsd_skipped() {  # entry, skip list...
  local entry=$1 s
  shift
  for s in "$@"; do
    [ "$entry" = "$s" ] && return 0
  done
  return 1
}

cupsd_link_system() {
  local dir f
  for dir in filter backend daemon cgi-bin; do
    for f in "$cupsd_system_serverbin/$dir"/*; do
      cupsd_skipped "$dir/$(basename "$f")" "$@" && continue
      [ -e "$f" ] && ln -s "$f" "$cupsd_base/bin/$dir/"
    done
  done
  for f in "$cupsd_system_datadir"/*; do
    case "$(basename "$f")" in
      model | mime) ;;
      *) ln -s "$f" "$cupsd_base/data/" ;;
    esac
  done
  for dir in mime model; do
    for f in "$cupsd_system_datadir/$dir"/*; do
      cupsd_skipped "$dir/$(basename "$f")" "$@" && continue
      [ -e "$f" ] && ln -s "$f" "$cupsd_base/data/$dir/"
    done
  done
  return 0
}

cupsd_configure() {
  local base=$cupsd_base
  cat >"$base/conf/cups-files.conf" <<EOF
User $run_user
Group $run_group
SystemGroup root
FileDevice Yes
Printcap $base/state/printcap
ServerRoot $base/conf
ServerKeychain $base/conf/ssl
CreateSelfSignedCerts no
StateDir $base/state
CacheDir $base/cache
ServerBin $base/bin
DataDir $base/data
RequestRoot $base/spool
TempDir $base/spool/tmp
AccessLog $base/log/access_log
ErrorLog $base/log/error_log
PageLog $base/log/page_log
PassEnv ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
EOF
  cat >"$base/conf/cupsd.conf" <<EOF
Listen $cupsd_socket
Browsing Off
BrowseLocalProtocols none
WebInterface No
LogLevel debug
MaxLogSize 0
ErrorPolicy abort-job
PreserveJobHistory Yes
PreserveJobFiles No
MaxJobs 0
DefaultAuthType None
<Policy default>
  <Limit All>
    Order Allow,Deny
  </Limit>
</Policy>
EOF
  return 0
}

cupsd_start() {
  local base=$cupsd_base
  # -h: the links themselves, never the system's files they point to.
  if [ "$(id -u)" -eq 0 ]; then chown -R -h "$run_user:$run_group" "$base"; fi
  # Sanitizer builds: cupsd hands these to the filters (PassEnv). Full
  # stacks, so that the suppression names exactly the libcups function that
  # leaks.
  cp "$cupsd_lib_dir/lsan.supp" "$base/conf/lsan.supp"
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
  export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$base/conf/lsan.supp"
  # Clients talk only to the private scheduler.
  export CUPS_SERVER=$cupsd_socket
  export HOME=$base
  unset PRINTER LPDEST
  # A copy of cupsd: a security profile that the system may attach to
  # /usr/sbin/cupsd by its path (AppArmor) would keep it out of the build
  # tree. exec: the background job's PID is cupsd's own, for the stop.
  cp /usr/sbin/cupsd "$base/bin/cupsd"
  (
    if [ "$(id -u)" -eq 0 ]; then
      exec setpriv --reuid="$run_user" --regid="$run_group" --clear-groups -- \
        "$base/bin/cupsd" -f -c "$base/conf/cupsd.conf" -s "$base/conf/cups-files.conf"
    fi
    exec "$base/bin/cupsd" -f -c "$base/conf/cupsd.conf" -s "$base/conf/cups-files.conf"
  ) >"$base/log/cupsd.out" 2>&1 &
  cupsd_pid=$!
  echo "$cupsd_pid" >"$cupsd_work/cupsd.pid"
  for _ in $(seq 100); do
    if grep -q 'is running' <<<"$(client lpstat -r 2>/dev/null)"; then return 0; fi
    if ! kill -0 "$cupsd_pid" 2>/dev/null; then
      echo "FAIL: cupsd did not start:"
      cat "$base/log/cupsd.out"
      return 1
    fi
    sleep 0.1
  done
  grep -q 'is running' <<<"$(client lpstat -r)" ||
    { echo "FAIL: scheduler not answering on $cupsd_socket"; return 1; }
}

# cupsd_stop and cupsd_finish run from the callers' traps, which shellcheck
# does not follow.
# shellcheck disable=SC2317
cupsd_stop() {
  if [ -n "$cupsd_pid" ] && kill -0 "$cupsd_pid" 2>/dev/null; then
    kill -TERM "$cupsd_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$cupsd_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  cupsd_pid=""
}

# shellcheck disable=SC2317
cupsd_finish() {
  local status=$1
  cupsd_stop
  if [ "$status" -ne 0 ] && [ -n "${cupsd_base:-}" ] && [ -f "$cupsd_base/log/error_log" ]; then
    echo "--- last lines of the private scheduler's error_log ---"
    grep -v '^D ' "$cupsd_base/log/error_log" | tail -n 30 || true
  fi
  if [ ${#cupsd_cleanup_dirs[@]} -gt 0 ]; then rm -rf "${cupsd_cleanup_dirs[@]}"; fi
  return 0
}
