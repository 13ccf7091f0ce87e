#!/usr/bin/env bash
# Installs the note service's JavaScript SDK, the third-party client the
# wire tests drive, from the npm registry into build/npm-wire (never
# committed), at the version and hash its lock file pins. Idempotent.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pinned="$root/tests/wire"
target="$root/build/npm-wire"
if [ -f "$target/node_modules/evernote/package.json" ] &&
   cmp -s "$pinned/package-lock.json" "$target/package-lock.json"; then
  echo "install-wire-client: present"
  exit 0
fi
mkdir -p "$target"
cp "$pinned/package.json" "$pinned/package-lock.json" "$target/"
(cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "install-wire-client: installed in $target"
