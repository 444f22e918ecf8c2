# SPDX-License-Identifier: Apache-2.0
# Types of the extension under the tav package (use tav, not this module).
from typing import Any

from . import (
    DamagedError as DamagedError,
    Error as Error,
    InvalidArgumentError as InvalidArgumentError,
    LimitError as LimitError,
    OutOfMemoryError as OutOfMemoryError,
    StoppedError as StoppedError,
    TruncatedError as TruncatedError,
    UnsupportedError as UnsupportedError,
    encode as encode,
    library_version as library_version,
)

__version__: str
MATRIX_COUNT: int
MAX_EFFORT: int
MATRIX_NAMES: tuple[str, ...]

def decode(
    data: Any, post_filter: bool = False, threads: int = 0, *, max_pixels: int = 0
) -> tuple[bytearray, int, int, int]: ...
def inspect(data: Any, *, max_pixels: int = 0) -> dict[str, Any]: ...
def plane_blocks(
    data: Any, *, threads: int = 0, max_pixels: int = 0
) -> list[tuple[int, int, tuple[int, ...]]]: ...
