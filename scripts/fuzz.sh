#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) and runs each
# for a bounded time: scripts/fuzz.sh [SECONDS_EACH] (default 60).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

seconds=${1:-60}
scripts/install-deps.sh
werror=OFF
if [ "${CI:-}" = true ] || [ "${QUILLBOX_WERROR:-}" = 1 ]; then werror=ON; fi
cmake --preset fuzz -DQUILLBOX_WERROR="$werror" >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  work=$(mktemp -d)
  cp "$corpus"/* "$work"/
  # The project's own files named for this fuzzer in fuzz/seeds.txt.
  while read -r seed suffix folders; do
    [[ $seed == "$name" ]] || continue
    for folder in $folders; do
      for file in "$folder"/*"$suffix"; do
        [[ -f $file ]] && cp "$file" "$work/seed-$(basename "$folder")-$(basename "$file")"
      done
    done
  done < <(grep -E '^[a-z_]+ ' fuzz/seeds.txt)
  echo "--- fuzzing $name for ${seconds}s"
  # A crash is kept where the test suite replays it (fuzz/crashes/NAME):
  # commit it with the fix. -timeout: an input that takes longer counts as a hang.
  mkdir -p "fuzz/crashes/$name"
  "build/fuzz/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="fuzz/crashes/$name/" "$work" 2>&1 |
    tail -n 12
  status=${PIPESTATUS[0]}
  rm -rf "$work"
  rmdir "fuzz/crashes/$name" 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    echo "fuzzer $name failed" >&2
    exit "$status"
  fi
done
