# SPDX-License-Identifier: MIT
"""Tests of qv-plot on captures of the real programs in tests/data:

- cpu_run_start.log: the first 20 500 ticks of quorvelatrix_v42, cut inside
  the block of tick 20 500; three phase changes, amplitudes of 100 integer
  digits and a runaway-guard reset to 1e50 on tick 19 800;
- cpu_run_end.log: the end of a longer run, starting inside a block and ending
  with the closing line;
- gpu_run.log: a whole run of quorvelatrix_v42_gpu, nine status lines.

The expected figures were counted from the files with grep, as noted beside
each one, not taken from the tool.
"""

import contextlib
import io
import math
import os
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from quorvelatrix_tools import plot as qv

TOOL = os.path.join(os.environ["QV_TOOLS"], "qv-plot")
DATA = os.environ["QV_DATA"]


def data(name):
    return os.path.join(DATA, name)


def read(name):
    with open(data(name), encoding="utf-8") as f:
        return f.read()


def parse_file(name):
    with open(data(name), "rb") as f:
        return qv.parse(f.read())


def run_tool(*args, stdin=None):
    return run([sys.executable, TOOL, *args], input=stdin, capture_output=True)


def run(argv, **kwargs):
    """subprocess.run in a session of its own, its whole group ended after."""
    process = subprocess.Popen(argv, start_new_session=True,
                               stdin=subprocess.PIPE if "input" in kwargs else None,
                               stdout=subprocess.PIPE if kwargs.pop("capture_output", False) else kwargs.pop("stdout", None),
                               stderr=subprocess.PIPE, preexec_fn=kwargs.pop("preexec_fn", None))
    try:
        out, err = process.communicate(kwargs.pop("input", None), timeout=120)
    finally:
        end_group(process)
    return subprocess.CompletedProcess(argv, process.returncode, out, err)


def end_group(process):
    with contextlib.suppress(ProcessLookupError):
        os.killpg(process.pid, signal.SIGKILL)
    process.wait()


def png_size(path):
    """Width and height from the IHDR chunk, after checking the signature and
    that IHDR is the first chunk, as a PNG decoder requires."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


def amplitude_text(capture, count, dim):
    """The integer digits printed for |D<dim>| in the block of tick <count>."""
    block = capture[capture.index(f"Evolution: {count} │"):]
    return re.search(rf"^  D{dim}: (\d+)\.\d\d ", block, re.M).group(1)


def not_captures():
    """Inputs that are refused, by name."""
    start = read("cpu_run_start.log")
    return {
        "empty": b"",
        "text": b"hello\nworld\n",
        "binary": bytes(range(256)) * 8,
        "banner only": start[:start.index("Evolution: 0 │")].encode(),
        "first block cut": start[:start.index("  D5:")].encode(),
        "both programs": (start + read("gpu_run.log")).encode(),
    }


class CpuCapture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cap = parse_file("cpu_run_start.log")

    def test_blocks_of_the_capture(self):
        # grep -c '^Evolution' gives 206 headers; the last block, tick 20 500,
        # lost its lines after D4 and is left out.
        self.assertEqual(self.cap.program, "cpu")
        self.assertEqual(self.cap.blocks, 205)
        self.assertEqual(self.cap.counts, list(range(0, 20401, 100)))
        self.assertFalse(self.cap.completed)
        for series in self.cap.amp_log10 + self.cap.dn:
            self.assertEqual(len(series), 205)

    def test_phase_changes_and_bands(self):
        # grep -A1 '^\[PHASE\]': each message is followed by the header of its tick.
        self.assertEqual(self.cap.transitions,
                         [(100, "Sustain"), (2500, "Fine Tune"), (2600, "Lock")])
        names = [(first, end, qv.PHASES[p]) for first, end, p in qv.phase_runs(self.cap)]
        self.assertEqual(names, [(0, 100, "Pluck"), (100, 2500, "Sustain"),
                                 (2500, 2600, "Fine Tune"), (2600, 20500, "Lock")])

    def test_first_block_values(self):
        # The block of tick 0, as printed.
        first = [1.56, 1.51, 1.07, 1.66, 1.11, 1.72, 1.48, 1.52]
        dn = [0.0, 2.0, 5.7, 12.6, 31.7, 68.8, 160.5, 349.8]
        for i in range(8):
            self.assertAlmostEqual(self.cap.amp_log10[i][0], math.log10(first[i]), places=12)
            self.assertEqual(self.cap.dn[i][0], dn[i])
        self.assertEqual(self.cap.omega[0], 1.0)

    def test_huge_amplitudes_keep_their_magnitude(self):
        text = read("cpu_run_start.log")
        # Magnitudes from Python's exact integers, for a block in the guard's
        # regime and for the block where the guard brought D2 back to 1e50.
        for count, dim, digits in ((20000, 1, 100), (19800, 2, 50), (19800, 1, 100)):
            whole = amplitude_text(text, count, dim)
            self.assertEqual(len(whole), digits)
            got = self.cap.amp_log10[dim - 1][self.cap.counts.index(count)]
            self.assertAlmostEqual(got, math.log10(int(whole)), places=9)
        # Amplitudes of 100 digits in the whole blocks, counted with
        # sed '/^Evolution: 20500 /,$d' cpu_run_start.log | grep -cE '^  D[1-8]: [0-9]{100}\.'
        at_guard = sum(1 for series in self.cap.amp_log10 for v in series if 99 <= v < 100)
        self.assertEqual(at_guard, 112)

    def test_renders_png_of_requested_size_and_svg(self):
        # In this process, so that matplotlib is loaded once for all of them.
        with tempfile.TemporaryDirectory() as tmp:
            for args, size in (([], (1600, 900)), (["--linear", "--size", "1000x625"], (1000, 625))):
                out = os.path.join(tmp, "run.png")
                said = io.StringIO()
                with contextlib.redirect_stdout(said):
                    status = qv.main([data("cpu_run_start.log"), "-o", out, *args])
                self.assertEqual(status, 0)
                self.assertEqual(png_size(out), size)
                self.assertIn("205 status blocks, 3 phase changes", said.getvalue())
            svg = os.path.join(tmp, "run.svg")
            with contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(qv.main([data("cpu_run_start.log"), "-o", svg]), 0)
            with open(svg, "rb") as f:
                self.assertIn(b"<svg", f.read(4096))


class CaptureEdges(unittest.TestCase):
    def test_capture_starting_mid_run_with_closing_line(self):
        # Three dimension lines without their header, then two whole blocks.
        cap = parse_file("cpu_run_end.log")
        self.assertEqual(cap.counts, [485200, 485300])
        self.assertTrue(cap.completed)
        self.assertEqual(cap.transitions, [])
        self.assertEqual([qv.PHASES[p] for p in cap.phase], ["Lock", "Lock"])

    def test_phase_change_without_its_block(self):
        # A run stopped between the controller's message and its status block:
        # the change is kept, on the next feedback tick.
        text = read("cpu_run_start.log")
        cut = text.index("\n", text.index("[PHASE] Advancing to Lock"))
        cap = qv.parse(text[:cut + 1].encode())
        self.assertEqual(cap.transitions[-1], (2600, "Lock"))
        self.assertEqual(cap.counts[-1], 2500)

    def test_magnitudes_from_digits(self):
        cases = [
            ("12345678901234567890123.45", 22 + math.log10(1.2345678901234567890123)),
            ("1" + "0" * 399 + ".00", 399.0),          # beyond the range of a double
            ("9" * 400 + ".99", 400.0),
            ("7" * 5000 + ".77", 4999 + math.log10(70 / 9)),   # 7.77... is 70/9
        ]
        for text, expected in cases:
            with self.subTest(text=text[:30]):
                self.assertAlmostEqual(qv.log10_of_decimal(text), expected, places=9)
        # And in a status block, where a double would hold infinity.
        start = read("cpu_run_start.log")
        block = start[start.index("Evolution: 0 │"):start.index("[PHASE]")]
        whole = "3" + "1" * 399
        huge = re.sub(r"(?m)^(  D4: )\d+", lambda m: m.group(1) + whole, block)
        cap = qv.parse(huge.encode())
        self.assertAlmostEqual(cap.amp_log10[3][0], math.log10(int(whole)), places=9)

    def test_thinning_keeps_extremes_and_order(self):
        import numpy as np
        from matplotlib.figure import Figure
        # A ten-minute run's counts: 100 000 blocks, one every 100 ticks.
        n = 100_000
        x = list(range(0, 100 * n, 100))
        y = [1.0] * n
        y[10], y[54321], y[77777] = 7.0, 250.0, -3.0
        for log_x in (False, True):
            with self.subTest(log_x=log_x):
                xs, (ys,) = qv.thin(x, [y], log_x)
                self.assertLessEqual(len(xs), 2 * qv.MAX_POINTS + 2)
                self.assertEqual((max(ys), min(ys)), (250.0, -3.0))
                self.assertTrue(all(a <= b for a, b in zip(xs, xs[1:])))
                self.assertEqual((xs[0], xs[-1]), (0, x[-1]))
                # Each kept pair is the first and last point of one of
                # MAX_POINTS equal stretches of the axis as drawn.
                ax = Figure().subplots()
                qv.set_count_axis(ax, log_x)
                to_axis = ax.xaxis.get_transform().transform
                px = to_axis(np.array(x, dtype=float))
                scale = qv.MAX_POINTS / (px[-1] - px[0])
                def cell(v):
                    return np.floor((to_axis(np.asarray(v)) - px[0]) * scale)
                self.assertTrue((cell(xs[0::2]) == cell(xs[1::2])).all())
                self.assertEqual(len(xs) // 2, len(np.unique(np.floor((px - px[0]) * scale))))
        # On the logarithmic axis the first 100 blocks, 10 000 ticks, take 7/16
        # of the width (ticks 0 to 100 are drawn a third of a decade wide, then
        # come two of the five decades): every one of them is kept.
        xs, (ys,) = qv.thin(x, [y], True)
        self.assertTrue(set(x[:100]) <= set(xs))
        self.assertIn(7.0, ys)


class GpuCapture(unittest.TestCase):
    def test_status_lines(self):
        # grep '^Evolution' gpu_run.log: steps 10 000 to 90 000.
        cap = parse_file("gpu_run.log")
        self.assertEqual(cap.program, "gpu")
        self.assertEqual(cap.counts, list(range(10000, 90001, 10000)))
        self.assertEqual(cap.omega[0], 8.6772)
        self.assertEqual(len(cap.rate), 9)
        self.assertTrue(cap.completed)

    def test_renders_from_standard_input(self):
        with open(data("gpu_run.log"), "rb") as f:
            capture = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            # Standard input named "-" here; left out in NotACapture.
            out = os.path.join(tmp, "gpu.png")
            result = run_tool("-", "-o", out, "--size", "800x450", stdin=capture)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertEqual(png_size(out), (800, 450))
            self.assertIn(b"9 status lines", result.stdout)


class NotACapture(unittest.TestCase):
    def test_one_line_on_stderr_and_status_1(self):
        with tempfile.TemporaryDirectory() as tmp:
            runs = [(name, ["-o", os.path.join(tmp, f"{n}.png")], body)
                    for n, (name, body) in enumerate(not_captures().items())]
            runs.append(("missing file",
                         [os.path.join(tmp, "none.log"), "-o", os.path.join(tmp, "m.png")], None))
            runs.append(("unwritable output",
                         [data("gpu_run.log"), "-o", os.path.join(tmp, "no", "x.png")], None))
            for name, args, body in runs:
                with self.subTest(name):
                    result = run_tool(*args, stdin=body)
                    self.assertEqual(result.returncode, 1)
                    self.assertRegex(result.stderr.decode(), r"^qv-plot: [^\n]+\n$")
                    self.assertFalse(os.path.exists(args[-1]))

    def test_refused_without_numpy_or_matplotlib(self):
        # None in sys.modules makes an import fail as if the package were missing.
        with mock.patch.dict(sys.modules, {"numpy": None, "matplotlib": None}):
            for name, body in not_captures().items():
                with self.subTest(name):
                    self.assertRaises(qv.CaptureError, qv.parse, body)

    def test_missing_package_named_on_one_line(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "run.png")
            for missing, package in (("numpy", "python3-numpy"),
                                     ("matplotlib", "python3-matplotlib")):
                with self.subTest(missing), mock.patch.dict(sys.modules, {missing: None}):
                    said = io.StringIO()
                    with contextlib.redirect_stderr(said):
                        status = qv.main([data("gpu_run.log"), "-o", out])
                    self.assertEqual(status, 1)
                    self.assertRegex(said.getvalue(), rf"^qv-plot: [^\n]*\b{package}\b[^\n]*\n$")
                    self.assertFalse(os.path.exists(out))


class Interrupted(unittest.TestCase):
    def test_ctrl_c_while_reading_a_file(self):
        # A FIFO with a silent writer keeps the tool waiting in its read.
        with tempfile.TemporaryDirectory() as tmp:
            fifo = os.path.join(tmp, "run.log")
            os.mkfifo(fifo)
            tool = subprocess.Popen([sys.executable, TOOL, fifo, "-o", os.path.join(tmp, "x.png")],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    start_new_session=True)
            self.addCleanup(end_group, tool)
            with open(fifo, "wb"):          # returns once the tool has opened it
                time.sleep(0.2)
                tool.send_signal(signal.SIGINT)
                _, err = tool.communicate(timeout=60)
            self.assertEqual(tool.returncode, 130)
            self.assertRegex(err.decode(), r"^(qv-plot: [^\n]+\n)?$")

    def test_ctrl_c_acts_as_before_once_standard_input_is_read(self):
        before = signal.getsignal(signal.SIGINT)
        for handler in (signal.default_int_handler, signal.SIG_IGN):
            with self.subTest(handler=handler):
                signal.signal(signal.SIGINT, handler)
                try:
                    stdin = io.TextIOWrapper(io.BytesIO(b"Evolution: 0\n"))
                    with mock.patch.object(sys, "stdin", stdin):
                        self.assertEqual(qv.read_capture("-"), b"Evolution: 0\n")
                    self.assertIs(signal.getsignal(signal.SIGINT), handler)
                finally:
                    signal.signal(signal.SIGINT, before)


@contextlib.contextmanager
def small_disk(size):
    """A folder on a tmpfs of `size` bytes where this test may mount one (as
    root), else None: the test then limits the file size instead."""
    with tempfile.TemporaryDirectory() as folder:
        mounted = os.geteuid() == 0 and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        try:
            yield folder if mounted else None
        finally:
            if mounted:
                subprocess.run(["umount", folder], check=False)


def file_size_limit(size):
    """For the child: writes beyond `size` bytes fail with EFBIG, as on a full
    disk, instead of SIGXFSZ ending the process."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


class Output(unittest.TestCase):
    def test_a_full_disk_leaves_the_earlier_picture(self):
        earlier = b"the earlier picture\n" * 500   # 10 kB
        for name in ("run.png", "run.svg"):
            with self.subTest(name), small_disk(64 * 1024) as disk, \
                    tempfile.TemporaryDirectory() as tmp:
                folder = disk or tmp
                out = os.path.join(folder, name)
                with open(out, "wb") as f:
                    f.write(earlier)
                if disk:   # the rest of the disk filled up but for a few kB
                    with open(os.path.join(folder, "filler"), "wb") as f:
                        f.write(b"x" * (64 * 1024 - len(earlier) - 8192))
                result = run([sys.executable, TOOL, data("cpu_run_start.log"), "-o", out],
                             capture_output=True,
                             preexec_fn=None if disk else file_size_limit(len(earlier) + 4096))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr.decode(), rf"^qv-plot: cannot write {re.escape(out)}: [^\n]+\n$")
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), earlier)
                self.assertEqual(sorted(os.listdir(folder)), sorted([name] + (["filler"] if disk else [])))

    def test_ctrl_c_while_writing_leaves_the_earlier_picture(self):
        from matplotlib.figure import Figure

        def cut(fig, f, **kwargs):
            f.write(b"\x89PNG half a picture")
            raise KeyboardInterrupt
        with tempfile.TemporaryDirectory() as tmp, mock.patch.object(Figure, "savefig", cut):
            out = os.path.join(tmp, "run.png")
            with open(out, "wb") as f:
                f.write(b"earlier")
            with contextlib.redirect_stderr(io.StringIO()) as said:
                self.assertEqual(qv.main([data("gpu_run.log"), "-o", out]), 130)
            self.assertEqual(said.getvalue(), "qv-plot: interrupted\n")
            self.assertEqual(os.listdir(tmp), ["run.png"])
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"earlier")

    def test_standard_output_errors_and_a_device_as_the_picture(self):
        def closed():
            os.close(1)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "gpu.png")
            r, w = os.pipe()
            os.close(r)   # as "qv-plot ... | true" once true has gone
            full = os.open("/dev/full", os.O_WRONLY)
            try:
                cases = [("full", {"stdout": full}, "No space left on device"),
                         ("broken pipe", {"stdout": w}, "Broken pipe"),
                         ("closed", {"preexec_fn": closed}, "Bad file descriptor")]
                for name, how, reason in cases:
                    with self.subTest(name):
                        result = run([sys.executable, TOOL, data("gpu_run.log"), "-o", out,
                                      "--size", "400x300"], **how)
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual(result.stderr.decode(),
                                         f"qv-plot: cannot write to standard output: {reason}\n")
                        self.assertEqual(png_size(out), (400, 300))   # the picture was drawn
                        os.unlink(out)
            finally:
                os.close(w)
                os.close(full)
            result = run_tool(data("gpu_run.log"), "-o", "/dev/full")
            self.assertEqual((result.returncode, result.stderr.decode()),
                             (1, "qv-plot: cannot write /dev/full: No space left on device\n"))


class LinearReading(unittest.TestCase):
    def test_newlines_turned_into_carriage_returns(self):
        # 1.2 MB of capture with CR for LF (or CR LF): read as the newlines
        # they were, in one pass (a backtracking pattern took minutes here).
        with open(data("cpu_run_start.log"), "rb") as f:
            capture = f.read()
        for ending in (b"\r", b"\r\n"):
            with self.subTest(ending=ending):
                cap = qv.parse(capture.replace(b"\n", ending) * 8)
                self.assertEqual(cap.blocks, 8 * 205)
                self.assertEqual(len(cap.transitions), 8 * 3)

    def test_non_finite_amplitudes_are_left_undrawn(self):
        start = read("cpu_run_start.log")
        block = start[start.index("Evolution: 0 │"):start.index("[PHASE]")]
        odd = re.sub(r"(?m)^(  D2: )[0-9.]+", r"\g<1>inf", block)
        odd = re.sub(r"(?m)^(  D4: )[0-9.]+", r"\g<1>nan", odd)
        cap = qv.parse(odd.encode())
        self.assertEqual(cap.blocks, 1)
        self.assertTrue(math.isnan(cap.amp_log10[1][0]) and math.isnan(cap.amp_log10[3][0]))
        self.assertAlmostEqual(cap.amp_log10[0][0], math.log10(1.56), places=12)


if __name__ == "__main__":
    unittest.main()
