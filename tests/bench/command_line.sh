#!/usr/bin/env bash
# The benchmark program's command line: --help names the benchmarks and the variables, a filter that
# matches nothing is refused with the names, and the processor table's header gives the length it ran.
#   bash tests/bench/command_line.sh path/to/vyr_bench
set -uo pipefail
bench="$1"
failed=0

# expect NAME EXIT_CODE TEXT COMMAND...: the command exits with EXIT_CODE and prints TEXT on stdout or stderr.
expect() {
    local name="$1" code="$2" text="$3"
    shift 3
    local printed status
    printed=$("$@" 2>&1)
    status=$?
    if [ "$status" -ne "$code" ]; then
        echo "FAIL $name: exit $status, expected $code"; echo "$printed"; failed=1
    elif ! grep -qF -- "$text" <<<"$printed"; then
        echo "FAIL $name: \"$text\" not printed"; echo "$printed"; failed=1
    else
        echo "ok   $name"
    fi
}

expect "--help names a benchmark" 0 "processor block road" "$bench" --help
expect "--help names VYR_BENCH_SECONDS" 0 "VYR_BENCH_SECONDS" "$bench" --help
expect "-h names VYR_BENCH_INSTRUCTIONS" 0 "VYR_BENCH_INSTRUCTIONS" "$bench" -h
expect "an unmatched filter lists the benchmarks" 2 "forms of the stages" "$bench" nosuchbench
expect "an unmatched filter is named" 2 "\"nosuchbench\"" "$bench" nosuchbench
expect "an unknown option" 2 "--fast: unknown option" "$bench" --fast
expect "two filters" 2 "one filter at most" "$bench" processor forms
expect "the header gives the length run" 0 "configuration (1 s, 48 kHz stereo noise)" \
    env VYR_BENCH_SECONDS=1 VYR_BENCH_ROWS=Factory/Default VYR_BENCH_BLOCK=512 "$bench" processor

# Without instruction counting, no instruction column is printed.
printed=$(env -u VYR_BENCH_INSTRUCTIONS VYR_BENCH_SECONDS=1 VYR_BENCH_ROWS=Factory/Default VYR_BENCH_BLOCK=512 \
    "$bench" processor 2>&1)
if grep -q "instr/frame" <<<"$printed"; then
    echo "FAIL an instruction column without counting"; echo "$printed"; failed=1
else
    echo "ok   no instruction column without counting"
fi
exit "$failed"
