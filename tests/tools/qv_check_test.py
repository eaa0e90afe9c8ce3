# SPDX-License-Identifier: MIT
"""Tests of qv-check against the real program (QV_PROGRAM) and captures of it.

One capture through tick 5000 is taken from the program at the start; the
faults are put into copies of it at places chosen here, so the range and
line each test expects follow from where the copy was changed. Every
process is started in a session of its own and its whole group ended.
"""

import contextlib
import hashlib
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TOOL = os.path.join(os.environ["QV_TOOLS"], "qv-check")
PROGRAM = os.environ["QV_PROGRAM"]
DATA = os.environ["QV_DATA"]
BUILD = os.environ.get("QV_BUILD_DIR")
CAPTURE_THROUGH = 5000
BLOCK_LINES = 10   # a status block: its header, eight dimensions, an empty line


def end_group(process):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def run(argv, timeout=120, **kwargs):
    """argv run to its end in a session of its own: (status, stdout, stderr)."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    process = subprocess.Popen(argv, stderr=subprocess.PIPE, start_new_session=True, **kwargs)
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        end_group(process)
    return process.returncode, (out or b"").decode(), err.decode()


def run_tool(*args, **kwargs):
    return run([sys.executable, TOOL, *args], **kwargs)


def capture(through):
    """The program's text through the status block of tick `through`."""
    process = subprocess.Popen([PROGRAM], stdout=subprocess.PIPE, start_new_session=True)
    try:
        lines = []
        header = f"Evolution: {through} │".encode()
        for line in process.stdout:
            lines.append(line)
            if line.startswith(header):
                lines += [process.stdout.readline() for _ in range(BLOCK_LINES - 1)]
                break
        return lines
    finally:
        process.stdout.close()
        end_group(process)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def wait_for_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while not (os.path.exists(path) and os.path.getsize(path)):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never written")
        time.sleep(0.02)
    with open(path) as f:
        return int(f.read())


class QvCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        cls.lines = capture(CAPTURE_THROUGH)
        cls.good = cls.write("good.log", cls.lines)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    @classmethod
    def write(cls, name, lines, mode=None):
        path = os.path.join(cls.work.name, name)
        with open(path, "wb") as f:
            f.writelines(lines)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def header_line(self, tick):
        """Index of the header of tick's status block in the capture."""
        header = f"Evolution: {tick} │".encode()
        return next(i for i, line in enumerate(self.lines) if line.startswith(header))

    def perturbed(self, name, index):
        """A copy of the capture with one digit of line `index` changed."""
        lines = list(self.lines)
        at = re.search(rb"[0-9](?=[^0-9]*$)", lines[index]).start()
        lines[index] = lines[index][:at] + (b"1" if lines[index][at:at + 1] != b"1" else b"2") + lines[index][at + 1:]
        return self.write(name, lines)

    def range_digests(self, through):
        """Range digests of the capture, cut after the block of each
        thousandth tick, with hashlib."""
        out, start = [], 0
        for last in range(1000, through + 1, 1000):
            end = self.header_line(last) + BLOCK_LINES
            out.append(f"{last} {hashlib.sha256(b''.join(self.lines[start:end])).hexdigest()}")
            start = end
        return out

    def test_the_program_matches_the_reference_through_tick_100000(self):
        status, out, err = run_tool(PROGRAM)
        self.assertEqual((status, out), (0, "identical through tick 100000\n"), err)

    def test_a_perturbed_capture_names_the_range_it_lies_in(self):
        # (changed line, the range's text in the message); the last line of a
        # range's last block and the first block of the next are the edges.
        cases = [
            (self.header_line(0) - 5, "start-up to tick 1000"),        # [INIT] D8
            (self.header_line(2000) + 8, "tick 1001 to tick 2000"),    # D8 of the range's last block
            (self.header_line(2100) + 1, "tick 2001 to tick 3000"),    # D1 of the next range's first block
            (self.header_line(5000), "tick 4001 to tick 5000"),
        ]
        for index, expected in cases:
            with self.subTest(line=index + 1):
                bad = self.perturbed(f"bad-{index}.log", index)
                status, out, err = run_tool("--through", str(CAPTURE_THROUGH), bad)
                self.assertEqual(status, 1, out + err)
                self.assertIn(f"in the range {expected} ", out)
                with open(bad, "rb") as f:
                    changed = f.readlines()[index].decode().rstrip()
                self.assertIn(f"line {index + 1} of {bad} is the first that differs: {changed}", out)
                status, out, err = run_tool(self.good, bad, "--through", str(CAPTURE_THROUGH))
                self.assertEqual(status, 1, out + err)
                self.assertIn(f"in the range {expected} ", out)
                self.assertIn(f"line {index + 1} of {self.good}: {self.lines[index].decode().rstrip()}", out)

    def test_identical_captures_and_a_capture_checked_short_of_its_end(self):
        copy = self.write("copy.log", self.lines + [b"Evolution: 5100 \xe2\x94\x82 cut"])
        for args in (["--through", "5000", self.good, copy], ["--through", "3000", self.good]):
            with self.subTest(args=args[2:]):
                status, out, err = run_tool(*args)
                self.assertEqual((status, out), (0, f"identical through tick {args[1]}\n"), err)

    def test_captures_told_by_what_they_are(self):
        # A capture with its executable bit, a FIFO and standard input are
        # captures; a script is a command, whatever its bits.
        marked = self.write("marked.log", self.lines, mode=0o755)
        fifo = os.path.join(self.work.name, "run.fifo")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                f.writelines(self.lines)
        writer = threading.Thread(target=feed, daemon=True)
        writer.start()
        with open(self.good, "rb") as stdin:
            cases = [([marked], None), ([fifo], None), (["-"], stdin)]
            for args, given in cases:
                with self.subTest(args[0]):
                    status, out, err = run_tool("--through", "5000", *args, stdin=given)
                    self.assertEqual((status, out), (0, "identical through tick 5000\n"), err)
        writer.join(10)
        script = self.write("cat-it", [b"#!/bin/sh\n", f"cat {self.good}\n".encode()], mode=0o644)
        status, _, err = run_tool("--through", "5000", script)
        self.assertEqual(status, 2)
        self.assertIn(f"cannot run {script}: Permission denied", err)

    def test_input_that_cannot_be_checked_gives_status_2(self):
        early = f"head -n {self.header_line(3000)} {self.good}"
        cut = b"".join(self.lines[:self.header_line(3000) + 3])[:-7]   # inside D2 of tick 3000
        cases = [
            (["--through", "5000", "sh", "-c", early], "ended early, before the status block of tick 5000"),
            (["--through", "1000", "echo", "hello"], "not quorvelatrix_v42's text (the banner was due)"),
            (["--through", "1000", os.path.join(DATA, "gpu_run.log")], "not quorvelatrix_v42's text"),
            (["--through", "6000", self.good], "ended early, before the status block of tick 6000"),
            (["--through", "1500", self.good], "a positive multiple of 1000"),
            (["--through", "101000", self.good], "the reference ends with tick 100000"),
            (["/nonexistent/quorvelatrix_v42"], "cannot run /nonexistent/quorvelatrix_v42: No such file"),
            (["--through", "5000", self.write("crlf.log", [l[:-1] + b"\r\n" for l in self.lines])],
             "crlf.log, line 1: the line ends with a carriage return and a line feed (CR LF)"),
            (["--through", "5000", self.write("headless.log", self.lines[1:])],
             "headless.log lacks the first 1 line of quorvelatrix_v42's text"),
            (["--through", "5000", self.write("bannerless.log", self.lines[self.header_line(0):])],
             "bannerless.log has no banner: it opens with the status block of tick 0"),
            (["--through", "5000", self.write("cut.log", [cut])],
             f"cut.log ended early inside line {self.header_line(3000) + 3}, before the status "
             "block of tick 5000 (the last one read was tick 2900)"),
            (["--through", "5000", self.work.name], "is a folder, neither a capture nor a command"),
            (["--through", "1000", "--", "sh", "-c", "exit 0"], "ended early, before its first status block"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run_tool(*args)
                self.assertEqual(status, 2, out + err)
                self.assertRegex(err, r"^qv-check: [^\n]+\n$")
                self.assertIn(message, err)
                self.assertEqual(out, "")

    def test_a_command_that_does_not_stop_in_order_gives_status_2(self):
        # The whole text, then an exit status or a signal instead of an orderly stop.
        cases = [(f"trap '' INT; cat {self.good}; exit 3", "(exit status 3, closing line missing)"),
                 (f"trap '' INT; cat {self.good}; kill -TERM $$", "(killed by SIGTERM, closing line missing)")]
        for script, words in cases:
            with self.subTest(script):
                status, out, err = run_tool("--through", "5000", "sh", "-c", script)
                self.assertEqual(status, 2, out + err)
                self.assertIn(f"did not stop in order on SIGINT {words}", err)

    def test_a_wrapper_is_stopped_through_its_process_group(self):
        # The shell does not pass SIGINT on: sent to the group, as Ctrl+C
        # does, it reaches the program, which ends in order.
        wrapper = self.write("wrapper", [b"#!/bin/sh\n", b"\"$@\"\n"], mode=0o755)
        status, out, err = run_tool("--through", "3000", wrapper, PROGRAM, timeout=60)
        self.assertEqual((status, out), (0, "identical through tick 3000\n"), err)

    def test_a_command_deaf_to_sigint_is_ended_after_the_wait(self):
        # The text, then a process that ignores SIGINT; with a text that
        # differs, the difference is told first.
        bad = self.perturbed("deaf-bad.log", self.header_line(2500) + 2)
        for name, text, through, stdout in (
                ("identical", self.good, "5000", ""),
                ("differs", bad, "5000", "in the range tick 2001 to tick 3000 ")):
            with self.subTest(name):
                pidfile = os.path.join(self.work.name, f"deaf-{name}.pid")
                script = f"trap '' INT; echo $$ > {pidfile}; cat {text}; exec sleep 600"
                status, out, err = run_tool("--wait", "1", "--through", through, "sh", "-c", script,
                                            timeout=60)
                self.assertEqual(status, 2, out + err)
                self.assertIn("did not end within 1 s of SIGINT to its process group; the group "
                              "was killed", err)
                self.assertIn(stdout, out)
                if stdout:
                    self.assertIn(" is the first that differs: ", out)
                self.assertFalse(alive(wait_for_file(pidfile)))

    def test_ctrl_c_ends_the_check_and_the_command(self):
        pidfile = os.path.join(self.work.name, "interrupted.pid")
        tool = subprocess.Popen([sys.executable, TOOL, "sh", "-c", f"echo $$ > {pidfile}; exec {PROGRAM}"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        try:
            program = wait_for_file(pidfile)
            tool.send_signal(signal.SIGINT)
            out, err = tool.communicate(timeout=60)
        finally:
            end_group(tool)
        self.assertEqual((tool.returncode, out, err), (130, b"", b"qv-check: interrupted\n"))
        self.assertFalse(alive(program))

    def test_ctrl_c_as_the_command_starts_ends_it_too(self):
        # Ctrl+C that lands while Popen returns, after the fork: the command
        # (one that writes nothing, so no broken pipe ends it) is known only
        # once Popen has returned, so without care its group would be left
        # running.
        pidfile = os.path.join(self.work.name, "starting.pid")
        driver = f"""
import os, signal, subprocess, sys
from quorvelatrix_tools import check
popen = subprocess.Popen
def popen_then_ctrl_c(*args, **kwargs):
    process = popen(*args, **kwargs)
    with open({pidfile!r}, "w") as f:
        f.write(str(process.pid))
    os.kill(os.getpid(), signal.SIGINT)
    return process
subprocess.Popen = popen_then_ctrl_c
sys.argv = ["qv-check", "sleep", "600"]
sys.exit(check.entry(data_dir={DATA!r}))
"""
        try:
            status, out, err = run([sys.executable, "-c", driver], timeout=30)
            self.assertEqual((status, out, err), (130, "", "qv-check: interrupted\n"))
            self.assertFalse(alive(int(open(pidfile).read())))
        finally:
            if os.path.exists(pidfile):
                with contextlib.suppress(ProcessLookupError, ValueError):
                    os.killpg(int(open(pidfile).read()), signal.SIGKILL)

    def test_output_errors_give_one_line_and_status_2(self):
        r, w = os.pipe()
        os.close(r)   # as "qv-check ... | true" once true has gone
        full = os.open("/dev/full", os.O_WRONLY)
        try:
            cases = [("full", {"stdout": full}, "No space left on device"),
                     ("broken pipe", {"stdout": w}, "Broken pipe"),
                     ("closed", {"stdout": None, "preexec_fn": lambda: os.close(1)}, "Bad file descriptor")]
            for name, how, reason in cases:
                with self.subTest(name):
                    status, _, err = run_tool("--through", "5000", self.good, **how)
                    self.assertEqual((status, err),
                                     (2, f"qv-check: cannot write to standard output: {reason}\n"))
        finally:
            os.close(w)
            os.close(full)

    def test_digests_printed_and_compared(self):
        expected = self.range_digests(5000)
        # Independent of the reference, and equal to it (regression pin).
        with open(os.path.join(DATA, "cpu_text_digests.txt")) as f:
            pinned = [l.strip() for l in f if l[:1].isdigit()]
        self.assertEqual(expected, pinned[:5])
        status, out, err = run_tool("--digests", "--through", "5000", self.good)
        self.assertEqual(status, 0, err)
        self.assertEqual([l for l in out.splitlines() if not l.startswith("#")], expected)
        here = self.write("here.digests", [out.encode()])
        status, out, err = run_tool("--digests", "--through", "2000", PROGRAM)
        self.assertEqual((status, out.splitlines()[1:]), (0, expected[:2]), err)
        bad = self.perturbed("digest-bad.log", self.header_line(3300) + 4)
        cases = [
            ([here], 0, "identical through tick 5000\n"),
            ([here, self.good], 0, "identical through tick 5000\n"),
            ([bad, here], 1, "differs in the range tick 3001 to tick 4000 (range 4)\n"),
            ([here, "--through", "6000"], 2, ""),
        ]
        for args, code, said in cases:
            with self.subTest(args=args):
                status, out, err = run_tool("--through", "5000", *args)
                self.assertEqual(status, code, out + err)
                self.assertTrue(out.startswith(said), out)
        self.assertIn("ends with tick 5000, before tick 6000", err)

    def test_version(self):
        self.assertEqual(run_tool("--version")[:2], (0, f"qv-check (Quorvelatrix) {os.environ['QV_VERSION']}\n"))

    @unittest.skipUnless(BUILD, "no build to install")
    def test_the_installed_tool_runs_the_installed_program(self):
        with tempfile.TemporaryDirectory() as prefix:
            status, _, err = run(["cmake", "--install", BUILD, "--prefix", prefix,
                                  "--component", "Quorvelatrix_Program"], stdout=subprocess.DEVNULL)
            self.assertEqual(status, 0, err)
            bin_dir = os.path.join(prefix, "bin")
            for tool in ("qv-check", "qv-plot", "qv-watch"):
                with open(os.path.join(bin_dir, tool)) as f:
                    self.assertNotRegex(f.read(), r"build|tests")
            # Nothing of the source tree or the build on its way.
            env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
            status, out, err = run([os.path.join(bin_dir, "qv-check"), "--through", "2000"], env=env,
                                   cwd=prefix)
            self.assertEqual((status, out), (0, "identical through tick 2000\n"), err)
            for tool in ("qv-plot", "qv-watch"):
                status, out, err = run([os.path.join(bin_dir, tool), "--version"], env=env)
                self.assertEqual((status, out), (0, f"{tool} (Quorvelatrix) {os.environ['QV_VERSION']}\n"), err)
            left = [os.path.join(d, f) for d, _, files in os.walk(prefix) for f in files if f.endswith(".pyc")]
            self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
