"""Builds the extension: the project's CMake makes the decoder's and the reader's
static libraries, which are linked into the one extension module."""
import os
import re
import subprocess
from pathlib import Path

import pybind11

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
# The library sources: the repository holding this folder, or another tree of them.
ROOT = Path(os.environ.get("MPEGAUDIO_SOURCE_DIR") or HERE.parent).resolve()


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(mpegaudio\s+VERSION\s+([0-9.]+)", text).group(1)


class BuildWithCMake(build_ext):
    """Configures and builds the two static libraries, then the extension on them.

    MPEGAUDIO_NATIVE_BUILD names the CMake build directory (default: build/native
    here), MPEGAUDIO_SOURCE_DIR the library sources (default: the repository
    around this folder); MPEGAUDIO_SANITIZE (e.g. address,undefined) instruments both the
    libraries and the extension."""

    def run(self):
        build = Path(os.environ.get("MPEGAUDIO_NATIVE_BUILD") or HERE / "build" / "native").resolve()
        sanitize = os.environ.get("MPEGAUDIO_SANITIZE", "")
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DMPEGAUDIO_BUILD_TESTS=OFF", "-DMPEGAUDIO_BUILD_TOOLS=OFF",
                     "-DMPEGAUDIO_BUILD_BENCH=OFF", "-DMPEGAUDIO_INSTALL=OFF",
                     "-DMPEGAUDIO_SANITIZE=" + sanitize]
        subprocess.check_call(configure)
        jobs = os.environ.get("MPEGAUDIO_JOBS") or str(min(os.cpu_count() or 2, 4))
        subprocess.check_call(["cmake", "--build", str(build), "-j", jobs,
                               "--target", "mpegaudio_reader_static", "mpegaudio_static"])
        for ext in self.extensions:
            # The reader first: it needs the decoder's symbols.
            ext.extra_objects = [str(build / "libmpegaudio_reader.a"), str(build / "libmpegaudio.a")]
            # Linked again whenever a library changed, not only the module's source.
            ext.depends = list(ext.depends) + ext.extra_objects
            # The libraries' functions stay inside the module.
            ext.extra_link_args.append("-Wl,--exclude-libs,ALL")
            if not sanitize:
                # No debug information in the module users install.
                ext.extra_compile_args.append("-g0")
                ext.extra_link_args.append("-Wl,--strip-debug")
            if sanitize:
                flags = ["-fsanitize=" + sanitize, "-fno-omit-frame-pointer", "-fno-sanitize-recover=all", "-g"]
                if "undefined" in sanitize:
                    flags.append("-fno-sanitize=vptr")
                ext.extra_compile_args += flags
                ext.extra_link_args += ["-fsanitize=" + sanitize]
        super().run()


extension = Extension(
    "mpegaudio._mpegaudio",
    sources=["src/_mpegaudio.cpp"],
    include_dirs=[str(ROOT / "include"), pybind11.get_include()],
    define_macros=[("MPEGAUDIO_READER_STATIC", "1"), ("MPEGAUDIO_VERSION", '"%s"' % project_version())],
    extra_compile_args=["-std=c++17", "-fvisibility=hidden", "-Wall", "-Wextra"],
    language="c++",
)

setup(version=project_version(), ext_modules=[extension], cmdclass={"build_ext": BuildWithCMake})
