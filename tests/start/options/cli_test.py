#!/usr/bin/python3
"""Runs the real program over a table of command lines.

The XBE named on every command line does not exist: options are parsed
before it is read, so exit code 1 means the options were accepted and 2 that
they were refused. Each refusal is checked for its message, and the usage
text for its exact bytes."""
import os
import shutil
import subprocess
import sys
import tempfile

import movra_run

program = os.path.join(movra_run.bin_dir(), "TheVantrels")
library = os.path.join(movra_run.bin_dir(), "libmovra-core.so")
golden_path = sys.argv[1]
golden = open(golden_path, "rb").read()
usage_of = lambda name: golden.replace(b"TheVantrels", name.encode(), 1)

work = tempfile.mkdtemp(prefix="options_cli.")
shutil.copy(program, work)
shutil.copy(library, work)
exe = os.path.join(work, "TheVantrels")

failures = []

def run(args, argv0="TheVantrels"):
    p = subprocess.run([argv0] + args, executable=exe, cwd=work, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    return p.returncode, p.stderr

USAGE = "usage"   # expected: the usage text alone

def check(extra, expect, message=None):
    """expect 1: accepted; 2: refused with the usage text (message None or
    USAGE), or with exactly the message line (then the usage text only when
    message ends with the usage marker)."""
    args = ["missing.xbe", "disc"] + extra
    rc, err = run(args)
    label = " ".join(extra) if len(extra) < 12 else " ".join(extra[:6]) + " ... (%d words)" % len(extra)
    if rc != expect:
        failures.append("%s: exit %d, expected %d; stderr %r" % (label, rc, expect, err[:300]))
        return
    if expect == 1:
        if not err.startswith(b"missing.xbe: "):
            failures.append("%s: accepted but stderr %r" % (label, err[:300]))
        return
    want = b""
    if message is None or message == USAGE:
        want = usage_of("TheVantrels")
    elif isinstance(message, tuple):   # message line, then the usage text
        want = message[0].encode() + b"\n" + usage_of("TheVantrels")
    else:
        want = message.encode() + b"\n"
    if err != want:
        failures.append("%s: stderr %r, expected %r" % (label, err[:400], want[:400]))

HUD_TAIL = ("(blur 1-32, opacity 0-1, tint AARRGGBB, hd height 0.5-4, hd opacity 0-1, hd frost 0-32, "
            "hd track/fill opacity and vivid 0-1)")
def hud_msg(option, value):
    return "%s: invalid value '%s' %s" % (option, value, HUD_TAIL)

def warp_expected(text):
    return ("--warp %s: expected MISSION[:CHECKPOINT] (e.g. 8 or 8:3) or a level name (e.g. level81:3)" % text)

cases = [
    # rules: exactly three arguments, unknown words, exact matching, values
    ([], 1),
    (["--bogus"], 2),
    (["extra"], 2),
    (["--Frames", "1"], 2),
    (["--frames=5"], 2),
    (["-frames", "5"], 2),
    (["--"], 2),
    (["--frames"], 2),
    (["--frames", "5", "--bogus"], 2),
    (["--stats", "--frames"], 2),
    (["--frames", "--stats"], 1),          # the next word is the value, whatever it looks like
    (["--hdd", "--bogus"], 1),
    (["--frames", "-5"], 1),
    (["--frames", "abc"], 1),
    (["--msaa", "abc"], 1),
    (["--symbols"], 2),
    (["--hdd", "a", "--hdd", "b"], 1),
    # Folders are used as given: one that does not fit is refused, not cut.
    (["--hdd", "h" * 1023], 1),
    (["--hdd", "h" * 1222], 2, "--hdd: the path is longer than 1023 characters"),
    (["--hdd", "h" * 1222, "--hdd", "b"], 2, "--hdd: the path is longer than 1023 characters"),
    # every flag and text option once
    (["--no-default-skips", "--no-hle-audio", "--no-hle-d3d", "--no-hle-input", "--no-rumble", "--stats",
      "--no-frame-lock", "--rate-fixes", "--no-rate-fixes", "--sim60", "--no-sim60", "--text-fixes",
      "--no-text-fixes", "--fullscreen", "--no-render-targets", "--shadow-soft", "--widescreen", "--fake-mmio",
      "--patch-fs", "--win-thread-probe", "--no-xact-controls", "--trace", "--quiet", "--hud-hd", "--hud-glass",
      "--hud-hd-glass"], 1),
    (["--symbols", "s", "--input-script", "x", "--input-config", "c", "--pad-mappings", "p", "--dump-frame", "f",
      "--dump-every", "2", "--video", "foo", "--renderer", "none", "--present", "readback", "--dump-textures", "d",
      "--vp-threads", "3", "--watchdog", "5", "--log-limit", "9", "--audio-log", "1", "--audio", "x",
      "--audio-dump", "a.wav", "--aniso", "4", "--msaa", "8"], 1),
    # --button-icons, case-sensitive
    (["--button-icons", "xbox"], 1),
    (["--button-icons", "kbm"], 1),
    (["--button-icons", "auto"], 1),
    (["--button-icons", "KBM"], 2, "--button-icons: xbox, kbm or auto"),
    (["--button-icons", ""], 2, "--button-icons: xbox, kbm or auto"),
    (["--button-icons"], 2),
    # --spawn-scale
    (["--spawn-scale", "1"], 1),
    (["--spawn-scale", "8"], 1),
    (["--spawn-scale", "0"], 2),
    (["--spawn-scale", "9"], 2),
    (["--spawn-scale", "12"], 2),
    (["--spawn-scale"], 2),
    # --spray-time
    (["--spray-time", "100"], 1),
    (["--spray-time", "200"], 1),
    (["--spray-time", "99"], 2),
    (["--spray-time", "201"], 2),
    (["--spray-time", "0110"], 2),
    (["--spray-time", "1a0"], 2),
    # --resolution
    (["--resolution", "1x1"], 1),
    (["--resolution", "16384x16384"], 1),
    (["--resolution", "0x480"], 2),
    (["--resolution", "640x0"], 2),
    (["--resolution", "16385x480"], 2),
    (["--resolution", "640x16385"], 2),
    (["--resolution", "640"], 2),
    (["--resolution", "abc"], 2),
    # ranges of --render-scale, --frames-in-flight, --shadow-scale, --supersample, --sharpen
    (["--render-scale", "1"], 1),
    (["--render-scale", "8"], 1),
    (["--render-scale", "0"], 2),
    (["--render-scale", "9"], 2),
    (["--frames-in-flight", "1"], 1),
    (["--frames-in-flight", "3"], 1),
    (["--frames-in-flight", "0"], 2),
    (["--frames-in-flight", "4"], 2),
    (["--shadow-scale", "1"], 1),
    (["--shadow-scale", "4"], 1),
    (["--shadow-scale", "0"], 2),
    (["--shadow-scale", "5"], 2),
    (["--supersample", "1"], 1),
    (["--supersample", "2"], 1),
    (["--supersample", "4"], 1),
    (["--supersample", "0"], 2),
    (["--supersample", "3"], 2),
    (["--supersample", "8"], 2),
    (["--sharpen", "0"], 1),
    (["--sharpen", "100"], 1),
    (["--sharpen", "101"], 2),
    (["--sharpen", "50x"], 2),
    (["--sharpen", "-1"], 2),
    (["--sharpen", ""], 2),
    # --language
    (["--language", "en"], 1),
    (["--language", "es"], 1),
    (["--language", "fr"], 1),
    (["--language", "de"], 1),
    (["--language", "it"], 1),
    (["--language", "EN"], 2, "--language: unknown 'EN' (valid: en, es, fr, de, it)"),
    (["--language", "pt"], 2, "--language: unknown 'pt' (valid: en, es, fr, de, it)"),
    # --sfx-3d-volume
    (["--sfx-3d-volume", "-40"], 1),
    (["--sfx-3d-volume", "12"], 1),
    (["--sfx-3d-volume", "+12"], 1),
    (["--sfx-3d-volume", "3.5"], 1),
    (["--sfx-3d-volume", "-40.5"], 2, "--sfx-3d-volume: '-40.5' is not a level in dB from -40 to +12"),
    (["--sfx-3d-volume", "13"], 2, "--sfx-3d-volume: '13' is not a level in dB from -40 to +12"),
    (["--sfx-3d-volume", "3dB"], 2, "--sfx-3d-volume: '3dB' is not a level in dB from -40 to +12"),
    (["--sfx-3d-volume", ""], 2, "--sfx-3d-volume: '' is not a level in dB from -40 to +12"),
    # --warp and --scene
    (["--warp", "8"], 1),
    (["--warp", "8:3"], 1),
    (["--warp", "23:6"], 1),
    (["--warp", "level95:12"], 1),
    (["--warp", "8:6"], 2, "--warp 8:6: level81 has checkpoints 1-5"),
    (["--warp", "24"], 2, "--warp 24: no story mission 24 (missions are 1-23)"),
    (["--warp", "level96"], 2,
     "--warp level96: unknown level 'level96' (story levels: the mission list in the README, or level95)"),
    (["--warp", "8:x"], 2, "--warp 8:x: the checkpoint must be a number (1-5 for level81)"),
    (["--warp", "8:"], 2, "--warp 8:: the checkpoint must be a number (1-5 for level81)"),
    (["--warp", "abc"], 2, warp_expected("abc")),
    (["--warp", "x" * 400], 2, warp_expected("x" * 400)),            # a long value is named whole
    (["--warp", "level81:" + "9" * 400], 2,
     "--warp level81:%s: the checkpoint must be a number (1-5 for level81)" % ("9" * 400)),
    (["--scene", "x" * 400], 2, "--scene: \"%s\" is not a scene id such as l84_c7 (l<level>_<name>)" % ("x" * 400)),
    (["--warp"], 2, "--warp: missing value (MISSION[:CHECKPOINT] or levelNN[:CHECKPOINT])"),
    (["--scene", "l84_c7"], 1),
    (["--scene", "84_c7"], 2, "--scene: \"84_c7\" is not a scene id such as l84_c7 (l<level>_<name>)"),
    (["--scene", "l84c7"], 2, "--scene: \"l84c7\" is not a scene id such as l84_c7 (l<level>_<name>)"),
    (["--scene"], 2, "--scene: missing value (a scene id such as l84_c7)"),
    # HUD options
    (["--hud-hd-height", "0.5"], 1),
    (["--hud-hd-height", "4"], 1),
    (["--hud-hd-height", "0.4"], 2, hud_msg("--hud-hd-height", "0.4")),
    (["--hud-hd-height", "4.1"], 2, hud_msg("--hud-hd-height", "4.1")),
    (["--hud-hd-opacity", "0"], 1),
    (["--hud-hd-opacity", "1"], 1),
    (["--hud-hd-opacity", "-0.01"], 2, hud_msg("--hud-hd-opacity", "-0.01")),
    (["--hud-hd-opacity", "1.5"], 2, hud_msg("--hud-hd-opacity", "1.5")),
    (["--hud-hd-frost", "0"], 1),
    (["--hud-hd-frost", "32"], 1),
    (["--hud-hd-frost", "-1"], 2, hud_msg("--hud-hd-frost", "-1")),
    (["--hud-hd-frost", "33"], 2, hud_msg("--hud-hd-frost", "33")),
    (["--hud-hd-track-opacity", "0"], 1),
    (["--hud-hd-track-opacity", "1"], 1),
    (["--hud-hd-track-opacity", "1.5"], 2, hud_msg("--hud-hd-track-opacity", "1.5")),
    (["--hud-hd-track-opacity", "-0.1"], 2, hud_msg("--hud-hd-track-opacity", "-0.1")),
    (["--hud-hd-fill-opacity", "0"], 1),
    (["--hud-hd-fill-opacity", "1"], 1),
    (["--hud-hd-fill-opacity", "-1"], 2, hud_msg("--hud-hd-fill-opacity", "-1")),
    (["--hud-hd-fill-opacity", "1.01"], 2, hud_msg("--hud-hd-fill-opacity", "1.01")),
    (["--hud-hd-vivid", "0"], 1),
    (["--hud-hd-vivid", "1"], 1),
    (["--hud-hd-vivid", "-0.5"], 2, hud_msg("--hud-hd-vivid", "-0.5")),
    (["--hud-hd-vivid", "2"], 2, hud_msg("--hud-hd-vivid", "2")),
    (["--hud-glass-blur", "1"], 1),
    (["--hud-glass-blur", "32"], 1),
    (["--hud-glass-blur", "0"], 2, hud_msg("--hud-glass-blur", "0")),
    (["--hud-glass-blur", "33"], 2, hud_msg("--hud-glass-blur", "33")),
    (["--hud-glass-opacity", "0"], 1),
    (["--hud-glass-opacity", "1"], 1),
    (["--hud-glass-opacity", "-0.1"], 2, hud_msg("--hud-glass-opacity", "-0.1")),
    (["--hud-glass-opacity", "1.1"], 2, hud_msg("--hud-glass-opacity", "1.1")),
    (["--hud-glass-tint", "30ffffff"], 1),
    (["--hud-glass-tint", "0x30FFFFFF"], 1),
    (["--hud-glass-tint", "30fffff"], 2, hud_msg("--hud-glass-tint", "30fffff")),
    (["--hud-glass-tint", "30ffffff00"], 2, hud_msg("--hud-glass-tint", "30ffffff00")),
    (["--hud-glass-tint", "0X30ffffff"], 1),
    (["--hud-glass-tint", "0x30fffff"], 2, hud_msg("--hud-glass-tint", "0x30fffff")),
    (["--hud-glass-tint", "0x30ffffff00"], 2, hud_msg("--hud-glass-tint", "0x30ffffff00")),
    (["--hud-glass-tint"], 2, hud_msg("--hud-glass-tint", "")),
    (["--hud-hd-glass", "--hud-hd-frost", "0"], 1),
    # --texture-pack, up to 8
    (["--texture-pack", "p"] * 8, 1),
    (["--texture-pack", "p"] * 9, 2, ("at most 8 --texture-pack directories",)),
    # --hook and --skip, up to 16 each
    (["--hook", "0x11000"] * 16, 1),
    (["--hook", "0x11000"] * 17, 2),
    (["--skip", "f:4"] * 16, 1),
    (["--skip", "f:4"] * 17, 2),
    # probes
    (["--rate-probe", "out.bin:250"], 1),
    (["--rate-probe", "out:bin"], 1),
    (["--rate-probe", "out.bin:1"], 1),
    (["--rate-probe", "out.bin:60000"], 1),
    (["--rate-probe", "out.bin:0"], 2),
    (["--rate-probe", "out.bin:60001"], 2),
    (["--rate-probe", "p" * 511], 1),
    (["--rate-probe", "p" * 512], 2),
    (["--rate-probe"], 2),
    (["--rate-probe-range", "0x1000:8"], 1),
    (["--rate-probe-range", "@0x4ACA1C+64:16"], 1),
    (["--rate-probe-range", "0x1000:6"], 2),
    (["--rate-probe-range", "0x1000:0"], 2),
    (["--rate-probe-range", "0xFFFFFFFC:4"], 1),
    (["--rate-probe-range", "0xFFFFFFFC:8"], 2),
    (["--rate-probe-range", "0x100000000:4"], 2),
    (["--rate-probe-range", "0x1000:8"] * 47, 1),
    (["--rate-probe-range", "0x1000:8"] * 48, 2),
    (["--poke", "0x1234:9090/EB05"], 1),
    (["--poke", "0x1234:" + "90" * 32], 1),
    (["--poke", "0x1234:" + "90" * 33], 2),
    (["--poke", "0x1234:909"], 2),
    (["--poke", "0x1234:9090/EB"], 2),
    (["--poke", "0xFFFFFFFF:90"], 1),
    (["--poke", "0xFFFFFFFF:9090"], 2),
    (["--poke", "0x1234:90"] * 64, 1),
    (["--poke", "0x1234:90"] * 65, 2),
    (["--poke"], 2),
]

for case in cases:
    check(*case)

# The disc folder likewise.
for disc, want in [("d" * 1023, None), ("d" * 1024, b"disc folder: the path is longer than 1023 characters\n")]:
    rc, err = run(["missing.xbe", disc])
    if want is None and (rc != 1 or not err.startswith(b"missing.xbe: ")):
        failures.append("a disc folder of %d characters: exit %d, stderr %r" % (len(disc), rc, err[:200]))
    if want is not None and (rc != 2 or err != want):
        failures.append("a disc folder of %d characters: exit %d, stderr %r" % (len(disc), rc, err[:200]))

# The usage text: too few arguments, byte for byte, with the program name
# taken from the first argument.
for args, argv0, name in [([], "TheVantrels", "TheVantrels"),
                          (["only.xbe"], "/some/where/TheVantrels", "TheVantrels"),
                          ([], "C:\\games\\movra-game.exe", "movra-game.exe"),
                          ([], "dir/", "movra")]:
    rc, err = run(args, argv0)
    if rc != 2 or err != usage_of(name):
        failures.append("usage for argv0 %r: exit %d, stderr differs from the golden text (%d bytes vs %d)"
                        % (argv0, rc, len(err), len(usage_of(name))))
# It also reaches the log file.
log = open(os.path.join(work, "movra.log"), "rb").read()
if usage_of("movra") not in log:
    failures.append("the usage text is not in movra.log")

shutil.rmtree(work)
for f in failures:
    print("FAIL", f)
print("%d command lines, %d failures" % (len(cases) + 6, len(failures)))
sys.exit(1 if failures else 0)
