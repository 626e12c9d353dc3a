#!/usr/bin/env bash
# Sends the sample 4 x 6 in shipping label (a PDF made by the build) through
# CUPS's real filter chain with the shipped 203 dpi PPD, our filter last,
# writes the printer stream to build/demo/shipping-label.zpl and pictures of
# the labels it prints, read back from that stream by zplpreview, beside it
# (build/demo/shipping-label-1.png, ...).
#
# The chain runs with cupsfilter and a private cups-files.conf whose filter
# directory holds the system's CUPS filters plus ours, so nothing is
# installed and the system's CUPS configuration is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

# Configure every time (quick when nothing changed): a build directory made
# before ppd/ existed needs it to pick the PPD and sample rules up.
build=build/release
demo=build/demo
mkdir -p "$demo"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$build" -j "$(nproc)" --target rastertozpl zplpreview zpl_ppds zpl_samples; } \
  >"$demo/build.log" 2>&1; then
  tail -n 30 "$demo/build.log" >&2
  echo "demo: build failed; see $demo/build.log" >&2
  exit 1
fi

conf=$demo/cups
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
rm -rf "$conf"
mkdir -p "$conf/bin/filter"
for f in "$serverbin"/filter/*; do
  ln -s "$f" "$conf/bin/filter/"
done
rm -f "$conf/bin/filter/rastertozpl"
cp "$build/filter/rastertozpl" "$conf/bin/filter/rastertozpl"
chmod 755 "$conf/bin/filter/rastertozpl"
cat >"$conf/cups-files.conf" <<EOF
ServerBin $PWD/$conf/bin
ServerRoot $PWD/$conf
DataDir $datadir
EOF

ppd=$build/ppd/zpl203.ppd
pdf=$build/samples/shipping-label.pdf
out=$demo/shipping-label.zpl
log=$demo/cupsfilter.log
if ! /usr/sbin/cupsfilter -c "$conf/cups-files.conf" -p "$ppd" -m printer/zpl -e "$pdf" \
  >"$out" 2>"$log"; then
  echo "demo: the CUPS filter chain failed; see $log" >&2
  grep -v '^DEBUG' "$log" | tail -n 20 >&2
  exit 1
fi

chain=$(sed -n 's/^INFO: \([^ ]*\) (PID [0-9]*) started\.$/\1/p' "$log" | paste -sd '>' - |
  sed 's/>/ -> /g')
pages=$(grep -o '~DG000\.GRF,' "$out" | wc -l)
bytes=$(wc -c <"$out")
if [ "$pages" -lt 1 ] || ! grep -q 'rastertozpl' <<<"$chain"; then
  echo "demo: no label in $out (filters: ${chain:-none}); see $log" >&2
  exit 1
fi
echo "$out: $pages label page(s), $bytes bytes, from $pdf via $chain with $(basename "$ppd")"

# Pictures of what the printer would print, read back from the stream.
pictures=$demo/preview
rm -rf "$pictures"
mkdir -p "$pictures"
if ! "$build/preview/zplpreview" -o "$pictures" "$out" >"$demo/preview.log" 2>&1; then
  echo "demo: zplpreview found faults in $out:" >&2
  cat "$demo/preview.log" >&2
  exit 1
fi
rm -f "$demo"/shipping-label-*.png
for png in "$pictures"/label-*.png; do
  mv "$png" "$demo/shipping-label-${png##*/label-}"
done
rmdir "$pictures"
echo "label pictures (zplpreview):"
printf '%s\n' "$demo"/shipping-label-*.png | sort -V | sed 's/^/  /'
