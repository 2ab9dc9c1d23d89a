#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (run as root on Debian 12 x64).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-dev
    juce-modules-source libgtest-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libxtst-dev libgl-dev libpng-dev libjpeg-dev
    xvfb xauth locales python3 valgrind
    # The host tests that put outputs on real file systems they mount: FAT through FUSE, bindfs views,
    # an XFS image; strace ends a tool at a chosen system call.
    fusefat dosfstools bindfs xfsprogs strace
)

# The preset report's reference recordings (tools/make_reference_material.py): spoken words and a
# General MIDI soundfont with its synthesizer. Only that report needs them: `install-deps.sh --reference`.
if [ "${1:-}" = "--reference" ]; then
    packages+=(alsa-utils fluidsynth timgm6mb-soundfont)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Another apt or dpkg (a new cloud machine's updater at its first boot, say) may hold the package
# manager's locks for minutes: wait for them, saying so, and fail with a message of our own after
# that. apt waits for its dpkg lock itself (DPkg::Lock::Timeout) but not for the package lists' lock,
# so the locks are watched here too (lslocks is in util-linux, which every Debian system has).
readonly lock_wait_seconds=300
readonly apt_locks='/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock'

lock_holders() {
    lslocks --noheadings --raw --output PID,COMMAND,PATH 2>/dev/null |
        awk -v locks="$apt_locks" -v self=$$ '
            BEGIN { n = split (locks, l, " "); for (i = 1; i <= n; ++i) held[l[i]] = 1 }
            ($3 in held) && $1 != self && !seen[$1]++ { printf "%s%s (pid %s)", sep, $2, $1; sep = ", " }'
}

wait_for_package_manager() {
    local holders told=0 deadline=$((SECONDS + lock_wait_seconds))
    while holders=$(lock_holders) && [ -n "$holders" ]; do
        if [ "$told" = 0 ]; then
            echo "Waiting for another package manager to finish: $holders holds apt's lock (waiting up to $((lock_wait_seconds / 60)) minutes)"
            told=1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "install-deps: apt is still busy after $((lock_wait_seconds / 60)) minutes ($holders)." >&2
            echo "install-deps: let it finish (or stop it), then run this command again." >&2
            exit 1
        fi
        sleep 2
    done
    if [ "$told" = 1 ]; then echo "The package manager is free"; fi
}

# Runs apt-get once the locks are free; a lock taken again between the check and apt's own try is
# waited for once more. What apt and the packages' scripts print is shown only when it fails.
apt_get() {
    local log
    log=$(mktemp)
    for _ in 1 2 3; do
        wait_for_package_manager
        if apt-get -o DPkg::Lock::Timeout="$lock_wait_seconds" "$@" >"$log" 2>&1; then
            rm -f "$log"
            return 0
        fi
        if [ -z "$(lock_holders)" ]; then
            break
        fi
    done
    cat "$log" >&2
    rm -f "$log"
    echo "install-deps: apt-get $1 failed (apt's own messages are above)." >&2
    exit 1
}

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale for the tests that check typed numbers do not follow the host's locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "Generating the de_DE.UTF-8 locale"
    if [ -f /etc/locale.gen ] && grep -q '^# *de_DE.UTF-8 UTF-8' /etc/locale.gen; then
        sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    elif ! grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
        echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
    fi
    locale-gen >/dev/null
fi
