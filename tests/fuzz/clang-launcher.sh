#!/bin/sh
# Compiler launcher for the fuzz target: CMake calls it as "<launcher> <configured compiler> <args>".
# It runs the same command with clang++ instead, so the fuzz target is built with clang's libFuzzer
# instrumentation while sharing the product library, flags and definitions of the main build.
shift
if command -v ccache >/dev/null 2>&1; then
    exec ccache clang++ "$@"
fi
exec clang++ "$@"
