#!/usr/bin/env bash
# The generators in tools/ and the committed files they write. On the source tree every generator's
# --check passes and changes nothing. On a copy of the tree with one of its files edited, removed or
# added by hand, its --check fails, names that file and leaves the copy exactly as it found it.
#   bash tests/tools/generated_files.sh path/to/source-root [python]
set -euo pipefail
root="$(cd "$1" && pwd)"
python="${2:-python3}"
# Importing the shared helper would otherwise leave a bytecode cache in tools/.
export PYTHONDONTWRITEBYTECODE=1

# generator | file it writes | what --check must say of that file | argument after --check, if any
# The copy is edited for "differs", loses the file for "missing" and gains it for "no longer written".
cases=(
    "generate_allpass_chain_rows.py|dsp/reverb/families/AllpassChainModelRows.cpp|differs|"
    "generate_early_reflection_rows.py|dsp/reverb/families/EarlyReflectionModelRows.cpp|differs|"
    "generate_extended_model_rows.py|dsp/reverb/shared/ExtendedModelRows.cpp|differs|"
    "generate_reverb_type_records.py|dsp/reverb/multitype/MultiTypeReverbTypeRecords.cpp|differs|"
    "generate_drift_table.py|dsp/stages/DriftTable.cpp|differs|"
    "make_presets.py|resources/presets/Classics/01-Studio Tape Echo.qor|differs|"
    "make_presets.py|resources/FactoryPresetFiles.cmake|missing|"
    "make_presets.py|resources/presets/Factory/Retired Preset.qor|no longer written|"
    "make_artwork.py|resources/images/PHAT_KNOB_WHITE.png|differs|PHAT_KNOB_WHITE.png"
)

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The generators run from an empty folder, so a path taken from the working folder cannot pass.
elsewhere="$scratch/elsewhere"
mkdir "$elsewhere"
failed=0

fail() {
    echo "FAIL $1"; shift
    printf '%s\n' "$@"
    failed=1
}

# run_check TREE GENERATOR [ARGS...]: runs the generator's --check in TREE from the empty folder;
# sets status, printed (stdout and stderr) and seconds.
run_check() {
    local tree="$1" generator="$2" start
    shift 2
    start=$(date +%s%N)
    status=0
    printed=$(cd "$elsewhere" && "$python" "$tree/tools/$generator" --check "$@" 2>&1) || status=$?
    seconds=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
}

# The name and checksum of every file under a folder.
snapshot() {
    (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum)
}

git_status() {
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" status --porcelain
    fi
}

check_source_tree() {
    local before generator
    before=$(git_status)
    for generator in $(printf '%s\n' "${cases[@]}" | cut -d'|' -f1 | sort -u); do
        run_check "$root" "$generator"
        if [ "$status" -ne 0 ]; then
            fail "$generator --check on the source tree: exit $status" "$printed"
        else
            echo "ok   $generator --check on the source tree (${seconds} s)"
        fi
    done
    if [ "$(git_status)" != "$before" ]; then
        fail "the checks changed the source tree's git status" "before:" "$before" "after:" "$(git_status)"
    fi
}

# copy_tree FOLDER: the generators and the folders they write.
copy_tree() {
    mkdir -p "$1/tools"
    cp "$root"/tools/*.py "$1/tools/"
    cp -R "$root/dsp" "$root/resources" "$root/state" "$1/"
}

spoil() {
    local file="$1" says="$2"
    case "$says" in
        differs) printf 'edited by hand\n' >>"$file" ;;
        missing) rm "$file" ;;
        "no longer written") printf 'left over\n' >"$file" ;;
    esac
}

check_spoiled_copy() {
    local generator="$1" file="$2" says="$3" argument="$4" tree="$scratch/copy" before
    rm -rf "$tree"
    copy_tree "$tree"
    spoil "$tree/$file" "$says"
    before=$(snapshot "$tree")
    run_check "$tree" "$generator" ${argument:+"$argument"}
    local name="$generator --check with $file $says"
    if [ "$status" -ne 1 ]; then
        fail "$name: exit $status, expected 1" "$printed"
    elif ! grep -qF -- "$file ($says)" <<<"$printed"; then
        fail "$name: \"$file ($says)\" not printed" "$printed"
    elif [ "$(snapshot "$tree")" != "$before" ]; then
        fail "$name: the copy changed" "$(diff <(echo "$before") <(snapshot "$tree") || true)"
    else
        echo "ok   $name (${seconds} s)"
    fi
}

check_source_tree
for row in "${cases[@]}"; do
    IFS='|' read -r generator file says argument <<<"$row"
    check_spoiled_copy "$generator" "$file" "$says" "$argument"
done
exit "$failed"
