#!/usr/bin/env bash
# Makes a quick note of one huge e-mail (one attachment of three quarters of
# its size) with the raw e-mail attached, on the embedded service, and
# reports the process's peak memory against the e-mail's size (goal: at most
# 1.5 x the size + 64 MB), beside a small e-mail's in the same run; then that
# the note holds both files whole and no private copy is left behind.
# Usage: scripts/bench-huge-mail.sh [MEGABYTES]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

megabytes=${1:-200}
scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)" --target quillbox Quillbox measured >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mail="$work/huge.eml"
{
  printf 'From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: The archive\n'
  printf 'Message-ID: <huge-1@example.org>\nDate: Sat, 07 Jun 2025 10:00:00 +0000\n'
  printf 'MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary="BB"\n\n--BB\n'
  printf 'Content-Type: text/html; charset=utf-8\n\n<p>Here is the archive.</p>\n--BB\n'
  printf 'Content-Type: application/octet-stream; name="archive.bin"\n'
  printf 'Content-Disposition: attachment; filename="archive.bin"\n'
  printf 'Content-Transfer-Encoding: base64\n\n'
  head -c $((megabytes * 1048576 * 3 / 4 * 76 / 78)) /dev/urandom | base64 -w 76
  printf -- '--BB--\n'
} >"$mail"
small="$work/small.eml"
printf 'From: Ann <ann@example.org>\nSubject: A small one\nMessage-ID: <small-1@example.org>\n' >"$small"
printf 'Content-Type: text/html; charset=utf-8\n\n<p>Hello.</p>\n' >>"$small"

export QUILLBOX_HOME="$work/home" TMPDIR="$work"
quillbox=build/bench/apps/quillbox/quillbox
"$quillbox" --alert-answers=2,2,2,2 link >/dev/null 2>&1
"$quillbox" prefs HVQBAlwaysAddEmailSource yes >/dev/null

measure() { build/bench/bench/measured "$@" 2>&1 >/dev/null | tail -n 1; }
huge=$(measure "$quillbox" --alert-answers=2,2,2,2 quick "$mail")
tiny=$(measure "$quillbox" --alert-answers=2,2,2,2 quick "$small")
bytes=$(stat -c %s "$mail")
echo "e-mail: $((bytes / 1048576)) MiB; quick of it: $huge; of a small one: $tiny"
"$quillbox" service notes | awk -F'\t' '$2 == "The archive" { print "note resources: " $5 }' | head -n 1
left=$(find "$work" -maxdepth 2 \( -name 'attachments-*' -o -name 'mail-*' \) | wc -l)
echo "private copies left behind: $left"
awk -v h="$huge" -v t="$tiny" -v b="$bytes" 'BEGIN {
  split(h, a, " "); split(t, c, " ");
  goal = 1.5 * b / 1024 + 64 * 1024;
  printf "peak %.0f MiB = %.2f x the e-mail (small e-mail: %.0f MiB); goal %.0f MiB: %s\n",
         a[4] / 1024, a[4] * 1024 / b, c[4] / 1024, goal / 1024, a[4] <= goal ? "met" : "not met" }'
