#!/usr/bin/env bash
# Configures and builds everything (plug-in, Standalone app, tools, tests, benchmarks) into build/.
# Prints the build's progress in steps of a tenth, and every line that is not a progress line
# (a warning, an error, a failed command) as it comes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh

export CCACHE_BASEDIR="$PWD"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs="${VYR_JOBS:-$(nproc)}"

echo "Configuring build/"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
echo "Building with $jobs jobs"
# Ninja counts the steps it may have to run; steps whose outputs turn out unchanged end the build early.
cmake --build build -j "$jobs" | cut -c1-400 | awk '
    /^\[[0-9]+\/[0-9]+\] / {
        split (substr ($1, 2), n, "/");
        ran = n[1] + 0;
        step = int (10 * n[1] / n[2]);
        if (step > shown) { shown = step; printf "  %3d %% (%d of %d build steps)\n", 10 * step, n[1], n[2]; fflush() }
        next
    }
    /^ninja: no work to do/ { next }
    { print; fflush() }
    END { if (shown < 10) printf "  up to date (%d build steps run)\n", ran }'
