#!/usr/bin/env bash
# Builds the benchmarks (Release, -DTQ_BENCH=ON, in build-bench/) and runs
# each one on its generated 60-second input, printing seconds of audio per CPU
# second and peak RSS. A benchmark that lists variants (`<bench> --variants`,
# one environment assignment a line) runs once under each of them.
# Results are also written to bench/out/latest.txt.
#
# Usage: bench/run.sh [substring of benchmark names to run]
set -euo pipefail
cd "$(dirname "$0")/.."

filter="${1:-}"
build=build-bench
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTQ_BENCH=ON >/dev/null
cmake --build "$build" --target tq_benchmarks -j"$jobs" >/dev/null

mkdir -p bench/out
{
    echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ)  $(git rev-parse --short HEAD 2>/dev/null || echo '?')  $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
    for exe in "$build"/bench/*_bench; do
        [ -x "$exe" ] || continue
        name=$(basename "$exe")
        case "$name" in *"$filter"*) ;; *) continue ;; esac
        variants=$("$exe" --variants)
        if [ -z "$variants" ]; then
            "$exe"
        else
            while IFS= read -r assignment; do
                env "$assignment" "$exe"
            done <<< "$variants"
        fi
    done
} | tee bench/out/latest.txt
