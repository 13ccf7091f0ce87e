#!/usr/bin/env bash
# Installs the note dialog's rich-text editor from the npm registry into
# build/npm (never committed), at the version and hash its lock file pins.
# Idempotent: an installed editor of the pinned version is left alone.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pinned="$root/third_party/ckeditor4"
target="$root/build/npm"
version=$(sed -n 's/.*"ckeditor4": *"\([^"]*\)".*/\1/p' "$pinned/package.json")

if [ -f "$target/node_modules/ckeditor4/package.json" ] &&
   grep -q "\"version\": *\"$version\"" "$target/node_modules/ckeditor4/package.json" &&
   cmp -s "$pinned/package-lock.json" "$target/package-lock.json"; then
  echo "install-editor: ckeditor4 $version present"
  exit 0
fi

if ! command -v npm >/dev/null; then
  echo "install-editor: npm is missing; install Debian's npm package" >&2
  exit 1
fi
mkdir -p "$target"
cp "$pinned/package.json" "$pinned/package-lock.json" "$target/"
(cd "$target" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "install-editor: ckeditor4 $version installed in $target"
