#!/bin/sh
# Runs one GUI test on the X display ctest gave it ("displays" resource) and in a D-Bus
# session of its own. A display serves one test at a time: real clicks and keys reach
# whatever window is on top. Without a display from ctest the test takes the current
# one, one test at a time.
set -eu
session="dbus-run-session --dbus-daemon=$(dirname "$0")/quiet-dbus-daemon.sh --"
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;; # listing the tests needs neither
esac
case "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" in
id:*)
    id=${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:}
    DISPLAY=":${id%%,*}"
    export DISPLAY
    exec $session "$@"
    ;;
esac
exec flock "${TMPDIR:-/tmp}/zezezir-gui-display${DISPLAY:-}.lock" $session "$@"
