#!/usr/bin/env bash
# Which ways give a page that another opened rules and scripts of its own, with no project
# code: builds scoping.c, serves the same pages as 127.0.0.1 (the opener's site) and
# localhost (another site), prints each page's report and the manager that heard it.
# Usage: tools/opener-messages/scoping.sh [related]  (the link's view related to its opener)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
gcc "$here/scoping.c" -o "$work/probe" $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)
mkdir "$work/site"
port=$((20000 + RANDOM % 20000))
site="http://127.0.0.1:$port"
other="http://localhost:$port"
python3 - "$work/site/ok.png" <<'PY'
import base64, sys
open(sys.argv[1], "wb").write(base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="))
PY
cp "$work/site/ok.png" "$work/site/blocked.png"
cp "$work/site/ok.png" "$work/site/scoped.png"
report='<script>
var seen = {}, left = 2;
function img(name) { var i = new Image(); i.onload = function () { seen[name] = "loaded"; done(); };
  i.onerror = function () { seen[name] = "blocked"; done(); }; i.src = "/" + name + ".png?" + Math.random(); }
function done() { if (--left) return; window.webkit.messageHandlers.h.postMessage(location.host + location.pathname +
  " blocked.png " + seen.blocked + ", scoped.png " + seen.scoped + ", site script " + (window.__siteScript ? "ran" : "no") +
  ", opener " + (window.opener ? "yes" : "no")); if (window.after) window.after(); }
img("blocked"); img("scoped");
</script>'
echo "<body>opener<a id=l target=_blank href=\"$other/opened.html?link\">x</a>$report<script>
var step = 0; window.after = function () { if (step++ === 0) { var e = document.createEvent('MouseEvents'); e.initMouseEvent('click', true, true, window, 1, 0, 0, 0, 0, false, false, false, false, 0, null); document.getElementById('l').dispatchEvent(e);
  setTimeout(function () { window.open('$other/opened.html?open'); }, 800); } };</script>" >"$work/site/opener.html"
echo "<body>opened$report<script>window.after = function () { if (location.search === '?open' && location.host === '${other#http://}')
  location.href = '$site/moved.html'; };</script>" >"$work/site/opened.html"
echo "<body>moved$report" >"$work/site/moved.html"
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
sleep 0.5
HOME="$work" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 dbus-run-session -- xvfb-run -a \
    "$work/probe" "$site/opener.html" "$other" 127.0.0.1 "$work/store" "$@" 2>/dev/null
