# SPDX-License-Identifier: Apache-2.0
# tav.encode, tav.decode and tav.info against the program's bytes, the conformance vectors
# and tav-info; every error path; strides; threads.
import concurrent.futures
import csv
import json
import mmap
import os
import struct
import sys
import threading
from pathlib import Path

import numpy
import pytest
from PIL import Image

import tav
from conftest import CONFORMANCE_DIR, random_picture, run


def save_png(pixels: numpy.ndarray, path: Path) -> Path:
    Image.fromarray(pixels).save(path)
    return path


def read_png(path: Path) -> numpy.ndarray:
    with Image.open(path) as im:
        return numpy.asarray(im)


# (height, width, channels, keyword arguments, the program's switches)
ROUND_TRIPS = [
    (1, 1, 3, {}, []),
    (37, 61, 3, {"quality": 300}, ["-q300"]),
    (70, 129, 4, {}, []),
    (65, 65, 3, {"subsampling": True}, ["-s"]),
    (33, 70, 4, {"subsampling": True, "matrix": 4, "quality": 50}, ["-s", "-y4", "-q50"]),
    (90, 80, 3, {"matrix": 2, "quality": 1000}, ["-y2", "-q1000"]),
    (48, 72, 3, {"effort": 1}, ["-e1"]),
    (40, 50, 4, {"effort": 3, "subsampling": True}, ["-e3", "-s"]),
    (200, 150, 3, {"effort": 2, "quality": 600}, ["-e2", "-q600"]),
]


@pytest.mark.parametrize("height,width,channels,options,switches", ROUND_TRIPS)
def test_encode_and_decode_as_the_program(tmp_path, tav_binary, cli, height, width, channels,
                                          options, switches):
    pixels = random_picture(height, width, channels, seed=height * width)
    if channels == 4:
        pixels[..., 3] = numpy.where(pixels[..., 3] == 255, 254, pixels[..., 3])  # not opaque
    png = save_png(pixels, tmp_path / "in.png")
    data = tav.encode(pixels, **options)
    assert data == cli(png, *switches)
    (tmp_path / "in.tav").write_bytes(data)
    for post_filter in (False, True):
        out = tmp_path / f"out{int(post_filter)}.png"
        run(tav_binary, "d", *(["-f"] if post_filter else []), tmp_path / "in.tav", out)
        decoded = tav.decode(data, post_filter=post_filter)
        assert decoded.shape == (height, width, channels) and decoded.dtype == numpy.uint8
        numpy.testing.assert_array_equal(decoded, read_png(out))


def test_grey_is_expanded_as_the_program_expands_it(tmp_path, cli):
    grey = random_picture(45, 67, 2, seed=3)
    grey[..., 1] = numpy.minimum(grey[..., 1], 200)
    for pixels, mode in ((grey[..., 0], "L"), (grey, "LA"), (grey[..., :1], "L")):
        png = tmp_path / f"{mode}.png"
        Image.fromarray(pixels.squeeze(-1) if pixels.ndim == 3 and pixels.shape[2] == 1
                        else pixels, mode).save(png)
        assert tav.encode(pixels, quality=250) == cli(png, "-q250"), mode


def test_the_conformance_vectors(tmp_path):
    folder = CONFORMANCE_DIR / "encode"
    with open(folder / "manifest.tsv", newline="") as manifest:
        rows = list(csv.DictReader(manifest, delimiter="\t"))
    assert rows
    for row in rows:
        options = {"quality": 200}
        for switch in row["switches"].split():
            letter, value = switch[1], switch[2:]
            if letter == "q":
                options["quality"] = int(value)
            elif letter == "s":
                options["subsampling"] = True
            elif letter == "y":
                options["matrix"] = int(value)
        pixels = read_png(folder / f"{row['name']}.png")
        assert tav.encode(pixels, **options) == (folder / f"{row['name']}.tav").read_bytes(), \
            row["name"]
    folder = CONFORMANCE_DIR / "decode"
    with open(folder / "manifest.tsv", newline="") as manifest:
        rows = [row for row in csv.DictReader(manifest, delimiter="\t") if row["exact"] == "yes"]
    assert rows
    for row in rows:
        data = (folder / f"{row['name']}.tav").read_bytes()
        for post_filter, suffix in ((False, ".bmp"), (True, ".f.bmp")):
            with Image.open(folder / f"{row['name']}{suffix}") as im:
                expected = numpy.asarray(im.convert("RGBA" if im.mode == "RGBA" else "RGB"))
            decoded = tav.decode(data, post_filter=post_filter)
            numpy.testing.assert_array_equal(decoded[..., :expected.shape[2]], expected,
                                             err_msg=row["name"] + suffix)


def test_random_round_trips():
    rng = numpy.random.default_rng(20)
    for _ in range(40):
        height, width = (int(v) for v in rng.integers(1, 90, 2))
        channels = int(rng.choice([3, 4]))
        pixels = rng.integers(0, 256, (height, width, channels), dtype=numpy.uint8)
        options = {"quality": int(rng.integers(1, 1001)), "subsampling": bool(rng.integers(2)),
                   "matrix": int(rng.integers(5))}
        data = tav.encode(pixels, **options)
        back = tav.decode(data)
        assert back.shape == pixels.shape
        headers = tav.info(data, planes=False)
        assert (headers["width"], headers["height"], headers["channels"]) == \
            (width, height, channels)
        assert headers["quality"] == options["quality"]
        assert headers["subsampling"] == ("4:2:0" if options["subsampling"] else "4:4:4")
        assert headers["matrix"] == options["matrix"]
        # What comes back codes to the same bytes again from any of its copies.
        assert tav.encode(back, **options) == tav.encode(back.copy(), **options)


def strided_views(pixels: numpy.ndarray):
    wide = numpy.zeros((pixels.shape[0], pixels.shape[1] + 13, 4), numpy.uint8)
    wide[:, 5:5 + pixels.shape[1], :3] = pixels
    doubled = numpy.repeat(numpy.repeat(pixels, 2, axis=0), 2, axis=1)
    return {
        "padded rows": wide[:, 5:5 + pixels.shape[1], :3],
        "every other pixel": doubled[::2, ::2],
        "rows upside down": pixels[::-1],
        "columns mirrored": pixels[:, ::-1],
        "channels reversed": pixels[..., ::-1],
        "column-major": numpy.asfortranarray(pixels),
        "transposed": pixels.transpose(1, 0, 2),
        "one row": pixels[7:8],
        "one column": pixels[:, 3:4],
        "broadcast row": numpy.broadcast_to(pixels[4], pixels.shape),
        "read-only": numpy.frombuffer(pixels.tobytes(), numpy.uint8).reshape(pixels.shape),
        "memoryview": memoryview(pixels[::-1]),
    }


def test_any_strides_code_as_the_packed_copy():
    pixels = random_picture(41, 53, 3, seed=5)
    for name, view in strided_views(pixels).items():
        packed = numpy.ascontiguousarray(view)
        for options in ({}, {"subsampling": True}):
            assert tav.encode(view, **options) == tav.encode(packed, **options), name


def test_decode_reads_any_buffer_in_place():
    pixels = random_picture(20, 30, 4, seed=9)
    data = tav.encode(pixels)
    expected = tav.decode(data)
    doubled = numpy.repeat(numpy.frombuffer(data, numpy.uint8), 2)
    sources = {
        "bytes": data,
        "bytearray": bytearray(data),
        "memoryview": memoryview(data),
        "memoryview slice": memoryview(b"xx" + data + b"yy")[2:-2],
        "strided memoryview": memoryview(doubled)[::2],
        "numpy": numpy.frombuffer(data, numpy.uint8),
    }
    for name, source in sources.items():
        numpy.testing.assert_array_equal(tav.decode(source), expected, err_msg=name)
        assert tav.info(source) == tav.info(data), name
    # The exports are released afterwards, also after a failure: the bytearray can grow.
    buffer = bytearray(data)
    assert tav.decode(buffer).flags.writeable
    with pytest.raises(tav.DamagedError):
        tav.info(bytearray(b"\0" * 100))
    buffer.extend(b"x")
    with pytest.raises(tav.DamagedError):
        tav.decode(buffer)
    buffer.extend(b"x")


def test_decode_of_a_memory_mapped_file(tmp_path):
    data = tav.encode(random_picture(16, 16, 3, seed=1))
    path = tmp_path / "m.tav"
    path.write_bytes(data)
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        numpy.testing.assert_array_equal(tav.decode(mapped), tav.decode(data))


def test_info_gives_the_fields_of_tav_info_json(tmp_path, tav_info_binary):
    cases = [
        (random_picture(70, 130, 3, 1), {}),
        (random_picture(65, 66, 4, 2), {"subsampling": True, "matrix": 3}),
        (random_picture(150, 200, 3, 3), {"effort": 2, "quality": 100}),
        (numpy.full((64, 64, 3), 128, numpy.uint8), {}),
    ]
    for index, (pixels, options) in enumerate(cases):
        data = tav.encode(pixels, **options)
        path = tmp_path / f"{index}.tav"
        path.write_bytes(data)
        (report,) = json.loads(run(tav_info_binary, "--json", path).stdout)
        assert report.pop("file") == str(path)
        assert tav.info(data) == report, options
        del report["planes"]
        assert tav.info(data, planes=False) == report


def damaged_files() -> dict:
    data = tav.encode(random_picture(37, 61, 3, seed=1))
    range_bytes = struct.unpack_from("<I", data, 54)[0]

    def patched(offset, replacement):
        return data[:offset] + replacement + data[offset + len(replacement):]

    return {
        "empty": (b"", tav.TruncatedError),
        "shorter than its header": (data[:30], tav.TruncatedError),
        "cut short": (data[:-1], tav.TruncatedError),
        "a byte past the end": (data + b"\0", tav.DamagedError),
        "two channels": (patched(28, b"\x10"), tav.UnsupportedError),
        "no columns": (patched(18, struct.pack("<I", 0)), tav.LimitError),
        "too many pixels": (patched(18, struct.pack("<II", 1 << 20, 1 << 20)), tav.LimitError),
        "a damaged range stream": (patched(58, bytes(range_bytes)), tav.DamagedError),
    }


def test_damaged_files_raise_their_kind_with_tav_infos_message(tmp_path, tav_info_binary):
    for name, (data, kind) in damaged_files().items():
        path = tmp_path / "damaged.tav"
        path.write_bytes(data)
        reason = run(tav_info_binary, path, check=False).stderr.decode().strip()
        assert reason.startswith(f"tav-info: {path}: ")
        reason = reason[len(f"tav-info: {path}: "):]
        for call in (tav.decode, tav.info):
            with pytest.raises(kind) as caught:
                call(data)
            assert str(caught.value) == reason, name
            assert isinstance(caught.value, tav.Error)
            assert caught.value.status == {
                tav.TruncatedError: 2, tav.DamagedError: 3, tav.UnsupportedError: 4,
                tav.LimitError: 5}[kind]


def test_the_class_hierarchy():
    assert issubclass(tav.TruncatedError, tav.DamagedError)
    assert issubclass(tav.InvalidArgumentError, ValueError)
    assert issubclass(tav.OutOfMemoryError, MemoryError)
    for kind in (tav.DamagedError, tav.UnsupportedError, tav.LimitError, tav.StoppedError,
                 tav.InvalidArgumentError, tav.OutOfMemoryError):
        assert issubclass(kind, tav.Error) and kind.__module__ == "tav"


def test_limits_are_checked_before_anything_is_made():
    data = tav.encode(random_picture(40, 40, 3, seed=2))
    with pytest.raises(tav.LimitError, match="beyond the limit of 1000 pixels"):
        tav.decode(data, max_pixels=1000)
    with pytest.raises(tav.LimitError):
        tav.info(data, max_pixels=1599)
    assert tav.info(data, max_pixels=1600)["width"] == 40
    # Broadcast steps claim a picture of 2^40 pixels in a few bytes.
    huge = numpy.broadcast_to(numpy.zeros(3, numpy.uint8), (1 << 20, 1 << 20, 3))
    with pytest.raises(tav.LimitError, match="1048576x1048576 is beyond the limit"):
        tav.encode(huge)
    with pytest.raises(tav.LimitError):
        tav.encode(numpy.broadcast_to(numpy.zeros(3, numpy.uint8), (1, (1 << 20) + 1, 3)))


BAD_PIXELS = [
    ("uint16", numpy.zeros((4, 4, 3), numpy.uint16), TypeError),
    ("float", numpy.zeros((4, 4, 3), numpy.float32), TypeError),
    ("int8", numpy.zeros((4, 4, 3), numpy.int8), TypeError),
    ("bool", numpy.zeros((4, 4, 3), bool), TypeError),
    ("list", [[[0, 0, 0]]], TypeError),
    ("bytes", bytes(48), TypeError),
    ("str", "pixels", TypeError),
    ("None", None, TypeError),
    ("one dimension", numpy.zeros(48, numpy.uint8), tav.InvalidArgumentError),
    ("four dimensions", numpy.zeros((2, 4, 4, 3), numpy.uint8), tav.InvalidArgumentError),
    ("five channels", numpy.zeros((4, 4, 5), numpy.uint8), tav.InvalidArgumentError),
    ("no channels", numpy.zeros((4, 4, 0), numpy.uint8), tav.InvalidArgumentError),
    ("no rows", numpy.zeros((0, 4, 3), numpy.uint8), tav.InvalidArgumentError),
    ("no columns", numpy.zeros((4, 0), numpy.uint8), tav.InvalidArgumentError),
]


@pytest.mark.parametrize("name,pixels,kind", BAD_PIXELS, ids=[case[0] for case in BAD_PIXELS])
def test_bad_pixels(name, pixels, kind):
    with pytest.raises(kind):
        tav.encode(pixels)


BAD_OPTIONS = [
    (tav.encode, {"matrix": 5}), (tav.encode, {"matrix": -1}), (tav.encode, {"effort": 4}),
    (tav.encode, {"threads": -1}), (tav.encode, {"matrix": 1 << 40}),
    (tav.decode, {"threads": -2}), (tav.decode, {"max_pixels": -1}),
    (tav.info, {"max_pixels": -1}), (tav.info, {"threads": -1}),
]


@pytest.mark.parametrize("call,options", BAD_OPTIONS)
def test_bad_options(call, options):
    pixels = numpy.zeros((4, 4, 3), numpy.uint8)
    argument = pixels if call is tav.encode else tav.encode(pixels)
    with pytest.raises(tav.InvalidArgumentError):
        call(argument, **options)


def test_wrong_types_of_options_and_files():
    pixels = numpy.zeros((4, 4, 3), numpy.uint8)
    for options in ({"quality": 2.5}, {"quality": "high"}, {"colour": 1}):
        with pytest.raises(TypeError):
            tav.encode(pixels, **options)
    for data in ("a string", 12, None, [1, 2]):
        with pytest.raises(TypeError):
            tav.decode(data)
        with pytest.raises(TypeError):
            tav.info(data)


def test_quality_is_clamped_as_the_program_clamps_it():
    pixels = random_picture(16, 16, 3, seed=4)
    assert tav.encode(pixels, quality=-7) == tav.encode(pixels, quality=1)
    assert tav.encode(pixels, quality=10**12) == \
        tav.encode(pixels, quality=1000)


def test_threads_give_the_same_bytes_as_one_after_another(photo):
    # Eight different pictures, each coded on one library thread, so that only the Python
    # threads can overlap.
    pictures = [numpy.roll(photo, shift * 17, axis=1) for shift in range(8)]

    def code(picture):
        data = tav.encode(picture, threads=1, effort=1)
        return data, tav.decode(data, threads=1, post_filter=True)

    serial = [code(p) for p in pictures]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        threaded = list(pool.map(code, pictures))
    for (data, pixels), (serial_data, serial_pixels) in zip(threaded, serial):
        assert data == serial_data
        numpy.testing.assert_array_equal(pixels, serial_pixels)


def test_the_lock_is_released_while_coding(photo):
    # A Python thread counts while another one codes. Were the lock held through the calls,
    # the counter would run only in the moments between them (with a switch interval of
    # 0.1 ms, under half a million counts for eight calls of any length); released, it runs
    # all through them (over eight million here). No clock is read: a busy machine slows
    # both threads alike.
    big = numpy.tile(photo, (2, 2, 1))
    data = tav.encode(big, threads=1)
    state = {"phase": 0, "count": 0}

    def counter():
        while state["phase"] == 0:
            pass
        count = 0
        while state["phase"] == 1:
            count += 1
        state["count"] = count

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    try:
        thread = threading.Thread(target=counter)
        thread.start()
        state["phase"] = 1
        for _ in range(4):
            tav.encode(big, threads=1, effort=1)
            tav.decode(data, threads=1)
        state["phase"] = 2
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert state["count"] > 1_500_000, state["count"]


def test_versions():
    assert tav.library_version().startswith(tav.__version__ + ".")
    assert len(tav.MATRIX_NAMES) == 5 and tav.MATRIX_NAMES[0] == "BT.601 FULL RANGE"
