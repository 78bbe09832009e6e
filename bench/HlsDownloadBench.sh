#!/usr/bin/env bash
# Download of a 10-minute 720p HLS stream (6 s segments, AES-128) from nginx on
# loopback into one MP4: ours against `ffmpeg -i <url> -c copy out.mp4`. Prints wall
# time, CPU time and peak RSS (best of three rounds), and the largest segment, which
# bounds what either side should need to hold.
# Usage: bench/HlsDownloadBench.sh [build dir]   (a Release build; the stream is made
# once and cached)
set -euo pipefail
build=${1:-build}
ours=$build/bench/HlsDownloadBench
[ -x "$ours" ] || { echo "build $ours first (ZEZEZIR_BUILD_BENCH=ON)" >&2; exit 1; }
cache=${ZEZEZIR_BENCH_CACHE:-$HOME/.cache/zezezir-bench}
stream=$cache/hls-720p-600s
source "$(dirname "$0")/lib/bench.sh"

make_aes_stream "$stream" 600 6

start_nginx "$stream" 1 64 index.m3u8
url="http://127.0.0.1:$port/index.m3u8"
cat "$stream"/* >/dev/null # both sides read from the page cache

for round in 1 2 3; do
    measure "$ours" --download "$url" "$work/out" >>"$work/ours"
    measure ffmpeg -nostdin -v error -y -i "$url" -c copy "$work/out/out.mp4" >>"$work/peer"
done
ow=$(cut -d' ' -f1 "$work/ours" | best); oc=$(cut -d' ' -f2 "$work/ours" | best); orss=$(cut -d' ' -f3 "$work/ours" | best)
fw=$(cut -d' ' -f1 "$work/peer" | best); fc=$(cut -d' ' -f2 "$work/peer" | best); frss=$(cut -d' ' -f3 "$work/peer" | best)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "stream_bytes=$(cat "$stream"/seg*.ts | wc -c) largest_segment_kib=$(( $(ls -S "$stream"/seg*.ts | head -1 | xargs stat -c %s) / 1024 ))"
echo "hls_600s_720p_aes_wall_s ours=$ow peer=$fw ratio=$(ratio "$ow" "$fw")"
echo "hls_600s_720p_aes_cpu_s ours=$oc peer=$fc ratio=$(ratio "$oc" "$fc")"
echo "hls_600s_720p_aes_peak_rss_kib ours=$orss peer=$frss ratio=$(ratio "$orss" "$frss")"
