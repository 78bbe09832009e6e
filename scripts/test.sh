#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test: the core tests
# in a Release build and again under AddressSanitizer + UBSan, and the GUI tests
# under Xvfb with their own D-Bus session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

jobs=$(nproc)
phase() { echo "== $1 (${SECONDS}s since start)"; }

# CI ends a run after CI_LIMIT_MINUTES, and with it ctest's summary and exit status. The
# tests stop early enough that the names of those that failed or never ran are printed
# within it, whatever fails; a run that stops there fails.
limit=$((${CI_LIMIT_MINUTES:-90} * 60))
tests_end=$((limit - 5 * 60)) # room for the summary and for the displays to go
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Runs ctest on the build tree $1 with the arguments that follow, with no test running
# past tests_end, then prints which tests failed and which never ran. Fails when any did.
run_tests() {
    local tree=$1
    shift
    local left=$((tests_end - SECONDS))
    if [ "$left" -le 0 ]; then
        echo "no time left for these tests"
        return 1
    fi
    local log="$logs/ctest.${tree//\//_}.$SECONDS" failed="$tree/Testing/Temporary/LastTestsFailed.log"
    rm -f "$failed"
    # Local time of day, the one form ctest reads; one that has passed is tomorrow's.
    local stop
    stop=$(date -d "@$(($(date +%s) + left))" +%H:%M:%S)
    local rc=0
    # ctest ends the tests that run at its stop time; `timeout` is there only in case
    # ctest itself does not. A selection that holds no test is a mistake, never a pass.
    timeout --kill-after=30 $((left + 60)) \
        ctest --test-dir "$tree" --stop-time "$stop" --no-tests=error "$@" 2>&1 | tee "$log" ||
        rc=1
    # Tests after the stop time never start and count nowhere else. A test is known by its
    # name's first word (a parameterized one's name goes on with "# GetParam() = ...").
    ctest --test-dir "$tree" -N "$@" | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/\1/p' |
        sort >"$log.all"
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .*/\1/p' "$log" | sort >"$log.ran"
    comm -23 "$log.all" "$log.ran" >"$log.unrun"
    echo "-- tests failed in $tree:"
    if [ -s "$failed" ]; then
        sed 's/^[0-9]*:/   /' "$failed"
    elif [ -f "$failed" ] || ! grep -qE '\*\*\*(Failed|Timeout|Exception)|\(Failed\)|\(Timeout\)' "$log"; then
        echo "   none"
    else
        # Cut off before ctest wrote its list: the failures it printed.
        grep -E '\*\*\*(Failed|Timeout|Exception)|\(Failed\)|\(Timeout\)' "$log"
    fi
    if [ -s "$log.unrun" ]; then
        echo "-- not run in $tree, stopped for the time limit: $(wc -l <"$log.unrun")"
        sed 's/^/   /' "$log.unrun"
        rc=1
    fi
    return $rc
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The sanitized build runs beside the rest at the lowest priority: it takes the time the
# release build's links and the tests' waits leave idle, and on two cores that is most of
# what it needs. One compile at a time there, so the two builds together hold no more
# memory than three compiles. Its tests, at normal priority (a starved test could miss its
# own deadlines), run beside the GUI tests as the load those are made to bear. The
# benchmarks, which no test runs, are built last, the same way.
beside() {
    phase "build asan"
    cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
        -DZEZEZIR_SANITIZE=ON \
        -DZEZEZIR_BUILD_APP=OFF -DZEZEZIR_BUILD_BENCH=OFF >/dev/null
    nice -n 19 ninja -C build/asan -j "$((jobs > 2 ? jobs / 2 : 1))" || return 1
    phase "core tests under ASan and UBSan"
    local rc=0
    run_tests build/asan -L core -j "$((jobs > 2 ? jobs / 2 : 1))" --output-on-failure || rc=1
    # The benchmarks only have to build; the release tree is theirs once its own build ended.
    phase "build benchmarks"
    while [ ! -e "$logs/release-built" ]; do sleep 1; done
    nice -n 19 ninja -C build/release -j "$((jobs > 2 ? jobs / 2 : 1))" benches || rc=1
    return $rc
}
beside_log="$logs/asan.log"
# A process group of its own (job control), so that an early exit ends its build and tests
# with it; not a session of its own: where the kernel groups processes by session for
# scheduling (autogroup), a new session would take half the processors whatever its nice.
set -m
bash -c "set -uo pipefail; $(declare -f phase run_tests beside)
    $(declare -p jobs tests_end logs); SECONDS=$SECONDS; beside" >"$beside_log" 2>&1 &
beside_pid=$!
set +m
trap 'kill -- -$beside_pid 2>/dev/null || true; rm -rf "$logs"' EXIT

# Line tables (-g1) are all a failing test's backtrace needs, and compile a quarter
# faster than full debug information.
phase "build release"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DZEZEZIR_BENCH_IN_ALL=OFF >/dev/null
ninja -C build/release -j "$jobs"
touch "$logs/release-built"

status=0
phase "core tests"
run_tests build/release -L core -j "$jobs" --output-on-failure || status=1

# WebKit's bubblewrap sandbox can't start as root inside a container; the tests
# turn it off, the browser itself never does.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export ZEZEZIR_SNAPSHOT_DIR="$PWD/build/test-snapshots"
phase "GUI tests"
# Each GUI test takes one of these displays for as long as it runs (see
# tests/support/gui/own-display.sh), so tests that click and type run side by side.
# Without -noreset a display resets when its last client leaves, that is after every
# test, and refuses the next test's connection while it does.
gui_jobs=$((jobs > 4 ? jobs / 2 : 2))
displays=$(mktemp -d)
trap 'kill -- -$beside_pid 2>/dev/null || true; kill $(cat "$displays"/pid.* 2>/dev/null) 2>/dev/null || true
    rm -rf "$displays" "$logs"' EXIT
for i in $(seq "$gui_jobs"); do
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$displays/number.$i" \
        >/dev/null 2>&1 &
    echo $! >"$displays/pid.$i"
done
ids=()
for i in $(seq "$gui_jobs"); do
    for _ in $(seq 100); do
        [ -s "$displays/number.$i" ] && break
        sleep 0.1
    done
    ids+=("{\"id\": \"$(tr -d '\n' <"$displays/number.$i")\", \"slots\": 1}")
done
(IFS=,; echo "{\"version\": {\"major\": 1, \"minor\": 0},
  \"local\": [{\"displays\": [${ids[*]}]}]}") >"$displays/resources.json"
# A test that crashes keeps its core and prints every thread's backtrace into this log
# (tests/support/gui/own-display.sh).
export ZEZEZIR_CORE_DIR="$PWD/build/test-cores"
rm -rf "$ZEZEZIR_CORE_DIR"
case $(cat /proc/sys/kernel/core_pattern) in
"|"*) echo "cores go to $(cat /proc/sys/kernel/core_pattern), not to the tests: no backtraces" ;;
esac
run_tests build/release -L gui -j "$gui_jobs" --output-on-failure \
    --resource-spec-file "$displays/resources.json" || status=1
phase "waiting for the sanitized build, its tests and the benchmarks"
wait $beside_pid || status=1
echo "---- beside the tests: the sanitized build, the core tests under ASan and UBSan, the benchmarks' build:"
cat "$beside_log"
# The self-test's timings, as bench lines.
cat "$ZEZEZIR_SNAPSHOT_DIR/selftest-bench.txt" 2>/dev/null || true
phase "done"
exit $status
