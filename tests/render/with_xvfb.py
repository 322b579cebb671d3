#!/usr/bin/python3
"""Runs a command with DISPLAY set to a private Xvfb server of its own
(the server picks a free display number and tells it through -displayfd)."""
import os
import subprocess
import sys


def main():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            c = f.read(1)
            if not c:
                break
            number += c
    try:
        if not number.strip():
            print("with_xvfb: Xvfb did not start")
            return 1
        env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        return subprocess.call(sys.argv[1:], env=env)
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
