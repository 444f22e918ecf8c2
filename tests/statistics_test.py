#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# The measures that `tav c -i` and `tav-info --compare` print, computed again with numpy from
# the pictures as PIL reads them, and the PPM and PAM files of `tav d` read by PIL and by
# netpbm's pamtopng (PIL has no PAM reader).
# Usage: statistics_test.py TAV TAV_INFO TEST_PICTURE
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
from PIL import Image

tav, tav_info, test_picture = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(*arguments):
    return subprocess.run(arguments, capture_output=True, text=True, check=True)


def rgb(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)


def luma(pixels):
    return 0.299 * pixels[..., 0] + 0.587 * pixels[..., 1] + 0.114 * pixels[..., 2]


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def ssim(a, b):
    # Mean SSIM over 8x8 windows stepped by 4.
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    wa = sliding_window_view(a, (8, 8))[::4, ::4]
    wb = sliding_window_view(b, (8, 8))[::4, ::4]
    ma, mb = wa.mean(axis=(2, 3)), wb.mean(axis=(2, 3))
    vaa = (wa * wa).mean(axis=(2, 3)) - ma * ma
    vbb = (wb * wb).mean(axis=(2, 3)) - mb * mb
    vab = (wa * wb).mean(axis=(2, 3)) - ma * mb
    return float(np.mean(((2 * ma * mb + c1) * (2 * vab + c2)) /
                         ((ma * ma + mb * mb + c1) * (vaa + vbb + c2))))


def expected_lines(original, tav_file, decoded):
    a, b = rgb(original), rgb(decoded)
    size = os.path.getsize(tav_file)
    height, width = a.shape[:2]
    return {
        "size": f"{size} bytes",
        "bits per pixel": f"{8 * size / (width * height):.4f}",
        "PSNR Y": f"{psnr(luma(a), luma(b)):.4f} dB",
        "PSNR RGB": f"{psnr(a, b):.4f} dB",
        "SSIM Y": f"{ssim(luma(a), luma(b)):.6f}",
    }


def printed_lines(text):
    return {m.group(1): m.group(2) for m in re.finditer(r"^  (\S+(?: \S+)*?) {2,}(.*)$", text, re.M)}


with tempfile.TemporaryDirectory(prefix="tav-statistics-") as folder:
    def at(name):
        return os.path.join(folder, name)

    run(test_picture, at("rgb.png"), "203", "151")
    run(test_picture, at("rgba.png"), "61", "47", "alpha")

    cases = [("-q300", []), ("-q40", ["-s"]), ("-p33", ["-e1"]), ("-b9000", ["-e2", "-s"])]
    for index, (target, more) in enumerate(cases):
        name = f"case{index}"
        coded, decoded = at(name + ".tav"), at(name + ".png")
        result = run(tav, "c", "-i", target, *more, at("rgb.png"), coded)
        run(tav, "d", coded, decoded)
        expected = expected_lines(at("rgb.png"), coded, decoded)
        statistics = result.stderr.split("Statistics:\n", 1)
        check(len(statistics) == 2, f"{target}: no statistics in {result.stderr!r}")
        printed = printed_lines(statistics[-1])
        for key, value in expected.items():
            check(printed.get(key) == value, f"{target} {key}: printed {printed.get(key)!r}, numpy {value!r}")
        check(printed.get("effort") == ([m[2:] for m in more if m.startswith("-e")] or ["0"])[0],
              f"{target}: effort {printed.get('effort')!r}")
        info = json.loads(run(tav_info, "--json", coded).stdout)[0]
        check(printed.get("quality") == str(info["quality"]), f"{target}: quality")
        if target.startswith("-p"):
            check(float(expected["PSNR Y"].split()[0]) >= float(target[2:]), f"{target}: not reached")
        if target.startswith("-b"):
            check(os.path.getsize(coded) <= int(target[2:]), f"{target}: too large")

        # tav-info --compare prints the same measures, and its JSON the same numbers.
        compared = printed_lines(run(tav_info, "--compare", at("rgb.png"), coded).stdout)
        for key, value in expected.items():
            check(compared.get(key) == value, f"tav-info {target} {key}: {compared.get(key)!r}, numpy {value!r}")
        document = json.loads(run(tav_info, "--json", "--compare", at("rgb.png"), coded).stdout)[0]
        for key, field in (("PSNR Y", "psnr_y"), ("PSNR RGB", "psnr_rgb"), ("SSIM Y", "ssim_y")):
            digits = 6 if field == "ssim_y" else 4
            check(f"{document[field]:.{digits}f}" == expected[key].split()[0], f"tav-info --json {field}")
        check(document["size"] == os.path.getsize(coded), "tav-info --json size")

    # PNM output: PIL reads the PPM, netpbm the PAM; both hold the PNG's pixels.
    for source, channels in (("rgb", 3), ("rgba", 4)):
        coded = at(source + "-pnm.tav")
        run(tav, "c", at(source + ".png"), coded)
        for extension in ("png", "ppm", "pam"):
            run(tav, "d", coded, at(f"{source}-out.{extension}"))
        png = np.asarray(Image.open(at(f"{source}-out.png")))
        ppm = Image.open(at(f"{source}-out.ppm"))
        check(ppm.mode == "RGB" and np.array_equal(np.asarray(ppm), png[..., :3]), f"{source}: PPM")
        with open(at(f"{source}-pam.png"), "wb") as out:
            subprocess.run(["pamtopng", at(f"{source}-out.pam")], stdout=out, check=True)
        pam = np.asarray(Image.open(at(f"{source}-pam.png")))
        check(pam.shape == png.shape and np.array_equal(pam, png), f"{source}: PAM of {channels} channels")
        described = run("pamfile", at(f"{source}-out.pam")).stdout
        check(("RGB_ALPHA" if channels == 4 else "Tuple type: RGB\n") in described, f"{source}: PAM tuple type")

if failures:
    sys.exit(1)
print("statistics and PNM output agree with numpy, PIL and netpbm")
