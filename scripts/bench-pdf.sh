#!/usr/bin/env bash
# PDF documents through the printer application beside CUPS's own chain on
# the same document (not part of the test command): the 4 x 6 in sample
# label repeated to 200 and to 1000 pages (pdfunite), at 203 dpi.
#
#   - CUPS: cupsfilter with the 203 dpi PPD, a private cups-files.conf whose
#     filter folder holds the system's filters and ours (pdftopdf,
#     ghostscript, rastertozpl), the printer stream read from its standard
#     output;
#   - the application: the PDF sent by ipptool with Print-Job to a printer
#     whose device is a socket on 127.0.0.1 that this script reads, timed
#     until the job has ended (bench/app_job.test asks every 10 ms).
#
# For each: the time to the printer stream's first byte and to the job's
# end, medians of RUNS runs (one warm-up run first), and the labels in the
# stream. The server runs on localhost as an ordinary user (nobody when run
# as root), its state in build/release/bench-pdf/, and is stopped at the end.
#
#   scripts/bench-pdf.sh [RUNS]     (default 5 runs per command)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
scripts/deps.sh
for tool in ipptool gs setpriv timeout pdfunite python3 /usr/sbin/cupsfilter; do
  command -v "$tool" >/dev/null || { echo "bench-pdf: $tool is missing" >&2; exit 1; }
done

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target rastertozpl zpl-printer-app zpl-pdf-renderer zpl_ppds zpl_samples \
  -j "$(nproc)" >/dev/null

work=$PWD/$build/bench-pdf
rm -rf "$work"
mkdir -p "$work/home" "$work/cups/bin/filter"
app=$PWD/$build/zpl-printer-app/zpl-printer-app
ppd=$PWD/$build/ppd/zpl203.ppd
label=$PWD/$build/samples/shipping-label.pdf
for pages in 200 1000; do
  # shellcheck disable=SC2046
  pdfunite $(for _ in $(seq "$pages"); do echo "$label"; done) "$work/labels-$pages.pdf"
done

# CUPS's chain: the system's filters and ours, nothing installed.
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
for f in "$serverbin"/filter/*; do
  ln -s "$f" "$work/cups/bin/filter/"
done
rm -f "$work/cups/bin/filter/rastertozpl"
cp "$build/filter/rastertozpl" "$work/cups/bin/filter/rastertozpl"
cat >"$work/cups/cups-files.conf" <<EOF
ServerBin $work/cups/bin
ServerRoot $work/cups
DataDir $datadir
EOF

# The server, as an ordinary user, on a free port of localhost.
# shellcheck source=scripts/app-server.sh
. scripts/app-server.sh
app_as_user "$work/home"
app_pid=""
trap 'stop_process "$app_pid"' EXIT
start_app_server "$app" 3600 "$work/server.log" info "$work/server.out" ||
  { echo "bench-pdf: the server did not start" >&2; cat "$work/server.out" >&2; exit 1; }

# The timing: a printer on 127.0.0.1 for the application's jobs, each
# command's start, its stream's first byte and its end.
python3 - "$runs" "$work" "$app" "$app_port" "$ppd" "${as_user[@]}" -- "${app_env[@]}" <<'EOF'
import os, socket, statistics, subprocess, sys, threading, time

runs, work, app, port, ppd = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
rest = sys.argv[6:]
as_user = rest[:rest.index("--")]
app_env = rest[rest.index("--") + 1:]

class Printer:
    """Keeps, for each connection, when its first byte came and how many."""
    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.jobs = []  # (first byte time, bytes, labels)
        threading.Thread(target=self.serve, daemon=True).start()
    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.read, args=(conn,), daemon=True).start()
    def read(self, conn):
        first, size, labels, tail = None, 0, 0, b""
        while True:
            data = conn.recv(1 << 20)
            if not data:
                break
            if first is None:
                first = time.monotonic()
            size += len(data)
            labels += (tail + data).count(b"^XZ") - tail.count(b"^XZ")
            tail = data[-4:]
        conn.close()
        if size > 1000:
            with self.lock:
                self.jobs.append((first, size, labels))

printer = Printer()
uri = "ipp://localhost:%s/ipp/print/bench" % port
subprocess.run(as_user + app_env + [app, "add", "-d", "bench", "-m", "zpl_203dpi",
               "-v", "socket://127.0.0.1:%d" % printer.port,
               "-u", "ipp://localhost:%s/ipp/system" % port], check=True, stdout=subprocess.DEVNULL)

def cups(pdf):
    start = time.monotonic()
    p = subprocess.Popen(["/usr/sbin/cupsfilter", "-c", work + "/cups/cups-files.conf", "-p", ppd,
                          "-m", "printer/zpl", "-e", pdf], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    first, out = None, []
    while True:
        data = p.stdout.read1(1 << 20)
        if not data:
            break
        if first is None:
            first = time.monotonic()
        out.append(data)
    p.wait()
    end = time.monotonic()
    if first is None or p.returncode != 0:
        raise SystemExit("bench-pdf: CUPS's chain failed (status %d)" % p.returncode)
    return first - start, end - start, b"".join(out).count(b"^XZ")

def application(pdf):
    start = time.monotonic()
    subprocess.run(["ipptool", "-T", "600", "-f", pdf, "-d", "filetype=application/pdf", uri,
                    os.getcwd() + "/bench/app_job.test"], check=True, stdout=subprocess.DEVNULL)
    end = time.monotonic()
    for _ in range(500):  # the printer's side sees the connection close
        with printer.lock:
            if printer.jobs:
                first, size, labels = printer.jobs.pop()
                return first - start, end - start, labels
        time.sleep(0.01)
    raise SystemExit("bench-pdf: the printer got no job")

print("%-26s %14s %14s %8s" % ("", "first byte ms", "whole job ms", "labels"))
for pages in (200, 1000):
    pdf = "%s/labels-%d.pdf" % (work, pages)
    for name, command in (("CUPS chain", cups), ("application", application)):
        command(pdf)  # warm-up
        results = [command(pdf) for _ in range(runs)]
        firsts = [r[0] * 1000 for r in results]
        wholes = [r[1] * 1000 for r in results]
        print("%-26s %14.0f %14.0f %8d" % ("%d pages, %s" % (pages, name), statistics.median(firsts),
                                            statistics.median(wholes), results[0][2]))
EOF
