#!/usr/bin/env bash
# Which loads of a frame WebKitGTK's network process registers as the frame's new load, with no
# project code: builds probe.c, serves server.py's page and prints the probe's timeline.
# Usage: tools/record-kinds/run.sh ACTION=none|same|script|link|reload|other|back|replay|request
#        |selfframe|frame-script|frame-reload|frame-href|frame-assign|frame-link|frame-src|fresh
#        [FRAME=1|other] [FRAME_PATH=/r/page.html|/page.html#top] [BLOCK=1] [EXT=log|mend|cancel]
#        [POLICY=1] [AT=s]
#        [AGAIN=s] [END=s] [IMAGES=<Cache-Control of the images>]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
gcc -shared -fPIC "$here/frames.c" -o "$work/frames.so" $(pkg-config --cflags --libs webkitgtk-web-process-extension-6.0)
gcc -D_XOPEN_SOURCE=700 "$here/probe.c" -o "$work/probe" $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)
port=$((20000 + RANDOM % 20000))
env "$@" python3 "$here/server.py" "$port" "$work/requests.log" &
server=$!
sleep 0.5
env "$@" HOME="$work" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 dbus-run-session -- xvfb-run -a \
    "$work/probe" "http://127.0.0.1:$port/page.html" "http://127.0.0.1:$port/other.html" "$work/webkit" "$work" \
    2>/dev/null
python3 - "$work/requests.log" <<'PY'
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
print('requests (s after the first):', ', '.join('%s@%.2f' % (r['path'], r['t'] - rows[0]['t']) for r in rows))
PY
