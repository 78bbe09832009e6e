#!/usr/bin/env bash
# Installs what is missing, builds a Release build, installs the desktop entry and icon
# for the user and starts the browser with the given URLs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/release ZezezIR
bash scripts/install-desktop.sh build/release/ZezezIR/ZezezIR
exec build/release/ZezezIR/ZezezIR "$@"
