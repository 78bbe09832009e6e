#!/usr/bin/env bash
# Installs the desktop entry and the icon for the current user, pointing at the given
# program, so the desktop lists the browser and can hand it web links and pages.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "$1")
data="${XDG_DATA_HOME:-$HOME/.local/share}"
id=org.zezezir.ZezezIR
mkdir -p "$data/applications" "$data/icons/hicolor/scalable/apps"
# Desktop entries quote arguments with spaces in double quotes.
sed "s|@EXEC@|\"$program\"|" "resources/desktop/$id.desktop.in" >"$data/applications/$id.desktop"
cp "resources/desktop/$id.svg" "$data/icons/hicolor/scalable/apps/$id.svg"
if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$data/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null && [ -f "$data/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q "$data/icons/hicolor" || true
fi
