#!/usr/bin/env bash
# The main job: builds the plug-in, installs the VST3 bundle into ~/.vst3 and
# the LV2 bundle into ~/.lv2, builds the standalone application, and renders
# the built-in test signal through the plug-in with the default settings.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"

bash "$root/scripts/build.sh" VelmoraMonoIn_VST3 VelmoraMonoIn_LV2 VelmoraMonoIn_Standalone velmora-render

artefacts="$build/VelmoraMonoIn_artefacts/Release"
install_bundle() { # <bundle> <destination folder>
    mkdir -p "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
    echo "[run] installed the plug-in: $2/$(basename "$1")"
}
install_bundle "$artefacts/VST3/Velmora mono in.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Velmora mono in.lv2" "$HOME/.lv2"
echo "[run] the standalone application: $artefacts/Standalone/Velmora mono in"

mkdir -p "$root/out"
"$build/tools/velmora-render" --output "$root/out/demo.wav"
"$build/tools/velmora-render" --impulse --output "$root/out/impulse.wav" --png "$root/out/impulse.png"
echo "[run] rendered the built-in test signal: $root/out/demo.wav"
echo "[run] the room's impulse response: $root/out/impulse.wav, its energy decay: $root/out/impulse.png"
