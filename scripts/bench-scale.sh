#!/usr/bin/env bash
# Many printers on one printer application (not part of the test command):
# for each count of printers, one server (Release build, on localhost as an
# ordinary user, nobody when run as root) with that many printers, each on a
# port of 127.0.0.1 (the application's raw: device) of bench/printer_scale's
# sink (a printer that answers
# status queries as a ready one does and holds every job's stream against
# the stream of a job sent alone first), then JOBS jobs of the sample label PDF sent to every printer at
# once, one connection each, while a client asks for a printer's state
# every 50 ms.
#
# Prints, per count: the time until every job has ended; the slowest
# answer to a state query and to a Print-Job, and how many state queries
# took over a second; the listen-queue overflows the kernel counted
# meanwhile (TcpExtListenOverflows, for the whole machine); the server's
# peak threads and peak memory (VmHWM), its memory before the burst and
# 10 s after the last job ended; and whether every stream is the one a job
# alone sends, none lost.
#
#   scripts/bench-scale.sh [-j JOBS] [PRINTERS...]   (default: 5 jobs; 20 50 100 200 printers)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs_each=5
if [ "${1:-}" = -j ]; then
  jobs_each=$2
  shift 2
fi
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(20 50 100 200)

scripts/deps.sh
for tool in setpriv timeout; do
  command -v "$tool" >/dev/null || { echo "bench-scale: $tool is missing" >&2; exit 1; }
done

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zpl-printer-app printer_scale zpl_samples -j "$(nproc)" >/dev/null
app=$PWD/$build/zpl-printer-app/zpl-printer-app
scale=$PWD/$build/bench/printer_scale
document=$PWD/$build/samples/shipping-label.pdf

# shellcheck source=scripts/app-server.sh
. scripts/app-server.sh

listen_overflows() {
  awk '/^TcpExt:/ { if (!n) { for (i = 1; i <= NF; i++) name[i] = $i; n = 1 } else
         for (i = 1; i <= NF; i++) if (name[i] == "ListenOverflows") print $i }' /proc/net/netstat
}

status_kib() {  # pid field
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}

sink_pid=""
app_pid=""
cleanup() {
  stop_process "$sink_pid"
  stop_process "$app_pid"
}
trap cleanup EXIT

printf '\n%-8s %5s %8s %10s %10s %7s %9s %8s %9s %9s %10s %s\n' printers jobs ended_s \
  slowest_q_s slowest_pj_s q_over_1s overflows threads peak_MiB idle_MiB after_MiB streams
for n in "${counts[@]}"; do
  work=$PWD/$build/bench-scale/$n
  rm -rf "$work"
  mkdir -p "$work/home"
  app_as_user "$work/home"

  "$scale" sink "$n" "$work" >"$work/sink.out" 2>&1 &
  sink_pid=$!
  for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.05; done
  [ -s "$work/ports" ] || { echo "bench-scale: the printers did not start" >&2; exit 1; }

  start_app_server "$app" 3600 "$work/server.log" warn "$work/server.out" ||
    { echo "bench-scale: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
  server=$(awk '{ print $1 }' "/proc/$app_pid/task/$app_pid/children")
  names=()
  i=0
  while read -r port; do
    i=$((i + 1))
    "${as_user[@]}" "${app_env[@]}" "$app" add -d "p$i" -m zpl_203dpi -v "raw://127.0.0.1:$port" \
      -u "ipp://localhost:$app_port/ipp/system" >/dev/null
    names+=("p$i")
  done <"$work/ports"

  # One job alone: the stream every other one must be.
  "$scale" burst "ipp://localhost:$app_port" 1 "$document" application/pdf 0 p1 >"$work/alone.out"
  sleep 2
  idle_kib=$(status_kib "$server" VmRSS)

  before=$(listen_overflows)
  burst_status=0
  "$scale" burst "ipp://localhost:$app_port" "$jobs_each" "$document" application/pdf "$server" "${names[@]}" \
    >"$work/burst.out" || burst_status=$?
  after=$(listen_overflows)
  sleep 10
  after_kib=$(status_kib "$server" VmRSS)
  peak_kib=$(status_kib "$server" VmHWM)

  stop_process "$app_pid"
  app_pid=""
  stop_process "$sink_pid"
  sink_pid=""

  # Every stream the one of the job alone (the first received), once or
  # several times over, and as many as jobs.
  expected=$((n * jobs_each + 1))
  streams=$(awk -v want="$expected" '{ total += $3; if ($4 == 1) same += $3 }
    END { if (total == want && same == total) print "all " total " exact";
          else printf "%d of %d, %d exact\n", total, want, same }' "$work/streams")
  read -r _ _ _ _ _ completed <"$work/burst.out" || true
  read -r _ _ _ ended _ pj < <(sed -n 2p "$work/burst.out")
  read -r _ _ _ slowest _ over < <(sed -n 3p "$work/burst.out")
  [ "$burst_status" -eq 0 ] || streams="$streams; jobs completed: $completed of $((n * jobs_each))"
  awk -v n="$n" -v j="$((n * jobs_each))" -v e="$ended" -v q="$slowest" -v pj="$pj" -v o="$over" \
    -v ov="$((after - before))" -v t="$(awk '$1 == "peak_threads" { print $2 }' "$work/burst.out")" -v p="$peak_kib" \
    -v i="$idle_kib" -v a="$after_kib" -v s="$streams" \
    'BEGIN { printf "%-8d %5d %8.2f %10.3f %10.2f %7d %9d %8d %9.0f %9.0f %10.0f %s\n",
             n, j, e, q, pj, o, ov, t, p / 1024, i / 1024, a / 1024, s }'
  grep '^refused' "$work/burst.out" | sed 's/^/    /' || true
done
