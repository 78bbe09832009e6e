#!/usr/bin/env bash
# Installs what is missing, builds a Release build, installs the desktop entry and icon
# for the user and starts the browser with the given URLs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
# A tree of its own: the test command's tree has other build flags.
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build/app ZezezIR
bash scripts/install-desktop.sh build/app/ZezezIR/ZezezIR
exec build/app/ZezezIR/ZezezIR "$@"
