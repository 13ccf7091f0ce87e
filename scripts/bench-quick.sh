#!/usr/bin/env bash
# Makes quick notes of many generated e-mails (mixed sizes, every fifth with
# an attachment) on the embedded service in one `quillbox quick` process, and
# compares it with parsing the same e-mails and converting their HTML alone.
# Reports e-mails per second, the ratio (goal: at most 2) and peak memory.
# Usage: scripts/bench-quick.sh [COUNT]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

count=${1:-1000}
scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target quillbox Quillbox mail_pipeline_baseline measured >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mails="$work/mails.mbox"
build/bench/bench/mail_pipeline_baseline --generate "$count" "$mails"
export QUILLBOX_HOME="$work/home"
quillbox=build/bench/apps/quillbox/quillbox
"$quillbox" --alert-answers=2,2,2,2 link >/dev/null 2>&1

measure() { build/bench/bench/measured "$@" 2>&1 >/dev/null | tail -n 1; }
quick=$(measure "$quillbox" --alert-answers=2,2,2,2 quick "$mails")
floor=$(measure build/bench/bench/mail_pipeline_baseline "$mails")
made=$("$quillbox" service notes | wc -l)
echo "e-mails: $count ($((($(stat -c %s "$mails") + 524287) / 1048576)) MB); notes made: $made"
echo "quillbox quick:        $quick"
echo "parse + convert alone: $floor"
awk -v n="$count" -v q="$quick" -v f="$floor" 'BEGIN {
  split(q, a, " "); split(f, b, " ");
  printf "quick: %.0f e-mails/s, peak %.0f MB; ratio quick/floor: %.2f (goal: at most 2)\n",
         n / a[2], a[4] / 1024, a[2] / b[2] }'
