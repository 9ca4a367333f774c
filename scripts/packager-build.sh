#!/bin/sh
# Configures a fresh tree and builds it as a Debian packager does: build type
# None, the compiler and linker flags of dpkg-buildflags with every hardening
# feature, installation under /usr with the multiarch library directory.
# Neither benchmarks nor fuzz targets. Usage: packager-build.sh BUILD_DIR [JOBS]
set -e
build="$1"; jobs="${2:-2}"
[ -n "$build" ] || { echo "usage: $0 BUILD_DIR [JOBS]"; exit 2; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
rm -rf "$build"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# CMake takes CFLAGS, CXXFLAGS and LDFLAGS from the environment; the
# preprocessor's flags (_FORTIFY_SOURCE) go with the compilers', as
# debhelper does.
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" -DMPEGAUDIO_BUILD_BENCH=OFF -DMPEGAUDIO_BUILD_FUZZ=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build "$build" -j "$jobs"
