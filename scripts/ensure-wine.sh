#!/bin/sh
# Installs Debian's 32-bit Wine when missing. Never fails: without Wine the
# DLL compliance run is skipped with a note.
command -v wine >/dev/null 2>&1 && exit 0
[ -n "$MPEGAUDIO_SKIP_WINE" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "installing 32-bit Wine for the DLL compliance run"
{ dpkg --print-foreign-architectures | grep -q i386 || $SUDO dpkg --add-architecture i386; } &&
  $SUDO apt-get update >/dev/null 2>&1 &&
  $SUDO apt-get install -y wine wine32 >/dev/null 2>&1 || echo "32-bit Wine could not be installed"
exit 0
