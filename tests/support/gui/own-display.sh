#!/bin/sh
# Runs one GUI test on the X display ctest gave it ("displays" resource) and in a D-Bus
# session of its own. A display serves one test at a time: real clicks and keys reach
# whatever window is on top. Without a display from ctest the test takes the current
# one, one test at a time.
# With ZEZEZIR_CORE_DIR set (CI), the test runs in a folder of its own there with cores
# allowed; one that crashed leaves its core there and every thread's backtrace (gdb) in
# its output.
set -eu
session="dbus-run-session --dbus-daemon=$(dirname "$0")/quiet-dbus-daemon.sh --"
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;; # listing the tests needs neither
esac
lock=""
case "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" in
id:*)
    id=${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:}
    DISPLAY=":${id%%,*}"
    export DISPLAY
    ;;
*) lock="flock ${TMPDIR:-/tmp}/zezezir-gui-display${DISPLAY:-}.lock" ;;
esac
[ -n "${ZEZEZIR_CORE_DIR:-}" ] || exec $lock $session "$@"

mkdir -p "$ZEZEZIR_CORE_DIR"
exe="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift
set -- "$exe" "$@"
run=$(mktemp -d "$ZEZEZIR_CORE_DIR/run.XXXXXX")
# The kernel writes a core named "core" into the crashing process's folder (unless
# /proc/sys/kernel/core_pattern sends it elsewhere): one folder per test keeps two apart.
cd "$run"
ulimit -c unlimited 2>/dev/null || ulimit -c "$(ulimit -H -c)"
rc=0
$lock $session "$@" || rc=$?
cores=$(find . -maxdepth 1 -name 'core*' -type f)
if [ -z "$cores" ]; then
    cd / && rm -rf "$run"
    exit $rc
fi
name=$(printf '%s\n' "$@" | sed -n 's/^--gtest_filter=//p' | tr -c 'A-Za-z0-9_.\n' _)
for core in $cores; do
    kept="$ZEZEZIR_CORE_DIR/${name:-test}.$(basename "$run").core"
    mv "$core" "$kept"
    echo "*** core kept: $kept"
    echo "*** every thread's backtrace:"
    gdb -batch -nx -ex "set pagination off" -ex "info threads" -ex "thread apply all bt" \
        "$1" "$kept" 2>&1 | grep -v '^\[New LWP' || true
done
cd / && rm -rf "$run"
# A crash fails its test whatever the session reported.
[ "$rc" -ne 0 ] || rc=1
exit $rc
