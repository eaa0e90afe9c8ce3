# SPDX-License-Identifier: MIT
"""Tests of tools/qv-check against the real program (QV_PROGRAM) and
captures of it.

One capture through tick 5000 is taken from the program at the start; the
faults are put into copies of it at places chosen here, so the range and
line each test expects follow from where the copy was changed.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

TOOL = os.environ["QV_CHECK"]
PROGRAM = os.environ["QV_PROGRAM"]
DATA = os.environ["QV_DATA"]
CAPTURE_THROUGH = 5000


def run_tool(*args):
    return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True, timeout=240)


def capture(through):
    """The program's text through the status block of tick `through`."""
    process = subprocess.Popen([PROGRAM], stdout=subprocess.PIPE)
    lines = []
    header = f"Evolution: {through} │".encode()
    for line in process.stdout:
        lines.append(line)
        if line.startswith(header):
            lines += [process.stdout.readline() for _ in range(9)]
            break
    process.send_signal(signal.SIGINT)
    process.communicate()
    return lines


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
    def write(cls, name, lines):
        path = os.path.join(cls.work.name, name)
        with open(path, "wb") as f:
            f.writelines(lines)
        return path

    def header_line(self, tick):
        """Index of the header of tick's status block in the capture."""
        header = f"Evolution: {tick} │".encode()
        return next(i for i, line in enumerate(self.lines) if line.startswith(header))

    def perturbed(self, name, index):
        """A copy of the capture with one digit of line `index` changed."""
        lines = list(self.lines)
        digit = re.search(rb"[0-9](?=[^0-9]*$)", lines[index])
        at = digit.start()
        lines[index] = lines[index][:at] + (b"1" if lines[index][at:at + 1] != b"1" else b"2") + lines[index][at + 1:]
        return self.write(name, lines)

    def test_the_program_matches_the_reference_through_tick_100000(self):
        result = run_tool(PROGRAM)
        self.assertEqual((result.returncode, result.stdout), (0, "identical through tick 100000\n"),
                         result.stderr)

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
                result = run_tool("--through", str(CAPTURE_THROUGH), bad)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(f"in the range {expected} ", result.stdout)
                self.assertIn(f"line {index + 1} of {bad} is the first that differs: "
                              f"{open(bad, 'rb').readlines()[index].decode().rstrip()}", result.stdout)
                pair = run_tool("--through", str(CAPTURE_THROUGH), self.good, bad)
                self.assertEqual(pair.returncode, 1, pair.stdout + pair.stderr)
                self.assertIn(f"in the range {expected} ", pair.stdout)
                self.assertIn(f"line {index + 1} of {self.good}: {self.lines[index].decode().rstrip()}",
                              pair.stdout)

    def test_identical_captures_and_a_capture_checked_short_of_its_end(self):
        copy = self.write("copy.log", self.lines + [b"Evolution: 5100 \xe2\x94\x82 cut"])
        for args in (["--through", "5000", self.good, copy], ["--through", "3000", self.good]):
            with self.subTest(args=args[2:]):
                result = run_tool(*args)
                self.assertEqual((result.returncode, result.stdout),
                                 (0, f"identical through tick {args[1]}\n"), result.stderr)

    def test_input_that_cannot_be_checked_gives_status_2(self):
        early = f"head -n {self.header_line(3000)} {self.good}"
        cases = [
            (["--through", "5000", "sh", "-c", early], "ended before the status block of tick 5000"),
            (["--through", "1000", "echo", "hello"], "not quorvelatrix_v42's text"),
            (["--through", "1000", os.path.join(DATA, "gpu_run.log")], "not quorvelatrix_v42's text"),
            (["--through", "6000", self.good], "ended before the status block of tick 6000"),
            (["--through", "1500", self.good], "a positive multiple of 1000"),
            (["--through", "101000", self.good], "the reference ends with tick 100000"),
            (["/nonexistent/quorvelatrix_v42"], "cannot run"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run_tool(*args)
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")

    def test_a_command_that_does_not_stop_in_order_gives_status_2(self):
        # The whole text, then an exit status of 3 instead of an orderly stop.
        script = f"cat {self.good}; exit 3"
        result = run_tool("--through", "5000", "sh", "-c", script)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn("did not stop in order", result.stderr)


if __name__ == "__main__":
    unittest.main()
