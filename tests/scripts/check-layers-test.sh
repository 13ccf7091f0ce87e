#!/usr/bin/env bash
# The layering check passes on the real target graph and fails once a
# platform library is made to depend on a plug-in library.
set -euo pipefail
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --graphviz="$work/targets.dot" "$build" >/dev/null
bash "$root/scripts/check-layers.sh" --graph "$work/targets.dot" >/dev/null
# An upward edge as cmake writes one, added before the graph's closing brace.
sed -i '$i\    "nodeX" -> "nodeY"  // quillbox_webkit -> quillbox_service' "$work/targets.dot"
if bash "$root/scripts/check-layers.sh" --graph "$work/targets.dot" >/dev/null 2>&1; then
  echo "an upward edge from quillbox_webkit to quillbox_service was not caught" >&2
  exit 1
fi
echo "the layering check passes on the build's graph and catches an upward edge"
