#!/usr/bin/env bash
# Our filter-list conversion against uBlock Origin's static filtering engine (npm
# @gorhill/ubo-core, installed here on first use) on the same EasyList and EasyPrivacy
# texts, side by side in one run on one core. Figures: median ms and peak MiB a list.
#   bench/RuleConverterBench.sh [build-dir]   (the build needs ZEZEZIR_BUILD_BENCH=ON)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BENCH="$BUILD/bench/RuleConverterBench"
[ -x "$BENCH" ] || { echo "missing $BENCH: build with -DZEZEZIR_BUILD_BENCH=ON" >&2; exit 1; }
source bench/lib/peer.sh
MODULES=$(peer_modules "$BUILD")
ZEZEZIR_PEER_SCRIPT="$PWD/bench/RuleConverterPeer.mjs" \
ZEZEZIR_PEER_MODULES="$MODULES" \
    "$BENCH" "${@:2}"
