#!/usr/bin/python3
"""Process tests of the game program and the runtime's entry."""
import os, re, resource, shutil, signal, subprocess, sys, tempfile, time, unittest

import movra_run

BIN = movra_run.bin_dir()
# a shared library without movra_dll_main
NO_ENTRY = sys.argv.pop(1) if len(sys.argv) > 1 else 'build/tests/start/libstart_no_entry.so'


class Program:
    """A private copy of the programs, so each test has its own movra.log."""

    def __init__(self, with_runtime=True):
        self.dir = tempfile.mkdtemp(prefix='movra-start-')
        self.exe = os.path.join(self.dir, 'TheVantrels')
        shutil.copy(os.path.join(BIN, 'TheVantrels'), self.exe)
        if with_runtime:
            shutil.copy(os.path.join(BIN, 'libmovra-core.so'), self.dir)
        self.log = os.path.join(self.dir, 'movra.log')

    def run(self, *args, cwd=None, env=None, timeout=20):
        return subprocess.run([self.exe, *args], cwd=cwd or self.dir, env=env, capture_output=True, timeout=timeout)

    def log_bytes(self):
        with open(self.log, 'rb') as f:
            return f.read()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class StartTests(unittest.TestCase):
    def setUp(self):
        self.p = Program()

    def tearDown(self):
        self.p.close()

    def test_no_arguments_prints_usage_and_exits_2(self):
        r = self.p.run()
        self.assertEqual(r.returncode, 2)
        self.assertIn(b'usage: TheVantrels', r.stderr)
        self.assertIn(b'usage: TheVantrels', self.p.log_bytes())

    def test_log_begins_with_the_loader_lines_from_another_folder(self):
        other = tempfile.mkdtemp()
        try:
            r = self.p.run(os.path.join(other, 'missing', 'default.xbe'), other, cwd=other)
        finally:
            shutil.rmtree(other)
        lines = self.p.log_bytes().split(b'\n')
        self.assertRegex(lines[0], rb'^\[loader\] exe at [0-9a-f]{8}, low reservation 00010000-00715000\r$')
        self.assertEqual(lines[1], b'[loader] reserved 80000000-88000000; loading libmovra-core.so\r')
        self.assertEqual(lines[2], b'[start] movra: output also in ' + self.p.log.encode() + b'')
        runtime = [l for l in lines[2:] if l]
        self.assertTrue(all(not l.endswith(b'\r') for l in runtime))
        text = b'\n'.join(lines)
        self.assertIn(b'\n[start] movra 0.1.0\n', text)
        self.assertIn(b'\n[start] reading ' + os.path.join(other, 'missing', 'default.xbe').encode(), text)
        self.assertEqual(r.returncode, 1)

    def test_each_run_starts_a_new_log(self):
        self.p.run('/nonexistent/default.xbe', '/tmp')
        self.p.run('/nonexistent/default.xbe', '/tmp')
        self.assertEqual(self.p.log_bytes().count(b'[loader] exe at'), 1)

    def test_missing_xbe_reports_the_system_error(self):
        r = self.p.run('/nonexistent/default.xbe', '/tmp')
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'/nonexistent/default.xbe: No such file or directory\n', r.stderr)
        self.assertIn(b'/nonexistent/default.xbe: No such file or directory\n', self.p.log_bytes())

    def test_unwritable_log_is_reported_and_the_run_goes_on(self):
        os.mkdir(self.p.log)  # a folder where the file should be: no one can open it
        r = self.p.run('/nonexistent/default.xbe', '/tmp')
        self.assertIn(b'[start] movra: output also in (log file not writable)\n', r.stdout)
        self.assertIn(b'[start] reading /nonexistent/default.xbe', r.stdout)
        self.assertEqual(r.returncode, 1)

    def test_closed_output_pipe_does_not_kill_the_runtime(self):
        rd, wr = os.pipe()
        os.close(rd)
        r = subprocess.run([self.p.exe, '/nonexistent/default.xbe', '/tmp'], stdout=wr, stderr=subprocess.PIPE, timeout=20)
        os.close(wr)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b'No such file or directory', self.p.log_bytes())

    def test_unlimited_stack_limit_is_lowered(self):
        r = subprocess.run(['/bin/sh', '-c', 'ulimit -s unlimited && exec "$0" /nonexistent/default.xbe /tmp', self.p.exe],
                           capture_output=True, timeout=20)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(self.p.log_bytes().count(b'[loader] exe at'), 1)


class LoaderTests(unittest.TestCase):
    def test_without_the_runtime_library(self):
        p = Program(with_runtime=False)
        try:
            r = p.run('/nonexistent/default.xbe', '/tmp')
            self.assertEqual(r.returncode, 1)
            self.assertRegex(r.stdout, rb'\[loader\] cannot load libmovra-core.so \(it must be next to the exe\) '
                                       rb'\(error 0x[0-9a-f]{8}\): .*libmovra-core.so')
            self.assertNotIn(b'cannot load', p.log_bytes())
            self.assertIn(b'loading libmovra-core.so\r\n', p.log_bytes())
        finally:
            p.close()

    def test_failures_end_with_the_error_report_and_exit_1(self):
        # (what breaks, the message, the error number's pattern, the detail's pattern)
        small_address_space = lambda: resource.setrlimit(resource.RLIMIT_AS, (64 << 20, 64 << 20))
        cases = [
            ('window', small_address_space,
             rb'\[loader\] cannot reserve 0x80000000-0x88000000 \(is the exe large-address-aware\?\) \(error 0x0000000c\)\r\n'),
            ('no entry', None,
             rb'\[loader\] libmovra-core.so has no movra_dll_main \(error 0x[0-9a-f]{8}\): .*movra_dll_main.*\r\n'),
        ]
        for name, limit, message in cases:
            with self.subTest(name):
                p = Program(with_runtime=False)
                try:
                    if name == 'no entry':
                        shutil.copy(NO_ENTRY, os.path.join(p.dir, 'libmovra-core.so'))
                    r = subprocess.run([p.exe, '/nonexistent/default.xbe', '/tmp'], cwd=p.dir, capture_output=True,
                                       timeout=20, preexec_fn=limit)
                    self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                    self.assertRegex(r.stdout, rb'\A\[loader\] exe at [0-9a-f]{8}, low reservation 00010000-00715000\r\n')
                    self.assertRegex(r.stdout, message + rb'\Z')
                    log = p.log_bytes()
                    # the reservation failure is logged; after the log is closed only the console sees it
                    self.assertEqual(bool(re.search(message, log)), name == 'window', log)
                finally:
                    p.close()


if __name__ == '__main__':
    unittest.main(verbosity=2)
