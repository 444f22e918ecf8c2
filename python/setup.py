# SPDX-License-Identifier: Apache-2.0
# The extension of the pip wheel. It takes libtav from, in this order:
#   - the CMake build tree named by TAV_BUILD_DIR, or ../build (the one `make` makes): its
#     libtav.a is linked in, so that the wheel needs no libtav installed;
#   - an installed libtav (libtav-dev), through pkg-config: the module links libtav.so.0.
# TAV_WERROR=1 makes the compiler's warnings errors.
import os
import re
import shlex
import subprocess
from pathlib import Path

from setuptools import Extension, setup

HERE = Path(__file__).resolve().parent


def version_of(header: Path) -> str:
    match = re.search(r'#define TAV_VERSION_STRING "([^"]+)"', header.read_text())
    if not match:
        raise SystemExit(f"{header} carries no TAV_VERSION_STRING")
    return match.group(1)


def source_dir_of(build: Path) -> Path:
    # The CMake cache knows the sources that made the build, wherever this copy of python/ is.
    cache = (build / "CMakeCache.txt").read_text()
    match = re.search(r"^tav_SOURCE_DIR:STATIC=(.*)$", cache, re.M)
    return Path(match.group(1)) if match else HERE.parent


def from_build_tree(build: Path) -> tuple[dict, str]:
    header = build / "generated" / "tav" / "version.h"
    archive = build / "libtav.a"
    if not (header.is_file() and archive.is_file()):
        raise FileNotFoundError(build)
    return {
        "include_dirs": [str(source_dir_of(build) / "include"), str(header.parents[1])],
        "extra_objects": [str(archive)],
        # libtav.a is C++ with OpenMP; its symbols stay inside the module.
        "libraries": ["stdc++", "m"],
        "extra_link_args": ["-fopenmp", "-Wl,--exclude-libs,ALL"],
    }, version_of(header)


def from_pkg_config() -> tuple[dict, str]:
    def ask(*arguments):
        return subprocess.run(["pkg-config", *arguments, "tav"], check=True,
                              capture_output=True, text=True).stdout.strip()
    cflags = shlex.split(ask("--cflags"))
    libs = shlex.split(ask("--libs"))
    return {
        "include_dirs": [flag[2:] for flag in cflags if flag.startswith("-I")],
        "library_dirs": [flag[2:] for flag in libs if flag.startswith("-L")],
        "libraries": [flag[2:] for flag in libs if flag.startswith("-l")],
    }, ask("--modversion")


def library() -> tuple[dict, str]:
    named = os.environ.get("TAV_BUILD_DIR")
    build = Path(named) if named else HERE.parent / "build"
    try:
        return from_build_tree(build)
    except FileNotFoundError:
        if named:
            raise SystemExit(f"TAV_BUILD_DIR={named} holds no built libtav.a: run make first")
    try:
        return from_pkg_config()
    except (OSError, subprocess.CalledProcessError):
        raise SystemExit("libtav not found: build it first (make, then TAV_BUILD_DIR=build if "
                         "it is elsewhere), or install libtav-dev") from None


arguments, version = library()
warnings = ["-Wall", "-Wextra"] + (["-Werror"] if os.environ.get("TAV_WERROR") == "1" else [])
setup(
    version=version,
    ext_modules=[Extension("tav._tav", ["src/tavmodule.c"],
                           extra_compile_args=["-std=c11", *warnings], **arguments)],
)
