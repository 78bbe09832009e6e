#!/usr/bin/env bash
# Download of a 5-minute 720p HLS stream of 150 AES-128 segments (2 s each) from nginx
# over https into one MP4: ours against `ffmpeg -i <url> -c copy out.mp4`. Prints the
# connections each side opened (nginx's $connection numbers in its log), wall time and
# peak RSS (medians of three alternating rounds). Then the same again through a relay
# that holds every new connection back by 20 ms, as a distant server does; that is where
# a connection per request costs.
# Usage: bench/HlsHttpsBench.sh [build dir]   (a Release build; the stream is made once
# and cached)
set -euo pipefail
build=${1:-build}
ours=$build/bench/HlsDownloadBench
[ -x "$ours" ] || { echo "build $ours first (ZEZEZIR_BUILD_BENCH=ON)" >&2; exit 1; }
cache=${ZEZEZIR_BENCH_CACHE:-$HOME/.cache/zezezir-bench}
stream=$cache/hls-720p-300s-2s
source "$(dirname "$0")/lib/bench.sh"

make_aes_stream "$stream" 300 2
segments=$(grep -c '^seg' "$stream/index.m3u8")

start_nginx "$stream" 1 256 index.m3u8 "" tls
log=$work/nginx/logs/access.log
cat "$stream"/* >/dev/null # both sides read from the page cache

relay_pid=
stop_relay() { [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null || true; }
trap 'stop_relay; cleanup' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# run_side NAME COMMAND...: one timed run into "$work/<NAME>" as "wall cpu rss connections".
run_side() {
    local name=$1
    shift
    : >"$log"
    local timing
    timing=$(measure "$@")
    echo "$timing $(cut -d' ' -f1 "$log" | sort -u | wc -l)" >>"$work/$name"
}

# bench FIGURE PORT: three alternating rounds against the server on PORT.
bench() {
    local figure=$1 url="https://127.0.0.1:$2/index.m3u8"
    rm -f "$work/ours" "$work/peer"
    for _ in 1 2 3; do
        run_side ours "$ours" --download "$url" "$work/out" "$cert"
        run_side peer ffmpeg -nostdin -v error -y -i "$url" -c copy "$work/out/out.mp4"
    done
    local column name unit
    for column in 4:connections 1:wall_s 3:peak_rss_kib; do
        name=${column#*:}
        local o f
        o=$(cut -d' ' -f"${column%%:*}" "$work/ours" | median)
        f=$(cut -d' ' -f"${column%%:*}" "$work/peer" | median)
        echo "${figure}_$name ours=$o peer=$f ratio=$(ratio "$o" "$f")"
    done
}

echo "segments=$segments stream_bytes=$(cat "$stream"/seg*.ts | wc -c)"
bench "hls_https_${segments}seg" "$port"

python3 -u "$(dirname "$0")/lib/connect_delay.py" "$port" 20 >"$work/relay.port" &
relay_pid=$!
for _ in $(seq 50); do [ -s "$work/relay.port" ] && break; sleep 0.1; done
bench "hls_https_${segments}seg_connect_20ms" "$(cat "$work/relay.port")"
