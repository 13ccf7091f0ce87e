#!/usr/bin/env bash
# Fails when a platform library depends on one of the plug-in's libraries:
# the stand-in layers sit below the plug-in and must not reach up into it.
# Reads the target graph of a configured build folder (default build/asan).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=${1:-build/asan}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cmake --graphviz="$out/targets.dot" "$build" >/dev/null
platform='quillbox_(objc|foundation|appkit|evernote|localnoteservice|mail)'
plugin='(quillbox_(content|core|service|plugin)|Quillbox)'
if grep -hE "// $platform -> $plugin\$" "$out/targets.dot"; then
  echo "check-layers: the edges above go from a platform library up to the plug-in" >&2
  exit 1
fi
echo "check-layers: no platform library depends on the plug-in's libraries"
