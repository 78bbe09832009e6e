# Sourced by the benches that compare with the peer filtering engine: `peer_modules BUILD`
# installs npm @gorhill/ubo-core under BUILD/bench/peer on first use and prints the
# absolute path of its node_modules folder. Needs bash with `set -euo pipefail`.
peer_modules() {
    command -v node >/dev/null || { echo "node not installed" >&2; return 1; }
    local peer="$1/bench/peer"
    if [ ! -f "$peer/node_modules/@gorhill/ubo-core/index.js" ]; then
        mkdir -p "$peer"
        npm install --prefix "$peer" --no-audit --no-fund --silent @gorhill/ubo-core@0.1.30 >&2
    fi
    echo "$(cd "$peer" && pwd)/node_modules"
}
