#!/usr/bin/env bash
# Builds a Release build and installs it as FOLDER/ZezezIR (default ~/.local/opt): the
# sealed copy is staged beside the current one and swapped in by renames, so a running
# browser keeps its files and the copy is never half there. Then the desktop entry and
# icon point at the new program. The tree to install from: $ZEZEZIR_BUILD_TREE, else
# build/app (configured and built here).
set -euo pipefail
cd "$(dirname "$0")/.."
folder=$(realpath -m "${1:-$HOME/.local/opt}")
tree="${ZEZEZIR_BUILD_TREE:-build/app}"
if [ -z "${ZEZEZIR_BUILD_TREE:-}" ]; then
    cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C "$tree" ZezezIR zezezir-seal
fi
mkdir -p "$folder"
# Beside the target, on its file system: both moves below are renames.
stage=$(mktemp -d "$folder/.ZezezIR-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
cmake --install "$tree" --prefix "$stage/ZezezIR" >/dev/null
(cd "$stage/ZezezIR" && sha256sum --quiet -c seal.sha256)
if [ -e "$folder/ZezezIR" ]; then
    mv -T "$folder/ZezezIR" "$stage/previous"
fi
mv -T "$stage/ZezezIR" "$folder/ZezezIR"
bash scripts/install-desktop.sh "$folder/ZezezIR/bin/ZezezIR"
echo "Installed $folder/ZezezIR"
