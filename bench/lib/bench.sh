# Sourced by the download benches: a work folder removed on exit, nginx serving a folder
# on a free loopback port, and timing one command. Needs bash with `set -euo pipefail`.

work=$(mktemp -d)
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# start_nginx ROOT WORKERS CONNECTIONS PROBE [HTTP_LINES] [tls]: serves ROOT, sets `port`,
# `scheme` and `nginx_pid`, and returns once PROBE (a path under ROOT) answers. With "tls"
# it speaks https only, with a self-signed certificate for 127.0.0.1 (`cert`, a PEM file)
# and sessions a client may resume, as servers in the field do; each request is logged
# with nginx's connection number to "$work/nginx/logs/access.log".
start_nginx() {
    local root=$1 workers=$2 connections=$3 probe=$4 http_lines=${5:-} tls=${6:-}
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$work/nginx/logs"
    local listen="127.0.0.1:$port" server_lines= access="access_log off;"
    scheme=http
    if [ "$tls" = tls ]; then
        cert=$work/nginx/cert.pem
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
            -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
            -keyout "$work/nginx/key.pem" -out "$cert" 2>/dev/null
        listen="$listen ssl"
        server_lines="ssl_certificate $cert; ssl_certificate_key $work/nginx/key.pem;
        ssl_protocols TLSv1.2 TLSv1.3; ssl_session_cache shared:SSL:1m;"
        access="log_format connections '\$connection \$ssl_session_reused \$request';
    access_log $work/nginx/logs/access.log connections;"
        scheme=https
    fi
    # As root, nginx's workers would drop to "nobody", who can't read the cached files.
    local user_line=
    [ "$(id -u)" = 0 ] && user_line="user root;"
    cat >"$work/nginx/nginx.conf" <<CONF
$user_line
daemon off;
worker_processes $workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections $connections; }
http {
    $access
    $http_lines
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server { listen $listen; root $root; $server_lines }
}
CONF
    /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -sfk -o /dev/null -r 0-0 "$scheme://127.0.0.1:$port/$probe" && break
        sleep 0.1
    done
}

# make_aes_stream DIR SECONDS SEGMENT_SECONDS: a 720p H.264/AAC stream of AES-128
# segments in DIR, made once and kept (the folder appears whole or not at all).
make_aes_stream() {
    local stream=$1 seconds=$2 segment=$3
    [ -f "$stream/index.m3u8" ] && return 0
    rm -rf "$stream.part" && mkdir -p "$stream.part"
    head -c 16 /dev/urandom >"$stream.part/k.key"
    printf 'k.key\n%s\n' "$stream.part/k.key" >"$stream.part/keyinfo"
    ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 \
        -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$seconds" -c:v libx264 \
        -preset ultrafast -b:v 3M -maxrate 3M -bufsize 6M -g 60 -pix_fmt yuv420p -c:a aac \
        -b:a 128k -f hls -hls_time "$segment" -hls_list_size 0 -hls_playlist_type vod \
        -hls_key_info_file "$stream.part/keyinfo" \
        -hls_segment_filename "$stream.part/seg%d.ts" "$stream.part/index.m3u8"
    rm -f "$stream.part/keyinfo"
    rm -rf "$stream" && mv "$stream.part" "$stream"
}

# Runs a command once into a fresh output folder (and support folder); prints
# "wall cpu rss_kib".
measure() {
    rm -rf "$work/out" "$work/support" && mkdir -p "$work/out"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

best() { sort -n | head -1; }
