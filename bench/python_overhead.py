#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""What coding through the Python module costs beside C, on one photograph.

    PYTHONPATH=build/python bench/python_overhead.py [--build build] [--runs 7] [--threads N]
        [PHOTO]

Like with like, in interleaved rounds (median of each): a C process on the same library
(examples/tav_ppm.c, compiled here against the build's libtav.so.0: start, read the file,
code, write the file) against the same work in a Python process that is already running
(read the PPM or the .tav file, tav.encode / tav.decode, write the .tav or the PPM); the
program's `tav c` and `tav d` (to BMP) beside them; and the calls alone, each after a first
call that starts the library's threads: tav.encode / tav.decode against tav_encode /
tav_decode in a small C program compiled here. Files are in /dev/shm where there is one.
Default options: quality 200, 4:4:4, every core (--threads sets OMP_NUM_THREADS for all).
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import numpy
from PIL import Image

import tav


def read_ppm(path: Path) -> numpy.ndarray:
    data = path.read_bytes()
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    return numpy.frombuffer(data, numpy.uint8, width * height * 3,
                            len(data) - width * height * 3).reshape(height, width, 3)


# The fastest of four calls after a first, so that the library's threads and tables and the
# allocator's heap are set up as in the Python process, which has made calls before.
CALL_TIMER = r"""
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <tav/tav.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
int main(int argc, char** argv) {
  FILE* file = fopen(argv[2], "rb");
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  unsigned char* bytes = malloc(size);
  if (fread(bytes, 1, size, file) != (size_t)size) return 1;
  fclose(file);
  int width = atoi(argv[3]), height = atoi(argv[4]);
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    double start = now();
    uint8_t* out = NULL;
    size_t out_size = 0;
    tav_info info = {sizeof info};
    tav_status status = argv[1][0] == 'e'
        ? tav_encode(bytes + size - (long)width * height * 3, width, height, 3,
                     (size_t)width * 3, NULL, &out, &out_size, NULL)
        : tav_decode(bytes, size, NULL, &out, &info, NULL);
    if (status != TAV_OK) return 1;
    tav_free(out);
    if (round > 0 && now() - start < best) best = now() - start;
  }
  printf("%.6f\n", best);
  return 0;
}
"""


def timed(function) -> float:
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("photo", nargs="?", default="/usr/share/backgrounds/mate/nature/Wood.jpg")
    parser.add_argument("--build", default="build", type=Path)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--threads", type=int, default=0, help="0: every core")
    arguments = parser.parse_args()
    threads = arguments.threads
    if threads:
        # For the processes started; the calls here take it as an argument.
        os.environ["OMP_NUM_THREADS"] = str(threads)
    folder = Path(tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None))
    ppm = folder / "photo.ppm"
    with Image.open(arguments.photo) as im:
        im.convert("RGB").save(ppm)
    pixels = read_ppm(ppm)
    program = arguments.build / "tav"
    source = Path(__file__).resolve().parents[1]
    c_program = folder / "tav_ppm"
    subprocess.run(["gcc", "-std=c99", "-O2", source / "examples" / "tav_ppm.c", "-o", c_program,
                    "-I", source / "include", "-I", arguments.build / "generated",
                    arguments.build / "libtav.so.0", f"-Wl,-rpath,{arguments.build.resolve()}"],
                   check=True)
    call_timer = folder / "call_timer"
    (folder / "call_timer.c").write_text(CALL_TIMER)
    subprocess.run(["gcc", "-std=c99", "-O2", folder / "call_timer.c", "-o", call_timer,
                    "-I", source / "include", "-I", arguments.build / "generated",
                    arguments.build / "libtav.so.0", f"-Wl,-rpath,{arguments.build.resolve()}"],
                   check=True)
    subprocess.run([program, "c", ppm, folder / "cli.tav"], check=True, capture_output=True)
    data = (folder / "cli.tav").read_bytes()
    assert tav.encode(pixels) == data, "the module and the program code differently"

    def run(*words):
        subprocess.run([str(word) for word in words], check=True, capture_output=True)

    def c_call(side, path):
        words = [call_timer, side, path, pixels.shape[1], pixels.shape[0]]
        return float(subprocess.run([str(w) for w in words], check=True, capture_output=True,
                                    text=True).stdout)

    def python_call(function):
        function()
        return min(timed(function) for _ in range(4))

    def python_encode():
        (folder / "py.tav").write_bytes(tav.encode(read_ppm(ppm), threads=threads))

    def python_decode():
        decoded = tav.decode((folder / "cli.tav").read_bytes(), threads=threads)
        with open(folder / "py.ppm", "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (decoded.shape[1], decoded.shape[0]))
            out.write(decoded.data)

    stages = {
        "encode: C tav_ppm e (process)": lambda: run(c_program, "e", ppm, folder / "c.tav"),
        "encode: Python read + tav.encode + write": python_encode,
        "encode: tav c (process)": lambda: run(program, "c", ppm, folder / "cli2.tav"),
        "decode: C tav_ppm d (process)": lambda: run(c_program, "d", folder / "cli.tav",
                                                     folder / "c.ppm"),
        "decode: Python read + tav.decode + write": python_decode,
        "decode: tav d to BMP (process)": lambda: run(program, "d", folder / "cli.tav",
                                                      folder / "d.bmp"),
    }
    calls = {
        "encode call: C tav_encode": lambda: c_call("e", ppm),
        "encode call: tav.encode": lambda: python_call(lambda: tav.encode(pixels, threads=threads)),
        "decode call: C tav_decode": lambda: c_call("d", folder / "cli.tav"),
        "decode call: tav.decode": lambda: python_call(lambda: tav.decode(data, threads=threads)),
    }
    times = {name: [] for name in list(stages) + list(calls)}
    for _ in range(arguments.runs):
        for name, stage in stages.items():
            times[name].append(timed(stage))
        for name, call in calls.items():
            times[name].append(call())
    assert (folder / "py.ppm").read_bytes() == (folder / "c.ppm").read_bytes()
    assert (folder / "py.tav").read_bytes() == (folder / "c.tav").read_bytes() == data
    print(f"{arguments.photo}: {pixels.shape[1]}x{pixels.shape[0]}, "
          f"{pixels.shape[0] * pixels.shape[1] / 1e6:.2f} MP, {len(data)} bytes coded, "
          f"{arguments.runs} interleaved runs, {arguments.threads or 'all'} threads, load "
          f"{os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    medians = {name: statistics.median(values) for name, values in times.items()}
    for name, value in medians.items():
        print(f"  {name:44s} {value * 1000:8.1f} ms")
    for side in ("encode", "decode"):
        process = next(v for k, v in medians.items() if k.startswith(f"{side}: C "))
        python = next(v for k, v in medians.items() if k.startswith(side) and "read" in k)
        program_time = medians["encode: tav c (process)" if side == "encode"
                               else "decode: tav d to BMP (process)"]
        print(f"  {side}: Python / C = {python / process:.3f} (processes), "
              f"{medians[f'{side} call: tav.{side}'] / medians[f'{side} call: C tav_{side}']:.3f}"
              f" (calls); Python / tav {side[0]} = {python / program_time:.3f}")
    for path in folder.iterdir():
        path.unlink()
    folder.rmdir()


if __name__ == "__main__":
    main()
