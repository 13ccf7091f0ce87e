#!/usr/bin/env bash
# Sets everything up and runs the main job: installs the Debian packages,
# builds the optimised `quillbox` command and runs it. Arguments go to the
# command; without any it runs the main job: the plug-in, loaded into the
# headless mail host, links the embedded local service's account and turns
# a bundled sample e-mail into a note there ("Create quick note"), then the
# service's notes are listed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh >&2
werror=OFF
if [ "${CI:-}" = true ] || [ "${QUILLBOX_WERROR:-}" = 1 ]; then werror=ON; fi
cmake --preset release -DQUILLBOX_WERROR="$werror" >/dev/null
cmake --build --preset release -j "$(nproc)" >&2

quillbox=build/release/apps/quillbox/quillbox
if [ $# -gt 0 ]; then
  exec "$quillbox" "$@"
fi
# The alerts of a start (welcome or offer, the missing update tool) are
# answered "Not now" / "Cancel", so the job never waits for a person.
answers=--alert-answers=2,2,2,2
"$quillbox" "$answers" link
"$quillbox" "$answers" quick samples/newsletter-with-invoice.eml
"$quillbox" service notes
