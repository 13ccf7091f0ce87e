#!/usr/bin/env bash
# Every command on an account of many notes made from e-mails, against the
# same command on a fresh account in the same run, as whole `quillbox`
# processes: the median wall time of several runs, its ratio to the fresh
# account's, and the peak memory of each. Then checks that `sync --force` on
# the large account leaves the association exact (one pair per note made).
#
# Usage: scripts/bench-large-account.sh [NOTES] [RUNS]    (100000, 5)
# The large account is kept in $QUILLBOX_BENCH_HOME when set (filled once,
# reused by later runs with the same NOTES); otherwise in a temporary folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

notes=${1:-100000}
runs=${2:-5}
scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target quillbox Quillbox mail_pipeline_baseline \
  measured >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
large=${QUILLBOX_BENCH_HOME:-$work/large}
fresh=$work/fresh
quillbox=$PWD/build/bench/apps/quillbox/quillbox
generate=$PWD/build/bench/bench/mail_pipeline_baseline
q() { "$quillbox" --alert-answers=2,2,2,2 "$@"; }

# The large account: the e-mails go in in batches of 10,000, as a user's
# years of captured mail would, each batch a process of its own.
if [[ $(cat "$large/filled" 2>/dev/null) != "$notes" ]]; then
  rm -rf "$large" && mkdir -p "$large"
  QUILLBOX_HOME=$large q link >/dev/null 2>&1
  for ((first = 0; first < notes; first += 10000)); do
    size=$((notes - first < 10000 ? notes - first : 10000))
    "$generate" --generate "$size" "$work/batch.mbox" "$first"
    QUILLBOX_HOME=$large q quick "$work/batch.mbox" >/dev/null 2>"$work/fill.err" ||
      { cat "$work/fill.err" >&2; exit 1; }
    echo "filled: $((first + size)) notes" >&2
  done
  echo "$notes" >"$large/filled"
fi
QUILLBOX_HOME=$fresh q link >/dev/null 2>&1
# Not measured: a first command warms the disk cache (and brings a database
# of an earlier version up to date).
QUILLBOX_HOME=$large q status >/dev/null 2>&1
QUILLBOX_HOME=$fresh q status >/dev/null 2>&1

# One run: "SECONDS KB" of the whole process.
once() {
  local home=$1
  shift
  QUILLBOX_HOME=$home build/bench/bench/measured "$quillbox" --alert-answers=2,2,2,2 "$@" \
    2>&1 >/dev/null | tail -n 1 | awk '{ print $2, $4 }' || true
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-28s %9s %9s %7s %9s %9s  %s\n' command "large s" "fresh s" ratio "large MB" \
  "fresh MB" goals
compare() {
  local name=$1 goal=$2
  shift 2
  local a="" b=""
  for ((run = 0; run < runs; run++)); do # in turn, so drift hits both
    a+="$(once "$large" "${@//\{run\}/$run-large}")"$'\n'
    b+="$(once "$fresh" "${@//\{run\}/$run-fresh}")"$'\n'
  done
  local at bt ap bp
  at=$(awk 'NF { print $1 }' <<<"$a" | median)
  bt=$(awk 'NF { print $1 }' <<<"$b" | median)
  ap=$(awk 'NF { print $2 }' <<<"$a" | median)
  bp=$(awk 'NF { print $2 }' <<<"$b" | median)
  awk -v n="$name" -v at="$at" -v bt="$bt" -v ap="$ap" -v bp="$bp" -v g="$goal" 'BEGIN {
    if (g == "-") { # its output is the account: it grows with the notes by nature
      printf "%-28s %9.3f %9.3f %7.2f %9.1f %9.1f  (prints every note)\n", n, at, bt, at / bt,
             ap / 1024, bp / 1024;
      exit }
    split(g, limit, "+");
    time_ok = at <= limit[1] * bt + limit[2];
    memory_ok = ap <= 1.5 * bp + 32 * 1024;
    printf "%-28s %9.3f %9.3f %7.2f %9.1f %9.1f  time %s (%s), memory %s\n", n, at, bt,
           at / bt, ap / 1024, bp / 1024, time_ok ? "met" : "MISSED", g, memory_ok ? "met" : "MISSED" }'
}

compare status '1.5+0.05' status
compare "list (8 e-mails)" '1.5+0.05' list samples/*.eml
compare "menu" '1.5+0.05' menu samples/newsletter-with-invoice.eml
compare prefs '1.5+0.05' prefs
compare "service notebooks" '1.5+0.05' service notebooks
compare "service tags" '1.5+0.05' service tags
compare "sync --force" '3+0' sync --force
compare "service notes" - service notes

# quick of 1,000 e-mails new to the account: each run its own.
for ((run = 0; run < runs; run++)); do
  for side in large fresh; do
    "$generate" --generate 1000 "$work/quick-$run-$side.mbox" $((1000000 + run * 1000))
  done
done
compare "quick (1,000 e-mails)" '1.2+0' quick "$work/quick-{run}.mbox"

# The export of the whole large account (a fresh one has nothing to export).
read -r seconds kb < <(once "$large" service export --enex "$work/export.enex")
echo "service export (large account only): $seconds s, peak $((kb / 1024)) MB for" \
  "$(($(stat -c %s "$work/export.enex") / 1048576)) MB of ENEX"
rm -f "$work/export.enex"

# The association after a forced sync holds exactly the notes from e-mails.
QUILLBOX_HOME=$large q sync --force >/dev/null 2>&1
held=$(QUILLBOX_HOME=$large q status 2>/dev/null | awk -F'\t' '$1 == "associations" { print $2 }')
made=$(QUILLBOX_HOME=$large q service notes 2>/dev/null | grep -c 'message://' || true)
echo "association after sync --force: $held pairs for $made notes from e-mails:" \
  "$([[ $held == "$made" ]] && echo exact || echo DIFFERENT)"
