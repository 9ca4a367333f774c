# Binary packages with CPack's DEB generator (`make deb`), one per install
# component: libmpegaudio0 (both shared libraries), libmpegaudio-dev
# (headers, static libraries, pkg-config files, CMake package) and mpadec.
# Configure with CMAKE_INSTALL_PREFIX=/usr and a multiarch
# CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu) for packages that install
# where Debian's do.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mpegaudio)
set(CPACK_PACKAGE_VENDOR "mpegaudio")
set(CPACK_PACKAGE_CONTACT "mpegaudio developers <mpegaudio@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG audio decoder library (Layers I, II, III) to 16-bit PCM")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on the C and C++ runtimes from dpkg-shlibdeps (dpkg-dev).
find_program(MPEGAUDIO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MPEGAUDIO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(MPEGAUDIO_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libmpegaudio${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "MPEG audio decoder and file reader (shared libraries)
 libmpegaudio decodes MPEG-1/MPEG-2 audio, Layers I, II and III, to 16-bit
 PCM; libmpegaudio_reader reads whole files on it: tags, gapless trimming,
 exact length and seeking.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libmpegaudio-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${MPEGAUDIO_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "MPEG audio decoder and file reader (development files)
 Headers, static libraries, pkg-config files (mpegaudio, mpegaudio-reader)
 and the CMake package MpegAudio.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME mpadec)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "MPEG audio files to WAV
 mpadec decodes MP1, MP2 and MP3 files (gapless, with exact ranges) to WAV
 or raw PCM.")

include(CPack)
