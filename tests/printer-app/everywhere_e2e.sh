#!/usr/bin/env bash
# The printer application as CUPS's driverless printer, end to end: a queue
# made with lpadmin -m everywhere in a private CUPS scheduler (as the CUPS
# end-to-end test runs it, tests/cups/private_cupsd.sh), pointing at the
# application (ipp://localhost:PORT/ipp/print/labels), whose printer is the
# virtual label printer (zplpreview --listen). All three run as ordinary
# processes on localhost and are stopped at the end.
#
# Jobs: the sample label on the queue's default size (the queue made with
# lpadmin -m everywhere alone), the same with -n 2, a 3-page document on a
# 2 x 1 in label chosen by its name, and a ZPL II document sent raw. The
# 3-page document is printed unscaled: scaled, its 4 x 6 in pages would be
# fitted by CUPS into the label less the application's margins of a
# hundredth of a millimetre, and by the application into the whole label,
# and the fine grey pattern of its last page then comes out of the two
# rasterisers as different greys. CUPS renders
# them to Apple raster (image/urf, 8-bit grey) for an application that does
# not take PDF, which makes each page one label; every label the virtual
# printer received must be, dot for dot, the page CUPS rendered: the same
# conversion, run again with cupsfilter on the queue's PPD and the job's
# options, thresholded as the application does (label_match). -n 2 arrives
# as two pages (the queue makes the copies), so as two labels. To an
# application that takes PDF, CUPS sends the PDF as it is (after pdftopdf,
# and the copies for the printer to make) and the application renders it
# itself (poppler, where CUPS's raster is ghostscript's): its labels must
# then be those pages but for dots within two dots of an edge and of the
# middle grey (label_match --rasterised); an offset, a scale, a turn or a
# missing part still fails.
#
# everywhere_e2e.sh --app FILE --preview FILE --match FILE --docs DIR --work DIR
#                   [--require-all]
set -euo pipefail

require_all=no
while [ $# -gt 0 ]; do
  case "$1" in
    --app) app=$2 ;;
    --preview) preview=$2 ;;
    --match) match=$2 ;;
    --docs) docs=$2 ;;
    --work) work=$2 ;;
    --require-all) require_all=yes; shift; continue ;;
    *) echo "everywhere_e2e.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

# What the test needs from CUPS (a test installs nothing): a missing tool
# skips the test (exit status 77), or fails it with --require-all.
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
missing=()
for t in /usr/sbin/cupsd /usr/sbin/cupsfilter lp lpadmin lpstat setpriv timeout gs; do
  command -v "$t" >/dev/null 2>&1 || missing+=("$t")
done
for f in filter/pdftopdf filter/gstoraster filter/rastertopwg backend/ipp; do
  [ -x "$serverbin/$f" ] || missing+=("$serverbin/$f")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$require_all" = yes ]; then
    echo "FAIL: not installed: ${missing[*]}"
    exit 1
  fi
  echo "SKIP: not installed: ${missing[*]} (scripts/deps.sh installs them)"
  exit 77
fi

# shellcheck source-path=SCRIPTDIR source=../cups/private_cupsd.sh
. "$(dirname "$0")/../cups/private_cupsd.sh"
# shellcheck source-path=SCRIPTDIR source=../../scripts/app-server.sh
. "$(dirname "$0")/../../scripts/app-server.sh"
app_pid=""
printer_pid=""
# stop and finish run from the traps, which shellcheck does not follow.
# shellcheck disable=SC2317
stop() {  # pid: SIGTERM, then SIGKILL after 10 s
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# shellcheck disable=SC2317
finish() {
  local status=$?
  cupsd_finish "$status"
  stop "$app_pid"
  stop "$printer_pid"
  if [ "$status" -ne 0 ] && [ -f "${app_log:-}" ]; then
    echo "--- last lines of the application's log ---"
    grep -v ' D \[' "$app_log" | tail -n 20 || true
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM

cupsd_init "$work"
work=$cupsd_work
base=$cupsd_base
# Nothing of the system's is left out.
# shellcheck disable=SC2119
cupsd_link_system
cupsd_configure

# The virtual printer, on a port of its own choosing.
printed=$work/printer
mkdir -p "$printed"
start_virtual_printer "$preview" "$printed" 280 "$work/printer.out" ||
  { echo "FAIL: the virtual printer did not start:"; cat "$work/printer.out"; exit 1; }

# The application, as the scheduler's user, its state under a home of its
# own, on a port free on both loopback addresses (it listens on both), with
# a timeout of its own; no DNS-SD (the system bus is nowhere).
# Under the sanitizers, whole allocation stacks and the suppressions of
# libpappl's own leaks (lsan.supp beside this script).
app_home=$work/app-home
app_log=$app_home/app.log
mkdir -p "$app_home"
if [ "$(id -u)" -eq 0 ]; then chown "$run_user:$run_group" "$app_home"; fi
app_env=(env -i "PATH=/usr/bin:/bin" "HOME=$app_home" "TMPDIR=$app_home"
         "DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/no-system-bus"
         "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
         "LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp")
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid="$run_user" --regid="$run_group" --clear-groups --); fi
start_app_server "$app" 280 "$app_log" debug "$work/app.out" ||
  { echo "FAIL: the application did not start:"; cat "$work/app.out"; exit 1; }
port=$app_port
as_run_user "${app_env[@]}" "$app" add -d labels -m zpl_203dpi -v "socket://127.0.0.1:$printer_port" \
  -u "ipp://localhost:$port/ipp/system" >"$work/add.out" 2>&1 ||
  { echo "FAIL: the application's add:"; cat "$work/add.out"; exit 1; }
uri=ipp://localhost:$port/ipp/print/labels
echo "application: $uri; virtual printer: 127.0.0.1:$printer_port"

# The queue, as a user makes it: lpadmin -m everywhere alone. Its driver
# must have the printer's default label as its default size (CUPS 2.4
# names the sizes of a printer without margins "WxH.Borderless" and the
# default plain "WxH", which the driver then lacks), and must keep it once
# the scheduler has written the driver again a moment after it answered.
cupsd_start || exit 1
client lpadmin -p labels -E -v "$uri" -m everywhere 2>&1 | grep -v 'deprecated' || true
client lpstat -p labels >/dev/null || { echo "FAIL: the everywhere queue was not made"; exit 1; }
ppd=$base/conf/ppd/labels.ppd
deadline=$((SECONDS + 60))
until grep -q '^\*DefaultPageSize: ' "$ppd" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "FAIL: the scheduler wrote no driver for the queue"; exit 1; }
  sleep 0.1
done
if ! grep -q '^\*DefaultPageSize: 4x6$' "$ppd" || ! grep -q '^\*PageSize 4x6: ' "$ppd"; then
  echo "FAIL: the queue's default size is not a size of its driver:"; grep 'PageSize.*4x6' "$ppd"
  exit 1
fi

# The jobs: name, document, lp options (cupsfilter takes the same).
jobs=(label multi-copies pages)
declare -A doc=([label]="$docs/shipping-label.pdf" [multi-copies]="$docs/shipping-label.pdf"
                [pages]="$docs/pages.pdf")
declare -A options=([label]="" [multi-copies]="-n 2" [pages]="-o media=custom_2x1in_2x1in -o print-scaling=none")
declare -A size=([label]="812 x 1218" [multi-copies]="812 x 1218" [pages]="406 x 203")
declare -A labels=([label]=1 [multi-copies]=2 [pages]=3)
declare -A id
declare -A sent
for j in "${jobs[@]}"; do
  # shellcheck disable=SC2086 # the options are words
  out=$(client lp -d labels ${options[$j]} "${doc[$j]}") || { echo "FAIL: lp for $j"; exit 1; }
  id[$j]=$(sed -n 's/^request id is labels-\([0-9]*\) .*/\1/p' <<<"$out")
done
echo "jobs: label ${id[label]}, multi-copies ${id[multi-copies]}, pages ${id[pages]}"

# Meanwhile, what CUPS renders for each job.
for j in "${jobs[@]}"; do
  copies=()
  if [ "$j" = multi-copies ]; then copies=(-n 2); fi
  extra=()
  if [ "$j" = pages ]; then extra=(-o media=custom_2x1in_2x1in -o print-scaling=none); fi
  /usr/sbin/cupsfilter -c "$base/conf/cups-files.conf" -p "$ppd" -m image/urf "${copies[@]}" \
    "${extra[@]}" "${doc[$j]}" >"$work/$j.urf" 2>"$work/$j.urf.log" ||
    { echo "FAIL: cupsfilter for $j:"; tail "$work/$j.urf.log"; exit 1; }
done

# Every job completed in the scheduler (bounded wait).
log=$base/log/error_log
deadline=$((SECONDS + 120))
for j in "${jobs[@]}"; do
  until grep -q "\[Job ${id[$j]}\] Job completed\." "$log"; do
    if grep -q "^E .*\[Job ${id[$j]}\]" "$log"; then
      echo "FAIL: job $j failed:"; grep "\[Job ${id[$j]}\]" "$log" | grep -v '^D' | tail; exit 1
    fi
    [ $SECONDS -lt $deadline ] || { echo "FAIL: job $j not done within 120 s"; exit 1; }
    sleep 0.2
  done
  sent[$j]=$(sed -n "s/.*\[Job ${id[$j]}\] document-format mimeMediaType \([^ ]*\)\$/\1/p" "$log" | head -n 1)
  case "${sent[$j]}" in
    image/urf | application/pdf) ;;
    *) echo "FAIL: job $j was sent as '${sent[$j]}', not image/urf or application/pdf"; exit 1 ;;
  esac
done

# The virtual printer's streams with labels in them, in the order of their
# connections (connections that carry no label, such as status queries, are
# left out): one per job, in the jobs' order. Its report is written last.
streams=()
deadline=$((SECONDS + 60))
while [ ${#streams[@]} -lt ${#jobs[@]} ]; do
  streams=()
  mapfile -t checks < <(find "$printed" -name 'job-*-check.txt' -printf '%f\n' | sort -t- -k2,2n)
  for check in "${checks[@]}"; do
    if ! grep -q '^labels: 0' "$printed/$check"; then streams+=("$printed/${check%-check.txt}.zpl"); fi
  done
  [ $SECONDS -lt $deadline ] || { echo "FAIL: the virtual printer has ${#streams[@]} jobs"; ls "$printed"; exit 1; }
  [ ${#streams[@]} -ge ${#jobs[@]} ] || sleep 0.2
done
[ ${#streams[@]} -eq ${#jobs[@]} ] || { echo "FAIL: ${#streams[@]} jobs at the printer"; exit 1; }

status=0
for i in "${!jobs[@]}"; do
  j=${jobs[$i]}
  stream=${streams[$i]}
  echo "== $j (${doc[$j]##*/} ${options[$j]}), sent as ${sent[$j]}: $stream"
  how=()
  if [ "${sent[$j]}" = application/pdf ]; then how=(--rasterised); fi
  # A queue whose printer makes the copies (its driver has no manual copies)
  # sends one of each page, and so cupsfilter writes one.
  if [ "$j" = multi-copies ] && ! grep -q '^\*cupsManualCopies: True' "$ppd"; then how+=(--copies 2); fi
  "$match" "${how[@]}" "$stream" "$work/$j.urf" | tee "$work/$j.match" || status=1
  got=$(grep -c "^label [0-9]*: ${size[$j]} dots, .* as its page\( but for .*\)\?$" "$work/$j.match" || true)
  [ "$got" -eq "${labels[$j]}" ] ||
    { echo "FAIL: $j: $got labels of ${size[$j]} dots, not ${labels[$j]}"; status=1; }
done
# The checker itself tells labels from other pages: the first job's label
# against the 2 x 1 in pages, and against the 4 x 6 in label of the -n 2 job
# with one page too many.
if "$match" "${streams[0]}" "$work/pages.urf" >"$work/mismatch.out" 2>&1 ||
  "$match" "${streams[0]}" "$work/multi-copies.urf" >>"$work/mismatch.out" 2>&1; then
  echo "FAIL: label_match passes labels that are not their pages:"; cat "$work/mismatch.out"; status=1
fi

# A ZPL II document sent raw goes to the printer byte for byte (an
# everywhere queue's driver has no filter for it: without -o raw, CUPS
# would print it as text).
zpl=$work/box.zpl
printf '^XA^FO20,20^GB200,100,6^FS^FO40,150^GB120,40,40^FS^XZ\n' >"$zpl"
out=$(client lp -d labels -o raw "$zpl") || { echo "FAIL: lp -o raw"; exit 1; }
raw_id=$(sed -n 's/^request id is labels-\([0-9]*\) .*/\1/p' <<<"$out")
raw_stream=""
deadline=$((SECONDS + 60))
while [ -z "$raw_stream" ]; do
  for check in "$printed"/job-*-check.txt; do
    if cmp -s "$zpl" "${check%-check.txt}.zpl"; then raw_stream=${check%-check.txt}.zpl; fi
  done
  if [ -z "$raw_stream" ]; then
    if grep -q "^E .*\[Job $raw_id\]" "$log"; then echo "FAIL: the raw job failed"; status=1; break; fi
    [ $SECONDS -lt $deadline ] || { echo "FAIL: the raw ZPL II job did not reach the printer as it is"; status=1; break; }
    sleep 0.2
  fi
done
[ -z "$raw_stream" ] || echo "== raw ZPL II (-o raw): the printer got the document as it is: $raw_stream"

# The application stops cleanly, with nothing from the sanitizers.
stop "$app_pid"
app_pid=""
if grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$work/app.out"; then
  echo "FAIL: the application's sanitizer report:"; cat "$work/app.out"; status=1
fi
[ $status -eq 0 ] && echo "every label is the page CUPS rendered (dot for dot from raster; from PDF, but for edges and the middle grey)"
exit $status
