#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (xvfb-run -a), so UI tests need no display.
# Parallel test runs start their search for a free display at different numbers, which keeps
# simultaneous starts from picking the same one.
set -euo pipefail
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
