#!/usr/bin/python3
"""Runs a command with DISPLAY set to a private Xvfb server of its own
(the server picks a free display number and tells it through -displayfd).
Imported, start() gives such a server to a test, and XServer wraps one with
the window and screenshot helpers the window tests share."""
import os
import subprocess
import sys
import time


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


class XServer:
    """A private Xvfb for a test (start's extra arguments), and what the
    test asks of it: X tools run on it, the game's window ("The Vantrels"),
    screenshots."""

    def __init__(self, *extra):
        self.xvfb, self.number = start(*extra)
        assert self.xvfb, "Xvfb did not start"
        self.env = dict(os.environ, DISPLAY=":" + self.number)

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, stdout=subprocess.PIPE, text=True).stdout

    def window(self):
        """(id, x, y, width, height) of the one game window, or None."""
        ids = self.x("xdotool", "search", "--onlyvisible", "--name", "The Vantrels").split()
        if len(ids) != 1:
            return None
        g = dict(l.split("=") for l in self.x("xdotool", "getwindowgeometry", "--shell", ids[0]).split())
        return int(ids[0]), int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def screenshot(self, path):
        """The whole screen (saved at path) as RGB rows."""
        import numpy as np
        from PIL import Image
        subprocess.run(["/usr/bin/import", "-display", ":" + self.number, "-window", "root", path], check=True)
        return np.asarray(Image.open(path).convert("RGB"))

    def window_picture(self, path):
        """The game window's part of a screenshot, or None without a window."""
        img = self.screenshot(path)
        win = self.window()
        if not win:
            return None
        _, x, y, w, h = win
        return img[y:y + h, x:x + w]

    def escape(self):
        """Escape in the game window; with the mouse free it closes the game
        (no window manager: the pointer in the window gives it the keyboard)."""
        wid = str(self.window()[0])
        self.x("xdotool", "mousemove", "--window", wid, "20", "20")
        self.x("xdotool", "windowfocus", "--sync", wid)
        self.x("xdotool", "key", "Escape")

    def close(self):
        stop(self.xvfb)


def wait_for(what, check, seconds=20):
    """The first true value of check(), tried every 50 ms; an assertion
    error after the given seconds."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        time.sleep(0.05)
    raise AssertionError("no %s within %d s" % (what, seconds))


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
