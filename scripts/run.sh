#!/usr/bin/env bash
# Installs what is missing, builds a Release build, installs it as a sealed copy in
# ~/.local/opt/ZezezIR (with the desktop entry and icon for the user) and starts the
# browser from there with the given URLs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
bash scripts/install.sh "$HOME/.local/opt"
exec "$HOME/.local/opt/ZezezIR/bin/ZezezIR" "$@"
