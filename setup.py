"""Builds the compiled module _dravik with the project's own CMake build, so
that `pip install .` gives the same module as `cmake --build`."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, find_packages, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    # One version for the program and the package: the one CMake is given.
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Dravik VERSION ([0-9.]+)", text).group(1)


def build_jobs():
    # The CPUs this process may run on, not the machine's.
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DDRAVIK_BUILD_TESTS=OFF", "-DDRAVIK_BUILD_BENCHMARKS=OFF", "-DDRAVIK_BUILD_PYTHON=ON",
            # The interpreter pip runs, a venv's included, not Debian's by default.
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_dravik", "--parallel", str(build_jobs())],
                       check=True)
        built = sorted((build / "python" / "dravik").glob("_dravik*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the build made {len(built)} modules _dravik*.so in {build / 'python' / 'dravik'}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=find_packages("python"),
    ext_modules=[CMakeExtension("dravik._dravik")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
