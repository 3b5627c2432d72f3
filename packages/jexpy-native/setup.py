"""Builds the jexpy package with its extension module jexpy_native.

The extension is built by the repository's CMake build (the document library and the
module), so this folder must stay inside its checkout. `make wheel` (build_wheel.sh) builds
the wheel offline with Debian's setuptools and wheel; install it with

    python3 -m venv .venv && .venv/bin/pip install dist/jexpy-*.whl

JEXPY_CMAKE_BUILD_DIR reuses an existing build tree instead of configuring a new one.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent.parent


def schema_version():
    """The package version: the schema version of the document library, "major.minor.patch"."""
    header = (ROOT / "packages" / "jex" / "include" / "jex" / "schema.h").read_text()
    v = int(re.search(r"kCurrentSchemaVersion = (\d+);", header).group(1))
    return f"{v // 1000000}.{v // 1000 % 1000}.{v % 1000}"


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("JEXPY_CMAKE_BUILD_DIR")
        if not build:
            build = str(Path(self.build_temp).resolve() / "cmake")
            subprocess.check_call([
                "cmake", "-S", str(ROOT), "-B", build, "-G", "Ninja",
                "-DCMAKE_BUILD_TYPE=Release", "-DPLOTVANE_BENCH=OFF", "-DPLOTVANE_COMPONENTS=platform;jex;jexpy",
                f"-DPython3_EXECUTABLE={sys.executable}",
            ])
        subprocess.check_call(["cmake", "--build", build, "--target", "jexpy_native"])
        built = glob.glob(os.path.join(build, "python", "jexpy_native*.so"))
        if not built:
            raise RuntimeError(f"jexpy_native was not built in {build}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)
        # A reused development build carries debug information the wheel has no use for.
        if shutil.which("strip"):
            subprocess.check_call(["strip", "--strip-debug", str(target)])


setup(
    name="jexpy",
    version=schema_version(),
    description="Read and write Plotvane .jex drawing documents",
    packages=["jexpy"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("jexpy_native")],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.11",
    zip_safe=False,
)
