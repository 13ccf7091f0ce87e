#!/usr/bin/env bash
# Fails when a platform library depends on one of the plug-in's libraries:
# the stand-in layers sit below the plug-in and must not reach up into it.
# The two lists are the library targets declared under platform/ and under
# Source/, read from their CMakeLists.txt, so a new library is checked at once.
#
#   check-layers.sh [BUILD_DIR]     the target graph of a configured build (default build/asan)
#   check-layers.sh --graph FILE    a graph cmake --graphviz wrote
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [[ ${1:-} == --graph ]]; then
  graph=$2
else
  cmake --graphviz="$out/targets.dot" "${1:-build/asan}" >/dev/null
  graph="$out/targets.dot"
fi

targets_under() {
  find "$1" -name CMakeLists.txt -print0 |
    xargs -0 sed -nE 's/^[[:space:]]*(add_library|quillbox_module)\(([A-Za-z0-9_]+).*/\2/p' |
    sort -u | paste -sd'|'
}
platform=$(targets_under platform)
plugin=$(targets_under Source)
if [[ -z $platform || -z $plugin ]]; then
  echo "check-layers: found no library targets under platform/ or Source/" >&2
  exit 2
fi
if grep -hE "// ($platform) -> ($plugin)\$" "$graph"; then
  echo "check-layers: the edges above go from a platform library up to the plug-in" >&2
  exit 1
fi
echo "check-layers: no platform library ($(tr '|' ' ' <<<"$platform")) depends on the plug-in's ($(tr '|' ' ' <<<"$plugin"))"
