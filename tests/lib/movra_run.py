"""Runs test titles (or any XBE) with the real game program, one private
folder per run, for tests written for /usr/bin/python3.

The game program writes movra.log beside itself, so parallel tests must not
run the same copy. `run_title` makes a fresh temporary folder, puts a copy
(a hard link where possible) of TheVantrels and a symbolic link to
libmovra-core.so in it (the program finds its folder through /proc/self/exe,
which resolves symbolic links, so the program itself cannot be a link; the
library is opened by path and can), runs it and returns what it did.

    import movra_run
    r = movra_run.run_title("hello", ["--hook", "test_done"], symbols=True)
    assert r.returncode == 0, r.report()
    assert r.summary()[1] == 0
    assert "[dbg] Hello" in r.log

Where things are found (set by `add_title_test` in cmake/TestTitle.cmake):
    MOVRA_BIN_DIR      folder of TheVantrels and libmovra-core.so
                       (default: build/bin of this source tree)
    MOVRA_TITLES_DIR   folder of the built titles, one subfolder per title
                       (default: build/titles)
LAVAPIPE is the environment that puts Vulkan on Mesa's lavapipe (the CPU), as
the renderer's tests run it: env=movra_run.LAVAPIPE.

run_title(title, args=(), timeout=30, symbols=False, disc=None, env=None,
          keep=False, cwd=None, program=None, signal_on=None, wrapper=None) -> RunResult
    title    a title name (a folder under MOVRA_TITLES_DIR), a game folder
             holding default.xbe, or the path of an XBE file
    args     further command-line options, after "<default.xbe> <disc_dir>"
    symbols  True: pass "--symbols <title>.sym" of a named title first
    disc     the disc folder (default: the XBE's folder)
    env      extra environment variables (the rest is inherited; SDL's
             audio driver is "dummy" unless env names another, since a
             headless machine would try its sound devices and fall back)
    keep     keep the temporary folder (its path is in the result)
    cwd      working folder (default: the temporary folder, so the default
             hard-disk folder "hdd" lands there too; with keep=True a test can
             look at <result.dir>/hdd afterwards)
    program  another game program to run in place of TheVantrels (a test
             build with the runtime linked in); it is placed in the folder
             the same way, so its movra.log lands there too
    wrapper  a command that runs the program (for example ["strace", ...]),
             put before it in the argument vector
    signal_on (PREFIX, SIGNAL): sends SIGNAL to the program once a line of
             its standard output begins with PREFIX (a signal death then
             shows as a negative returncode)
The process runs in its own session; at the timeout its whole process group
is killed and `timed_out` is set (returncode is then None).

place_program(folder, program=None) -> path
    puts the game program (or program) and the runtime in folder as run_title
    does, for a test that starts the program itself: its movra.log then lands
    in folder, not beside the build's copy that parallel tests share

script_tree(script, folder) -> root
    a tree of its own for a copy of scripts/run under folder, so that the
    suite's build is neither rebuilt nor written into: ROOT/scripts/run (the
    copy), a ROOT/scripts/build that does nothing, ROOT/build/bin with the
    program and the runtime, ROOT/build/titles/demo

RunResult: returncode, stdout, stderr, log (movra.log text, "" when none was
written), dir (the temporary folder, removed unless keep), timed_out, argv;
and the helpers
    dbg_lines()  the texts of the "[dbg] " lines (the title's DbgPrint output)
    summary()    (passed, failed) from the title's last "N passed, N failed"
                 line, or None
    report()     a text with the command, exit code, output and log, for
                 assertion messages
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile

LAVAPIPE = {"VK_ICD_FILENAMES": "/usr/share/vulkan/icd.d/lvp_icd.i686.json"}

_HERE = os.path.dirname(os.path.abspath(__file__))
_SOURCE = os.path.dirname(os.path.dirname(_HERE))


def bin_dir():
    return os.environ.get("MOVRA_BIN_DIR") or os.path.join(_SOURCE, "build", "bin")


def titles_dir():
    return os.environ.get("MOVRA_TITLES_DIR") or os.path.join(_SOURCE, "build", "titles")


def title_paths(name):
    """(folder, default.xbe, NAME.sym) of a built title."""
    folder = os.path.join(titles_dir(), name)
    return folder, os.path.join(folder, "default.xbe"), os.path.join(folder, name + ".sym")


_SUMMARY = re.compile(r"^(?:\[dbg\] )?(\d+) passed, (\d+) failed$")


class RunResult:
    def __init__(self, argv, returncode, stdout, stderr, log, folder, timed_out):
        self.argv = argv
        self.returncode = returncode
        self.stdout = stdout
        self.stderr = stderr
        self.log = log
        self.dir = folder
        self.timed_out = timed_out

    def dbg_lines(self):
        return [line[len("[dbg] "):] for line in self.log.splitlines() if line.startswith("[dbg] ")]

    def summary(self):
        found = None
        for line in self.log.splitlines() or self.stdout.splitlines():
            m = _SUMMARY.match(line)
            if m:
                found = (int(m.group(1)), int(m.group(2)))
        return found

    def report(self):
        return "command: %s\nexit code: %s%s\n--- stdout ---\n%s\n--- stderr ---\n%s\n--- movra.log ---\n%s" % (
            " ".join(self.argv), self.returncode, " (timed out)" if self.timed_out else "",
            self.stdout, self.stderr, self.log)


def place_program(folder, program=None):
    src = bin_dir()
    library = os.path.join(src, "libmovra-core.so")
    if program is None:
        program = os.path.join(src, "TheVantrels")
    for path in (program, library):
        if not os.path.isfile(path):
            raise FileNotFoundError("%s is not built" % path)
    dst = os.path.join(folder, os.path.basename(program))
    try:
        os.link(program, dst)
    except OSError:
        shutil.copy2(program, dst)
    os.symlink(os.path.abspath(library), os.path.join(folder, "libmovra-core.so"))
    return dst


def _resolve(title):
    """(xbe path, default disc folder, symbol file or None)."""
    if os.path.isfile(title):
        return title, os.path.dirname(os.path.abspath(title)), None
    if os.path.isdir(title):
        return os.path.join(title, "default.xbe"), title, None
    folder, xbe, sym = title_paths(title)
    if not os.path.isfile(xbe):
        raise FileNotFoundError("title %s is not built (%s)" % (title, xbe))
    return xbe, folder, sym


def run_title(title, args=(), timeout=30, symbols=False, disc=None, env=None, keep=False, cwd=None, program=None,
              signal_on=None, wrapper=None):
    xbe, default_disc, sym = _resolve(title)
    folder = tempfile.mkdtemp(prefix="movra-run-")
    try:
        program = place_program(folder, program)
        argv = list(wrapper or []) + [program, os.path.abspath(xbe), os.path.abspath(disc or default_disc)]
        if symbols:
            if not sym:
                raise ValueError("symbols=True needs a title name")
            argv += ["--symbols", sym]
        argv += list(args)
        full_env = dict(os.environ)
        full_env.pop("MOVRA_LOG_APPEND", None)
        full_env["SDL_AUDIODRIVER"] = "dummy"
        if env:
            full_env.update(env)
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                cwd=cwd or folder, env=full_env, start_new_session=True)
        timed_out = False
        head = b""
        if signal_on:
            prefix = signal_on[0].encode()
            for line in iter(proc.stdout.readline, b""):
                head += line
                if line.startswith(prefix):
                    proc.send_signal(signal_on[1])
                    break
        try:
            out, err = proc.communicate(timeout=timeout)
            out = head + out
        except subprocess.TimeoutExpired:
            timed_out = True
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            out, err = proc.communicate()
            out = head + out
        log_path = os.path.join(folder, "movra.log")
        log = ""
        if os.path.exists(log_path):
            with open(log_path, "rb") as f:
                log = f.read().decode("utf-8", "replace")
        return RunResult(argv, None if timed_out else proc.returncode, out.decode("utf-8", "replace"),
                         err.decode("utf-8", "replace"), log, folder, timed_out)
    finally:
        if not keep:
            shutil.rmtree(folder, ignore_errors=True)


def script_tree(script, folder):
    root = os.path.join(folder, "tree")
    scripts = os.path.join(root, "scripts")
    os.makedirs(scripts)
    shutil.copy2(script, os.path.join(scripts, "run"))
    with open(os.path.join(scripts, "build"), "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(os.path.join(scripts, "build"), 0o755)
    bin_folder = os.path.join(root, "build", "bin")
    os.makedirs(bin_folder)
    place_program(bin_folder)
    shutil.copytree(title_paths("demo")[0], os.path.join(root, "build", "titles", "demo"))
    return root
