#!/usr/bin/env bash
# Builds the VST3 and the Standalone app, installs VYR.vst3 into ~/.vst3, then loads the built VST3
# as a DAW does and renders a generated test phrase through it to a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh

bundle="build/VYR_artefacts/Release/VST3/VYR.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/VYR.vst3"
cp -r "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/VYR.vst3"
echo "Standalone app: build/VYR_artefacts/Release/Standalone/VYR"

./build/vyr_render "$HOME/.vst3/VYR.vst3" build/vyr-test-phrase.wav
