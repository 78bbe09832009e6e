#!/usr/bin/env bash
# When WebKitGTK announces a page's title against its WEBKIT_LOAD_FINISHED, with no project
# code: builds probe.c, serves a page without subresources and one with an image, loads and
# reloads each ROUNDS/2 times and prints the title each load had at its finish.
# Usage: tools/title-timing/run.sh [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
gcc "$here/probe.c" -o "$work/probe" $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)
mkdir "$work/site"
echo '<!doctype html><html><head><title>Plain</title></head><body>plain</body></html>' \
    >"$work/site/plain.html"
echo '<!doctype html><html><head><title>Pictured</title></head><body><img src=i.png></body></html>' \
    >"$work/site/pictured.html"
printf '\x89PNG\r\n\x1a\n' >"$work/site/i.png"
port=$((20000 + RANDOM % 20000))
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
sleep 0.5
HOME="$work" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 dbus-run-session -- xvfb-run -a \
    "$work/probe" "${1:-10}" "http://127.0.0.1:$port/plain.html" \
    "http://127.0.0.1:$port/pictured.html" 2>/dev/null
