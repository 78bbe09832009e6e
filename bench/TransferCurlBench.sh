#!/usr/bin/env bash
# One file job with 16 connections against a single plain `curl` transfer, both
# fetching 1 GiB from nginx on loopback (unthrottled), taking turns in one run.
# Prints the medians of wall time and CPU time (user+sys, all threads) over the
# rounds, and checks that both sides saved the same bytes as the source. The job
# reports a file finished only once its bytes are on the disk, which plain `curl`
# never waits for; the last line times `curl` followed by a data sync of its file,
# the same promise, on the same disk.
#   bench/TransferCurlBench.sh [build-dir]   (needs -DZEZEZIR_BUILD_BENCH=ON)
#   TRANSFER_BENCH_MIB (default 1024), TRANSFER_BENCH_ROUNDS (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver=$build/bench/FileJobCliBench
size_mib=${TRANSFER_BENCH_MIB:-1024}
rounds=${TRANSFER_BENCH_ROUNDS:-5}
[ -x "$driver" ] || { echo "missing $driver: build with -DZEZEZIR_BUILD_BENCH=ON" >&2; exit 1; }
source bench/lib/bench.sh

root=$work/root
mkdir -p "$root"
chmod 755 "$work"
head -c "$((size_mib << 20))" /dev/urandom >"$root/big.bin"
chmod -R a+rX "$root"
source_sum=$(sha256sum "$root/big.bin" | cut -d" " -f1)
start_nginx "$root" 2 256 big.bin "sendfile on; default_type application/octet-stream;"
url="http://127.0.0.1:$port/big.bin"

same() {
    [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$source_sum" ] ||
        { echo "$2 saved other bytes than the source" >&2; exit 1; }
}
# The previous round's file goes before the sync: with online discard, the blocks it
# frees are handed back at the next commit, which the side that syncs would pay for.
settle() { rm -rf "$work/out" && sync; }
for _ in $(seq "$rounds"); do
    settle
    measure "$driver" "$url" "$work/out" 16 >>"$work/ours"
    same "$work/out/big.bin" ours
    settle
    measure curl -sf -o "$work/out/big.bin" "$url" >>"$work/peer"
    same "$work/out/big.bin" curl
    settle
    measure sh -c 'curl -sf -o "$1" "$2" && sync -d "$1"' curl "$work/out/big.bin" "$url" \
        >>"$work/durable"
    same "$work/out/big.bin" "curl with a sync"
done
median() { cut -d' ' -f"$2" "$work/$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
line() {
    local o p
    o=$(median ours "$2")
    p=$(median "${3:-peer}" "$2")
    echo "$1 ours=$o peer=$p ratio=$(awk -v a="$o" -v b="$p" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')"
}
line "transfer_${size_mib}MiB_16conn_vs_curl_wall_s" 1
line "transfer_${size_mib}MiB_16conn_vs_curl_cpu_s" 2
line "transfer_${size_mib}MiB_16conn_vs_curl_then_sync_wall_s" 1 durable
