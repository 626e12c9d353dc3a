#!/usr/bin/env bash
# End-to-end test through a real CUPS scheduler.
#
# Installs the build (cmake --install) into a staging directory, then starts
# a private cupsd (configuration, spool, cache, logs and state in the work
# directory; listening only on a local socket; file: devices allowed only
# here) whose filter, MIME type and model directories are the system's plus
# what the install put there. It checks that lpinfo -m lists the installed
# PPDs, adds one queue per PPD with a file: device, prints with lp and checks
# each device file with zpl_stream_check against the raster that CUPS's own
# filters render for the same document, PPD and options (cupsfilter), and
# that the scheduler counts the labels (job-media-sheets-completed). The
# system's own CUPS is not touched.
#
# e2e.sh --cmake FILE --build-dir DIR --cups-serverbin DIR --cups-datadir DIR
#        --ppd-dir DIR --checker FILE --sink FILE --job-attributes FILE
#        --preview FILE --docs DIR --work DIR [--require-all]
#
# Then, on a queue whose device is a network printer's raw port (socket:,
# the test's own listener zpl_socket_sink on 127.0.0.1), a ZPL II document
# must reach the device byte for byte (CUPS writes nothing to a file: device
# for a job that needs no filter), while a PDF and a plain text document on
# the same queue go through the filter, and a queue of another kind of
# printer prints the ZPL II document as text. Last it cancels a long job (cancel)
# while the filter runs and prints another to the same queue: the two
# streams, one after the other as the printer receives them, must read
# cleanly (zplpreview --check), and the second must give its labels exactly.
#
# It writes only inside its work directory (and, when that path is too long
# for a socket, a temporary directory of its own), whatever is installed on
# the system: the scheduler's folders hold links to the system's files, never
# to folders that the test writes into.
set -euo pipefail

require_all=no

while [ $# -gt 0 ]; do
  case "$1" in
    --cmake) cmake=$2 ;;
    --build-dir) build_dir=$2 ;;
    --cups-serverbin) install_serverbin=$2 ;;
    --cups-datadir) install_datadir=$2 ;;
    --ppd-dir) install_ppd_dir=$2 ;;
    --checker) checker=$2 ;;
    --sink) sink=$2 ;;
    --job-attributes) job_attributes=$2 ;;
    --preview) preview=$2 ;;
    --docs) docs=$2 ;;
    --work) work=$2 ;;
    --require-all) require_all=yes; shift; continue ;;
    *) echo "e2e.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
# Client programs whose output the test reads answer in the C locale
# (libcups translates "is running", "request id is" and its errors); the
# scheduler and the filters keep the caller's locale.
client() { LC_ALL=C "$@"; }

# What the test needs from CUPS. A test installs nothing: a missing tool
# skips the test (exit status 77, CTest's SKIP_RETURN_CODE), or fails it
# with --require-all (every test mandatory).
system_serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
missing=()
for t in /usr/sbin/cupsd /usr/sbin/cupsfilter lp lpadmin lpinfo lpstat gs setpriv; do
  command -v "$t" >/dev/null 2>&1 || missing+=("$t")
done
[ -x "$system_serverbin/filter/pdftopdf" ] || missing+=("$system_serverbin/filter/pdftopdf")
# A driver of another kind of printer (cups-filters), for a queue that is not ours.
office_ppd=/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd
[ -f "$office_ppd" ] || missing+=("$office_ppd")
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$require_all" = yes ]; then
    echo "FAIL: not installed: ${missing[*]}"
    exit 1
  fi
  echo "SKIP: not installed: ${missing[*]} (scripts/deps.sh installs them)"
  exit 77
fi
system_datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)

# cupsd runs as an ordinary user, as CUPS's own test suite does: as root it
# would demand root-owned filters and run them as another user. Under root
# the scheduler's files go where that user can reach them.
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

base=""
cleanup_dirs=()
cupsd_pid=""
sink_pid=""
# stop_cupsd and finish run from the traps (and at the end), which shellcheck
# does not follow.
# shellcheck disable=SC2317
stop_cupsd() {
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
finish() {
  local status=$?
  stop_cupsd
  if [ -n "$sink_pid" ]; then
    kill -TERM "$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ] && [ -n "$base" ] && [ -f "$base/log/error_log" ]; then
    echo "--- last lines of the private scheduler's error_log ---"
    grep -v '^D ' "$base/log/error_log" | tail -n 30 || true
  fi
  if [ ${#cleanup_dirs[@]} -gt 0 ]; then rm -rf "${cleanup_dirs[@]}"; fi
  exit "$status"
}
trap finish EXIT
trap 'exit 1' INT TERM

# A scheduler left over from an earlier run that was killed (no trap runs
# then) is stopped by its recorded PID, if it still runs with this config.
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
work=$(cd "$work" && pwd)
base=$work/cupsd
mkdir -p "$base"
if [ "$(id -u)" -eq 0 ] && ! as_run_user test -w "$base" 2>/dev/null; then
  chown "$run_user:$run_group" "$base"
  if ! as_run_user test -w "$base" 2>/dev/null; then
    # The build tree is out of the user's reach: use a temporary directory.
    rmdir "$base"
    base=$(mktemp -d /tmp/zpl-cups-e2e.XXXXXX)
    cleanup_dirs+=("$base")
    chmod 755 "$base"
  fi
fi
socket=$base/sock
if [ ${#socket} -gt 100 ]; then
  sockdir=$(mktemp -d /tmp/zpl-cups-sock.XXXXXX)
  cleanup_dirs+=("$sockdir")
  if [ "$(id -u)" -eq 0 ]; then chown "$run_user:$run_group" "$sockdir"; fi
  socket=$sockdir/sock
fi
mkdir -p "$base"/{conf/ssl,state,cache,spool/tmp,log,out,bin/filter,bin/backend,bin/daemon,bin/cgi-bin,bin/driver,data/model,data/mime}
printf 'scheduler work: %s\nsocket: %s\nrunning as: %s\n' "$base" "$socket" "$run_user"

# The install, staged: the filter must land in CUPS's filter directory, the
# MIME type in CUPS's mime directory and the PPDs in the driver folder the
# build was configured with.
stage=$work/stage
DESTDIR=$stage "$cmake" --install "$build_dir" >"$work/install.log" 2>&1 ||
  { echo "FAIL: cmake --install:"; cat "$work/install.log"; exit 1; }
installed_filter=$stage$install_serverbin/filter/rastertozpl
installed_mime=$stage$install_datadir/mime
installed_models=$stage$install_ppd_dir
for f in "$installed_filter" "$installed_mime"/zpl-label.{types,convs} \
  "$installed_models"/zpl{203,300,600}.ppd; do
  [ -f "$f" ] || { echo "FAIL: the install did not create $f"; exit 1; }
done

# ServerBin: the system's filters, backends and helper daemons, plus the
# installed filter (and no driver programs, which would look for network
# printers); DataDir: the system's, plus the installed MIME type in its mime
# folder and the installed PPDs in its model folder. Copies of ours, so the
# scheduler's user can read them wherever the build is. The folders that the
# test writes into (bin/filter, data/mime, data/model and
# data/model/zpl-label) are its own, and only what it never writes into is a
# link to the system: files, and DataDir's other folders. A system with the
# project installed thus lists our build's PPDs, once, and keeps its own.
for dir in filter backend daemon cgi-bin; do
  for f in "$system_serverbin/$dir"/*; do
    [ "$dir/$(basename "$f")" = filter/rastertozpl ] && continue
    [ -e "$f" ] && ln -s "$f" "$base/bin/$dir/"
  done
done
install -m 755 "$installed_filter" "$base/bin/filter/rastertozpl"
for f in "$system_datadir"/*; do
  case "$(basename "$f")" in
    model | mime) ;;
    *) ln -s "$f" "$base/data/" ;;
  esac
done
for f in "$system_datadir"/mime/*; do
  case "$(basename "$f")" in
    zpl-label.types | zpl-label.convs) ;;
    *) [ -e "$f" ] && ln -s "$f" "$base/data/mime/" ;;
  esac
done
install -m 644 "$installed_mime"/zpl-label.{types,convs} "$base/data/mime/"
for f in "$system_datadir"/model/*; do
  [ "$(basename "$f")" = zpl-label ] && continue
  [ -e "$f" ] && ln -s "$f" "$base/data/model/"
done
ppd_dir=$base/data/model/zpl-label
mkdir "$ppd_dir"
install -m 644 "$installed_models"/zpl{203,300,600}.ppd "$ppd_dir/"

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
Listen $socket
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
# -h: the links themselves, never the system's files they point to.
if [ "$(id -u)" -eq 0 ]; then chown -R -h "$run_user:$run_group" "$base"; fi

# Sanitizer builds: cupsd hands these to the filter (PassEnv). Full stacks,
# so that the suppression names exactly the libcups function that leaks.
cp "$(dirname "$0")/lsan.supp" "$base/conf/lsan.supp"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$base/conf/lsan.supp"

# Clients talk only to the private scheduler.
export CUPS_SERVER=$socket
export HOME=$base
unset PRINTER LPDEST

# A copy of cupsd: a security profile that the system may attach to
# /usr/sbin/cupsd by its path (AppArmor) would keep it out of the build tree.
# exec: the background job's PID is cupsd's own, for the stop at the end.
cp /usr/sbin/cupsd "$base/bin/cupsd"
(
  if [ "$(id -u)" -eq 0 ]; then
    exec setpriv --reuid="$run_user" --regid="$run_group" --clear-groups -- \
      "$base/bin/cupsd" -f -c "$base/conf/cupsd.conf" -s "$base/conf/cups-files.conf"
  fi
  exec "$base/bin/cupsd" -f -c "$base/conf/cupsd.conf" -s "$base/conf/cups-files.conf"
) >"$base/log/cupsd.out" 2>&1 &
cupsd_pid=$!
echo "$cupsd_pid" >"$work/cupsd.pid"
for _ in $(seq 100); do
  if grep -q 'is running' <<<"$(client lpstat -r 2>/dev/null)"; then break; fi
  kill -0 "$cupsd_pid" 2>/dev/null || { echo "FAIL: cupsd did not start:"; cat "$base/log/cupsd.out"; exit 1; }
  sleep 0.1
done
grep -q 'is running' <<<"$(client lpstat -r)" || { echo "FAIL: scheduler not answering on $socket"; exit 1; }

# The scheduler's driver list must offer the installed PPDs; one queue per
# PPD, made from that list as a user would, each with its own device file.
client lpinfo -m >"$work/lpinfo.txt" 2>&1 || { echo "FAIL: lpinfo -m:"; cat "$work/lpinfo.txt"; exit 1; }
for model in zpl203 zpl300 zpl600; do
  grep -q "^zpl-label/$model.ppd Generic ZPL II Label ${model#zpl} dpi" "$work/lpinfo.txt" ||
    { echo "FAIL: lpinfo -m does not list zpl-label/$model.ppd"; exit 1; }
  # Drivers the system itself has installed are listed under lsb/...; the
  # private model folder must hold each of ours exactly once.
  listed=$(grep -v '^lsb/' "$work/lpinfo.txt" | grep -c "Generic ZPL II Label ${model#zpl} dpi" || true)
  [ "$listed" -eq 1 ] ||
    { echo "FAIL: lpinfo -m lists the ${model#zpl} dpi driver $listed times:"; grep 'ZPL II' "$work/lpinfo.txt"; exit 1; }
  client lpadmin -p "$model" -E -v "file://$base/out/$model.zpl" -m "zpl-label/$model.ppd" \
    -o printer-error-policy=abort-job 2>&1 | grep -v 'deprecated' || true
  client lpstat -p "$model" >/dev/null || { echo "FAIL: queue $model not added"; exit 1; }
done
echo "installed and listed by lpinfo -m: $(grep -c '^zpl-label/' "$work/lpinfo.txt") PPDs"
# Mirror as a queue default, from the queue's PPD: lpadmin -o Mirror=1 does
# not reach this PPD option, as libcups takes an option named "mirror" (in
# any case) for its own mirror request. (The filter itself marks a job's
# -o Mirror choice.)
sed 's/^\*DefaultMirror: 0$/*DefaultMirror: 1/' "$ppd_dir/zpl600.ppd" >"$work/zpl600-mirror.ppd"
client lpadmin -p zpl600 -P "$work/zpl600-mirror.ppd" 2>&1 | grep -v 'deprecated' || true
grep -q '^\*DefaultMirror: 1$' "$base/conf/ppd/zpl600.ppd" || { echo "FAIL: Mirror default not set"; exit 1; }

# The jobs: queue, document, options (lp and cupsfilter take the same -o).
pdf_options=(-o Darkness=25 -o PrintSpeed=3 -o OutMode=2 -o Inverse=1 -o Mirror=1)
png_options=(-o MediaType=1 -o PrintSpeed=5 -o OutMode=1 -o Pause=1
             -o TearoffPosition=21 -o PrintPosition=19)
copies_options=(-o TearoffPosition=-10 -o PrintPosition=50 -o PageType=1 -o MediaType=0
                -o ImageControl=1 -o Darkness=0 -o PrintSpeed=0 -o Pause=2)

submit() {  # queue, then lp arguments; prints the job id
  local queue=$1 out
  shift
  out=$(client lp -d "$queue" "$@") || { echo "FAIL: lp -d $queue $*" >&2; return 1; }
  echo "$out" | sed -n 's/^request id is \([^ ]*\) .*/\1/p'
}
job_pdf=$(submit zpl203 "${pdf_options[@]}" "$docs/pages.pdf")
job_png=$(submit zpl300 "${png_options[@]}" "$docs/picture.png")
job_copies=$(submit zpl600 -n 3 "${copies_options[@]}" "$docs/shipping-label.pdf")
echo "jobs: $job_pdf $job_png $job_copies"

# Meanwhile, the reference pages from CUPS's own filters, with the queues'
# PPDs and the same options.
reference() {  # output, ppd, document, options...
  local out=$1 ppd=$2 doc=$3
  shift 3
  /usr/sbin/cupsfilter -c "$base/conf/cups-files.conf" -p "$ppd" -m application/vnd.cups-raster \
    "$@" "$doc" >"$out" 2>"$out.log" || { echo "FAIL: cupsfilter for $doc:"; tail "$out.log"; return 1; }
}
reference "$work/pages.ras" "$base/conf/ppd/zpl203.ppd" "$docs/pages.pdf" "${pdf_options[@]}"
reference "$work/picture.ras" "$base/conf/ppd/zpl300.ppd" "$docs/picture.png" "${png_options[@]}"
reference "$work/label.ras" "$base/conf/ppd/zpl600.ppd" "$docs/shipping-label.pdf" "${copies_options[@]}"

# Wait, bounded, until every job has completed; a job that fails (filter
# error, crash, sanitizer report) ends the wait at once.
log=$base/log/error_log
pending=("$job_pdf" "$job_png" "$job_copies")
deadline=$((SECONDS + 120))
status=0
while [ ${#pending[@]} -gt 0 ]; do
  still=()
  for job in "${pending[@]}"; do
    id=${job##*-}
    if grep -q "\[Job $id\] Job completed\." "$log"; then
      continue
    elif grep -q "^E .*\[Job $id\]" "$log"; then
      echo "FAIL: job $job failed:"
      grep "\[Job $id\]" "$log" | grep -v 'envp\[\|argv\[\|job-printer-state-message\|Unloading\|Loading' |
        tail -n 40
      status=1
    else
      still+=("$job")
    fi
  done
  pending=("${still[@]+"${still[@]}"}")
  [ $status -eq 0 ] || exit 1
  if [ ${#pending[@]} -gt 0 ]; then
    if [ $SECONDS -ge $deadline ]; then
      echo "FAIL: jobs not done within 120 s: ${pending[*]}"
      client lpstat -W not-completed -o
      exit 1
    fi
    sleep 0.2
  fi
done

check() {
  echo "== $1"
  shift
  "$checker" "$@" || status=1
}
# The offsets at their default, the printer's setting, send no tear-off
# (~TA) and label top (^LT) commands.
check "3-page PDF, Darkness=25 PrintSpeed=3 OutMode=2 Inverse=1 Mirror=1 (203 dpi)" \
  "$base/out/zpl203.zpl" "$work/pages.ras" --inverse \
  --setup '^XA~JSN^PON^PMY^LH0,0^JMA^PR5,5~SD25^JUS^LRN^CI0^XZ' \
  --page-has '^XA^MMP^PW' --page-has '^LRN^PQ1,0,1,Y^XZ'
check "PNG, MediaType=1 PrintSpeed=5 OutMode=1 Pause=1, positions +4/-4 dots (300 dpi)" \
  "$base/out/zpl300.zpl" "$work/picture.ras" \
  --setup '^XA~TA004~JSN^LT-4^MTD^PON^PMN^LH0,0^JMA^JUS^LRN^CI0^XZ' \
  --page-has '^XA^MMR^PW' --page-has '^FS^PQ1,0,1,Y^PP^XZ'
check "3 copies of the shipping label, other options at their far ends, Mirror=1 as queue default (600 dpi)" \
  "$base/out/zpl600.zpl" "$work/label.ras" --copies 3 \
  --setup '^XA~TA-120~JSN^LT120^MNM^MTT^POI^PMY^LH0,0^JMA^PR2,2~SD0^JUS^LRN^CI0^XZ' \
  --page-has '^XA^PW' --page-has '^FS^PQ1,1,1,N^XZ'
[ $status -eq 0 ] || exit $status

# The scheduler counts every label the filter reports written: 3 pages, and
# 3 copies of one page.
sheets() {  # job id: its job-media-sheets-completed
  "$job_attributes" "${1##*-}" job-media-sheets-completed | sed -n 's/^job-media-sheets-completed=//p'
}
for job in "$job_pdf" "$job_copies"; do
  counted=$(sheets "$job")
  [ "$counted" = 3 ] ||
    { echo "FAIL: job $job: job-media-sheets-completed is '$counted', not 3"; status=1; }
done
[ $status -eq 0 ] || exit $status
echo "job-media-sheets-completed: 3 for $job_pdf and for $job_copies"

# wait_job JOB SECONDS: until the job has completed; fails at once when it
# failed, and after SECONDS.
wait_job() {
  local job=$1 id=${1##*-} until=$((SECONDS + $2))
  until grep -q "\[Job $id\] Job completed\." "$log"; do
    if grep -q "^E .*\[Job $id\]" "$log"; then
      echo "FAIL: job $job failed:"; grep "\[Job $id\]" "$log" | grep -v '^D' | tail; return 1
    fi
    [ $SECONDS -lt "$until" ] || { echo "FAIL: $job not done within $2 s"; return 1; }
    sleep 0.2
  done
}
# The type the scheduler gave a job's document.
file_type() {
  sed -n "s/.*\[Job ${1##*-}\] Request file type is \(.*\)\.\$/\1/p" "$log" | tail -n 1
}

# ZPL II documents: a format with white space before it and CR LF line ends,
# as label programs write them, and the filter's own stream of the 3-page PDF.
printf '\r\n  ^XA\r\n^FO40,40^GB300,120,6^FS\r\n^FO60,70^A0N,50,50^FDlabel^FS\r\n^XZ\r\n' \
  >"$work/label.zpl"
cp "$base/out/zpl203.zpl" "$work/stream.zpl"
printf 'A plain text label\nmentioning ^XA on its second line\n' >"$work/note.txt"

# A file: device gets nothing at all for a job that needs no filter.
cp "$base/out/zpl203.zpl" "$work/zpl203-before.zpl"
job_file_raw=$(submit zpl203 "$work/label.zpl")
wait_job "$job_file_raw" 60 || exit 1
cmp -s "$work/zpl203-before.zpl" "$base/out/zpl203.zpl" ||
  { echo "FAIL: a ZPL II document changed the file: device"; exit 1; }

# The network printer: the test's listener on 127.0.0.1, which keeps each
# connection's stream in raw-N.bin (N from 1, in the order of the jobs, one
# at a time on the queue). No SNMP queries to it.
echo "== ZPL II documents sent as they are, a PDF and text through the filter, on a socket: queue"
"$sink" --port-file "$work/sink.port" --out "$work/raw" --seconds 240 &
sink_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sink.port" ] && break
  kill -0 "$sink_pid" 2>/dev/null || { echo "FAIL: the listener did not start"; exit 1; }
  sleep 0.05
done
port=$(cat "$work/sink.port")
client lpadmin -p raw203 -E -v "socket://127.0.0.1:$port/?snmp=false" -m "zpl-label/zpl203.ppd" \
  -o printer-error-policy=abort-job 2>&1 | grep -v 'deprecated' || true
# Job options do not apply to a ZPL II document; copies send it again.
job_zpl=$(submit raw203 -n 2 -o Darkness=30 -o OutMode=3 "$work/label.zpl")
# The PDF as on zpl203, but delayed cut and the settings not saved.
job_raw_pdf=$(submit raw203 "${pdf_options[@]}" -o OutMode=4 -o SaveSettings=0 "$docs/pages.pdf")
job_text=$(submit raw203 "$work/note.txt")
job_stream=$(submit raw203 "$work/stream.zpl")
for job in "$job_zpl" "$job_raw_pdf" "$job_text" "$job_stream"; do
  wait_job "$job" 120 || exit 1
done
for n in 1 2 3 4; do
  for _ in $(seq 100); do
    [ -f "$work/raw-$n.bin" ] && break
    sleep 0.05
  done
  [ -f "$work/raw-$n.bin" ] || { echo "FAIL: connection $n did not end"; ls "$work"; exit 1; }
done
for job in "$job_zpl:application/x-zpl" "$job_raw_pdf:application/pdf" "$job_text:text/plain" \
  "$job_stream:application/x-zpl"; do
  typed=$(file_type "${job%%:*}")
  [ "$typed" = "${job#*:}" ] || { echo "FAIL: ${job%%:*} typed $typed, not ${job#*:}"; status=1; }
done
cat "$work/label.zpl" "$work/label.zpl" >"$work/label-twice.zpl"
cmp "$work/label-twice.zpl" "$work/raw-1.bin" ||
  { echo "FAIL: the ZPL II document did not reach the printer byte for byte, twice"; status=1; }
cmp "$work/stream.zpl" "$work/raw-4.bin" ||
  { echo "FAIL: the printer stream did not reach the printer byte for byte"; status=1; }
check "the 3-page PDF on the socket: queue, through the filter, OutMode=4 SaveSettings=0 (203 dpi)" \
  "$work/raw-2.bin" "$work/pages.ras" --inverse \
  --setup '^XA~JSN^PON^PMY^LH0,0^JMA^PR5,5~SD25^LRN^CI0^XZ' \
  --page-has '^XA^MMD^PW' --page-has '^LRN^PQ1,0,1,Y^XZ'
"$preview" --check "$work/raw-3.bin" >"$work/text.check" 2>&1 ||
  { echo "FAIL: the text document's stream does not read cleanly:"; cat "$work/text.check"; status=1; }
grep -q '^labels: 1,' "$work/text.check" ||
  { echo "FAIL: the text document did not give one label:"; cat "$work/text.check"; status=1; }
[ $status -eq 0 ] || exit $status
echo "ZPL II documents reached the printer unchanged; the PDF and the text went through the filter"

# A queue of another kind prints a ZPL II document as text, as before the
# type was known (zpl-label.convs).
client lpadmin -p office -E -v "file://$base/out/office.pdf" -P "$office_ppd" 2>&1 |
  grep -v 'deprecated' || true
job_office=$(submit office "$work/label.zpl")
wait_job "$job_office" 60 || exit 1
[ "$(file_type "$job_office")" = application/x-zpl ] || { echo "FAIL: $job_office not typed ZPL II"; exit 1; }
grep -q "\[Job ${job_office##*-}\] Started filter .*texttopdf" "$log" ||
  { echo "FAIL: the office queue did not print the ZPL II document as text"; exit 1; }
grep -qaF -- '%PDF-' "$base/out/office.pdf" || { echo "FAIL: the office queue's device got no PDF"; exit 1; }
echo "another queue prints a ZPL II document as text"

# A long job cancelled while the filter runs, then another job to the same
# queue. cupsd sends the filters SIGTERM and keeps what the filter writes
# after it; the printer must not be left inside a download.
echo "== a long job cancelled through the scheduler, then another"
client lpadmin -p cancel203 -E -v "file://$base/out/cancel203.zpl" -m "zpl-label/zpl203.ppd" \
  -o printer-error-policy=abort-job 2>&1 | grep -v 'deprecated' || true
device=$base/out/cancel203.zpl
job_long=$(submit cancel203 -n 500 "$docs/shipping-label.pdf")
long_id=${job_long##*-}
# Processing, and the filter's stream begun: some of it in the device file.
deadline=$((SECONDS + 60))
until grep -q "\[Job $long_id\] Started filter .*rastertozpl" "$log" &&
  [ -s "$device" ] && [ "$(stat -c %s "$device")" -gt 20000 ]; do
  if grep -q "\[Job $long_id\] Job completed\." "$log"; then
    echo "FAIL: the long job ended before it could be cancelled"; exit 1
  fi
  [ $SECONDS -lt $deadline ] || { echo "FAIL: the long job did not start printing within 60 s"; exit 1; }
  sleep 0.1
done
client cancel "$job_long"
deadline=$((SECONDS + 30))
while grep -q "^$job_long " <<<"$(client lpstat -o cancel203 2>/dev/null)"; do
  [ $SECONDS -lt $deadline ] || { echo "FAIL: $job_long still queued 30 s after cancel"; exit 1; }
  sleep 0.2
done
# The filter's last word about the job (its status lines reach the log).
for _ in $(seq 50); do
  grep -q "\[Job $long_id\] .*Job cancelled, pages sent to the printer" "$log" && break
  sleep 0.1
done
grep -q "\[Job $long_id\] .*Job cancelled, pages sent to the printer" "$log" ||
  { echo "FAIL: the filter did not end the cancelled job ($job_long)"; grep "\[Job $long_id\]" "$log" | grep -v '^D' | tail; exit 1; }
cp "$device" "$work/cancelled.zpl"
echo "cancelled $job_long after $(stat -c %s "$work/cancelled.zpl") bytes"

job_next=$(submit cancel203 "${pdf_options[@]}" "$docs/pages.pdf")
next_id=${job_next##*-}
deadline=$((SECONDS + 60))
until grep -q "\[Job $next_id\] Job completed\." "$log"; do
  if grep -q "^E .*\[Job $next_id\]" "$log"; then
    echo "FAIL: job $job_next failed:"; grep "\[Job $next_id\]" "$log" | grep -v '^D' | tail; exit 1
  fi
  [ $SECONDS -lt $deadline ] || { echo "FAIL: $job_next not done within 60 s"; exit 1; }
  sleep 0.2
done
# The device file holds the second job alone, or both when it was appended to.
size1=$(stat -c %s "$work/cancelled.zpl")
if [ "$(stat -c %s "$device")" -gt "$size1" ] && cmp -s -n "$size1" "$work/cancelled.zpl" "$device"; then
  tail -c +"$((size1 + 1))" "$device" >"$work/next.zpl"
else
  cp "$device" "$work/next.zpl"
fi
cat "$work/cancelled.zpl" "$work/next.zpl" >"$work/both.zpl"
"$preview" --check "$work/both.zpl" >"$work/both.check" 2>&1 ||
  { echo "FAIL: the cancelled job and the next do not read cleanly:"; cat "$work/both.check"; exit 1; }
# The printer prints the pages the filter says it sent, then the next job's 3.
sent=$(grep -o "\[Job $long_id\] .*Job cancelled, pages sent to the printer: [0-9]*" "$log" |
  tail -n 1 | sed 's/.*: //')
labels=$(sed -n 's/^labels: \([0-9]*\),.*/\1/p' "$work/both.check")
[ "$labels" = $((sent + 3)) ] ||
  { echo "FAIL: $labels labels printed; the filter sent $sent of the cancelled job, then 3"; exit 1; }
echo "zplpreview --check: the cancelled job ($sent labels) and the next read cleanly"
check "the job after the cancelled one, as the 3-page PDF above (203 dpi)" \
  "$work/next.zpl" "$work/pages.ras" --inverse \
  --setup '^XA~JSN^PON^PMY^LH0,0^JMA^PR5,5~SD25^JUS^LRN^CI0^XZ' \
  --page-has '^XA^MMP^PW' --page-has '^LRN^PQ1,0,1,Y^XZ'
exit $status
