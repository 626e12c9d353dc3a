#!/usr/bin/env bash
# The printer application beside the filter on the same job (not part of the
# test command): 200 labels of the 4 x 6 in sample label at 203 dpi, the
# label rendered once by ghostscript as PWG raster and its page repeated.
#
#   - the filter: rastertozpl on the 1-bit raster (black_1), as a CUPS queue
#     runs it, its printer stream written to standard output;
#   - the application: the same 1-bit raster, and the label as 8-bit grey
#     (sgray_8, what driverless clients send, made one bit per dot by the
#     application), and that grey label as Apple raster (image/urf, from
#     bench/raster_to_urf), each sent by ipptool with Print-Job to a printer on a
#     file device, timed until the job has ended (bench/app_job.test asks
#     every 10 ms). The server runs on localhost as an ordinary user (nobody
#     when run as root), its state in the work folder, and is stopped at the
#     end.
#
# Prints the median times, labels per second, the ratio application /
# filter, and the peak memory of the filter and of the server.
#
#   scripts/bench-app.sh [RUNS]     (default 10 runs per command)
#   LABELS=1000 scripts/bench-app.sh  (a longer job; default 200 labels)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
labels=${LABELS:-200}
scripts/deps.sh
for tool in hyperfine /usr/bin/time ipptool gs setpriv timeout; do
  command -v "$tool" >/dev/null || { echo "bench-app: $tool is missing" >&2; exit 1; }
done

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rastertozpl zpl-printer-app zpl_ppds zpl_samples raster_to_urf -j "$(nproc)" >/dev/null

work=$PWD/$build/bench-app
rm -rf "$work"
mkdir -p "$work/home" "$work/out"
filter=$PWD/$build/filter/rastertozpl
app=$PWD/$build/zpl-printer-app/zpl-printer-app
ppd=$PWD/$build/ppd/zpl203.ppd

# The jobs: one page rendered, then repeated (PWG raster: the sync word,
# then each page's header and lines).
render() {  # out, ghostscript raster options...
  local out=$1
  shift
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r203 "$@" -sOutputFile="$out.page" \
    "$build/samples/shipping-label.pdf"
  { head -c 4 "$out.page"; for _ in $(seq "$labels"); do tail -c +5 "$out.page"; done; } >"$out"
}
render "$work/black1.pwg" -dcupsColorSpace=3 -dcupsBitsPerColor=1
render "$work/sgray8.pwg" -dcupsColorSpace=18 -dcupsBitsPerColor=8
"$build/bench/raster_to_urf" <"$work/sgray8.pwg" >"$work/sgray8.urf"

# The server, as an ordinary user, on a free port of localhost.
# shellcheck source=scripts/app-server.sh
. scripts/app-server.sh
app_as_user "$work/home" "$work/out"
app_pid=""
trap 'stop_process "$app_pid"' EXIT
# The log at error: libpappl logs a line for every raster page at info, so
# a long job's log passes 1 MiB within the runs and libpappl's rotation
# hangs the server (a fault of libpappl 1.3.1).
start_app_server "$app" 3600 "$work/server.log" error "$work/server.out" ||
  { echo "bench-app: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
port=$app_port
"${as_user[@]}" "${app_env[@]}" "$app" add -d bench -m zpl_203dpi -v "file://$work/out" \
  -u "ipp://localhost:$port/ipp/system" >/dev/null
uri=ipp://localhost:$port/ipp/print/bench
submit() {  # raster file [format]: the command line, for hyperfine
  echo "ipptool -T 300 -f $1 -d filetype=${2:-image/pwg-raster} $uri $PWD/bench/app_job.test"
}
# Once each, and the two outputs compared: the same labels (the filter also
# saves the settings, ^JUS, which the application never sends).
PPD=$ppd "$filter" 1 u t 1 "" "$work/black1.pwg" 2>/dev/null >"$work/filter.zpl"
ipptool -T 300 -f "$work/black1.pwg" -d filetype=image/pwg-raster "$uri" bench/app_job.test ||
  { echo "bench-app: the job through the application failed" >&2; exit 1; }
if [ "$(sed 's/\^JUS//' "$work/filter.zpl" | md5sum)" != "$(md5sum <"$work/out/bench.prn")" ]; then
  echo "bench-app: the application's stream is not the filter's" >&2
fi

export PPD=$ppd
hyperfine -N --warmup 2 --runs "$runs" --export-csv "$work/times.csv" --style none \
  "$filter 1 u t 1 '' $work/black1.pwg" "$(submit "$work/black1.pwg")" "$(submit "$work/sgray8.pwg")" \
  "$(submit "$work/sgray8.urf" image/urf)" \
  >/dev/null

/usr/bin/time -f "%M" -o "$work/filter.peak" "$filter" 1 u t 1 "" "$work/black1.pwg" >/dev/null 2>&1
server=$(awk '{ print $1 }' "/proc/$app_pid/task/$app_pid/children" 2>/dev/null || true)
server_peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$server/status" 2>/dev/null || echo "?")

median() {  # row of the CSV (command,mean,stddev,median,...)
  awk -F, -v row="$1" 'NR == row + 1 { print $4 }' "$work/times.csv"
}
f=$(median 1)
printf '\n%-34s %10s %12s %8s\n' "$labels labels, 4 x 6 in at 203 dpi" median_ms labels_per_s ratio
row() {  # name, CSV row
  awk -v n="$1" -v t="$(median "$2")" -v f="$f" -v l="$labels" \
    'BEGIN { printf "%-34s %10.1f %12.0f %8.2f\n", n, t * 1000, l / t, t / f }'
}
row "filter, black_1 raster" 1
row "application, black_1 raster" 2
row "application, sgray_8 raster" 3
row "application, sgray_8 Apple raster" 4
echo
echo "raster: black_1 $(stat -c %s "$work/black1.pwg") bytes, sgray_8 $(stat -c %s "$work/sgray8.pwg") bytes, Apple raster $(stat -c %s "$work/sgray8.urf") bytes;" \
  "printer stream $(stat -c %s "$work/out/bench.prn") bytes"
echo "peak memory: filter $(cat "$work/filter.peak") KiB, server ${server_peak} KiB (after every run)"
