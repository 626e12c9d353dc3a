#!/usr/bin/env bash
# The filter alone, without CUPS: installs what is missing, builds the filter,
# writes a raster job of three 4 x 6 in labels at 203 dpi (812 x 1218 dots)
# with the project's raster writer, runs the filter on it as CUPS would (job
# options over the shipped 203 dpi PPD's defaults) and writes the printer
# stream to build/demo/labels.zpl.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target rastertozpl labelraster zpl_ppds >/dev/null

demo=build/demo
pages=3
mkdir -p "$demo"
build/release/tools/labelraster --sample "$pages" -s 812x1218 -r 203 -o "$demo/labels.ras"

status=0
PPD=build/release/ppd/zpl203.ppd build/release/filter/rastertozpl \
  1 demo "Sample labels" 1 "Darkness=20 PrintSpeed=3" "$demo/labels.ras" \
  >"$demo/labels.zpl" 2>"$demo/filter.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: the filter failed (exit status $status):" >&2
  cat "$demo/filter.log" >&2
  exit 1
fi

sent=$(grep -o '\^XG000\.GRF' "$demo/labels.zpl" | wc -l)
bytes=$(wc -c <"$demo/labels.zpl")
echo "$demo/labels.zpl: $sent pages, $bytes bytes of ZPL II ($(tr -d '\n' <"$demo/filter.log"))"
