#!/bin/sh
# The D-Bus daemon of one GUI test. It and the services it starts (the accessibility
# bus) write nowhere: ctest waits for every process that holds a test's output, and these
# may outlive the test.
exec dbus-daemon "$@" </dev/null >/dev/null 2>&1
