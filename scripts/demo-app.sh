#!/usr/bin/env bash
# The printer application's demo: the bundled 4 x 6 in shipping label
# printed through zpl-printer-app to a virtual label printer (zplpreview
# --listen), both started here as ordinary processes on localhost and
# stopped at the end. The printer stream the virtual printer received is
# written to build/demo-app/shipping-label.zpl and the labels it prints
# beside it as pictures (build/demo-app/shipping-label-1.png, ...), whose
# paths are printed. Installs what is missing and builds first, as
# scripts/demo.sh does.
#
# The label goes to the application as its PDF when the application takes
# PDF documents, otherwise as the PWG raster a phone or a CUPS queue would
# send (ghostscript renders it at 203 dpi). The application runs as the
# caller, or as nobody when the caller is root, with its state in
# build/demo-app/home.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh

build=build/release
demo=$PWD/build/demo-app
mkdir -p "$demo"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$build" -j "$(nproc)" --target zpl-printer-app zplpreview zpl_samples; } \
  >"$demo/build.log" 2>&1; then
  tail -n 30 "$demo/build.log" >&2
  echo "demo-app: build failed; see $demo/build.log" >&2
  exit 1
fi
app=$PWD/$build/zpl-printer-app/zpl-printer-app
preview=$PWD/$build/preview/zplpreview
pdf=$PWD/$build/samples/shipping-label.pdf

rm -rf "${demo:?}/printer" "${demo:?}/home" "${demo:?}"/shipping-label*
mkdir -p "$demo/printer" "$demo/home"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody "$demo/home"
  as_user=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --)
fi

# shellcheck source=scripts/app-server.sh
. scripts/app-server.sh
printer_pid=""
app_pid=""
stop() {
  stop_process "$app_pid"
  stop_process "$printer_pid"
}
trap stop EXIT

# The virtual printer, on a free port of 127.0.0.1.
start_virtual_printer "$preview" "$demo/printer" 300 "$demo/printer.out" ||
  { echo "demo-app: the virtual printer did not start:" >&2; cat "$demo/printer.out" >&2; exit 1; }

# The application, on a free port of localhost only, for at most 5 minutes.
app_env=(env -i "PATH=/usr/bin:/bin" "HOME=$demo/home" "TMPDIR=$demo/home"
         "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$demo/no-system-bus")
start_app_server "$app" 300 "$demo/home/server.log" info "$demo/server.out" ||
  { echo "demo-app: the application did not start:" >&2; cat "$demo/server.out" >&2; exit 1; }
port=$app_port
"${as_user[@]}" "${app_env[@]}" "$app" add -d labels -m zpl_203dpi -v "raw://127.0.0.1:$printer_port" \
  -u "ipp://localhost:$port/ipp/system" >"$demo/add.log" 2>&1 ||
  { echo "demo-app: adding the printer failed:" >&2; cat "$demo/add.log" >&2; exit 1; }
uri=ipp://localhost:$port/ipp/print/labels
echo "zpl-printer-app: printer $uri, device raw://127.0.0.1:$printer_port (the virtual printer)"

# The document: the PDF, or its PWG raster.
if grep -q 'application/pdf' <<<"$(ipptool -tv "$uri" get-printer-attributes.test 2>/dev/null |
  grep 'document-format-supported')"; then
  document=$pdf
  format=application/pdf
else
  document=$demo/shipping-label.pwg
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pwgraster -r203 -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
    -sOutputFile="$document" "$pdf" 2>/dev/null
  format=image/pwg-raster
fi
ipptool -T 60 -f "$document" -d "filetype=$format" "$uri" print-job.test >"$demo/print.log" 2>&1 ||
  { echo "demo-app: the print job was refused:" >&2; cat "$demo/print.log" >&2; exit 1; }

# The virtual printer's report of the job is written last, once the stream
# has ended; connections without a label (status queries) are left out.
check=""
for _ in $(seq 600); do
  for f in "$demo"/printer/job-*-check.txt; do
    [ -f "$f" ] || continue
    if ! grep -q '^labels: 0' "$f"; then check=$f; break; fi
  done
  [ -n "$check" ] && break
  sleep 0.1
done
[ -n "$check" ] || { echo "demo-app: no label reached the virtual printer" >&2; tail "$demo/home/server.log" >&2; exit 1; }
job=${check%-check.txt}
cp "$job.zpl" "$demo/shipping-label.zpl"
for png in "$job"-label-*.png; do
  cp "$png" "$demo/shipping-label-${png##*-label-}"
done
labels=$(sed -n 's/^labels: \([0-9]*\),.*/\1/p' "$check")
echo "${demo#"$PWD"/}/shipping-label.zpl: $labels label(s), $(wc -c <"$demo/shipping-label.zpl") bytes," \
  "from ${document#"$PWD"/} ($format) via zpl-printer-app"
echo "label pictures (the virtual printer's):"
printf '%s\n' "$demo"/shipping-label-*.png | sort -V | sed "s|^$PWD/|  |"
