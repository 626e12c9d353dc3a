#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need,
# only when one of them is missing, and generates the German locale that
# the test command runs the suite under, only when it is missing. Needs root
# or sudo.
set -euo pipefail

PACKAGES=(
  # build
  cmake g++ make
  libcups2-dev libcupsimage2-dev libpng-dev
  # tests and benchmarks (googletest comes with libgtest-dev)
  libgtest-dev libbenchmark-dev
  # the second compiler, its sanitizer and fuzzer runtimes, static analysis
  clang clang-tidy libclang-rt-14-dev libfuzzer-14-dev
  # CUPS for the end-to-end tests and the demo: scheduler, clients, filters
  # (cupsfilter is in cups), ppdc, ghostscript for the test documents
  cups cups-client cups-daemon cups-filters cups-ppdc ghostscript
  # the whole-job benchmarks (pdfunite makes the long PDF documents)
  hyperfine time poppler-utils
  # the package test builds and inspects a .deb
  dpkg-dev fakeroot
  # the suite's run under a German locale
  locales
  # the printer application: libpappl, libpoppler-cpp for PDF documents
  # and libseccomp for its PDF renderer's system call filter, libjpeg for
  # JPEG documents, pkg-config to find libpappl, avahi's client library (the
  # application asks whether the DNS-SD daemon runs)
  libpappl-dev libpoppler-cpp-dev libseccomp-dev libjpeg-dev pkg-config libavahi-client-dev
  # its tests: ipptool and the IPP Everywhere conformance tests, a headless
  # browser for the web pages and its WebDriver server, which the tests
  # drive it through (signing in, filling in and sending forms)
  cups-ipp-utils chromium chromium-driver
  # the package checker, the shell script checker
  lintian shellcheck
  # ss: whose sockets listen on a server's port (scripts/app-server.sh)
  iproute2
)
LOCALE=de_DE.UTF-8

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# The checks read captured output: under pipefail, a grep -q that stops at
# its match could make the writer's SIGPIPE fail a check that matched.
missing=()
for p in "${PACKAGES[@]}"; do
  if ! grep -q 'install ok installed' <<<"$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# locale -a spells UTF-8 as "utf8".
if ! grep -qix 'de_DE.utf8' <<<"$(locale -a 2>/dev/null)"; then
  echo "Generating the locale $LOCALE"
  $SUDO sed -i "s/^# *\($LOCALE UTF-8\)/\1/" /etc/locale.gen
  grep -q "^$LOCALE UTF-8" /etc/locale.gen || echo "$LOCALE UTF-8" | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen
fi
