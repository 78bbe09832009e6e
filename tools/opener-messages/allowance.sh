#!/usr/bin/env bash
# Whether one compiled list blocks an opener's ad and lets the ad of the page it opened by
# window.open load when only the opened page's site is allowed, and the reverse, with no
# project code: builds allowance.c, serves the same pages as 127.0.0.1 (the opener's site)
# and localhost (the opened page's), and prints each page's report for each allowed site.
# Usage: tools/opener-messages/allowance.sh [runs]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
gcc "$here/allowance.c" -o "$work/probe" $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)
mkdir "$work/site"
port=$((20000 + RANDOM % 20000))
python3 - "$work/site/ad.png" <<'PY'
import base64, sys
open(sys.argv[1], "wb").write(base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="))
PY
report='<script>var i = new Image(); i.onload = function () { report("loaded"); };
i.onerror = function () { report("blocked"); }; i.src = "/ad.png?" + Math.random();
function report(what) { window.webkit.messageHandlers.h.postMessage(location.host.split(":")[0] +
  location.pathname + " ad " + what); if (window.after) window.after(); }</script>'
echo "<body>opener<script>window.after = function () {
  window.open('http://localhost:$port/opened.html'); };</script>$report" >"$work/site/opener.html"
echo "<body>opened$report" >"$work/site/opened.html"
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
sleep 0.5
for run in $(seq "${1:-1}"); do
    for allowed in localhost 127\\\\.0\\\\.0\\\\.1; do
        echo "run $run, allowed ${allowed//\\\\/}:"
        rm -rf "$work/store"
        HOME="$work" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 dbus-run-session -- xvfb-run -a \
            "$work/probe" "http://127.0.0.1:$port/opener.html" "$allowed" "$work/store" 2>/dev/null |
            sort
    done
done
