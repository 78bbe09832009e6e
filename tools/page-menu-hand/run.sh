#!/usr/bin/env bash
# A hand choosing "Open Video in New Window" from WebKit's page menu, TRIES times in a row,
# with no project code: right press, HOLD s, release with the pointer still, the pointer onto
# the item, a click. Prints each try's menu and what the probe saw. Needs xdotool.
# Usage: tools/page-menu-hand/run.sh [TRIES=5] [HOLD=0.12]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tries=${TRIES:-5} hold=${HOLD:-0.12}
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT
gcc "$here/probe.c" -o "$work/probe" $(pkg-config --cflags --libs webkitgtk-6.0 gtk4)
mkdir "$work/site"
ffmpeg -v error -f lavfi -i color=c=blue:s=160x90:d=2 -c:v libvpx "$work/site/clip.webm"
echo '<body style="margin:0"><video src="/clip.webm" style="position:absolute;left:0;top:410px;width:300px;height:60px;display:block"></video>' \
    >"$work/site/page.html"
port=$((20000 + RANDOM % 20000))
(cd "$work/site" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
display=:$((100 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1000x24 >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
HOME="$work" WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
    dbus-run-session -- "$work/probe" "http://127.0.0.1:$port/page.html" >"$work/seen" 2>/dev/null &
pids+=($!)
sleep 4
for i in $(seq "$tries"); do
    xdotool mousemove 150 440
    sleep 0.3
    xdotool mousedown 3
    sleep "$hold"
    xdotool mouseup 3
    sleep 0.8
    # The menu is the one small window over the page; its item is the seventh row.
    geometry=$(xwininfo -root -children | grep -v -- '+-100+-100' | grep -v '1280x840+0+0' |
        awk '/^ *0x/ {print $NF}' | head -1)
    x=$(echo "$geometry" | cut -d+ -f2) y=$(echo "$geometry" | cut -d+ -f3)
    xdotool mousemove $((x + 60)) $((y + 216))
    sleep 0.3
    xdotool click 1
    sleep 1.2
    echo "try $i: menu at $geometry; seen so far: $(grep -c '^window asked' "$work/seen") window(s) asked for"
done
cat "$work/seen"
