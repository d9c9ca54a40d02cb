#!/usr/bin/env bash
# Installs whatever Debian packages of debian-packages.txt are missing, then the UI's npm packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
missing=()
# Names that installed packages provide (a Node.js build that carries its own npm provides "npm").
provided=$(dpkg-query -W -f='${Status}|${Provides}\n' 2>/dev/null | grep '^install ok installed|' |
           cut -d'|' -f2 | tr ',' '\n' | sed 's/(.*)//; s/ //g' | sort -u)
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" && continue
  grep -qxF "$pkg" <<<"$provided" || missing+=("$pkg")
done < "$here/debian-packages.txt"
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""; [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
