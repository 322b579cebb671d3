#!/usr/bin/python3
"""Benchmark: the time from exec of the game program to its first presented
frame, on lavapipe with the null backend: the title's first frame replayed
through the renderer (--render-scale 2, so that it is) and read back. The
moment it is shown is the modification time of its --dump-every file, which
the present step writes right after showing it. Baseline, measured in the
same run: the same with --renderer none (the CPU path, no Vulkan bring-up).
Medians of 5 runs each.

    present_bench.py [--quick]     (--quick: one run each, to show it works)"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import movra_run


def first_frame_ms(extra):
    xbe = movra_run.title_paths("present_frames")[1]
    with tempfile.TemporaryDirectory() as d:
        argv = [movra_run.place_program(d), xbe, os.path.dirname(xbe), "--hdd",
                os.path.join(d, "hdd"), "--video", "null", "--frames", "1", "--dump-frame", "f.bmp",
                "--dump-every", "1"] + extra
        env = dict(os.environ, SDL_AUDIODRIVER="dummy", **movra_run.LAVAPIPE)
        start = time.time_ns()
        subprocess.run(argv, cwd=d, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                       timeout=60)
        return (os.stat(os.path.join(d, "f.bmp.00001.bmp")).st_mtime_ns - start) / 1e6


def main():
    runs = 1 if "--quick" in sys.argv else 5
    vulkan = statistics.median(first_frame_ms(["--render-scale", "2"]) for _ in range(runs))
    cpu = statistics.median(first_frame_ms(["--renderer", "none"]) for _ in range(runs))
    print("exec to the first presented frame (median of %d): %.1f ms through the renderer on lavapipe; "
          "baseline %.1f ms on the CPU path (--renderer none); ratio %.2f" % (runs, vulkan, cpu, vulkan / cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main())
