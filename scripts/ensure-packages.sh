#!/bin/sh
# Installs the named Debian packages that are missing (quietly, once).
missing=""
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y $missing >/dev/null || { $SUDO apt-get update >/dev/null && $SUDO apt-get install -y $missing >/dev/null; }
