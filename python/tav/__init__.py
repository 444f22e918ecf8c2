# SPDX-License-Identifier: Apache-2.0
"""tav: a lossy still-image codec, from Python.

    import numpy, tav
    pixels = numpy.zeros((480, 640, 3), numpy.uint8)   # rows, columns, RGB
    data = tav.encode(pixels, quality=300)             # the bytes of a .tav file
    back = tav.decode(data)                            # numpy.ndarray (480, 640, 3) uint8
    tav.info(data)["quality"]                          # 300

Every call holds its own coding state and releases the interpreter lock while it codes, so
calls on different threads run at once and give the same bytes as one after another.
Failures raise tav.Error or one of its subclasses, with the library's message. The Pillow
plugin is tav.pillow (import it to register the format).
"""
from __future__ import annotations

import numpy

from . import _tav
from ._tav import (  # noqa: F401  (the package's interface)
    MATRIX_NAMES,
    DamagedError,
    Error,
    InvalidArgumentError,
    LimitError,
    OutOfMemoryError,
    StoppedError,
    TruncatedError,
    UnsupportedError,
    __version__,
    encode,
    library_version,
)

__all__ = [
    "encode", "decode", "info", "library_version", "MATRIX_NAMES", "Error",
    "InvalidArgumentError", "DamagedError", "TruncatedError", "UnsupportedError", "LimitError",
    "OutOfMemoryError", "StoppedError", "__version__",
]

# Block sizes of the coded modes 3..6 (and of the repeats 0..2), and the names of the planes
# in coding order, as tav-info reports them.
_BLOCK_SIZES = (8, 16, 32, 64)
_PLANE_NAMES = "VUYA"
_MODE_CELLS = (1, 4, 16, 1, 4, 16, 64)  # 8x8 cells that a block of each mode covers
_KEEP_MODE = 7


def decode(data, post_filter: bool = False, threads: int = 0, *, max_pixels: int = 0):
    """Decodes a .tav file into a numpy.ndarray of shape (h, w, 3) or (h, w, 4), uint8.

    data: bytes, bytearray, memoryview or any buffer, read in place (not copied).
    post_filter: smooth block edges, as `tav d -f`. threads: 0 = the runtime's count.
    max_pixels: refuse files claiming more pixels (0 = the library's limit).
    The array is writable and owns its memory.
    """
    pixels, height, width, channels = _tav.decode(data, post_filter, threads,
                                                  max_pixels=max_pixels)
    return numpy.frombuffer(pixels, numpy.uint8).reshape(height, width, channels)


def _share(cells: int, total: int) -> float:
    # tav-info prints shares with four decimals.
    return round(cells / total, 4) if total else 0.0


def _plane_report(name: str, width: int, height: int, modes) -> dict:
    superblocks = ((width + 63) // 64) * ((height + 63) // 64)
    cells = superblocks * 64
    coded = {str(size): modes[3 + order] for order, size in enumerate(_BLOCK_SIZES)}
    repeated = {str(size): modes[order] for order, size in enumerate(_BLOCK_SIZES[:3])}
    known = sum(count * cell for count, cell in zip(modes, _MODE_CELLS))
    share = {
        str(size): _share((modes[3 + order] + (modes[order] if order < 3 else 0))
                          * _MODE_CELLS[3 + order], cells)
        for order, size in enumerate(_BLOCK_SIZES)
    }
    share["repeats"] = _share(sum(modes[m] * _MODE_CELLS[m] for m in range(3)), cells)
    share["keep"] = _share(cells - known, cells) if known < cells else 0.0
    return {
        "plane": name, "width": width, "height": height, "superblocks": superblocks,
        "blocks": sum(modes), "coded": coded, "repeated": repeated, "keep": modes[_KEEP_MODE],
        "share": share,
    }


def info(data, planes: bool = True, *, threads: int = 0, max_pixels: int = 0) -> dict:
    """What a .tav file holds: the fields of `tav-info --json` but the file name.

    size, width, height, channels, alpha, quality, subsampling ("4:4:4" or "4:2:0"), matrix,
    matrix_name, range_stream_bytes, raw_stream_bytes, bits_per_pixel and planes (each with
    plane, width, height, superblocks, blocks, coded, repeated, keep and share). The block
    counts exist only once the planes are decoded, which also finds damage in the streams;
    planes=False reads the headers alone (no planes, quick).
    """
    report = _tav.inspect(data, max_pixels=max_pixels)
    report["bits_per_pixel"] = round(8 * report["size"] / (report["width"] * report["height"]), 4)
    if planes:
        report["planes"] = [
            _plane_report(name, width, height, modes)
            for name, (width, height, modes) in zip(
                _PLANE_NAMES, _tav.plane_blocks(data, threads=threads, max_pixels=max_pixels))
        ]
    return report
