# shellcheck shell=bash disable=SC2034,SC2154
# (The functions set variables for the caller and read its arrays.)
# Sourced by the scripts that run the printer application on this computer
# (scripts/demo-app.sh, scripts/bench-app.sh, the everywhere end-to-end
# test): the virtual label printer and the application's server, each on a
# free port of localhost, each with a time limit of its own.

# home [folder...]: how the application's server and its clients are run
# here: as_user (nobody, when run as root, owning home and the folders
# named) and app_env (a clean environment with HOME in home and no system
# bus, so that nothing of the machine's own session is used).
app_as_user() {
  local home=$1
  as_user=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody "$@"
    as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --)
  fi
  app_env=(env -i "PATH=/usr/bin:/bin" "HOME=$home" "TMPDIR=$home"
           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${home%/*}/no-system-bus")
}

# port: whether something takes connections on it (127.0.0.1 or ::1).
listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || (exec 3<>"/dev/tcp/::1/$1") 2>/dev/null
}

# A port for a server, free on both loopback addresses now, and below the
# ports the kernel hands out to sockets bound to port 0 (a virtual
# printer's, a client's), which could otherwise take it once it is checked:
# the server would then get only one of the two addresses.
pick_port() {
  local first_ephemeral last first candidate
  read -r first_ephemeral _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || first_ephemeral=32768
  last=$((first_ephemeral - 1))
  first=20000
  [ $((last - first)) -ge 1000 ] || first=10000
  [ $((last - first)) -ge 1000 ] || { first=20000; last=59999; }
  for _ in $(seq 50); do
    candidate=$((first + (RANDOM * 32768 + RANDOM) % (last - first + 1)))
    listening "$candidate" || { echo "$candidate"; return 0; }
  done
  return 1
}

# port pid: whether every socket listening on the port is the server's, the
# child of pid (its time limit). A server that got only one of the two
# loopback addresses (another took the other between the port's pick and
# the server's start) leaves requests to whoever holds the other.
listens_alone() {
  local server lines
  server=$(awk '{ print $1 }' "/proc/$2/task/$2/children" 2>/dev/null)
  lines=$(ss -Hltnp "sport = :$1" 2>/dev/null)
  [ -n "$server" ] && [ -n "$lines" ] && ! grep -qv "pid=$server," <<<"$lines"
}

# pid: stops it and waits for it.
stop_process() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# preview folder seconds out: the virtual printer (zplpreview --listen) on
# a port of 127.0.0.1 of its own choosing, its labels into folder, its
# output into out. Sets printer_pid and printer_port; 1 when it did not
# start.
start_virtual_printer() {
  local preview=$1 folder=$2 seconds=$3 out=$4
  "$preview" --listen 127.0.0.1:0 -o "$folder" --exit-after-seconds "$seconds" >"$out" 2>&1 &
  printer_pid=$!
  printer_port=""
  for _ in $(seq 100); do
    printer_port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$out")
    [ -n "$printer_port" ] && return 0
    kill -0 "$printer_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# app seconds log level out: the application's server on a port free on
# both loopback addresses (it listens on both), for localhost only, run as
# "${as_user[@]}" "${app_env[@]}" (arrays of the caller's), stopped after
# seconds; its log into log at level, its output into out. Sets app_pid
# (the time limit's own process, for stop_process) and app_port; 1 when it
# did not start.
start_app_server() {
  local app=$1 seconds=$2 log=$3 level=$4 out=$5 candidate
  app_pid=""
  app_port=""
  for _ in $(seq 5); do
    candidate=$(pick_port) || continue
    (
      exec "${as_user[@]}" "${app_env[@]}" timeout -k 5 "$seconds" "$app" server \
        -o "server-port=$candidate" -o server-hostname=localhost -o "log-file=$log" -o "log-level=$level"
    ) >"$out" 2>&1 &
    app_pid=$!
    for _ in $(seq 200); do
      if listening "$candidate"; then
        listens_alone "$candidate" "$app_pid" && { app_port=$candidate; return 0; }
        break
      fi
      kill -0 "$app_pid" 2>/dev/null || break
      sleep 0.05
    done
    stop_process "$app_pid"
    app_pid=""
  done
  return 1
}
