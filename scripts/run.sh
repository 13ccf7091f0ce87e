#!/usr/bin/env bash
# Sets everything up and runs the main job: installs the Debian packages,
# builds the optimised `quillbox` command and runs it. Arguments go to the
# command; without any it runs the main job: the conversion of a bundled
# sample e-mail into a note's ENML content.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/install-deps.sh >&2
werror=OFF
if [ "${CI:-}" = true ] || [ "${QUILLBOX_WERROR:-}" = 1 ]; then werror=ON; fi
cmake --preset release -DQUILLBOX_WERROR="$werror" >/dev/null
cmake --build --preset release -j "$(nproc)" >&2

if [ $# -eq 0 ]; then
  set -- convert samples/newsletter-with-invoice.eml
fi
exec build/release/apps/quillbox/quillbox "$@"
