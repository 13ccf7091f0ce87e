#!/usr/bin/env bash
# Builds the optimised benchmarks and runs them; arguments go to every
# benchmark program (e.g. --benchmark_filter=Decode).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target codecs_bench converter_bench association_bench >&2
for program in build/bench/bench/*_bench; do
  echo "--- $(basename "$program")"
  "$program" --benchmark_color=false "$@"
done
