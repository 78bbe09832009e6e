#!/usr/bin/env bash
# Download of one 512 MiB file from nginx on loopback over 8 ranged connections,
# through the whole engine (queue, cookies, file job, sampler, list file) with the
# test driver zezezir-dl, against `aria2c -x8 -s8`. Also 20 files of 4 MiB one after
# another, where per-download overhead shows. Prints wall time, CPU time and peak RSS
# (best of three rounds, taking turns), and checks that both sides got the same bytes.
# Usage: bench/FileDownloadBench.sh [build dir]   (a Release build with the tests on; the
# inputs are made once and cached)
set -euo pipefail
build=${1:-build}
ours=$build/tests/tools/zezezir-dl
[ -x "$ours" ] || { echo "build $ours first (ZEZEZIR_BUILD_TESTS=ON)" >&2; exit 1; }
command -v aria2c >/dev/null || { echo "aria2c is not installed" >&2; exit 1; }
cache=${ZEZEZIR_BENCH_CACHE:-$HOME/.cache/zezezir-bench}
root=$cache/files
source "$(dirname "$0")/lib/bench.sh"

if [ ! -f "$root/big.bin" ]; then
    rm -rf "$root.part" && mkdir -p "$root.part"
    head -c $((512 << 20)) /dev/urandom >"$root.part/big.bin"
    for i in $(seq 1 20); do head -c $((4 << 20)) /dev/urandom >"$root.part/small$i.bin"; done
    rm -rf "$root" && mv "$root.part" "$root"
fi

start_nginx "$root" 2 256 big.bin "sendfile on;"
base="http://127.0.0.1:$port"
cat "$root"/* >/dev/null # both sides read from the page cache
small_urls=()
for i in $(seq 1 20); do small_urls+=("$base/small$i.bin"); done

same() { cmp -s "$1" "$2" || { echo "$3: wrong bytes in $1" >&2; exit 1; }; }
ours_big() { measure "$ours" --support "$work/support" --folder "$work/out" --connections 8 "$base/big.bin"; }
peer_big() { measure aria2c -q -x8 -s8 -k1M --file-allocation=none -d "$work/out" "$base/big.bin"; }
ours_small() { measure "$ours" --support "$work/support" --folder "$work/out" --connections 8 "${small_urls[@]}"; }
peer_small() { measure aria2c -q -Z -x8 -s8 -k1M -j1 --file-allocation=none -d "$work/out" "${small_urls[@]}"; }

for round in 1 2 3; do
    ours_big >>"$work/ours_big"; same "$work/out/big.bin" "$root/big.bin" ours
    peer_big >>"$work/peer_big"; same "$work/out/big.bin" "$root/big.bin" aria2c
    ours_small >>"$work/ours_small"; same "$work/out/small20.bin" "$root/small20.bin" ours
    peer_small >>"$work/peer_small"; same "$work/out/small20.bin" "$root/small20.bin" aria2c
done
col() { cut -d' ' -f"$2" "$work/$1" | best; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
line() { echo "$1 ours=$2 peer=$3 ratio=$(ratio "$2" "$3")"; }
line download_512MiB_8conn_wall_s "$(col ours_big 1)" "$(col peer_big 1)"
line download_512MiB_8conn_cpu_s "$(col ours_big 2)" "$(col peer_big 2)"
line download_512MiB_8conn_peak_rss_kib "$(col ours_big 3)" "$(col peer_big 3)"
line download_20x4MiB_queue_wall_s "$(col ours_small 1)" "$(col peer_small 1)"
line download_20x4MiB_queue_cpu_s "$(col ours_small 2)" "$(col peer_small 2)"
