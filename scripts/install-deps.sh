#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: a second run
# installs nothing. Only Debian's archive is used.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list="$here/debian-packages.txt"

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive

mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$list")

missing=()
for entry in "${wanted[@]}"; do
  name=${entry%%=*}
  if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$entry")
  fi
done

install_editor() {
  # The machine's Node.js brings npm; Debian's npm where it does not.
  if ! command -v npm >/dev/null; then
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends npm
  fi
  "$here/install-editor.sh"
  "$here/install-wire-client.sh"
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#wanted[@]} packages present"
  install_editor
  exit 0
fi

updated=no
refresh() {
  if [ "$updated" = no ]; then
    "${sudo[@]}" apt-get update -qq
    updated=yes
  fi
}

# apt-cache knows nothing on a machine whose lists were never fetched.
if ! apt-cache show "${missing[0]%%=*}" >/dev/null 2>&1; then refresh; fi

resolved=()
for entry in "${missing[@]}"; do
  name=${entry%%=*}
  version=${entry#*=}
  if apt-cache madison "$name" 2>/dev/null | awk -F'|' '{gsub(/ /,"",$2); print $2}' | grep -qxF "$version"; then
    resolved+=("$name=$version")
  else
    refresh
    if apt-cache madison "$name" 2>/dev/null | awk -F'|' '{gsub(/ /,"",$2); print $2}' | grep -qxF "$version"; then
      resolved+=("$name=$version")
    else
      echo "install-deps: $name $version is no longer in the archive; taking its current version" >&2
      resolved+=("$name")
    fi
  fi
done

echo "install-deps: installing ${resolved[*]}"
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${resolved[@]}"
install_editor
