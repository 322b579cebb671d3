#!/usr/bin/python3
"""The key map's mouse filter against an evaluation of its own: random
settings and motion sequences (with still stretches, so the stick settles)
through the driver, every output compared with the formulas evaluated here
in double precision, the filter and the settings kept in single precision."""
import math
import random
import subprocess
import sys

import numpy as np

driver = sys.argv[1]
rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 7)
f32 = lambda v: float(np.float32(v))

commands, expected = [], []
for run in range(300):
    sens = f32(rng.choice([1.0, 0.01, 100.0, rng.uniform(0.01, 100), rng.uniform(0.2, 5)]))
    dz = f32(rng.choice([0.0, 0.15, 0.9, rng.uniform(0, 0.9)]))
    smooth = f32(rng.choice([0.0, 0.05, 1.0, rng.uniform(0, 1)]))
    invert = rng.randint(0, 1)
    commands.append("S %.9g %.9g %.9g %d" % (sens, dz, smooth, invert))
    fx = fy = 0.0
    for poll in range(rng.randint(1, 80)):
        still = rng.random() < 0.4
        dx = 0 if still else rng.choice([rng.randint(-3, 3), rng.randint(-200, 200), rng.randint(-5000, 5000)])
        dy = 0 if still else rng.choice([rng.randint(-3, 3), rng.randint(-200, 200), rng.randint(-5000, 5000)])
        dt = rng.choice([0.004, 1 / 60, 0.0005, 0.3, rng.uniform(0, 0.12)])
        commands.append("M %d %d %.17g" % (dx, dy, dt))
        dt = min(max(dt, 0.001), 0.1)
        alpha = 1 - math.exp(-dt / smooth) if smooth > 0 else 1.0
        tx = dx / dt / 1500 * sens
        ty = -dy / dt / 1500 * sens
        if invert:
            ty = -ty
        out = []
        new = []
        for f, target in ((fx, tx), (fy, ty)):
            f = f32(min(1.0, max(-1.0, f + alpha * (target - f))))
            new.append(f)
            if abs(f) < 0.01:
                out.append(0)
            else:
                v = min(1.0, (1 - dz) * abs(f) + dz)
                v = v * 32767
                r = math.floor(v + 0.5)   # to the nearest, halves away from zero
                out.append(int(r) if f > 0 else -int(r))
        fx, fy = new
        expected.append((out[0], out[1], fx, fy))

result = subprocess.run([driver], input="\n".join(commands) + "\n", capture_output=True, text=True)
if result.returncode != 0:
    sys.exit("driver failed: %d %s" % (result.returncode, result.stderr))
lines = result.stdout.split("\n")[:-1]
if len(lines) != len(expected):
    sys.exit("driver printed %d lines for %d polls" % (len(lines), len(expected)))
bad = 0
zeros = 0
for i, (line, want) in enumerate(zip(lines, expected)):
    x, y, fx, fy = line.split()
    got = (int(x), int(y), f32(float(fx)), f32(float(fy)))
    zeros += got[0] == 0 and got[1] == 0
    if got != want:
        bad += 1
        if bad <= 10:
            print("poll %d: driver %s, expected %s" % (i, got, want))
print("%d polls, %d mismatches, %d at rest" % (len(expected), bad, zeros))
if bad or zeros == 0 or zeros == len(expected):
    sys.exit(1)
