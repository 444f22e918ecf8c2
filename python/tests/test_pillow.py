# SPDX-License-Identifier: Apache-2.0
# The Pillow plugin: Image.open reads what the program writes, im.save writes what the
# program writes, damaged files raise Pillow's errors.
import io
import struct

import numpy
import pytest
from PIL import Image, UnidentifiedImageError

import tav
import tav.pillow  # noqa: F401  (registers the format)
from conftest import random_picture, run


def test_the_format_is_registered():
    assert Image.registered_extensions()[".tav"] == "TAV"
    assert "TAV" in Image.OPEN and "TAV" in Image.SAVE


@pytest.mark.parametrize("channels,switches", [(3, []), (4, ["-s", "-q500"]), (3, ["-e2"])])
def test_open_reads_what_the_program_writes(tmp_path, tav_binary, cli, channels, switches):
    pixels = random_picture(50, 70, channels, seed=channels)
    if channels == 4:
        pixels[0, 0, 3] = 10
    png = tmp_path / "in.png"
    Image.fromarray(pixels).save(png)
    data = cli(png, *switches)
    path = tmp_path / "in.tav"
    path.write_bytes(data)
    run(tav_binary, "d", path, tmp_path / "out.png")
    with Image.open(tmp_path / "out.png") as im:
        expected = numpy.asarray(im)
    for source in (path, str(path), io.BytesIO(data)):
        with Image.open(source) as im:
            assert im.format == "TAV" and im.mode == ("RGBA" if channels == 4 else "RGB")
            assert im.size == (70, 50)
            assert im.info["quality"] == (500 if "-q500" in switches else 200)
            numpy.testing.assert_array_equal(numpy.asarray(im), expected)


# (mode, save options, the program's switches, the mode read back)
SAVES = [
    ("RGB", {"quality": 300, "subsampling": True, "effort": 2}, ["-q300", "-s", "-e2"], "RGB"),
    ("RGBA", {"matrix": 2, "subsampling": "4:2:0"}, ["-y2", "-s"], "RGBA"),
    ("L", {"quality": 150}, ["-q150"], "RGB"),
    ("LA", {}, [], "RGBA"),
    ("P", {"subsampling": "4:4:4"}, [], "RGBA"),
    ("1", {}, [], "RGB"),
    ("opaque RGBA", {}, [], "RGB"),
]


@pytest.mark.parametrize("mode,options,switches,read_back", SAVES,
                         ids=[case[0] for case in SAVES])
def test_save_writes_what_the_program_writes(tmp_path, cli, mode, options, switches, read_back):
    pixels = random_picture(40, 60, 4, seed=11)
    pixels[..., 3] = numpy.minimum(pixels[..., 3], 250)
    if mode == "opaque RGBA":
        pixels[..., 3] = 255
    im = Image.fromarray(pixels).convert(mode.split()[-1])
    # The program reads the same picture from a PNG (palettes, bits and grey as they are).
    png = tmp_path / "in.png"
    im.save(png)
    out = tmp_path / "out.tav"
    im.save(out, **options)
    assert out.read_bytes() == cli(png, *switches)
    with Image.open(out) as back:
        assert back.size == im.size
        assert back.mode == read_back


def test_save_refuses_what_it_cannot_write(tmp_path):
    for mode in ("I", "F", "I;16"):
        with pytest.raises(OSError, match=f"cannot write mode {mode} as TAV"):
            Image.new(mode, (4, 4)).save(tmp_path / "x.tav")
    with pytest.raises(ValueError):
        Image.new("RGB", (4, 4)).save(tmp_path / "x.tav", subsampling="4:2:2")
    with pytest.raises(ValueError):
        Image.new("RGB", (4, 4)).save(tmp_path / "x.tav", matrix=9)


def test_damaged_files_raise_pillows_errors(tmp_path):
    data = tav.encode(random_picture(37, 61, 3, seed=1))
    range_bytes = struct.unpack_from("<I", data, 54)[0]
    unidentified = {
        "cut short": data[:-1],
        "a byte past the end": data + b"\0",
        "zeros": bytes(100),
        "two channels": data[:28] + b"\x10" + data[29:],
    }
    for name, damaged in unidentified.items():
        path = tmp_path / "bad.tav"
        path.write_bytes(damaged)
        with pytest.raises(UnidentifiedImageError):
            Image.open(path)
    # Headers intact, stream damaged: opened, then refused on load.
    path.write_bytes(data[:58] + bytes(range_bytes) + data[58 + range_bytes:])
    with Image.open(path) as im:
        assert im.size == (61, 37)
        with pytest.raises(OSError, match="broken data stream.*a block mode beyond"):
            im.load()


def test_other_formats_still_open(tmp_path):
    Image.new("RGB", (3, 3)).save(tmp_path / "x.png")
    with Image.open(tmp_path / "x.png") as im:
        assert im.format == "PNG"
