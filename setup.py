"""Builds the Python module tessapint from this source tree with Debian's
setuptools and pybind11 (python3-setuptools, python3-pybind11):

    pip install --no-build-isolation .

(--no-build-isolation: pip would otherwise fetch setuptools and pybind11
from the network; here they are the system's.) The extension is compiled
from the library's own sources, so nothing needs to be built or installed
first. CMake builds the same module (python/CMakeLists.txt).
"""

import re
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent
VERSION = re.search(
    r"project\(tessapint VERSION (\d+)\.(\d+)\.(\d+)", (ROOT / "CMakeLists.txt").read_text()
)


class BuildWithVersionHeader(build_ext):
    """Writes tessapint_version.h, which CMake generates, before compiling."""

    def build_extensions(self):
        generated = Path(self.build_temp) / "generated"
        generated.mkdir(parents=True, exist_ok=True)
        header = (ROOT / "cmake" / "version.h.in").read_text()
        for name, value in {
            "PROJECT_VERSION": ".".join(VERSION.groups()),
            "PROJECT_VERSION_MAJOR": VERSION.group(1),
            "PROJECT_VERSION_MINOR": VERSION.group(2),
            "PROJECT_VERSION_PATCH": VERSION.group(3),
        }.items():
            header = header.replace(f"@{name}@", value)
        (generated / "tessapint_version.h").write_text(header)
        for extension in self.extensions:
            extension.include_dirs.append(str(generated))
        super().build_extensions()


setup(
    version=".".join(VERSION.groups()),
    packages=["tessapint"],
    package_dir={"": "python"},
    ext_modules=[
        Pybind11Extension(
            "tessapint._tessapint",
            [
                "python/tessapint_module.cpp",
                "libtessapint/tessapint.cpp",
                "rgb_core/rgb_diffuser.cpp",
                "rgb_core/diffusion_sse2.cpp",
                "dither/dither.cpp",
                "colour/bt601.cpp",
            ],
            include_dirs=[str(ROOT), str(ROOT / "libtessapint")],
            cxx_std=20,
        )
    ],
    cmdclass={"build_ext": BuildWithVersionHeader},
)
