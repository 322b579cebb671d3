"""The same frames through the job queue with 0, 1, 4 and 7 workers give
byte-identical vertices; the start line names the worker count."""
import re
import subprocess
import sys

host = sys.argv[1]
results = {}
for threads in (0, 1, 4, 7):
    out = subprocess.run([host, "--vp-threads", str(threads), "frame"], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    want = "[d3d] vertex programs: %d worker thread%s" % (threads, "" if threads == 1 else "s")
    assert lines[0] == want, (lines[0], want)
    frames = [l for l in lines if l.startswith("frame ")]
    assert len(frames) == 3, lines
    assert re.match(r"frame 0: \d{5,} vertices, hash [0-9a-f]{16}$", frames[0]), frames[0]
    results[threads] = frames
    print(threads, "workers:", *frames, sep="\n  ")
for threads in (1, 4, 7):
    assert results[threads] == results[0], (threads, results[threads], results[0])
print("identical")
