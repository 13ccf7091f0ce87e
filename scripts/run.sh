#!/usr/bin/env bash
# Sets everything up and runs the main job: installs the Debian packages,
# builds the optimised `quillbox` command and runs it. Arguments go to the
# command; without any it runs the main job: the plug-in, loaded into the
# headless mail host, links the embedded local service's account (a fresh
# data home under build/ unless QUILLBOX_HOME is set), turns the bundled
# sample e-mails into notes there ("Create quick note", and one through the
# note dialog with its editor), prints one line per note with its link,
# exports the account as ENEX and ends with a summary.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Set-up reads nothing from standard input: that is the command's (quick -).
scripts/install-deps.sh >&2 </dev/null
werror=OFF
if [ "${CI:-}" = true ] || [ "${QUILLBOX_WERROR:-}" = 1 ]; then werror=ON; fi
cmake --preset release -DQUILLBOX_WERROR="$werror" >/dev/null </dev/null
cmake --build --preset release -j "$(nproc)" >&2 </dev/null

quillbox=build/release/apps/quillbox/quillbox
if [ $# -gt 0 ]; then
  exec "$quillbox" "$@"
fi
if [ -z "${QUILLBOX_HOME:-}" ]; then
  export QUILLBOX_HOME="$PWD/build/release/main-job"
  rm -rf "$QUILLBOX_HOME"
fi
mkdir -p "$QUILLBOX_HOME"
# The alerts of a start (welcome or offer, the missing update tool) are
# answered "Not now" / "Cancel" with "don't ask again" ticked (2+), so the job
# never waits for a person and each alert shows once.
answers=--alert-answers=2+,2+,2+,2+
"$quillbox" "$answers" link
results="$QUILLBOX_HOME/quick.tsv"
status=0
"$quillbox" "$answers" quick samples/newsletter-with-invoice.eml samples/newsletter-tables.eml \
  samples/reply-with-history.eml samples/two-attachments.eml samples/latin9-order.eml \
  samples/compost-thread.mbox >"$results" || status=$?
# One e-mail through the note dialog: its editor, a title, tags and a reminder.
"$quillbox" "$answers" note --title "Plot holders: minutes, 9 June" --tag meetings --tag "from mail" \
  --reminder "2030-07-07 19:30" samples/meeting-minutes.eml >>"$results" || status=$?
cat "$results"
export="$QUILLBOX_HOME/notes.enex"
"$quillbox" service export --enex "$export" >/dev/null
echo "ENEX export of the account: $export"
awk -F'\t' '{ n[$1]++ } END { printf "summary: %d created, %d delayed, %d failed\n", n["created"], n["delayed"], n["failed"] }' "$results"
exit "$status"
