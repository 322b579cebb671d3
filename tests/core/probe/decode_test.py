#!/usr/bin/python3
"""Decodes a rate-probe file on its own and rebuilds every snapshot byte for
byte from the memory images the driver recorded, checking which calls were
due, the kind of every entry and the counts."""
import os
import struct
import subprocess
import sys
import tempfile

driver = sys.argv[1]
work = tempfile.mkdtemp(prefix="probe_decode.")
rprb_path, truth_path = os.path.join(work, "out.rprb"), os.path.join(work, "truth.bin")
out = subprocess.run([driver, rprb_path, truth_path], stdout=subprocess.PIPE, check=True).stdout.decode()

failures = []
def fail(text):
    failures.append(text)

# ---- the driver's record ----
t = open(truth_path, "rb").read()
pos = 0
def take(fmt, data):
    global pos
    v = struct.unpack_from(fmt, data, pos)
    pos += struct.calcsize(fmt)
    return v
assert t[:4] == b"TRTH"
pos = 4
interval, sim60, count = take("<3I", t)
ranges = [take("<4I", t) for _ in range(count)]
base, size, calls = take("<3I", t)
records = []
for _ in range(calls):
    swap, time, result, lo, hi = take("<IIiII", t)
    records.append((swap, time, result, lo, hi, t[pos:pos + size]))
    pos += size

# ---- the probe file ----
f = open(rprb_path, "rb").read()
fpos = 0
def ftake(fmt):
    global fpos
    v = struct.unpack_from(fmt, f, fpos)
    fpos += struct.calcsize(fmt)
    return v
magic = f[:4]
fpos = 4
version, f_interval, f_sim60, f_count = ftake("<4I")
if (magic, version, f_interval, f_sim60, f_count) != (b"RPRB", 1, interval, sim60, count):
    fail("header %r" % ((magic, version, f_interval, f_sim60, f_count),))
f_ranges = [ftake("<4I") for _ in range(f_count)]
if f_ranges != ranges:
    fail("header ranges %r" % f_ranges)

def read(mem, lo, hi, address, length):
    end = address + length
    if address < base or end > base + size:
        return None
    if address < hi and end > lo:
        return None
    return mem[address - base:end - base]

written, next_boundary, last_time = False, 0, 0
model_last = [None] * count        # (address, bytes) the writer keeps
decoded = [None] * count           # what the decoder rebuilt last
seen = {"full": 0, "delta": 0, "delta0": 0, "absent": 0, "back": 0, "not due": 0}
snapshots = 0
for swap, time, result, lo, hi, mem in records:
    due = not (written and last_time <= time < next_boundary)
    if due and written and time < last_time:
        seen["back"] += 1
    if due:
        next_boundary = interval * (time // interval + 1)
    last_time = time
    written = True
    if result != (1 if due else 0):
        fail("swap %d time %d: result %d, expected %d" % (swap, time, result, 1 if due else 0))
        break
    if not due:
        seen["not due"] += 1
        continue
    snapshots += 1
    tag = f[fpos:fpos + 4]
    fpos += 4
    s_swap, s_time, s_count = ftake("<3I")
    if (tag, s_swap, s_time, s_count) != (b"SNAP", swap, time, count):
        fail("snapshot head %r at swap %d" % ((tag, s_swap, s_time, s_count), swap))
        break
    for i, (address, rsize, pointer, offset) in enumerate(ranges):
        # What the entry must hold, worked out from the memory image.
        want_address = address
        present = True
        if pointer:
            p = read(mem, lo, hi, address, 4)
            target = struct.unpack("<I", p)[0] if p else 0
            present = target != 0
            want_address = target + offset
        want = read(mem, lo, hi, want_address, rsize) if present else None
        e_address, kind, n = ftake("<3I")
        if want is None:
            if (e_address, kind, n) != (0, 0, 0):
                fail("swap %d range %d: expected an absent entry, got %r" % (swap, i, (e_address, kind, n)))
            if present:
                model_last[i] = (0, model_last[i][1]) if model_last[i] else None
            seen["absent"] += 1
            continue
        if e_address != want_address:
            fail("swap %d range %d: address %08x, expected %08x" % (swap, i, e_address, want_address))
        # The kind the rule asks for.
        expect_kind = 1
        if model_last[i] and model_last[i][0] == want_address:
            before = model_last[i][1]
            changed = sum(1 for o in range(0, rsize, 4) if before[o:o + 4] != want[o:o + 4])
            if changed <= rsize // 8 and 8 * changed < rsize:
                expect_kind = 2
        if kind != expect_kind:
            fail("swap %d range %d: kind %d, expected %d" % (swap, i, kind, expect_kind))
        if kind == 1:
            if n != rsize:
                fail("swap %d range %d: full size %d" % (swap, i, n))
            data = f[fpos:fpos + n]
            fpos += n
            seen["full"] += 1
        elif kind == 2:
            if decoded[i] is None or decoded[i][0] != e_address:
                fail("swap %d range %d: delta without a snapshot at that address" % (swap, i))
                break
            data = bytearray(decoded[i][1])
            for _ in range(n):
                o, v = ftake("<2I")
                if o % 4 or o >= rsize:
                    fail("swap %d range %d: delta offset %d" % (swap, i, o))
                    continue
                data[o:o + 4] = struct.pack("<I", v)
            data = bytes(data)
            seen["delta" if n else "delta0"] += 1
        else:
            fail("swap %d range %d: kind %d" % (swap, i, kind))
            break
        if data != want:
            fail("swap %d range %d: rebuilt bytes differ from the memory" % (swap, i))
        decoded[i] = (e_address, data)
        model_last[i] = (want_address, want)
if fpos != len(f):
    fail("%d bytes after the last snapshot" % (len(f) - fpos))
if out.strip().split("\n")[-1] != "%d snapshots, %d bytes" % (snapshots, len(f)):
    fail("counts %r, expected %d snapshots, %d bytes" % (out.strip(), snapshots, len(f)))
for what, n in seen.items():
    if n == 0:
        fail("the run never showed: %s" % what)
for name in (rprb_path, truth_path):
    os.remove(name)
os.rmdir(work)
for x in failures[:20]:
    print("FAIL", x)
print("%d calls, %d snapshots; %r" % (calls, snapshots, seen))
sys.exit(1 if failures else 0)
