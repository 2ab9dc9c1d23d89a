#!/usr/bin/env bash
# Fetches the four embedded fonts (published Montserrat and Jost, SIL Open Font License 1.1) from
# their npm packages and checks them against the committed copies in resources/fonts/.
# Usage: bash tools/fetch_fonts.sh [--install]   (--install overwrites the committed copies)
set -euo pipefail
cd "$(dirname "$0")/.."

version=0.4.2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --silent "@expo-google-fonts/montserrat@$version" "@expo-google-fonts/jost@$version" >/dev/null)
mkdir -p "$work/montserrat" "$work/jost"
tar -xzf "$work/expo-google-fonts-montserrat-$version.tgz" -C "$work/montserrat"
tar -xzf "$work/expo-google-fonts-jost-$version.tgz" -C "$work/jost"

# committed name | file inside the package
fonts=(
    "JostBlack.ttf|jost/package/900Black/Jost_900Black.ttf"
    "MontserratBold.ttf|montserrat/package/700Bold/Montserrat_700Bold.ttf"
    "MontserratLight.ttf|montserrat/package/300Light/Montserrat_300Light.ttf"
    "MontserratMedium.ttf|montserrat/package/500Medium/Montserrat_500Medium.ttf"
    "OFL-Jost.txt|jost/package/LICENSE_FONT"
    "OFL-Montserrat.txt|montserrat/package/LICENSE_FONT"
)

status=0
for entry in "${fonts[@]}"; do
    name="${entry%%|*}"
    source="$work/${entry#*|}"
    if [ "${1:-}" = "--install" ]; then
        cp "$source" "resources/fonts/$name"
        echo "installed resources/fonts/$name ($(stat -c %s "$source") bytes)"
    elif cmp -s "$source" "resources/fonts/$name"; then
        echo "same: resources/fonts/$name"
    else
        echo "DIFFERS: resources/fonts/$name"
        status=1
    fi
done
exit $status
