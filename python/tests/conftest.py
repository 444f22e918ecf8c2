# SPDX-License-Identifier: Apache-2.0
# Shared fixtures: the build's programs (from the environment CTest sets) and generated pictures.
import os
import subprocess
from pathlib import Path

import numpy
import pytest

SOURCE_DIR = Path(os.environ.get("TAV_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("TAV_BUILD_DIR", SOURCE_DIR / "build"))
CONFORMANCE_DIR = SOURCE_DIR / "tests" / "data" / "conformance"


def _program(variable: str, name: str) -> str:
    path = os.environ.get(variable, str(BUILD_DIR / name))
    if not Path(path).is_file():
        pytest.skip(f"{name} is not built ({path})")
    return path


@pytest.fixture(scope="session")
def tav_binary() -> str:
    return _program("TAV_BINARY", "tav")


@pytest.fixture(scope="session")
def tav_info_binary() -> str:
    return _program("TAV_INFO_BINARY", "tav-info")


@pytest.fixture(scope="session")
def test_picture_binary() -> str:
    return _program("TAV_TEST_PICTURE", "test_picture")


def run(*arguments, check=True) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in arguments], capture_output=True, check=check)


@pytest.fixture(scope="session")
def cli(tav_binary):
    """Codes a picture file with `tav c SWITCHES` and gives the file's bytes."""
    def compress(picture: Path, *switches: str) -> bytes:
        out = picture.with_name(picture.stem + "".join(switches).replace("-", "_") + ".tav")
        run(tav_binary, "c", *switches, picture, out)
        return out.read_bytes()
    return compress


def random_picture(height: int, width: int, channels: int, seed: int) -> numpy.ndarray:
    """Smooth gradients with noise: a picture that codes blocks of every size."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    planes = [(x * (c + 1) * 7 + y * (3 - c) * 5) % 256 for c in range(channels)]
    pixels = numpy.stack(planes, axis=-1).astype(numpy.int32)
    pixels += rng.integers(-20, 21, pixels.shape)
    return numpy.clip(pixels, 0, 255).astype(numpy.uint8)


@pytest.fixture(scope="session")
def photo() -> numpy.ndarray:
    """A crop of a photograph when the machine has one, else a generated picture."""
    path = Path("/usr/share/backgrounds/mate/nature/LadyBird.jpg")
    if path.is_file():
        from PIL import Image
        with Image.open(path) as im:
            return numpy.asarray(im.convert("RGB"))[:300, :400].copy()
    return random_picture(300, 400, 3, 7)
