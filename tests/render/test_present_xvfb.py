#!/usr/bin/python3
"""Presentation on a private Xvfb, judged by screenshots of the root window.

    test_present_xvfb.py HARNESS CASE OUTDIR

HARNESS is render_present_harness; CASE one of the functions named in CASES;
OUTDIR keeps the screenshots (PNG) for a person to look at. Every case starts
its own Xvfb (-displayfd) and fails on any Vulkan validation message.
"""
import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_checked  # noqa: E402
import with_xvfb  # noqa: E402

LAVAPIPE = "/usr/share/vulkan/icd.d/lvp_icd.i686.json"
TITLE = r"^The Vantrels \(movra\)$"   # xdotool takes a regular expression


def fit(aw, ah, w, h):
    """The letterbox the runtime computes (x, y, width, height), independently."""
    if w * ah < aw * h:
        rw, rh = w, (2 * w * ah + aw) // (2 * aw)
    else:
        rw, rh = (2 * h * aw + ah) // (2 * ah), h
    return (w - rw) // 2, (h - rh) // 2, rw, rh


def rgb(hex6):
    v = int(hex6, 16)
    return (v >> 16) & 255, (v >> 8) & 255, v & 255


class Case:
    def __init__(self, harness, outdir, tcp=False):
        self.harness, self.outdir = harness, outdir
        # A white root: black bars are the window's own, not the background.
        extra = ("-wr", "-listen", "tcp") if tcp else ("-wr", "-nolisten", "tcp")
        self.xs = with_xvfb.XServer(*extra)
        self.number = self.xs.number
        self.env = dict(self.xs.env, VK_ICD_FILENAMES=LAVAPIPE)
        self.proc = None
        self.lines = []
        self.shots = 0

    def close(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.xs.close()
        bad = run_checked.validation_messages("\n".join(self.lines))
        assert not bad, "validation: " + bad[0]

    def start(self, *args, display=None, env=None, program=None, cwd=None):
        env = dict(self.env, **(env or {}))
        if display:
            env["DISPLAY"] = display
        self.proc = subprocess.Popen([program or self.harness] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True, bufsize=1,
                                     cwd=cwd)
        return self.until("[video] present:")

    def read(self):
        line = self.proc.stdout.readline()
        if not line:
            raise AssertionError("harness ended: exit %s after %s" % (self.proc.wait(), self.lines[-5:]))
        line = line.rstrip("\n")
        print("|", line)
        self.lines.append(line)
        return line

    def until(self, prefix):
        while True:
            line = self.read()
            if line.startswith(prefix):
                return line

    def send(self, command, reply="[harness]"):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self.until(reply)

    def tell(self, command):
        """A command without a reply."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def quit(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        self.proc.stdin.close()
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            print("|", line.rstrip("\n"))
        assert self.proc.wait() == 0, "harness exit code %d" % self.proc.returncode

    def x(self, *args):
        return self.xs.x(*args)

    def window(self):
        """(id, x, y, width, height) of the harness's visible window."""
        ids = self.x("xdotool", "search", "--onlyvisible", "--name", TITLE).split()
        assert len(ids) == 1, "windows named %r: %s" % (TITLE, ids)
        g = dict(l.split("=") for l in self.x("xdotool", "getwindowgeometry", "--shell", ids[0]).split())
        return int(ids[0]), int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def screenshot(self, name):
        self.shots += 1
        path = os.path.join(self.outdir, "%02d-%s.png" % (self.shots, name))
        return self.xs.screenshot(path).astype(int), path


def look(case, name, check, *args, again=None):
    """Screenshots until check(img, path, *args) passes: the server shows a
    presented image a little later, more so on a loaded machine. Frames go
    on between the tries (or again() runs); the last failure is the test's."""
    for attempt in range(20):
        img, path = case.screenshot(name)
        try:
            return check(img, path, *args)
        except AssertionError:
            if attempt == 19:
                raise
        if again:
            again()
        else:
            settle(case, 2)
        time.sleep(0.1)


def shown(line, how, pixel=None):
    words = line.split()
    assert words[1] == "shown" and words[4] == how, line
    if pixel:
        assert words[6] == pixel, line
    return line.split(" note ", 1)[1]


def window_area(img, path, win):
    """The window's pixels; around them the white root where the screen has room."""
    _, wx, wy, ww, wh = win
    assert wx >= 0 and wy >= 0 and wx + ww <= img.shape[1] and wy + wh <= img.shape[0], ("off the screen", win)
    ring = [img[wy - 1, wx:wx + ww] if wy else None, img[wy + wh, wx:wx + ww] if wy + wh < img.shape[0] else None,
            img[wy:wy + wh, wx - 1] if wx else None, img[wy:wy + wh, wx + ww] if wx + ww < img.shape[1] else None]
    assert all(r is None or np.all(r == 255) for r in ring), (path, "the window is not where xdotool says", win)
    return img[wy:wy + wh, wx:wx + ww]


def check_letterbox(img, path, win, colour, output=(640, 480)):
    """Inside the window: the colour exactly inside the letterbox, black bars around it."""
    _, wx, wy, ww, wh = win
    area = window_area(img, path, win)
    x, y, w, h = fit(output[0], output[1], ww, wh)
    mask = np.zeros((wh, ww), bool)
    mask[y:y + h, x:x + w] = True
    want = np.where(mask[..., None], np.array(colour), 0)
    wrong = np.argwhere(np.any(area != want, axis=2))
    assert not len(wrong), "%s: %d pixels differ from the letterbox (%d,%d %dx%d in %dx%d), first at %s: %s" % (
        path, len(wrong), x, y, w, h, ww, wh, wrong[0][::-1], area[tuple(wrong[0])])
    print("letterbox %dx%d in %dx%d at (%d, %d): exact (%s)" % (w, h, ww, wh, x, y, path))


def check_quadrants(img, path, win, colour, output=(640, 480)):
    """The --pattern picture scaled into the letterbox: each quadrant's colour
    away from the edges where linear filtering mixes neighbours, bars black."""
    _, wx, wy, ww, wh = win
    area = window_area(img, path, win)
    x, y, w, h = fit(output[0], output[1], ww, wh)
    quads = ((colour, 0, 0), ((255, 0, 0), 1, 0), ((0, 255, 0), 0, 1), ((0, 0, 255), 1, 1))
    for want, qx, qy in quads:
        x0, x1 = x + qx * w // 2 + 2, x + (qx + 1) * w // 2 - 2
        y0, y1 = y + qy * h // 2 + 2, y + (qy + 1) * h // 2 - 2
        part = area[y0:y1, x0:x1]
        assert part.size and np.all(part == np.array(want)), (path, "quadrant", qx, qy, part[0, 0], want)
    bars = np.ones((wh, ww), bool)
    bars[y:y + h, x:x + w] = False
    assert np.all(area[bars] == 0), (path, "bars not black")
    print("quadrants %dx%d in %dx%d at (%d, %d): in place (%s)" % (w, h, ww, wh, x, y, path))


def check_equal(img, path, win, want):
    """The window holds the picture pixel for pixel."""
    area = window_area(img, path, win)
    assert area.shape == want.shape, (path, area.shape, want.shape)
    wrong = np.argwhere(np.any(area != want, axis=2))
    assert not len(wrong), "%s: %d pixels differ from the frame, first at %s: %s, not %s" % (
        path, len(wrong), wrong[0][::-1], area[tuple(wrong[0])], want[tuple(wrong[0])])
    print("window %dx%d equals the frame (%s)" % (win[3], win[4], path))


def check_centre(img, path, win, colour):
    _, wx, wy, ww, wh = win
    centre = img[wy + wh // 2, wx + ww // 2]
    assert tuple(centre) == colour, (path, centre)
    print("window %dx%d shows %s at its centre (%s)" % (ww, wh, colour, path))


def destroy_window(case, wid):
    """Destroys the window from another client, behind SDL's back."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    d = ctypes.c_void_p(xlib.XOpenDisplay((":" + case.number).encode()))
    assert d.value, "cannot open the display"
    xlib.XDestroyWindow(d, ctypes.c_ulong(wid))
    xlib.XSync(d, 0)
    xlib.XCloseDisplay(d)


def pointer(case):
    g = dict(l.split("=") for l in case.x("xdotool", "getmouselocation", "--shell").split())
    return int(g["X"]), int(g["Y"])


def settle(case, frames=4):
    """A few frames, so that the last presented image is the newest."""
    return case.send("frames %d" % frames)


# ---- cases ----

def swapchain(case):
    """Letterbox, the note, resize, and a destroyed window (auto: mailbox)."""
    present = case.start("--video", "sdl", "--window", "900x400", "--colour", "3080C0")
    assert case.lines[-2:-1] == ["[video] backend sdl, 900x400"], case.lines
    assert present.startswith("[video] present: Vulkan swapchain 900x400 B8G8R8A8_UNORM mailbox, "), present
    assert present.endswith("images (no readback), 2 frames in flight"), present
    note = shown(settle(case), "swapchain", "000000")
    assert note.startswith("swapchain 900x400 B8G8R8A8_UNORM mailbox, "), note
    win = case.window()
    look(case, "swapchain-900x400", check_letterbox, win, rgb("3080C0"))

    wid = win[0]
    case.x("xdotool", "windowmove", str(wid), "40", "30", "windowsize", str(wid), "500", "700")
    case.tell("colour 20C040")
    for _ in range(50):
        note = shown(settle(case, 2), "swapchain", "000000")
        if note.startswith("swapchain 500x700 "):
            break
    assert note.startswith("swapchain 500x700 "), note
    win = case.window()
    assert win[3:] == (500, 700), win
    look(case, "swapchain-resized-500x700", check_letterbox, win, rgb("20C040"))

    destroy_window(case, wid)
    line = case.send("frames 3")
    lost = [l for l in case.lines if "swapchain lost" in l]
    assert len(lost) == 1, lost
    text = lost[0].split("(swapchain lost: ", 1)[1][:-1]
    assert lost[0].startswith("[video] present: readback through the sdl backend (swapchain lost: "), lost[0]
    assert text.startswith("vkAcquireNextImageKHR failed (") or text.startswith("vkQueuePresentKHR failed (") or \
        text == "cannot query the surface", text
    assert shown(line, "readback", "20C040") == text, line
    # Read-back goes on, into a plain window the backend made in its place.
    case.tell("colour C03050")
    shown(settle(case), "readback", "C03050")
    win = case.window()
    assert win[0] != wid, "the destroyed window is still listed"
    look(case, "readback-after-loss", check_centre, win, rgb("C03050"))
    case.quit()


def modes(case):
    """Present-mode choices on a window whose aspect pillarboxes the output."""
    for mode, flight, name in (("fifo", "1", "fifo"), ("immediate", "3", "immediate"), ("mailbox", "2", "mailbox")):
        present = case.start("--video", "sdl", "--window", "480x600", "--present", mode, "--frames-in-flight",
                             flight, "--colour", "E0A010", "--pattern", "1" if mode == "immediate" else "0")
        want = "%s frame%s in flight" % (flight, "" if flight == "1" else "s")
        assert (" %s, " % name) in present and present.endswith(want), present
        note = shown(settle(case), "swapchain")
        assert note.startswith("swapchain 480x600 B8G8R8A8_UNORM %s, " % name), note
        win = case.window()
        look(case, "mode-" + mode, check_quadrants if mode == "immediate" else check_letterbox, win, rgb("E0A010"))
        case.quit()


def null_backend(case):
    """--video foo: the null backend, frames read back, no window."""
    present = case.start("--video", "foo", "--colour", "102030")
    assert case.lines[0] == "[video] backend null, 640x480", case.lines[0]
    assert present == "[video] present: readback through the foo backend", present
    shown(settle(case, 2), "readback", "102030")
    assert not case.x("xdotool", "search", "--onlyvisible", "--name", TITLE).split()
    assert case.send("poll") == "[harness] poll 1"
    case.quit()
    # Backends that cannot start say why, and null takes their place.
    for video, reason, env in (("sdl", "[video] SDL_Init: ", {"SDL_VIDEODRIVER": "nosuchdriver"}),
                               ("x11", "[video] cannot open X display", {"DISPLAY": ":65000"})):
        case.lines = []
        present = case.start("--video", video, env=env)
        assert case.lines[0].startswith(reason), case.lines
        assert case.lines[1] == "[video] backend null, 640x480", case.lines
        assert present == "[video] present: readback through the %s backend" % video, present
        shown(settle(case, 1), "readback", "3080C0")
        case.quit()


def display_rule(case):
    """sdl on a display of another host tries x11 first; a local display uses SDL."""
    present = case.start("--video", "sdl", "--colour", "405060", "--pattern", "1", display="127.0.0.1:" + case.number)
    assert case.lines[0].startswith("[input] x11 key auto-repeat: "), case.lines
    assert "[video] backend x11, 640x480" in case.lines, case.lines
    assert present == "[video] present: readback through the sdl backend", present
    shown(settle(case), "readback", "0000FF")   # the centre pixel is the blue quadrant's
    win = case.window()
    assert win[1:] == (0, 0, 640, 480), win
    look(case, "x11-remote-display", check_quadrants, win, rgb("405060"))
    case.quit()
    present = case.start("--video", "sdl", "--colour", "405060", display=":" + case.number)
    assert "[video] backend sdl, 640x480" in case.lines, case.lines
    assert present.startswith("[video] present: Vulkan swapchain 640x480 "), present
    case.quit()


def poll_until(case, check, what):
    """Polls the backend until check() holds: fake input reaches the server's
    queue asynchronously, so a single poll may come too early."""
    for _ in range(100):
        if case.send("poll") == "[harness] poll 0":
            return check("closed")
        case.send("pad")
        if check(case.lines[-1]):
            return True
        time.sleep(0.05)
    raise AssertionError("never saw " + what)


def x11_keys(case):
    """x11: keys reach the key map, F1 grabs for mouse look, Escape releases, then closes."""
    case.start("--video", "x11", "--colour", "506070")
    settle(case, 1)
    wid = case.window()[0]
    case.x("xdotool", "mousemove", "--window", str(wid), "20", "20")
    case.x("xdotool", "keydown", "space", "keydown", "w")
    poll_until(case, lambda l: l == "[harness] pad buttons 0000 a 255 ly 32767 rx 0", "A and stick up")
    case.x("xdotool", "keyup", "space", "keyup", "w")
    poll_until(case, lambda l: l == "[harness] pad buttons 0000 a 0 ly 0 rx 0", "both released")

    case.x("xdotool", "key", "F1")
    poll_until(case, lambda l: "[input] mouse captured (F1 or Escape releases)" in case.lines, "the grab")
    assert pointer(case) == (320, 240)   # warped to the centre
    # Mouse look: motion turns the right stick; leaving the central half warps back.
    case.x("xdotool", "mousemove_relative", "--", "30", "0")
    poll_until(case, lambda l: l.startswith("[harness] pad") and int(l.split()[-1]) > 0, "the right stick")
    assert pointer(case) == (350, 240)
    case.x("xdotool", "mousemove_relative", "--", "200", "0")
    poll_until(case, lambda l: pointer(case) == (320, 240), "the warp back")
    assert "[input] mouse released" not in case.lines

    case.x("xdotool", "key", "Escape")
    poll_until(case, lambda l: "[input] mouse released" in case.lines, "the release")
    assert case.lines.count("[input] mouse released") == 1
    case.x("xdotool", "key", "Escape")
    poll_until(case, lambda l: l == "closed", "the close")
    case.quit()


MOUSE_LOOK = "[input] mouse look: click to capture the mouse; F1 toggles, Escape releases"
CAPTURED = "[input] mouse captured (F1 or Escape releases)"
RELEASED = "[input] mouse released"


def show(case, w, h, kind):
    """Shows a w x h picture through the backend as it is; its PPM as an array."""
    path = os.path.join(case.outdir, "frame-%dx%d-%s.ppm" % (w, h, kind))
    assert case.send("show %d %d %s %s" % (w, h, kind, path)) == "[harness] showed %dx%d" % (w, h)
    return np.asarray(Image.open(path).convert("RGB")).astype(int), path


def sdl_window(case):
    """sdl with CPU frames: its lines; a frame shown pixel for pixel, one of
    another size letterboxed into the window, then the first size again."""
    case.start("--video", "sdl", "--present", "readback", "--window", "640x480")
    assert case.lines == [MOUSE_LOOK, "[video] backend sdl, 640x480",
                          "[video] present: readback through the sdl backend"], case.lines
    win = case.window()
    assert win[3:] == (640, 480), win
    for w, h, kind in ((640, 480, "noise"), (320, 200, "quadrants"), (640, 480, "noise")):
        want, frame = show(case, w, h, kind)
        again = lambda: show(case, w, h, kind)
        if kind == "noise":
            look(case, "sdl-frame-%dx%d" % (w, h), check_equal, win, want, again=again)
        else:
            look(case, "sdl-frame-%dx%d" % (w, h), check_quadrants, win, rgb("3080C0"), (w, h), again=again)
    case.quit()


def pad_is(want):
    return lambda l: l == "[harness] pad buttons " + want


def fullscreen(case, on):
    """SDL's fullscreen-desktop flags of the window; without a window manager
    the X window itself keeps its size."""
    return lambda l: (int(case.send("flags").split()[-1], 16) & 0x1001 == 0x1001) == on


def sdl_keys(case):
    """sdl under real X input: keys reach the key map, Alt+Enter and F11 switch
    fullscreen without pressing Enter's binding, a click captures the mouse
    (and is not passed on), motion turns the right stick, Escape releases,
    F1 captures and releases, and Escape with the mouse free closes."""
    case.start("--video", "sdl", "--colour", "506070")
    assert MOUSE_LOOK in case.lines and "[video] backend sdl, 640x480" in case.lines, case.lines
    settle(case, 1)
    wid = case.window()[0]
    case.x("xdotool", "mousemove", "--window", str(wid), "20", "20")
    case.x("xdotool", "windowfocus", "--sync", str(wid))
    case.x("xdotool", "keydown", "space", "keydown", "w")
    poll_until(case, pad_is("0000 a 255 ly 32767 rx 0"), "A and stick up")
    case.x("xdotool", "keyup", "space", "keyup", "w")
    poll_until(case, pad_is("0000 a 0 ly 0 rx 0"), "both released")

    # Alt+Enter held: fullscreen, and start (Enter's binding) stays up.
    case.x("xdotool", "keydown", "alt+Return")
    poll_until(case, fullscreen(case, True), "fullscreen")
    poll_until(case, pad_is("0000 a 0 ly 0 rx 0"), "no start")
    case.x("xdotool", "keyup", "alt+Return")
    case.x("xdotool", "key", "F11")
    poll_until(case, fullscreen(case, False), "windowed again")
    case.x("xdotool", "keydown", "Return")
    poll_until(case, pad_is("0010 a 0 ly 0 rx 0"), "start by Enter alone")
    case.x("xdotool", "keyup", "Return")
    poll_until(case, pad_is("0000 a 0 ly 0 rx 0"), "start released")

    # A click captures; held, it is not passed on (mouse.right is A).
    wid = case.window()[0]
    case.x("xdotool", "mousemove", "--window", str(wid), "100", "100", "mousedown", "3")
    poll_until(case, lambda l: CAPTURED in case.lines, "the capture")
    poll_until(case, pad_is("0000 a 0 ly 0 rx 0"), "no A from the capturing click")
    case.x("xdotool", "mouseup", "3")
    case.x("xdotool", "mousedown", "3")
    poll_until(case, pad_is("0000 a 255 ly 0 rx 0"), "A from a captured click")
    case.x("xdotool", "mouseup", "3")
    case.x("xdotool", "mousemove_relative", "--", "30", "0")
    poll_until(case, lambda l: l.startswith("[harness] pad") and int(l.split()[-1]) > 0, "the right stick")
    case.x("xdotool", "key", "Escape")
    poll_until(case, lambda l: RELEASED in case.lines, "the release")
    poll_until(case, pad_is("0000 a 0 ly 0 rx 0"), "the stick let go")

    case.x("xdotool", "key", "F1")
    poll_until(case, lambda l: case.lines.count(CAPTURED) == 2, "F1 capture")
    case.x("xdotool", "key", "F1")
    poll_until(case, lambda l: case.lines.count(RELEASED) == 2, "F1 release")
    case.x("xdotool", "key", "Escape")
    poll_until(case, lambda l: l == "closed", "the close")
    case.quit()


def x_focus_elsewhere(case):
    """Another client maps a window of its own and gives it the keyboard focus."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    d = ctypes.c_void_p(xlib.XOpenDisplay((":" + case.number).encode()))
    assert d.value, "cannot open the display"
    root = ctypes.c_ulong(xlib.XDefaultRootWindow(d))
    w = ctypes.c_ulong(xlib.XCreateSimpleWindow(d, root, 700, 600, 50, 50, 0, 0, 0))
    xlib.XMapWindow(d, w)
    xlib.XSync(d, 0)
    time.sleep(0.2)
    xlib.XSetInputFocus(d, w, 1, 0)   # RevertToPointerRoot, CurrentTime
    xlib.XSync(d, 0)
    return xlib, d


def sdl_focus(case):
    """Losing the keyboard focus lets go of held keys and of the mouse."""
    case.start("--video", "sdl", "--present", "readback")
    settle(case, 1)
    wid = case.window()[0]
    case.x("xdotool", "mousemove", "--window", str(wid), "20", "20")
    case.x("xdotool", "windowfocus", "--sync", str(wid))
    case.x("xdotool", "key", "F1")
    poll_until(case, lambda l: CAPTURED in case.lines, "the capture")
    case.x("xdotool", "keydown", "w")
    poll_until(case, pad_is("0000 a 0 ly 32767 rx 0"), "stick up")
    xlib, d = x_focus_elsewhere(case)
    try:
        poll_until(case, lambda l: RELEASED in case.lines, "the release")
        poll_until(case, pad_is("0000 a 0 ly 0 rx 0"), "w let go")
    finally:
        case.x("xdotool", "keyup", "w")
        xlib.XCloseDisplay(d)
    case.quit()


def mapping_lines(*names):
    """SDL mapping lines for this platform (SDL's loader wants the comma after it)."""
    return "".join("03000000%04x0000%04x000000000000,%s,a:b0,b:b1,platform:Linux,\n" % (i + 1, len(n), n)
                   for i, n in enumerate(names))


def sdl_mappings(case):
    """Controller mappings: --pad-mappings alone, counted or reported; else
    gamecontrollerdb.txt beside the program, then the current folder's when
    that is another folder: by identity, so a link to the program folder is
    the same folder and a name that differs by case is another."""
    top = tempfile.mkdtemp(prefix="movra-mappings-")
    try:
        prog = os.path.join(top, "Prog")
        other = os.path.join(top, "prog")
        for d in (prog, other):
            os.mkdir(d)
        program = os.path.join(prog, "present_harness")
        shutil.copy2(case.harness, program)
        with open(os.path.join(prog, "gamecontrollerdb.txt"), "w") as f:
            f.write(mapping_lines("Beside"))
        with open(os.path.join(other, "gamecontrollerdb.txt"), "w") as f:
            f.write("# here\n" + mapping_lines("Here One", "Here Two") +
                    "03000000ffff0000ffff000000000000,Elsewhere,a:b0,platform:Windows,\n")
        link = os.path.join(top, "link")
        os.symlink(prog, link)
        given = os.path.join(top, "given.txt")
        with open(given, "w") as f:
            f.write(mapping_lines("Given One", "Given Two"))
        missing = os.path.join(top, "missing.txt")
        beside = "[input] 1 controller mappings from gamecontrollerdb.txt (program folder)"
        runs = (
            (other, (), [beside, "[input] 2 controller mappings from gamecontrollerdb.txt (current folder)"]),
            (link, (), [beside]),
            (prog, (), [beside]),
            (other, ("--pad-mappings", given), ["[input] 2 controller mappings from " + given]),
            (other, ("--pad-mappings", missing),
             [re.compile(r"\[input\] --pad-mappings %s: cannot read it \(.*missing\.txt.*\)$" % re.escape(missing))]),
        )
        for cwd, args, want in runs:
            case.lines = []
            case.start("--video", "sdl", "--present", "readback", *args, program=program, cwd=cwd)
            got = [l for l in case.lines if l.startswith("[input]") and l != MOUSE_LOOK]
            assert len(got) == len(want), (cwd, args, got)
            for g, w in zip(got, want):
                assert (w.match(g) if hasattr(w, "match") else g == w), (cwd, args, got)
            print("in %s with %s: %s" % (os.path.basename(cwd), " ".join(args) or "no option", got))
            case.quit()
    finally:
        shutil.rmtree(top, ignore_errors=True)


CASES = {f.__name__: f for f in (swapchain, modes, null_backend, display_rule, x11_keys, sdl_window, sdl_keys,
                                 sdl_focus, sdl_mappings)}


def main():
    harness, name, outdir = sys.argv[1:4]
    os.makedirs(outdir, exist_ok=True)
    case = Case(harness, outdir, tcp=name == "display_rule")
    try:
        CASES[name](case)
    finally:
        case.close()
    print("%s: ok" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
