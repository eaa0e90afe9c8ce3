# SPDX-License-Identifier: MIT
"""Tests of tools/qv-watch, run as a user runs it: on a pseudo-terminal of its
own, whose screen is read back through the terminal emulator pyte.

The expected values come from the text the viewer was given (the captures in
tests/data, or the program's own text kept with --tee), parsed here with
patterns of these tests, never from the viewer's code. Each wait is for an
event (a screen once its redraw has arrived, the viewer's exit) with a
deadline; nothing is timed.
"""

import fcntl
import glob
import math
import os
import re
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

from quorvelatrix_tools import text as program_text

try:
    import pyte
except ImportError:
    print("qv-watch tests skipped: Debian's python3-pyte is not installed")
    sys.exit(77)

TOOL = os.path.join(os.environ["QV_TOOLS"], "qv-watch")
DATA = os.environ["QV_DATA"]
PROGRAM = os.environ.get("QV_PROGRAM")
REDRAW = 0.25          # the viewer's redraw interval
SLEEP_LIMIT = program_text.SLEEP_LIMIT
# The terminal the screen is read through: pyte knows screen's sequences
# (xterm's terminfo also uses REP, which pyte lacks).
ENV = dict(os.environ, TERM="screen", LANG="C.UTF-8", LC_ALL="C.UTF-8")

BLOCK = re.compile(
    r"^Evolution: (\d+) │ Phase: ([A-Za-z ]+) │ K/γ: ([^ ]+) │ Ω: ([^\n]+)\n"
    + "".join(rf"  D{i}: ([0-9.]+) \[Dₙ:([^\]]+)\]\n" for i in range(1, 9)), re.M)


# name: (γ, K) as the programs' table writes them (held to it in program_text_test).
PHASE_TABLE = {name: (str(gamma), str(k)) for name, (gamma, k) in program_text.PHASES.items()}


def data(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def last_block(text):
    """The last complete status block of a text, as its regex groups."""
    blocks = BLOCK.findall(text)
    return blocks[-1] if blocks else None


PHASE_MESSAGE = re.compile(
    r"^\[PHASE\] (?:CV Equilibrium! .* → (Lock) \(|(Emergency) brake! |TIMEOUT: Advancing to "
    r"([A-Za-z ]+) \(|Pluck → (Sustain): |Advancing to ([A-Za-z ]+): )", re.M)
HEADER = re.compile(r"^Evolution: (\d+) ", re.M)


def phase_changes(text):
    """(tick, phase entered) of each of the controller's messages: the tick
    of the next header, or the feedback tick after the last one."""
    out = []
    for m in PHASE_MESSAGE.finditer(text):
        header = HEADER.search(text, m.end())
        if header:
            tick = int(header.group(1))
        else:
            tick = int(HEADER.findall(text, 0, m.start())[-1]) + 100
        out.append((tick, next(g for g in m.groups() if g)))
    return out


def grouped(n):
    return format(int(n), ",").replace(",", " ")


def shown_tick(screen):
    m = re.search(r"Tick +(\d{1,3}(?: \d{3})*) ", screen)
    return digits(m.group(1)) if m else None


def short(text):
    """How an amplitude of up to nine characters, or a longer one, is shown."""
    if len(text) <= 9:
        return text
    whole = text.split(".")[0]
    return f"{whole[0]}.{whole[1:3]}e{len(whole) - 1}"


def digits(text):
    return int(text.replace(" ", ""))


class Terminal:
    """qv-watch with a pseudo-terminal as its controlling terminal: its standard input a
    pipe that the test writes, or that the program writes (program in the same
    process group, so that Ctrl+C reaches both)."""

    def __init__(self, *args, cols=80, rows=24, program=None, stdin=None, file_size=None):
        self.master, self.slave = os.openpty()
        self._winsize(cols, rows)
        self.found = termios.tcgetattr(self.slave)
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.ticks = []   # each tick count the screen showed, in turn: one a redraw
        self.received = 0   # bytes read from the viewer so far
        self.lock = threading.Lock()
        self.err = tempfile.TemporaryFile()
        r, self.pipe = os.pipe()
        pid_r, pid_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:   # the child: only os calls until exec
            try:
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                if program:
                    prog = os.fork()
                    if prog == 0:
                        os.dup2(self.pipe, 1)
                        os.dup2(self.err.fileno(), 2)
                        os.closerange(3, 1024)
                        os.execv(program, [program])
                    os.write(pid_w, str(prog).encode())
                os.close(pid_w)
                if file_size is not None:   # writes beyond it fail, as on a full disk
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
                if stdin is not None:
                    r = os.open(stdin, os.O_RDONLY)
                os.dup2(r, 0)
                os.dup2(self.slave, 1)
                os.dup2(self.slave, 2)
                os.closerange(3, 1024)
                os.execve(sys.executable, [sys.executable, TOOL, *args], ENV)
            finally:
                os._exit(127)
        os.close(r)
        os.close(pid_w)
        if program or stdin is not None:
            os.close(self.pipe)
            self.pipe = None
        with os.fdopen(pid_r, "rb") as f:
            self.program = int(f.read() or 0) or None
        self.status = None
        self.reading = True
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _winsize(self, cols, rows):
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def _read(self):
        while self.reading:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.master, 1 << 16)
                except OSError:
                    return
                with self.lock:
                    self.stream.feed(chunk)
                    self.received += len(chunk)
                    tick = shown_tick("\n".join(self.screen.display[:4]))
                    if tick is not None and (not self.ticks or self.ticks[-1] != tick):
                        self.ticks.append(tick)

    def text(self):
        with self.lock:
            return "\n".join(self.screen.display)

    def wait_for(self, pattern, timeout=20, quiet=0.1, check=None):
        """The screen once pattern shows on it, and the match. A redraw
        arrives in pieces: with check (a function asserting what the whole
        screen must show), the screen is the first on which check passes as
        well, and check's last failure is raised at the deadline; without
        it, the screen once the viewer has written nothing more for quiet
        seconds."""
        deadline = time.monotonic() + timeout
        failure = None
        while True:
            text = self.text()
            m = re.search(pattern, text)
            if m and check:
                try:
                    check(text)
                    return text, m
                except AssertionError as e:
                    failure = e
            elif m:
                with self.lock:
                    before = self.received
                time.sleep(quiet)
                with self.lock:
                    settled = self.received == before
                if settled or time.monotonic() > deadline:
                    text = self.text()
                    m = re.search(pattern, text)
                    if m:
                        return text, m
                continue
            if time.monotonic() > deadline:
                if failure:
                    raise failure
                raise AssertionError(f"{pattern!r} not on the screen:\n{text}")
            time.sleep(0.05)

    def feed(self, chunk):
        os.write(self.pipe, chunk)

    def end_input(self):
        os.close(self.pipe)
        self.pipe = None

    def key(self, keys):
        os.write(self.master, keys)

    def resize(self, cols, rows):
        with self.lock:
            self.screen.resize(rows, cols)
        self._winsize(cols, rows)   # the kernel sends SIGWINCH

    def wait(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
            elif time.monotonic() > deadline:
                raise AssertionError(f"qv-watch still running:\n{self.text()}")
            else:
                time.sleep(0.05)
        self.settle()   # the last of its output
        return self.status

    def settle(self, quiet=0.1, timeout=10):
        """Returns once the viewer has written nothing more for quiet seconds."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                before = self.received
            time.sleep(quiet)
            with self.lock:
                if self.received == before:
                    return

    def close(self):
        # The viewer leads a session and group of its own, the program in it.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.status is None:
            os.waitpid(self.pid, 0)
        self.reading = False
        self.reader.join()
        for fd in (self.master, self.slave, self.pipe):
            if fd is not None:
                os.close(fd)
        self.err.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def assert_restored(self, test):
        """The terminal as it was before the viewer started."""
        test.assertEqual(termios.tcgetattr(self.slave), self.found)
        test.assertFalse(self.screen.cursor.hidden)


def amplitude_rows(screen):
    """(label, bar) of each of the eight dimension rows."""
    rows = re.findall(r"^ D([1-8]) +(\S+) +([ ▏▎▍▌▋▊▉█┊]*?) *Dₙ (\S+)", screen, re.M)
    return {int(d): (amp, bar, dn) for d, amp, bar, dn in rows}


def check_cpu_view(test, screen, text):
    """The screen shows the last complete block of text, its phase and the
    phase changes so far."""
    block = last_block(text)
    count, phase, ratio, omega = block[:4]
    test.assertEqual(shown_tick(screen), int(count))
    gamma, k = PHASE_TABLE[phase]
    test.assertRegex(screen, rf"Phase +{phase} +γ {gamma} +K {k} +K/γ {re.escape(ratio)}")
    test.assertRegex(screen, rf"Ω +{re.escape(omega)}\b")
    rows = amplitude_rows(screen)
    test.assertEqual(sorted(rows), list(range(1, 9)), screen)
    # The scale's marks: 1e50 and 1e100 on the axis below the bars, over a
    # scale from 0.01 (log -2) whose last cell holds 1e100.
    lines = screen.split("\n")
    axis = next(l for l in lines if "┴" in l)
    left = len(axis) - len(axis.lstrip())
    marks = [i - left for i, c in enumerate(axis) if c == "┴"]
    width = marks[1] + 1
    test.assertEqual(marks[0], int(52 / 102 * width))
    for d in range(1, 9):
        amp, dn = block[4 + 2 * (d - 1)], block[5 + 2 * (d - 1)]
        shown, cells, shown_dn = rows[d]
        test.assertEqual((shown, shown_dn), (short(amp), dn), f"D{d}")
        eighths = cells.count("█") * 8 + sum(" ▏▎▍▌▋▊▉".index(c) for c in cells if c in "▏▎▍▌▋▊▉")
        value = float(amp)
        expected = (math.log10(value) + 2) / 102 * width * 8 if value > 0 else 0
        test.assertLessEqual(abs(eighths - expected), 1, f"D{d}: {amp} drawn {cells!r}")
    changes = phase_changes(text)
    test.assertIn(f"Changes    {len(changes)}:" if changes else "Changes    none yet", screen)
    for tick, name in changes[-2:]:
        test.assertIn(f"{grouped(tick)} ", screen)
        test.assertIn(f"→ {name}", screen)


class RealProgram(unittest.TestCase):
    @unittest.skipUnless(PROGRAM, "the CPU program is not built")
    def test_view_shows_the_program_text_of_the_moment(self):
        with tempfile.TemporaryDirectory() as tmp, \
                Terminal("--tee", os.path.join(tmp, "run.log"), program=PROGRAM) as term:
            for least in (3000, 19000):   # past the phase changes; near the guard
                deadline = time.monotonic() + 90
                while (shown_tick(term.text()) or 0) < least:
                    self.assertLess(time.monotonic(), deadline, term.text())
                    time.sleep(0.05)
                # With the program stopped, the view soon shows the last block it
                # wrote (a redraw later; the bound is wide for a loaded machine).
                os.kill(term.program, signal.SIGSTOP)
                deadline = time.monotonic() + 10
                while True:
                    # The capture so far, under its temporary name until the view ends.
                    with open(glob.glob(os.path.join(tmp, ".run.log.*"))[0], encoding="utf-8") as f:
                        text = f.read()
                    if shown_tick(term.text()) == int(last_block(text)[0]):
                        break
                    self.assertLess(time.monotonic(), deadline, term.text())
                    time.sleep(0.05)
                # The whole screen of that redraw, once it has all arrived.
                screen, _ = term.wait_for(rf"Tick +{grouped(last_block(text)[0])} ",
                                          check=lambda s: check_cpu_view(self, s, text))
                os.kill(term.program, signal.SIGCONT)
                # The pace's two figures on one screen: ticks/s rounded to a
                # whole number, its share of the limit to a tenth of a percent.
                pace = re.search(r"Pace +([\d ]+) ticks/s +([\d.]+) % of the sleep's limit", screen)
                if pace:
                    rounding = 0.05 + 0.5 / SLEEP_LIMIT * 100
                    self.assertLessEqual(abs(float(pace.group(2))
                                             - digits(pace.group(1)) / SLEEP_LIMIT * 100), rounding)
            term.key(b"q")
            self.assertEqual(term.wait(), 1)   # left before the run ended

    @unittest.skipUnless(PROGRAM, "the CPU program is not built")
    def test_ctrl_c_ends_the_run_in_order_then_the_view(self):
        with tempfile.TemporaryDirectory() as tmp, \
                Terminal("--tee", os.path.join(tmp, "run.log"), program=PROGRAM) as term:
            term.wait_for(r"Tick +\d+ \d{3} ", timeout=60)
            term.key(b"\x03")   # the terminal's interrupt character: SIGINT to both
            self.assertEqual(term.wait(), 0)   # ends by itself once the run has
            with open(os.path.join(tmp, "run.log"), encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.endswith(
                "\n\n[V4.2] Evolution complete. Final state preserved with arbitrary precision.\n"))
            count = grouped(last_block(text)[0])
            screen = term.text()
            self.assertRegex(screen.replace("\n", ""),
                             rf"qv-watch: the run ended in order \(closing line seen\) at tick "
                             rf"{count} in phase \w+")
            term.assert_restored(self)

    @unittest.skipUnless(PROGRAM, "the CPU program is not built")
    def test_the_view_ends_by_itself_when_the_program_is_stopped_elsewhere(self):
        # As "timeout -s INT 8 quorvelatrix_v42 | qv-watch": the program alone
        # is sent SIGINT, ends in order, and the view ends with its input.
        with Terminal(program=PROGRAM) as term:
            term.wait_for(r"Tick +\d+ \d{3} ", timeout=60)
            os.kill(term.program, signal.SIGINT)
            self.assertEqual(term.wait(), 0)
            screen = term.text()
            self.assertIn("qv-watch: the run ended in order (closing line seen)", screen)
            self.assertRegex(screen, r"Tick +\d+ \d{3} ")   # the last screen left in place
            term.assert_restored(self)


class Replayed(unittest.TestCase):
    def test_captures_shown_and_their_ending_told(self):
        start = data("cpu_run_start.log")
        hostile = b"[PHASE] Advancing to Lock\x1b[1;1HHACKED\x1b]0;title\x07 tail\n"
        cases = [
            # name, input, pattern on the final view, exit status
            ("cut inside a block", start, r"the input ended without the closing line", 1),
            ("starts mid-block, ends in order", data("cpu_run_end.log"), r"ended in order", 0),
            ("not the programs' text", bytes(range(256)) * 64 + b"hello\n" * 100,
             r"the input held none of the programs' text", 1),
            ("escape sequences in a message", start[:start.index(b"[PHASE]")] + hostile,
             r"Message +\[PHASE\] Advancing to Lock\?\[1;1HHACKED\?\]0;title\? tail", 1),
        ]
        for name, body, pattern, status in cases:
            with self.subTest(name), Terminal() as term:
                term.feed(body)
                term.end_input()
                # No key pressed: the view ends once its input has, its last
                # screen left on the terminal above the words on the run.
                self.assertEqual(term.wait(), status)
                screen = term.text()
                self.assertRegex(screen, pattern)
                if b"Evolution" in body:
                    check_cpu_view(self, screen, body.decode("utf-8", "replace"))
                self.assertNotRegex(screen, r"(?m)^HACKED")   # the cursor was not moved
                term.assert_restored(self)

    def test_gpu_capture(self):
        text = data("gpu_run.log").decode()
        lines = re.findall(r"^Evolution: (\d+) .* Ω: ([\d.]+) │ Rate: (\d+) Hz$", text, re.M)
        with Terminal() as term:
            term.feed(text.encode())
            term.end_input()
            self.assertEqual(term.wait(), 0)
            screen, _ = term.wait_for("ended in order")
            steps, omega, rate = lines[-1]
            self.assertRegex(screen, rf"Steps +{grouped(steps)} ")
            self.assertRegex(screen, rf"Rate +{grouped(rate)} Hz")
            self.assertRegex(screen, rf"Ω +{omega}\b")
            self.assertIn(f"status lines {len(lines)}", screen)
            self.assertIn("llvmpipe (LLVM 15.0.6, 256 bits)", screen)
            # The rate chart: one column a status line, the highest rate the tallest.
            top = max(int(r) for _, _, r in lines)
            self.assertRegex(screen, rf"\n +{top} +[ ▁▂▃▄▅▆▇█]*█")

    def test_fast_stream_is_kept_up_with(self):
        # Blocks one write each, as the program writes them, then a burst of
        # 50 000 blocks as fast as the pipe takes them: after each stretch the
        # view shows its last block, and it was redrawn far less often than
        # once a block, however long the stretch took.
        start = data("cpu_run_start.log").decode()
        block = start[start.index("Evolution: 0 │"):start.index("[PHASE]")]
        header, body = block.split("\n", 1)

        def blocks(counts):
            return [header.replace(" 0 ", f" {c} ", 1) + "\n" + body for c in counts]

        with Terminal() as term:
            paced = range(0, 100 * 600, 100)
            for text in blocks(paced):
                term.feed(text.encode())
                time.sleep(0.001)
            term.wait_for(rf"Tick +{grouped(paced[-1])} ", timeout=20)
            shown = len(term.ticks)
            self.assertLess(shown, len(paced) / 4, term.ticks)
            burst = range(paced[-1] + 100, paced[-1] + 100 + 100 * 50_000, 100)
            text = "".join(blocks(burst))
            term.feed(text.encode())
            term.wait_for(rf"Tick +{grouped(burst[-1])} ", timeout=30,
                          check=lambda s: check_cpu_view(self, s, text))
            self.assertLess(len(term.ticks) - shown, len(burst) / 100, term.ticks[shown:])
            term.key(b"q")
            self.assertEqual(term.wait(), 1)


class TerminalAndFile(unittest.TestCase):
    def test_resize(self):
        start = data("cpu_run_start.log")
        with Terminal() as term:
            term.feed(start)
            term.wait_for(r"Tick +20 400 ")
            # Text from elsewhere (the program's standard error) on the
            # terminal: Ctrl+L paints the view over it.
            os.write(term.slave, b"\x1b[12;30HSTRAY TEXT")
            term.wait_for("STRAY TEXT")
            term.key(b"\x0c")

            def repainted(screen):
                self.assertNotIn("STRAY", screen)
                check_cpu_view(self, screen, start.decode())

            term.wait_for(r"Tick +20 400 ", check=repainted)
            for cols, rows in ((120, 30), (70, 20), (80, 24)):
                term.resize(cols, rows)
                if cols < 80 or rows < 24:
                    screen, _ = term.wait_for(
                        rf"needs a terminal of\s+at least 80×24; this one is\s+{cols}×{rows}\.")
                    self.assertNotIn("Tick", screen)
                else:
                    # The bars fill the new width: the 1e100 mark stands 14 cells
                    # from the right edge.
                    term.wait_for(rf"\n {{19}}─[─┴]{{{cols - 35}}}┴ *(\n|$)",
                                  check=lambda s: check_cpu_view(self, s, start.decode()))
            term.end_input()
            self.assertEqual(term.wait(), 1)
            term.assert_restored(self)

    def test_follow_a_growing_file(self):
        start = data("cpu_run_start.log")
        cut = start.index(b"  D3:", start.index("Evolution: 2500 │".encode()))   # inside block 2 500
        lock = start.index(b"\n", start.index(b"[PHASE] Advancing to Lock")) + 1
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "run.log")
            with open(path, "wb") as f:
                f.write(start[:cut])
            with Terminal("--follow", path) as term, open(path, "ab") as log:
                screen, _ = term.wait_for(
                    r"Tick +2 400 ", check=lambda s: check_cpu_view(self, s, start[:cut].decode()))
                self.assertIn("following " + path, screen)
                # The rest of the block, and a phase message whose block has not come.
                log.write(start[cut:lock])
                log.flush()
                def fine_tune_and_message(screen):
                    self.assertRegex(screen, r"Phase +Fine Tune ")
                    self.assertIn("2 600 Fine Tune → Lock", screen)
                    self.assertRegex(screen, r"Message +\[PHASE\] Advancing to Lock:")

                term.wait_for(r"Tick +2 500 ", check=fine_tune_and_message)
                # The file written again from its start: a new run.
                log.truncate(0)
                log.seek(0)
                early = start[:start.index(b"[PHASE]")]
                log.write(early)
                log.flush()
                term.wait_for(r"Tick +0 ", check=lambda s: self.assertIn("Changes    none yet", s))
                log.write(b"\n[V4.2] Evolution complete. Final state preserved with arbitrary "
                          b"precision.\n")
                log.flush()
                self.assertEqual(term.wait(), 0)
                self.assertIn("ended in order", term.text())
                term.assert_restored(self)


class Inputs(unittest.TestCase):
    def test_a_file_or_dev_null_as_standard_input_is_read_once_through(self):
        # No pipe: epoll refuses a regular file and /dev/null.
        cases = [
            (os.path.join(DATA, "cpu_run_end.log"), 0, r"qv-watch: the run ended in order"),
            (os.path.join(DATA, "cpu_run_start.log"), 1, r"qv-watch: the input ended without"),
            (os.devnull, 1, r"qv-watch: the input held none of the programs' text"),
        ]
        for path, status, words in cases:
            with self.subTest(os.path.basename(path)), Terminal(stdin=path) as term:
                self.assertEqual(term.wait(), status)
                screen = term.text()
                self.assertRegex(screen, words)
                self.assertNotIn("Traceback", screen)
                if path != os.devnull:
                    with open(path, "rb") as f:
                        check_cpu_view(self, screen, f.read().decode())
                term.assert_restored(self)

    def test_non_finite_values_are_shown_as_text_without_a_bar(self):
        start = data("cpu_run_start.log")
        block = start[start.index(b"Evolution: 0 "):start.index(b"[PHASE]")]
        cpu = re.sub(rb"(?m)^(  D3: )[0-9.]+", rb"\1inf", block)
        cpu = re.sub(rb"(?m)^(  D5: )[0-9.]+", rb"\1nan", cpu)
        last_rate = re.findall(rb"Rate: [0-9]+ Hz", data("gpu_run.log"))[-1]
        gpu = data("gpu_run.log").replace(last_rate, b"Rate: inf Hz")
        for name, body in (("cpu", cpu), ("gpu", gpu)):
            with self.subTest(name), Terminal() as term:
                term.feed(body)
                term.end_input()
                term.wait()
                screen = term.text()
                self.assertNotIn("Traceback", screen)
                if name == "cpu":
                    rows = amplitude_rows(screen)
                    for d in (3, 5):
                        self.assertEqual(rows[d][0], "inf" if d == 3 else "nan")
                        self.assertEqual(rows[d][1].strip("┊ "), "", f"D{d} has a bar")
                    self.assertEqual(term.status, 1)
                else:
                    self.assertRegex(screen, r"Rate +inf Hz")
                    self.assertEqual(term.status, 0)

    def test_hold_keeps_the_view_until_q(self):
        with Terminal("--hold") as term:
            term.feed(data("cpu_run_end.log"))
            term.end_input()
            term.wait_for("ended in order")
            # Held: still running once the final screen has arrived.
            self.assertEqual(os.waitpid(term.pid, os.WNOHANG), (0, 0))
            term.key(b"q")
            self.assertEqual(term.wait(), 0)
            term.assert_restored(self)


class Tee(unittest.TestCase):
    def test_kept_once_the_view_ends_and_an_earlier_file_kept_on_a_full_disk(self):
        start = data("cpu_run_start.log")
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "run.log")
            for limit, status, words in ((None, 1, "the text is kept in"),
                                         (len(start) // 2, 1, "nothing kept")):
                with open(log, "wb") as f:
                    f.write(b"the earlier run\n")
                with self.subTest(limit=limit), \
                        Terminal("--tee", log, stdin=os.path.join(DATA, "cpu_run_start.log"),
                                 file_size=limit) as term:
                    self.assertEqual(term.wait(), status)
                    self.assertIn(words, term.text().replace("\n", ""))
                    with open(log, "rb") as f:
                        self.assertEqual(f.read(), start if limit is None else b"the earlier run\n")
                    self.assertEqual(os.listdir(tmp), ["run.log"])


class Signals(unittest.TestCase):
    def test_terminal_put_back_when_ended_by_a_signal(self):
        start = data("cpu_run_start.log")
        for signum in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
            with self.subTest(signal.Signals(signum).name), Terminal() as term:
                term.feed(start)
                term.wait_for(r"Tick +20 400 ")
                os.kill(term.pid, signum)
                self.assertEqual(term.wait(), 128 + signum)
                term.assert_restored(self)


class Refusals(unittest.TestCase):
    def test_one_line_and_status_2(self):
        master, slave = os.openpty()
        try:
            with tempfile.TemporaryDirectory() as tmp:
                log = os.path.join(tmp, "run.log")
                with open(log, "wb") as f:
                    f.write(data("gpu_run.log"))
                cases = [
                    ("stdout not a terminal", [], subprocess.PIPE, subprocess.DEVNULL),
                    ("stdin a terminal", [], slave, slave),
                    ("missing file", ["--follow", os.path.join(tmp, "none.log")], slave, None),
                    ("not a regular file", ["--follow", tmp], slave, None),
                    ("tee onto the followed file", ["--follow", log, "--tee", log], slave, None),
                    ("tee not writable", ["--tee", os.path.join(tmp, "no", "x.log")], slave,
                     subprocess.DEVNULL),
                ]
                for name, args, stdout, stdin in cases:
                    with self.subTest(name):
                        result = subprocess.run([sys.executable, TOOL, *args], stdout=stdout,
                                                start_new_session=True,
                                                stdin=stdin, stderr=subprocess.PIPE, env=ENV,
                                                timeout=30)
                        self.assertEqual(result.returncode, 2)
                        self.assertRegex(result.stderr.decode(), r"^qv-watch: [^\n]+\n$")
                        self.assertFalse(result.stdout)
                with open(log, "rb") as f:
                    self.assertEqual(f.read(), data("gpu_run.log"))
        finally:
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    unittest.main()
