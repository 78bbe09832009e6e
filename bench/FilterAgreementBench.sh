#!/usr/bin/env bash
# How often WebKit with our converted lists blocks what the peer's engine (npm
# @gorhill/ubo-core, installed here on first use) blocks, per resource type; see
# bench/AppFilterAgreementWebKitBench.cpp. Needs a display (run under xvfb-run).
#   bench/FilterAgreementBench.sh [build-dir] [disagreements.tsv]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
BENCH="$BUILD/bench/AppFilterAgreementWebKitBench"
[ -x "$BENCH" ] || { echo "missing $BENCH: build with -DZEZEZIR_BUILD_BENCH=ON" >&2; exit 1; }
source bench/lib/peer.sh
MODULES=$(peer_modules "$BUILD")
ZEZEZIR_PEER_SCRIPT="$PWD/bench/FilterAgreementPeer.mjs" \
ZEZEZIR_PEER_MODULES="$MODULES" \
    "$BENCH" "${2:-$BUILD/filter-agreement.tsv}"
