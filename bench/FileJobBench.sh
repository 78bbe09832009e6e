#!/usr/bin/env bash
# Our file job with 16 connections against aria2c -x16 -s16 -k1M, side by side in one
# run, both fetching 1 GiB from nginx on loopback: (a) limit_rate 8 MB/s per
# connection, (b) unthrottled. Figures: wall time (s), CPU seconds (user+sys) per GiB,
# peak RSS (KiB). Every saved file is compared with the source by SHA-256.
#   bench/FileJobBench.sh [build-dir]   (the build needs ZEZEZIR_BUILD_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
DRIVER="$BUILD/bench/FileJobCliBench"
SIZE_MIB=${FILEJOB_BENCH_MIB:-1024}
[ -x "$DRIVER" ] || { echo "missing $DRIVER: build with -DZEZEZIR_BUILD_BENCH=ON" >&2; exit 1; }
command -v aria2c >/dev/null || { echo "aria2c not installed" >&2; exit 1; }
NGINX=/usr/sbin/nginx
[ -x "$NGINX" ] || { echo "nginx not installed" >&2; exit 1; }

WORK=$(mktemp -d /tmp/zezezir-filejob-bench.XXXXXX)
NGINX_PID=
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
    rm -rf "$WORK"
}
trap cleanup EXIT

chmod 755 "$WORK"  # nginx workers may run as another user
mkdir -p "$WORK/root/limited" "$WORK/root/fast" "$WORK/logs" "$WORK/tmp"
head -c "$((SIZE_MIB * 1048576))" /dev/urandom > "$WORK/root/fast/big.bin"
ln "$WORK/root/fast/big.bin" "$WORK/root/limited/big.bin"
chmod -R a+rX "$WORK/root"
SOURCE_SHA=$(sha256sum "$WORK/root/fast/big.bin" | cut -d' ' -f1)

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp;
    fastcgi_temp_path $WORK/tmp; uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
    sendfile on;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$PORT;
        root $WORK/root;
        location /limited/ { limit_rate 8m; }
    }
}
CONF
"$NGINX" -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/fast/" -r 0-0 && break
    sleep 0.05
done

# Runs a command under /usr/bin/time; prints "wall cpu rss".
measure() {
    local out="$WORK/time.txt"
    /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>"$WORK/cmd.err" || {
        cat "$WORK/cmd.err" >&2; return 1; }
    awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$out"
}

check() {
    local sha
    sha=$(sha256sum "$1" | cut -d' ' -f1)
    [ "$sha" = "$SOURCE_SHA" ] || { echo "$1 differs from the source" >&2; exit 1; }
    rm -rf "$(dirname "$1")"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

GIB=$(awk -v m="$SIZE_MIB" 'BEGIN { print m / 1024 }')
for case in limited fast; do
    url="http://127.0.0.1:$PORT/$case/big.bin"
    sync
    mkdir -p "$WORK/ours"
    read -r ow oc orss < <(measure "$DRIVER" "$url" "$WORK/ours" 16)
    check "$WORK/ours/big.bin"
    sync
    mkdir -p "$WORK/peer"
    read -r pw pc prss < <(measure aria2c -q -x16 -s16 -k1M --allow-overwrite=true \
        --auto-file-renaming=false -d "$WORK/peer" -o big.bin "$url")
    check "$WORK/peer/big.bin"
    name=$([ "$case" = limited ] && echo "throttled_8MBps_per_conn" || echo "unthrottled")
    opg=$(awk -v c="$oc" -v g="$GIB" 'BEGIN { printf "%.3f", c / g }')
    ppg=$(awk -v c="$pc" -v g="$GIB" 'BEGIN { printf "%.3f", c / g }')
    echo "filejob_${name}_wall_s ours=$ow peer=$pw ratio=$(ratio "$ow" "$pw")"
    echo "filejob_${name}_cpu_s_per_gib ours=$opg peer=$ppg ratio=$(ratio "$opg" "$ppg")"
    echo "filejob_${name}_peak_rss_kib ours=$orss peer=$prss ratio=$(ratio "$orss" "$prss")"
done
