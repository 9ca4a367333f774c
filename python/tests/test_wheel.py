"""`pip wheel ./python` gives a wheel that installs into a fresh venv and works
from outside the source tree, needing no library of ours beside it."""
import hashlib
import os
import subprocess
import sys
from pathlib import Path

import mpegaudio
from conftest import ROOT, VECTORS

CHECK = r"""
import hashlib, os, sys
import mpegaudio
package = os.path.dirname(mpegaudio.__file__)
assert "site-packages" in package and not package.startswith(sys.argv[2]), package
assert os.path.exists(os.path.join(package, "py.typed"))
data, rate = mpegaudio.read(sys.argv[1], dtype="int16")
print(mpegaudio.__version__, rate, data.shape, hashlib.sha256(data.tobytes()).hexdigest())
"""


def test_wheel_installs_into_a_fresh_venv(tmp_path):
    wheel = os.environ.get("MPEGAUDIO_WHEEL")
    if not wheel:
        subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-build-isolation", "--no-deps", "-w",
                        str(tmp_path / "dist"), str(ROOT / "python")], check=True)
        wheel = str(next((tmp_path / "dist").glob("mpegaudio-*.whl")))
    venv = tmp_path / "venv"
    base = getattr(sys, "_base_executable", sys.executable)
    subprocess.run([base, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-deps", "--no-index", wheel], check=True)
    stream = VECTORS / "l3-compl.bit"
    out = subprocess.run([str(python), "-c", CHECK, str(stream), str(ROOT)], cwd=str(tmp_path), check=True,
                         capture_output=True, text=True, env={k: v for k, v in os.environ.items()
                                                              if k != "PYTHONPATH"}).stdout.split()
    data, rate = mpegaudio.read(stream, dtype="int16")
    assert out[0] == mpegaudio.__version__ and int(out[1]) == rate
    assert out[-1] == hashlib.sha256(data.tobytes()).hexdigest()
    # One file: the libraries are inside the extension, no shared library of ours is needed.
    extension = next(Path(venv).rglob("_mpegaudio*.so"))
    needed = subprocess.run(["ldd", str(extension)], capture_output=True, text=True).stdout
    assert "libmpegaudio" not in needed
