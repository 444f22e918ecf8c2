# SPDX-License-Identifier: Apache-2.0
"""The .tav format for Pillow: importing this module registers it.

    import tav.pillow
    from PIL import Image
    with Image.open("photo.tav") as im:      # mode RGB, or RGBA for files with alpha
        im.load()
    im.save("copy.tav", quality=300, subsampling=True, effort=2)

Open reads the file's headers through the library (a file they do not describe is not
identified); the picture is decoded on load, and a damaged stream then raises OSError with
the library's message. Save takes quality (1..1000, default 200), subsampling (True or
"4:2:0" for 4:2:0), matrix (0..4), effort (0..3), threads (0 = the runtime's count), and
writes the bytes that `tav c` writes from a PNG of the same picture (see pixels_of: grey is
expanded, and an alpha channel that is opaque everywhere is not coded).
"""
from __future__ import annotations

import numpy
from PIL import Image, ImageFile

import tav

FORMAT = "TAV"
# The program reads no larger file either.
_MAX_FILE_BYTES = 2147483647
# The picture header is 54 bytes with the shape of a BMP header, every byte but its size and
# bits-per-pixel fields zero: its first 16 bytes are all zero.
_ZERO_PREFIX = bytes(16)


def _accept(prefix: bytes) -> bool:
    return prefix[:16] == _ZERO_PREFIX


def _read_file(fp) -> bytes:
    data = fp.read(_MAX_FILE_BYTES + 1)
    if len(data) > _MAX_FILE_BYTES:
        raise OSError(f"a .tav file of more than {_MAX_FILE_BYTES} bytes is too large to decode")
    return data


class TavImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "tav lossy still image"

    def _open(self):
        try:
            headers = tav.info(_read_file(self.fp), planes=False)
        except tav.Error as error:
            # Pillow reads a SyntaxError from a plugin as "not this format".
            raise SyntaxError(f"not a .tav file: {error}") from error
        self._size = (headers["width"], headers["height"])
        self.mode = "RGBA" if headers["channels"] == 4 else "RGB"
        self.info["quality"] = headers["quality"]
        self.info["subsampling"] = headers["subsampling"]
        self.info["matrix"] = headers["matrix"]
        self.tile = [(FORMAT, (0, 0) + self.size, 0, None)]


class TavDecoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        try:
            pixels = tav.decode(_read_file(self.fd))
        except tav.TruncatedError as error:
            raise OSError(f"image file is truncated: {error}") from error
        except tav.Error as error:
            raise OSError(f"broken data stream when reading image file: {error}") from error
        if pixels.shape[:2] != (self.state.ysize, self.state.xsize):
            raise OSError("the .tav file changed after it was opened")
        self.set_as_raw(pixels.tobytes())
        return -1, 0


def _save_options(info: dict) -> dict:
    subsampling = info.get("subsampling", False)
    if isinstance(subsampling, str):
        if subsampling not in ("4:4:4", "4:2:0"):
            raise ValueError(f'subsampling is "4:4:4" or "4:2:0", not {subsampling!r}')
        subsampling = subsampling == "4:2:0"
    return {
        "quality": info.get("quality", 200),
        "subsampling": bool(subsampling),
        "matrix": info.get("matrix", 0),
        "effort": info.get("effort", 0),
        "threads": info.get("threads", 0),
    }


def pixels_of(im: Image.Image) -> numpy.ndarray:
    """The samples that `tav c` codes from a picture file holding `im`, for tav.encode.

    Palettes go through RGB, or RGBA when they carry transparency; 1 becomes grey; grey comes
    as (h, w) and grey with alpha as (h, w, 2), which tav.encode expands to RGB and RGBA; and
    an alpha channel that is opaque everywhere is dropped, as the program drops it.
    Modes of more than 8 bits a sample (I, F, I;16) raise OSError.
    """
    if im.mode == "1":
        im = im.convert("L")
    elif im.mode == "P":
        transparent = "transparency" in im.info or (im.palette and im.palette.mode == "RGBA")
        im = im.convert("RGBA" if transparent else "RGB")
    elif im.mode == "PA":
        im = im.convert("RGBA")
    elif im.mode in ("CMYK", "YCbCr", "LAB", "HSV", "RGBX"):
        im = im.convert("RGB")
    elif im.mode not in ("L", "LA", "RGB", "RGBA"):
        raise OSError(f"cannot write mode {im.mode} as {FORMAT}")
    pixels = numpy.asarray(im)
    if im.mode in ("LA", "RGBA") and bool((pixels[..., -1] == 255).all()):
        pixels = pixels[..., 0] if im.mode == "LA" else pixels[..., :3]
    return pixels


def _save(im: Image.Image, fp, filename) -> None:
    options = _save_options(im.encoderinfo)
    try:
        data = tav.encode(pixels_of(im), **options)
    except tav.InvalidArgumentError:
        raise  # a ValueError, as Pillow's plugins report bad options
    except tav.Error as error:
        raise OSError(f"cannot write {FORMAT}: {error}") from error
    fp.write(data)


Image.register_open(FORMAT, TavImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".tav")
Image.register_decoder(FORMAT, TavDecoder)
