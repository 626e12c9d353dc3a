#!/usr/bin/env bash
# The printer application beside CUPS's chain on the same documents (not
# part of the test command). Each job goes
#
#   - to the application: sent by ipptool with Print-Job to a printer on a
#     file device, timed until the job has ended (bench/app_job.test asks
#     every 10 ms); the server runs on localhost as an ordinary user (nobody
#     when run as root), its state in the work folder, stopped at the end;
#   - through CUPS's chain for the project's 203 dpi PPD: cupsfilter with a
#     configuration of its own (the system's filters and the built
#     rastertozpl in a folder of the work folder), the printer stream to
#     /dev/null; for raster that is rastertopdf, pdftopdf, a PDF renderer
#     and rastertozpl, as a CUPS queue with the PPD runs it for a client
#     that sends raster; raw ZPL passes a CUPS queue unfiltered (the PPD's
#     "application/x-zpl 0 -"), and cupsfilter runs no filter for it: for
#     raw ZPL the chain is a copy of the file (cat);
#   - for 1-bit PWG raster, also to the filter alone (rastertozpl).
#
# The jobs: the 4 x 6 in sample label at 203 dpi, N times over: PWG raster
# 1-bit and 8-bit grey and Apple raster 8-bit grey (200 labels, rendered by
# ghostscript from a PDF of N pages), the printer stream of the 1-bit job as
# raw ZPL (200 and 1000 labels), and the PDF (200 and 1000 pages). Then
# many printers (scripts/bench-scale.sh 100): 500 one-page PDF jobs to 100
# printers at once, against 500 times one such job alone.
#
# Prints the median times, labels per second and the ratios application /
# CUPS chain (and application / filter).
#
#   scripts/bench-all.sh [RUNS]     (default 3 runs per command)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
scripts/deps.sh
for tool in hyperfine ipptool gs cupsfilter setpriv timeout; do
  command -v "$tool" >/dev/null || { echo "bench-all: $tool is missing" >&2; exit 1; }
done

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rastertozpl zpl-printer-app zpl_ppds zpl_samples printer_scale \
  -j "$(nproc)" >/dev/null

work=$PWD/$build/bench-all
rm -rf "$work"
mkdir -p "$work/home" "$work/out" "$work/cups/bin/filter"
filter=$PWD/$build/filter/rastertozpl
app=$PWD/$build/zpl-printer-app/zpl-printer-app
ppd=$PWD/$build/ppd/zpl203.ppd
label=$PWD/$build/samples/shipping-label.pdf

# CUPS's chain, on a configuration of its own: the system's filters, ours
# in place of an installed one.
serverbin=$(pkg-config --variable=cups_serverbin cups 2>/dev/null || echo /usr/lib/cups)
for f in "$serverbin"/filter/*; do
  [ "$(basename "$f")" = rastertozpl ] || ln -s "$f" "$work/cups/bin/filter/"
done
cp "$filter" "$work/cups/bin/filter/rastertozpl"
datadir=$(pkg-config --variable=cups_datadir cups 2>/dev/null || echo /usr/share/cups)
printf 'ServerBin %s\nServerRoot %s\nDataDir %s\n' "$work/cups/bin" "$work/cups" "$datadir" \
  >"$work/cups/cups-files.conf"
chain() {  # mime type, file: the command line, for hyperfine
  if [ "$1" = application/x-zpl ]; then
    echo "cat $2"
  else
    echo "cupsfilter -c $work/cups/cups-files.conf -p $ppd -m printer/zpl -i $1 -e $2"
  fi
}

# The documents.
pdf_pages() {  # pages, out
  local args=() i
  for ((i = 0; i < $1; i++)); do args+=("$label"); done
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$2" "${args[@]}"
}
pdf_pages 1 "$work/label-1.pdf"
pdf_pages 200 "$work/label-200.pdf"
pdf_pages 1000 "$work/label-1000.pdf"
render() {  # out, ghostscript device and options...
  local out=$1
  shift
  gs -q -dSAFER -dBATCH -dNOPAUSE -r203 "$@" -sOutputFile="$out" "$work/label-200.pdf"
}
render "$work/black1.pwg" -sDEVICE=pwgraster -dcupsColorSpace=3 -dcupsBitsPerColor=1
render "$work/sgray8.pwg" -sDEVICE=pwgraster -dcupsColorSpace=18 -dcupsBitsPerColor=8
render "$work/sgray8.urf" -sDEVICE=appleraster -dcupsColorSpace=18 -dcupsBitsPerColor=8
PPD=$ppd "$filter" 1 u t 1 "" "$work/black1.pwg" 2>/dev/null >"$work/label-200.zpl"
for _ in 1 2 3 4 5; do cat "$work/label-200.zpl"; done >"$work/label-1000.zpl"

# The server, as an ordinary user, on a free port of localhost.
# shellcheck source=scripts/app-server.sh
. scripts/app-server.sh
app_as_user "$work/home" "$work/out"
app_pid=""
trap 'stop_process "$app_pid"' EXIT
start_app_server "$app" 7200 "$work/server.log" warn "$work/server.out" ||
  { echo "bench-all: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
"${as_user[@]}" "${app_env[@]}" "$app" add -d bench -m zpl_203dpi -v "file://$work/out" \
  -u "ipp://localhost:$app_port/ipp/system" >/dev/null
uri=ipp://localhost:$app_port/ipp/print/bench
submit() {  # mime type, file: the command line, for hyperfine
  echo "ipptool -T 600 -f $2 -d filetype=$1 $uri $PWD/bench/app_job.test"
}

median() {  # CSV, row (command,mean,stddev,median,...)
  awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}
printf '\n%-34s %7s %12s %12s %12s %8s\n' "job (4 x 6 in labels, 203 dpi)" labels app_ms chain_ms filter_ms \
  app/chain
# name, labels, mime type, file, with the filter alone (yes/no)
jobs=(
  "1-bit PWG raster|200|image/pwg-raster|black1.pwg|yes"
  "8-bit grey PWG raster|200|image/pwg-raster|sgray8.pwg|no"
  "8-bit grey Apple raster|200|image/urf|sgray8.urf|no"
  "raw ZPL|200|application/x-zpl|label-200.zpl|no"
  "raw ZPL|1000|application/x-zpl|label-1000.zpl|no"
  "PDF|200|application/pdf|label-200.pdf|no"
  "PDF|1000|application/pdf|label-1000.pdf|no"
)
export PPD=$ppd
for entry in "${jobs[@]}"; do
  IFS='|' read -r name labels type file alone <<<"$entry"
  commands=("$(submit "$type" "$work/$file")" "$(chain "$type" "$work/$file")")
  [ "$alone" = yes ] && commands+=("$filter 1 u t 1 '' $work/$file")
  csv=$work/$(tr ' ' _ <<<"$name")-$labels.csv
  # (The filters' messages and hyperfine's own into a log of the work folder.)
  hyperfine -N --warmup 1 --runs "$runs" --export-csv "$csv" --style none "${commands[@]}" \
    >/dev/null 2>>"$work/hyperfine.log"
  a=$(median "$csv" 1)
  c=$(median "$csv" 2)
  f=$( [ "$alone" = yes ] && median "$csv" 3 || echo "")
  awk -v n="$name" -v l="$labels" -v a="$a" -v c="$c" -v f="$f" \
    'BEGIN { printf "%-34s %7d %12.0f %12.0f %12s %8.2f\n", n, l, a * 1000, c * 1000,
             f == "" ? "-" : sprintf("%.0f", f * 1000), a / c }'
done

# One one-page PDF job alone, for the many printers.
hyperfine -N --warmup 2 --runs 10 --export-csv "$work/one.csv" --style none \
  "$(submit application/pdf "$work/label-1.pdf")" >/dev/null 2>>"$work/hyperfine.log"
one=$(median "$work/one.csv" 1)
stop_process "$app_pid"
app_pid=""

echo
scripts/bench-scale.sh 100 | tee "$work/scale.out"
ended=$(awk '$1 == 100 { print $3 }' "$work/scale.out")
awk -v e="$ended" -v o="$one" \
  'BEGIN { printf "\nmany printers: 500 jobs to 100 printers at once end in %.2f s; 500 times one job alone: %.2f s (ratio %.2f)\n",
           e, 500 * o, e / (500 * o) }'
