# SPDX-License-Identifier: Apache-2.0
# Types of the tav package.
from typing import Any

import numpy
import numpy.typing


_BufferLike = bytes | bytearray | memoryview | Any

__version__: str
MATRIX_NAMES: tuple[str, ...]

class Error(Exception):
    status: int

class InvalidArgumentError(Error, ValueError): ...
class DamagedError(Error): ...
class TruncatedError(DamagedError): ...
class UnsupportedError(Error): ...
class LimitError(Error): ...
class OutOfMemoryError(Error, MemoryError): ...
class StoppedError(Error): ...

def encode(
    array: numpy.typing.NDArray[numpy.uint8] | _BufferLike,
    quality: int = 200,
    subsampling: bool = False,
    matrix: int = 0,
    effort: int = 0,
    threads: int = 0,
) -> bytes: ...
def decode(
    data: _BufferLike, post_filter: bool = False, threads: int = 0, *, max_pixels: int = 0
) -> numpy.typing.NDArray[numpy.uint8]: ...
def info(
    data: _BufferLike, planes: bool = True, *, threads: int = 0, max_pixels: int = 0
) -> dict[str, Any]: ...
def library_version() -> str: ...
