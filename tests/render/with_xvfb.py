#!/usr/bin/python3
"""Runs a command with DISPLAY set to a private Xvfb server of its own
(the server picks a free display number and tells it through -displayfd).
Imported, start() gives such a server to a test."""
import os
import subprocess
import sys


def start(*extra):
    """A new Xvfb (1024x768, depth 24) and its display number, or (None, None).
    -noreset: the server would otherwise reset when its last client leaves,
    and a client connecting meanwhile (the next test) would be refused."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-noreset"] +
                            list(extra or ("-nolisten", "tcp")),
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                break
            number += c
    if not number.strip():
        xvfb.terminate()
        xvfb.wait()
        return None, None
    return xvfb, number.decode().strip()


def stop(xvfb):
    xvfb.terminate()
    xvfb.wait()


def main():
    xvfb, number = start()
    if not xvfb:
        print("with_xvfb: Xvfb did not start")
        return 1
    try:
        env = dict(os.environ, DISPLAY=":" + number)
        return subprocess.call(sys.argv[1:], env=env)
    finally:
        stop(xvfb)


if __name__ == "__main__":
    sys.exit(main())
