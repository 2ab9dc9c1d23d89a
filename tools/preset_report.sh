#!/usr/bin/env bash
# Renders every factory preset through the built VYR.vst3 on the reference recordings and writes the
# report table to tools/preset_report.txt (one row per preset; see tools/host/vyr_preset_report.cpp);
# with --only, to build/preset_report-only.txt.
# Exits non-zero when a preset is outside the limits. Takes a few minutes.
#   bash tools/preset_report.sh [--only TEXT]
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh --reference
bash tools/build.sh
python3 tools/make_reference_material.py build/reference

# A private home (and no XDG_CONFIG_HOME, which would move the presets out of it), so the report
# neither reads nor changes the user's own presets.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
python3 tools/make_presets.py --allowances > build/reference/allowances.txt

# A run narrowed with --only writes its rows beside the build, so the committed report stays whole.
out=tools/preset_report.txt
for arg in "$@"; do
    if [ "$arg" = --only ]; then out=build/preset_report-only.txt; fi
done

# Each recording plays at the tempo materials.txt gives it, so synced delays fall as they would in a song.
materials=()
while IFS='|' read -r file bpm; do
    materials+=(--tempo "${bpm// /}" --material "build/reference/${file// /}")
done < <(grep -v '^#' build/reference/materials.txt)

# One preset per processor at a time, at most the 64 the report takes.
env -u XDG_CONFIG_HOME HOME="$home" ./build/vyr_preset_report "${materials[@]}" \
    --allowances build/reference/allowances.txt --jobs "${VYR_JOBS:-$(( $(nproc) < 64 ? $(nproc) : 64 ))}" \
    --out "$out" "$@"
