#!/usr/bin/env bash
# Which manager hears a page WebKit opens for window.open, with no project code: builds
# probe.c, serves an opener page (it calls window.open) and a plain page, prints who heard what.
# Usage: tools/opener-messages/run.sh
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
gcc "$here/probe.c" -o "$work/probe" $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)
mkdir "$work/site"
echo '<body>opener<script>setTimeout(function () { window.open("/opened.html"); }, 500)</script>' \
    >"$work/site/opener.html"
echo '<body>opened' >"$work/site/opened.html"
echo '<body>loaded' >"$work/site/loaded.html"
port=$((20000 + RANDOM % 20000))
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
sleep 0.5
HOME="$work" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 dbus-run-session -- xvfb-run -a \
    "$work/probe" "http://127.0.0.1:$port/opener.html" "http://127.0.0.1:$port/loaded.html" \
    2>/dev/null
