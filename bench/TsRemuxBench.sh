#!/usr/bin/env bash
# Remux of a 1 GiB MPEG-TS (H.264 + AAC) to MP4: ours against
# `ffmpeg -c copy -bsf:a aac_adtstoasc`. Prints wall time, CPU time and peak RSS, and the
# peak RSS of both on a 128 MiB input to show whether memory grows with the file.
# Usage: bench/TsRemuxBench.sh [build dir]   (a Release build; the inputs are made once and
# cached)
set -euo pipefail
build=${1:-build}
ours=$build/bench/TsRemuxBench
[ -x "$ours" ] || { echo "build $ours first (ZEZEZIR_BUILD_BENCH=ON)" >&2; exit 1; }
cache=${ZEZEZIR_BENCH_CACHE:-$HOME/.cache/zezezir-bench}
mkdir -p "$cache"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_input() { # name seconds
    local file=$cache/$1
    if [ ! -f "$file" ]; then
        ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1280x720:rate=30 \
            -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$2" -c:v libx264 \
            -preset ultrafast -bf 2 -b:v 40M -minrate 40M -maxrate 40M -bufsize 20M \
            -x264-params nal-hrd=cbr -pix_fmt yuv420p -c:a aac -f mpegts "$file.part"
        mv "$file.part" "$file"
    fi
    echo "$file"
}

# Runs a command once with a cold output; prints "wall cpu rss_kib".
measure() {
    rm -f "$work/out.mp4"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { cat "$work/err" >&2; exit 1; }
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

big=$(make_input remux-1g.ts 215)
small=$(make_input remux-128m.ts 27)
cat "$big" >/dev/null # both sides read from the page cache

# Three rounds, taking turns so that neither side always meets the other's write-back;
# the best of each figure counts.
best() { sort -n | head -1; }
for round in 1 2 3; do
    measure "$ours" --remux "$big" "$work/out.mp4" >>"$work/ours"
    measure ffmpeg -nostdin -v error -y -i "$big" -c copy -bsf:a aac_adtstoasc "$work/out.mp4" >>"$work/peer"
done
ow=$(cut -d' ' -f1 "$work/ours" | best); oc=$(cut -d' ' -f2 "$work/ours" | best); orss=$(cut -d' ' -f3 "$work/ours" | best)
fw=$(cut -d' ' -f1 "$work/peer" | best); fc=$(cut -d' ' -f2 "$work/peer" | best); frss=$(cut -d' ' -f3 "$work/peer" | best)
read -r _ _ osmall < <(measure "$ours" --remux "$small" "$work/out.mp4")
read -r _ _ fsmall < <(measure ffmpeg -nostdin -v error -y -i "$small" -c copy -bsf:a aac_adtstoasc "$work/out.mp4")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "input_bytes=$(stat -c %s "$big")"
echo "remux_1GiB_wall_s ours=$ow peer=$fw ratio=$(ratio "$ow" "$fw")"
echo "remux_1GiB_cpu_s ours=$oc peer=$fc ratio=$(ratio "$oc" "$fc")"
echo "remux_1GiB_peak_rss_kib ours=$orss peer=$frss ratio=$(ratio "$orss" "$frss")"
echo "remux_128MiB_peak_rss_kib ours=$osmall peer=$fsmall ratio=$(ratio "$osmall" "$fsmall")"
