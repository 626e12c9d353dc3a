#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on
# a copy of its seed corpus (and of the inputs that once failed), as many
# targets at once as there are cores. Fails on any crash, leak, timeout or
# out-of-memory and prints the reproducer. Everything it writes stays in the
# build tree (build/fuzz unless --build-dir says otherwise).
#
# Usage: scripts/fuzz.sh [--seconds N] [--jobs N] [--target NAME]... [--build-dir DIR]
#   --seconds N   fuzzing time per target (default 60)
#   --jobs N      targets run at the same time (default: one per core)
#   --target NAME run only this target (repeatable; default: all of them)
set -euo pipefail

# The whole script is one block, read in full before it runs, so that a
# checkout or an edit while it runs cannot change what it does.
{

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_TARGET=60
JOBS=""
BUILD_DIR="$ROOT/build/fuzz"
ONLY=()

usage() {
    sed -n '8,11p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) SECONDS_PER_TARGET="${2:?}"; shift 2 ;;
        --jobs) JOBS="${2:?}"; shift 2 ;;
        --target) ONLY+=("${2:?}"); shift 2 ;;
        --build-dir) BUILD_DIR="${2:?}"; shift 2 ;;
        -h|--help) usage ;;
        *) echo "fuzz.sh: unknown argument '$1'" >&2; usage ;;
    esac
done
case "$SECONDS_PER_TARGET" in
    ''|*[!0-9]*|0) echo "fuzz.sh: --seconds needs a positive whole number" >&2; exit 2 ;;
esac

mkdir -p "$BUILD_DIR"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"

CORES="$(nproc 2>/dev/null || echo 1)"
if [ -z "$JOBS" ]; then
    JOBS=$CORES
fi
case "$JOBS" in
    ''|*[!0-9]*|0) echo "fuzz.sh: --jobs needs a positive whole number" >&2; exit 2 ;;
esac

# --- tools -----------------------------------------------------------------
pick() {
    for c in "$@"; do
        if command -v "$c" >/dev/null 2>&1; then
            command -v "$c"
            return 0
        fi
    done
    return 1
}
# The project is C++ only: clang++ is the one compiler it needs.
CXX_BIN="${CXX:-}"
case "$CXX_BIN" in *clang*) ;; *) CXX_BIN="$(pick clang++ clang++-14 || true)" ;; esac
if [ -z "$CXX_BIN" ]; then
    echo "fuzz.sh: clang++ is needed for libFuzzer (scripts/deps.sh installs it)" >&2
    exit 1
fi
for t in cmake timeout; do
    if ! command -v "$t" >/dev/null 2>&1; then
        echo "fuzz.sh: '$t' is needed (scripts/deps.sh installs it)" >&2
        exit 1
    fi
done

# On an interrupt, stop what this script started, and only that: the build
# in progress, or each run's timeout process, which passes the signal on to
# its fuzzer.
RUN_ROOT="$BUILD_DIR/run"
NAMES=()
CHILD=""
# shellcheck disable=SC2317  # called by the trap below
stop_all() {
    local name p
    if [ -n "$CHILD" ]; then
        kill "$CHILD" 2>/dev/null || true
    fi
    for name in "${NAMES[@]}"; do
        p="$(cat "$RUN_ROOT/$name/pid" 2>/dev/null || true)"
        if [ -n "$p" ]; then
            kill "$p" 2>/dev/null || true
        fi
    done
    wait || true
    echo "fuzz.sh: interrupted" >&2
    exit 130
}
trap stop_all INT TERM

# Runs a command in the background and waits for it, so that an interrupt
# is handled at once.
run_child() {
    "$@" &
    CHILD=$!
    local status=0
    wait "$CHILD" || status=$?
    CHILD=""
    return $status
}

# --- build -----------------------------------------------------------------
echo "fuzz.sh: building the fuzz targets in $BUILD_DIR"
BUILD_JOBS=$CORES
mkdir -p "$BUILD_DIR"
if ! run_child cmake -S "$ROOT" -B "$BUILD_DIR" -DZPL_FUZZ=ON -DZPL_BUILD_TESTS=OFF -DZPL_BUILD_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="$CXX_BIN" >"$BUILD_DIR/configure.log" 2>&1; then
    cat "$BUILD_DIR/configure.log" >&2
    echo "fuzz.sh: configuring failed (does clang have libFuzzer? scripts/deps.sh installs it)" >&2
    exit 1
fi
run_child cmake --build "$BUILD_DIR" --target fuzz_targets -j "$BUILD_JOBS"

MANIFEST="$BUILD_DIR/fuzz/fuzz_targets.txt"
if [ ! -f "$MANIFEST" ]; then
    echo "fuzz.sh: $MANIFEST is missing" >&2
    exit 1
fi

# --- run -------------------------------------------------------------------
mkdir -p "$RUN_ROOT"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

declare -A BIN MAXLEN CORPUS REGRESS DICT
while IFS=$'\t' read -r name bin maxlen corpus regress dict; do
    case "$name" in ''|'#'*) continue ;; esac
    if [ ${#ONLY[@]} -gt 0 ]; then
        keep=0
        for o in "${ONLY[@]}"; do [ "$o" = "$name" ] && keep=1; done
        [ $keep -eq 1 ] || continue
    fi
    NAMES+=("$name")
    BIN[$name]="$bin"; MAXLEN[$name]="$maxlen"; CORPUS[$name]="$corpus"
    REGRESS[$name]="$regress"; DICT[$name]="$dict"
done <"$MANIFEST"
for o in "${ONLY[@]}"; do
    if [ -z "${BIN[$o]:-}" ]; then
        echo "fuzz.sh: no fuzz target '$o' (see $MANIFEST)" >&2
        exit 2
    fi
done
if [ ${#NAMES[@]} -eq 0 ]; then
    echo "fuzz.sh: no fuzz target to run" >&2
    exit 1
fi

# One target: a fresh copy of its seeds and regressions as the corpus, the
# findings in artifacts/, the log in fuzz.log; the exit status in status.
run_target() {
    local name="$1" dir="$RUN_ROOT/$1"
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    local src
    for src in "${CORPUS[$name]}" "${REGRESS[$name]}"; do
        if [ -d "$src" ]; then
            find "$src" -maxdepth 1 -type f -exec cp {} "$dir/corpus/" \;
        fi
    done
    local args=(-max_total_time="$SECONDS_PER_TARGET" -max_len="${MAXLEN[$name]}" -timeout=20
                -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
    if [ "${DICT[$name]}" != "-" ]; then
        args+=(-dict="${DICT[$name]}")
    fi
    local status=0
    (cd "$dir" && exec timeout --kill-after=30 $(( SECONDS_PER_TARGET + 300 )) \
        "${BIN[$name]}" "${args[@]}" corpus) >"$dir/fuzz.log" 2>&1 &
    echo $! >"$dir/pid"
    wait $! || status=$?
    echo "$status" >"$dir/status"
}

echo "fuzz.sh: ${#NAMES[@]} target(s), ${SECONDS_PER_TARGET} s each, up to $JOBS at a time"
for name in "${NAMES[@]}"; do
    rm -f "$RUN_ROOT/$name/pid"
done
running=0
for name in "${NAMES[@]}"; do
    if [ $running -ge "$JOBS" ]; then
        wait -n || true
        running=$(( running - 1 ))
    fi
    run_target "$name" &
    running=$(( running + 1 ))
done
wait || true

# --- report ----------------------------------------------------------------
logstat() {
    sed -n "s/^stat::$1: *\([0-9]*\).*/\1/p" "$2" | tail -n 1
}

failed=0
echo
for name in "${NAMES[@]}"; do
    dir="$RUN_ROOT/$name"
    log="$dir/fuzz.log"
    status="$(cat "$dir/status" 2>/dev/null || echo 1)"
    execs="$(logstat number_of_executed_units "$log")"
    rate="$(logstat average_exec_per_sec "$log")"
    rss="$(logstat peak_rss_mb "$log")"
    seeds="$(find "${CORPUS[$name]}" -maxdepth 1 -type f 2>/dev/null | wc -l)"
    units="$(find "$dir/corpus" -maxdepth 1 -type f | wc -l)"
    seed="$(sed -n 's/^INFO: Seed: \([0-9]*\).*/\1/p' "$log" | head -n 1)"
    findings=()
    while IFS= read -r f; do findings+=("$f"); done < <(find "$dir/artifacts" -type f | sort)
    if [ "$status" -eq 0 ] && [ ${#findings[@]} -eq 0 ] && [ -n "$execs" ]; then
        echo "$name: ok, ${execs} executions in ${SECONDS_PER_TARGET} s (${rate:-?}/s)," \
             "corpus ${seeds} -> ${units} inputs, peak RSS ${rss:-?} MB, seed ${seed:-?}"
        continue
    fi
    failed=1
    case "$status" in
        124|137) why="did not finish in time (killed)" ;;
        *) why="exit status $status" ;;
    esac
    echo "$name: FAILED, $why, ${execs:-0} executions, seed ${seed:-?}; log: $log"
    grep -m 1 -E '^==[0-9]+==ERROR|runtime error|check failed|ERROR: libFuzzer' "$log" | sed 's/^/    /' || true
    for f in "${findings[@]}"; do
        echo "    reproducer: $f"
        echo "    replay:     ${BIN[$name]} $f"
    done
done

if [ $failed -ne 0 ]; then
    echo
    echo "fuzz.sh: a target failed. Keep each reproducer under fuzz/regressions/<target>/ once" \
         "the fault is mended, so every later run replays it."
    exit 1
fi
echo "fuzz.sh: no finding"
exit 0
}
