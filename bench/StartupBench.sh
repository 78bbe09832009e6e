#!/usr/bin/env bash
# Exec to the first page's load event: the browser given a local page on the command
# line (a warm support folder, no saved tabs) against a minimal GTK 4 window with one
# WebKitGTK web view (bench/StartupPeer.c, built here), taking turns under one Xvfb
# display and one D-Bus session. The page tells a local server when its load event
# fires. Prints the medians as `startup_first_load_ms ours=… peer=… ratio=…`; with
# STARTUP_BENCH_STEPS=1 also the medians of the browser's own start-up steps.
#   bench/StartupBench.sh [build-dir]   STARTUP_BENCH_ROUNDS (default 7)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
ours=$build/ZezezIR/ZezezIR
[ -x "$ours" ] || { echo "missing $ours: build the app first" >&2; exit 1; }
if [ -z "${STARTUP_BENCH_INNER:-}" ]; then
    # One display and one session bus for both sides.
    export STARTUP_BENCH_INNER=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
    exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peer=$work/StartupPeer
# shellcheck disable=SC2046
cc -O2 -o "$peer" bench/StartupPeer.c $(pkg-config --cflags --libs gtk4 webkitgtk-6.0)
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
exec python3 - "$ours" "$peer" "${STARTUP_BENCH_ROUNDS:-7}" "$XDG_DATA_HOME/ZezezIR" <<'PY'
import http.server, os, re, signal, statistics, subprocess, sys, threading, time

ours, peer, rounds, support = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
PAGE = (b"<!doctype html><title>start</title><p>start-up page</p>"
        b"<script>addEventListener('load', () => fetch('/loaded' + location.search));</script>")
loaded = {}
arrived = threading.Condition()

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/loaded"):
            with arrived:
                loaded.setdefault(self.path.partition("?")[2], time.monotonic_ns())
                arrived.notify_all()
            body = b""
        else:
            body = PAGE
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
base = "http://127.0.0.1:%d/page.html" % server.server_address[1]
steps = {}

def run(program, token):
    env = dict(os.environ)
    start = time.monotonic_ns()
    if os.environ.get("STARTUP_BENCH_STEPS"):
        env["ZEZEZIR_STARTUP_TRACE"] = str(start // 1000)
    proc = subprocess.Popen([program, base + "?" + token], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    with arrived:
        if not arrived.wait_for(lambda: token in loaded, timeout=60):
            proc.kill()
            sys.exit("%s never loaded the page" % program)
    ms = (loaded[token] - start) / 1e6
    time.sleep(0.3)  # let the trace of steps after the load reach the pipe
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, err = proc.communicate()
    if program == ours:
        for m in re.finditer(r"^startup (\S+) ([0-9.]+) ms$", err, re.M):
            steps.setdefault(m.group(1), []).append(float(m.group(2)))
        # No saved tabs for the next launch.
        try:
            os.remove(os.path.join(support, "tabs.json"))
        except FileNotFoundError:
            pass
    return ms

run(ours, "warm-ours")  # a warm support folder and warm caches for both
run(peer, "warm-peer")
steps.clear()
times = {ours: [], peer: []}
for r in range(rounds):
    for program in ((ours, peer) if r % 2 == 0 else (peer, ours)):
        times[program].append(run(program, "%s-%d" % ("ours" if program == ours else "peer", r)))
o, p = statistics.median(times[ours]), statistics.median(times[peer])
print("startup_first_load_ms ours=%.0f peer=%.0f ratio=%.3f" % (o, p, o / p))
if os.environ.get("STARTUP_BENCH_STEPS"):
    for name, values in sorted(steps.items(), key=lambda kv: statistics.median(kv[1])):
        print("  step %-28s %7.1f ms (median of %d)" % (name, statistics.median(values), len(values)))
server.shutdown()
PY
