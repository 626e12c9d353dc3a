#!/usr/bin/env bash
# Whole-job benchmark: the built filter on a 1000-label 4 x 6 in job at
# 203 dpi and a 20-page 4 x 6 in job at 600 dpi (from tools/labelraster), the
# raster from a file and from a pipe, beside the floor program
# (bench/job_floor: the same bytes read in 64 KiB blocks from the same kind
# of source, as many bytes written as the filter writes). Prints the median
# times, the ratio filter / floor, and the peak memory of each filter run.
#
#   scripts/bench-job.sh [RUNS]     (default 10 runs per command)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
scripts/deps.sh
for tool in hyperfine /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench-job: $tool is missing" >&2; exit 1; }
done

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rastertozpl labelraster job_floor zpl_ppds -j "$(nproc)" >/dev/null

work=$build/bench-job
mkdir -p "$work"
filter=$PWD/$build/filter/rastertozpl
floor=$PWD/$build/bench/job_floor

# name, labelraster options, PPD, page size in dots
jobs=(
  "label203x1000|-r 203 -s 812x1218 --sample 1000|zpl203.ppd|812x1218"
  "page600x20|-r 600 -s 2400x3600 --sample 20|zpl600.ppd|2400x3600"
)

# A bitmap's bytes for a page of WxH dots: rows padded to 32 dots, the page
# to 32 rows.
bitmap_bytes() {
  local w=${1%x*} h=${1#*x}
  echo $(( ((w + 31) / 32) * 4 * ((h + 31) / 32 * 32) ))
}

# Peak resident memory in KiB of a command line.
peak_kib() {
  /usr/bin/time -f "%M" -o "$work/time.out" "$@" >/dev/null 2>&1
  cat "$work/time.out"
}

median() {  # hyperfine CSV: command,mean,stddev,median,...
  awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"
}

# What the program and libcups hold on their own: a one-label job.
"$build/tools/labelraster" -s 8x8 --sample 1 -o "$work/tiny.ras"
base_kib=$(PPD=$build/ppd/zpl203.ppd peak_kib "$filter" 1 u t 1 "" "$work/tiny.ras")

printf '\n%-14s %-6s %10s %10s %7s %12s %14s\n' job source filter_ms floor_ms ratio peak_KiB "page_KiB(x3)"
for entry in "${jobs[@]}"; do
  IFS='|' read -r name options ppd size <<<"$entry"
  ras=$work/$name.ras
  read -r -a option_words <<<"$options"
  [ -s "$ras" ] || "$build/tools/labelraster" "${option_words[@]}" -o "$ras"
  export PPD=$PWD/$build/ppd/$ppd
  out_bytes=$("$filter" 1 u t 1 "" "$ras" 2>/dev/null | wc -c)
  page_kib=$(( $(bitmap_bytes "$size") / 1024 ))

  hyperfine -N --warmup 2 --runs "$runs" --export-csv "$work/$name.file.csv" --style none \
    "$filter 1 u t 1 '' $ras" "$floor $out_bytes $ras" >/dev/null
  hyperfine --warmup 2 --runs "$runs" --export-csv "$work/$name.pipe.csv" --style none \
    "cat $ras | $filter 1 u t 1 '' >/dev/null" "cat $ras | $floor $out_bytes >/dev/null" >/dev/null

  peak_file=$(peak_kib "$filter" 1 u t 1 "" "$ras")
  # The filter reads a pipe here, not the file.
  # shellcheck disable=SC2002
  cat "$ras" | /usr/bin/time -f "%M" -o "$work/time.out" "$filter" 1 u t 1 "" >/dev/null 2>&1
  peak_pipe=$(cat "$work/time.out")
  for source in file pipe; do
    csv=$work/$name.$source.csv
    f=$(median "$csv" 1)
    g=$(median "$csv" 2)
    peak=$peak_file
    [ "$source" = pipe ] && peak=$peak_pipe
    awk -v n="$name" -v s="$source" -v f="$f" -v g="$g" -v p="$peak" -v b="$page_kib" \
      'BEGIN { printf "%-14s %-6s %10.1f %10.1f %7.2f %12d %14d\n", n, s, f * 1000, g * 1000, f / g, p, 3 * b }'
  done
  echo "  ($name: $(stat -c %s "$ras") bytes of raster, $out_bytes bytes of printer stream)"
done
echo
echo "peak_KiB is the filter's peak resident memory; the program and libcups alone"
echo "take ${base_kib} KiB (a one-label job). page_KiB(x3) is three times one page's bitmap."
