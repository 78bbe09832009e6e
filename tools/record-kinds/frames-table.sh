#!/usr/bin/env bash
# The table of an iframe's own-address loads after a growth, WebKitGTK alone: each load kind
# x frame site x first address form, without (EXT=log) and with (EXT=mend) frames.c's turn,
# four rows at a time. "sent" counts the ad images the server saw after the growth (a replay);
# "frame loads" the iframe's document requests (2 or more: the move was a load).
set -u
here=$(cd "$(dirname "$0")" && pwd)
row() {
    local out images loads
    out=$("$here/run.sh" ACTION="$1" FRAME="$2" FRAME_PATH="$3" EXT="$4" AT=2 BLOCK=1 END=4 IMAGES=no-cache 2>&1 |
        grep '^requests')
    [ -n "$out" ] || { printf '%-13s %-6s %-15s %-5s no run\n' "$@"; return; }
    images=$(grep -o '/[ab]\.png' <<<"$out" | wc -l)
    loads=$(grep -o '/\(r/\)\?page\.html' <<<"$out" | wc -l)
    printf '%-13s %-6s %-15s %-5s sent %d, frame loads %d\n' "$@" $((images - 2)) "$loads"
}
export -f row
export here
for kind in frame-href frame-assign frame-link frame-src; do
    for site in 1 other; do
        for path in /page.html /r/page.html '/page.html#top'; do
            for ext in log mend; do
                printf '%s\0%s\0%s\0%s\0' "$kind" "$site" "$path" "$ext"
            done
        done
    done
done | xargs -0 -n4 -P4 bash -c 'row "$@"' row | sort -s -k1,1 -k2,2 -k3,3 -k4,4
