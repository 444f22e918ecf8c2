#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Converts a collection of pictures into .tav files on a Dask cluster.

    dask_convert.py [options] --out DIR INPUT...

INPUT is a picture file or a folder, whose pictures (any file Pillow reads by its name,
in subfolders too) keep their relative paths under DIR, with the suffix .tav. Each picture
is one task: a worker reads it, codes it as `tav c` does (orientation, colour profile, grey
and alpha as the program takes them) and writes the .tav file whole or not at all (through a
temporary file beside it, renamed into place). A picture that fails is reported with its
reason and the run goes on; at the end a summary gives the files, the bytes in and out and
the failures, and the exit status is 1 when any file failed.

One machine (a LocalCluster of worker processes):
    dask_convert.py --workers 4 --out tav/ photos/
A running cluster (workers that see the same paths and have the tav module):
    dask_convert.py --scheduler tcp://scheduler:8786 --out /shared/tav /shared/photos
Progress is Dask's progress bar on the console, and its dashboard (printed, when Bokeh is
installed) while the run lasts.

Pictures from lossless files (PNG, BMP, PNM, TGA...) code to the bytes `tav c` writes; JPEG
files are decoded by Pillow's libjpeg rather than the program's decoder, whose samples may
differ by a level here and there.
"""
from __future__ import annotations

import argparse
import io
import os
import sys
import time
import uuid
from pathlib import Path

PROGRAM = "dask_convert"


def _srgb_pixels(im, profile_bytes: bytes):
    """`im` in sRGB, as the program converts a picture with an ICC profile (the profile's own
    rendering intent where it has it, perceptual otherwise), or unchanged when the profile is
    sRGB already (every colour of a test cube within one level of itself) or not usable."""
    from PIL import Image, ImageCms

    try:
        source = ImageCms.ImageCmsProfile(io.BytesIO(profile_bytes))
    except (OSError, ImageCms.PyCMSError):
        return im
    space = source.profile.xcolor_space.strip()
    grey = im.mode in ("L", "LA")
    if space not in ("RGB", "GRAY") or (space == "GRAY" and not grey):
        return im
    colour = im.convert("L" if space == "GRAY" else "RGB")
    intent = source.profile.rendering_intent
    if not ImageCms.isIntentSupported(source, intent, ImageCms.DIRECTION_INPUT):
        intent = ImageCms.INTENT_PERCEPTUAL
    try:
        transform = ImageCms.buildTransform(source, ImageCms.createProfile("sRGB"), colour.mode,
                                            "RGB", intent)
    except ImageCms.PyCMSError:
        return im
    # The test cube of the program: 17 levels a channel (or grey alone), then the grey ramp.
    levels = [min(v, 255) for v in range(0, 257, 16)]
    cube = [(r, g, b) for r in levels for g in levels for b in levels
            if space != "GRAY" or r == g == b] + [(v, v, v) for v in range(256)]
    probe = Image.new("RGB", (len(cube), 1))
    probe.putdata(cube)
    probe = probe.convert("L") if space == "GRAY" else probe
    out = ImageCms.applyTransform(probe, transform)
    if all(abs(a - b) <= 1 for want, got in zip(cube, out.getdata()) for a, b in zip(want, got)):
        return im
    converted = ImageCms.applyTransform(colour, transform)
    if im.mode in ("LA", "RGBA", "PA"):
        converted.putalpha(im.getchannel("A"))
    return converted


def convert_file(source: str, target: str, options: dict) -> dict:
    """One picture into one .tav file; runs on a worker. Never raises: a failure is reported."""
    result = {"source": source, "target": target, "bytes_in": 0, "bytes_out": 0, "pixels": 0,
              "error": None}
    temporary = None
    try:
        import tav
        import tav.pillow
        from PIL import Image, ImageOps

        with open(source, "rb") as file:
            data = file.read()
        result["bytes_in"] = len(data)
        with Image.open(io.BytesIO(data)) as opened:
            opened.load()
            profile = opened.info.get("icc_profile")
            # The program reads the orientation and profile of JPEG and PNG files only.
            photo = opened.format in ("JPEG", "PNG")
            im = ImageOps.exif_transpose(opened) if photo else opened.copy()
        if photo and profile:
            im = _srgb_pixels(im, profile)
        encoded = tav.encode(tav.pillow.pixels_of(im), **options)
        folder = os.path.dirname(target) or "."
        os.makedirs(folder, exist_ok=True)
        # A new name beside the target, made with the usual permissions, renamed over it
        # once whole.
        temporary = os.path.join(
            folder, f".{os.path.basename(target)}.{uuid.uuid4().hex}.part")
        descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        with os.fdopen(descriptor, "wb") as out:
            out.write(encoded)
        os.replace(temporary, target)
        temporary = None
        result["bytes_out"] = len(encoded)
        result["pixels"] = im.width * im.height
    except Exception as error:  # noqa: BLE001  (every failure is the file's, reported)
        reason = str(error) or type(error).__name__
        result["error"] = f"{reason} ({type(error).__name__})"
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except OSError:
                pass
    return result


def picture_suffixes() -> set[str]:
    from PIL import Image

    Image.init()
    return {suffix for suffix in Image.registered_extensions() if suffix != ".tav"}


def collect_jobs(inputs: list[str], out: Path) -> tuple[list[tuple[str, str]], list[str]]:
    """(source, target) pairs in a stable order, and the problems found before any work."""
    suffixes = picture_suffixes()
    jobs, problems, seen = [], [], {}
    out_resolved = out.resolve()
    for given in inputs:
        path = Path(given)
        if path.is_dir():
            found = sorted(p for p in path.rglob("*")
                           if p.is_file() and p.suffix.lower() in suffixes
                           and out_resolved not in p.resolve().parents
                           and not any(part.startswith(".") for part in p.relative_to(path).parts))
            pairs = [(p, out / p.relative_to(path).with_suffix(".tav")) for p in found]
        elif path.is_file():
            pairs = [(path, out / path.with_suffix(".tav").name)]
        else:
            problems.append(f"{given}: no such file or folder")
            continue
        for source, target in pairs:
            key = str(target.resolve())
            if key in seen:
                problems.append(f"{source}: its output {target} is also {seen[key]}'s")
                continue
            seen[key] = str(source)
            jobs.append((str(source), str(target)))
    return jobs, problems


def _has_dashboard() -> bool:
    # Dask serves its dashboard only with Bokeh.
    try:
        import bokeh  # noqa: F401
    except ImportError:
        return False
    return True


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description="Converts pictures into .tav files on a Dask cluster.")
    parser.add_argument("inputs", nargs="+", metavar="INPUT", help="picture files or folders")
    parser.add_argument("-o", "--out", required=True, type=Path, help="folder of the .tav files")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running cluster's scheduler, e.g. tcp://host:8786")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                       help="worker processes of a LocalCluster on this machine (default: cores)")
    parser.add_argument("--threads-per-worker", type=int, default=1,
                        help="pictures coded at once by each local worker (default 1)")
    parser.add_argument("--dashboard", default=":0", metavar="ADDRESS",
                        help="the local dashboard's address (default: a free port)")
    parser.add_argument("-q", "--quality", type=int, default=200, help="1..1000 (default 200)")
    parser.add_argument("-s", "--subsampling", action="store_true", help="4:2:0")
    parser.add_argument("-y", "--matrix", type=int, default=0, help="colour matrix 0..4")
    parser.add_argument("-e", "--effort", type=int, default=0, help="search effort 0..3")
    parser.add_argument("--codec-threads", type=int, default=1,
                        help="library threads per picture (default 1; 0 = the runtime's count)")
    arguments = parser.parse_args(argv)
    if arguments.workers < 1 or arguments.threads_per_worker < 1:
        parser.error("--workers and --threads-per-worker must be 1 or more")
    return arguments


def main(argv=None) -> int:
    arguments = parse_arguments(argv)
    jobs, problems = collect_jobs(arguments.inputs, arguments.out)
    for problem in problems:
        print(f"{PROGRAM}: {problem}", file=sys.stderr)
    if problems:
        return 2
    options = {"quality": arguments.quality, "subsampling": arguments.subsampling,
               "matrix": arguments.matrix, "effort": arguments.effort,
               "threads": arguments.codec_threads}

    from dask.distributed import Client, LocalCluster, progress

    if arguments.scheduler:
        client = Client(arguments.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=arguments.workers,
                               threads_per_worker=arguments.threads_per_worker,
                               processes=True, dashboard_address=arguments.dashboard)
        client = Client(cluster)
    try:
        if _has_dashboard():
            print(f"dashboard: {client.dashboard_link}", flush=True)
        # Timed from here: the pictures, not the cluster's start.
        start = time.perf_counter()
        futures = client.map(convert_file, [s for s, _ in jobs], [t for _, t in jobs],
                             options=options, pure=False)
        if futures:
            progress(futures)
            print(flush=True)
        results = client.gather(futures)
        seconds = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    failed = [r for r in results if r["error"] is not None]
    for result in failed:
        print(f"{PROGRAM}: {result['source']}: {result['error']}", file=sys.stderr)
    done = [r for r in results if r["error"] is None]
    bytes_in = sum(r["bytes_in"] for r in done)
    bytes_out = sum(r["bytes_out"] for r in done)
    pixels = sum(r["pixels"] for r in done)
    print(f"files: {len(results)}, converted: {len(done)}, failed: {len(failed)}")
    print(f"bytes in: {bytes_in}, bytes out: {bytes_out}"
          + (f" ({bytes_out / bytes_in:.1%})" if bytes_in else ""))
    print(f"time: {seconds:.2f} s, {len(results) / seconds:.2f} files/s, "
          f"{bytes_in / seconds / 1e6:.2f} MB/s in, {pixels / seconds / 1e6:.2f} MP/s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
