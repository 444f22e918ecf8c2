# SPDX-License-Identifier: Apache-2.0
# tools/dask_convert.py on a LocalCluster of two workers: twenty pictures, one damaged; every
# good output is the program's bytes, the damaged one is reported, the run goes on.
import re
import subprocess
import sys

import numpy
import pytest
from PIL import Image, ImageCms

from conftest import SOURCE_DIR, random_picture, run

pytest.importorskip("distributed")
CONVERTER = SOURCE_DIR / "tools" / "dask_convert.py"


def make_collection(folder, test_picture_binary):
    """Twenty pictures in a folder and a subfolder: the generated test picture at several
    sizes, with and without alpha, then grey, palette, oriented, profiled, BMP and PPM ones,
    and one PNG cut short."""
    (folder / "sub").mkdir(parents=True)
    for i in range(10):
        where = folder / ("sub" if i % 3 == 0 else ".") / f"generated{i}.png"
        arguments = [where, 17 + 23 * i, 11 + 19 * i] + (["alpha"] if i % 2 else [])
        run(test_picture_binary, *arguments)
    pixels = random_picture(60, 90, 4, seed=1)
    Image.fromarray(pixels[..., 0]).save(folder / "grey.png")
    Image.fromarray(pixels[..., :2], "LA").save(folder / "sub" / "grey_alpha.png")
    Image.fromarray(pixels).convert("P").save(folder / "palette.png")
    Image.fromarray(pixels[..., :3]).convert("P").save(folder / "palette_opaque.png")
    opaque = pixels.copy()
    opaque[..., 3] = 255
    Image.fromarray(opaque).save(folder / "opaque_alpha.png")
    exif = Image.Exif()
    exif[0x0112] = 6  # rotated a quarter turn
    Image.fromarray(pixels[..., :3]).save(folder / "oriented.png", exif=exif)
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    Image.fromarray(pixels[..., :3]).save(folder / "profiled.png", icc_profile=srgb)
    Image.fromarray(pixels[..., :3]).save(folder / "sub" / "picture.bmp")
    Image.fromarray(pixels[:50, :30, :3]).save(folder / "picture.ppm")
    (folder / "damaged.png").write_bytes((folder / "grey.png").read_bytes()[:200])
    (folder / "notes.txt").write_text("not a picture\n")
    pictures = sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix != ".txt")
    assert len(pictures) == 20
    return pictures


def test_a_collection_on_two_local_workers(tmp_path, tav_binary, test_picture_binary):
    source = tmp_path / "in"
    pictures = make_collection(source, test_picture_binary)
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, CONVERTER, "--workers", "2", "-q", "300",
                           "--out", out, source], capture_output=True, text=True, timeout=300)
    assert done.returncode == 1, done.stderr
    # Dask's progress bar, then the summary.
    assert "100% Completed" in done.stdout
    damaged = source / "damaged.png"
    failures = [line for line in done.stderr.splitlines() if line.startswith("dask_convert: ")]
    assert failures == [f"dask_convert: {damaged}: image file is truncated (OSError)"], \
        done.stderr
    bytes_in = bytes_out = 0
    for picture in pictures:
        target = out / picture.relative_to(source).with_suffix(".tav")
        if picture == damaged:
            assert not target.exists()
            continue
        expected = tmp_path / "expected.tav"
        run(tav_binary, "c", "-q300", picture, expected)
        assert target.read_bytes() == expected.read_bytes(), picture.name
        bytes_in += picture.stat().st_size
        bytes_out += target.stat().st_size
    assert f"files: 20, converted: 19, failed: 1\nbytes in: {bytes_in}, bytes out: {bytes_out}" \
        in done.stdout
    # Written whole through temporary files, none of which is left.
    assert sorted(p.suffix for p in out.rglob("*") if p.is_file()) == [".tav"] * 19


def test_a_clean_run_and_the_problems_found_before_it(tmp_path, test_picture_binary):
    run(test_picture_binary, tmp_path / "a.png", 20, 10)
    (tmp_path / "b").mkdir()
    run(test_picture_binary, tmp_path / "b" / "a.png", 10, 20)
    done = subprocess.run([sys.executable, CONVERTER, "--workers", "1", "--out",
                           tmp_path / "out", tmp_path / "a.png"], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
    assert re.search(r"^files: 1, converted: 1, failed: 0$", done.stdout, re.M)
    # Two inputs for one output, and a missing input: nothing starts.
    done = subprocess.run([sys.executable, CONVERTER, "--out", tmp_path / "out2",
                           tmp_path / "a.png", tmp_path / "b" / "a.png", tmp_path / "missing"],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr.splitlines() == [
        f"dask_convert: {tmp_path / 'b' / 'a.png'}: its output {tmp_path / 'out2' / 'a.tav'} "
        f"is also {tmp_path / 'a.png'}'s",
        f"dask_convert: {tmp_path / 'missing'}: no such file or folder",
    ]
    assert not (tmp_path / "out2").exists()
