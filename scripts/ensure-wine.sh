#!/bin/sh
# Installs Debian's Wine (32 and 64-bit) when missing. Never fails: without Wine the
# Windows runs are skipped with a note.
command -v wine >/dev/null 2>&1 && exit 0
[ -n "$MPEGAUDIO_SKIP_WINE" ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
echo "installing Wine for the Windows runs"
{ dpkg --print-foreign-architectures | grep -q i386 || $SUDO dpkg --add-architecture i386; } &&
  $SUDO apt-get update >/dev/null 2>&1 &&
  $SUDO apt-get install -y wine wine32 wine64 >/dev/null 2>&1 || echo "Wine could not be installed"
exit 0
