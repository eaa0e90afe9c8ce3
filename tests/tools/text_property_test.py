# SPDX-License-Identifier: MIT
"""Property tests of the tools' text readers (qv-check's Reader, qv-plot's
parse, qv-watch's Run) with Debian's python3-hypothesis: whatever bytes come
in, the only exception is the tool's own error, and a real capture cut
anywhere reads as the blocks that are whole in it."""

import contextlib
import io
import os
import re
import sys
import tempfile
import unittest

try:
    from hypothesis import HealthCheck, given, settings, strategies as st
except ImportError:
    print("text property tests skipped: Debian's python3-hypothesis is not installed")
    sys.exit(77)

from quorvelatrix_tools import check, plot, watch

DATA = os.environ["QV_DATA"]
with open(os.path.join(DATA, "cpu_run_start.log"), "rb") as f:
    RUN = f.read()
# The start-up and the first three status blocks (ticks 0 to 200), with
# the controller's message before the block of tick 100.
SAMPLE = RUN[:RUN.index(b"Evolution: 300 ")]
# Where each block is whole: the end of its D8 line, with the tick.
BLOCK_ENDS = [(m.end(), int(m.group(1))) for m in re.finditer(
    rb"(?m)^Evolution: (\d+) .*\n(?:  D[1-8]: .*\n){8}", SAMPLE)]
PROPERTIES = settings(max_examples=300, deadline=None, database=None, derandomize=True,
                      suppress_health_check=[HealthCheck.too_slow])


def read_ranges(data, through=1000):
    """qv-check's reading of data: the range digests, or its CheckError."""
    reader = check.Reader(io.BytesIO(data), "capture")
    return [reader.next_range(i, through) for i in range(1, through // check.RANGE_TICKS + 1)]


def parsed(data):
    try:
        return plot.parse(data)
    except plot.CaptureError:
        return None


def watched(pieces):
    run = watch.Run()
    for piece in pieces:
        run.feed(piece)
    run.finish()
    return run


def mutations():
    """The sample with bytes put in at places: NUL, non-UTF-8, CR, CR LF."""
    odd = st.sampled_from([b"\x00", b"\xff", b"\xc3", b"\xe2\x94", b"\r", b"\r\n", b"\n", b"\x1b[2J"])
    return st.lists(st.tuples(st.integers(0, len(SAMPLE)), odd), max_size=6).map(
        lambda edits: insert(SAMPLE, edits))


def insert(data, edits):
    for at, what in sorted(edits, reverse=True):
        data = data[:at] + what + data[at:]
    return data


def split(data, cuts):
    points = sorted({0, len(data), *(c % (len(data) + 1) for c in cuts)})
    return [data[a:b] for a, b in zip(points, points[1:])]


class AnyBytes(unittest.TestCase):
    @PROPERTIES
    @given(st.one_of(st.binary(max_size=4096), mutations()), st.lists(st.integers(0, 1 << 16), max_size=8))
    def test_readers_raise_only_their_own_errors(self, data, cuts):
        with contextlib.suppress(check.CheckError):
            read_ranges(data)
        parsed(data)
        watched(split(data, cuts))

    @PROPERTIES
    @given(st.one_of(st.binary(max_size=2048), mutations()))
    def test_qv_check_ends_with_one_line_and_status_2(self, data):
        with tempfile.NamedTemporaryFile(suffix=".log") as f:
            f.write(data)
            f.flush()
            out, err = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                status = check.main(["--through", "1000", f.name], data_dir=DATA)
        self.assertEqual((status, out.getvalue()), (2, ""))
        self.assertRegex(err.getvalue(), r"^qv-check: [^\n]+\n$")


class CutCaptures(unittest.TestCase):
    def test_a_capture_cut_at_every_offset(self):
        self.assertEqual([tick for _, tick in BLOCK_ENDS], [0, 100, 200])
        for offset in range(len(SAMPLE) + 1):
            cut = SAMPLE[:offset]
            whole = [tick for end, tick in BLOCK_ENDS if end <= offset]
            with self.subTest(offset=offset):
                with self.assertRaises(check.CheckError) as said:
                    read_ranges(cut)
                where = ", before" if offset == 0 or cut.endswith(b"\n") else " inside line"
                self.assertIn(f"capture ended early{where}", str(said.exception))
                cap = parsed(cut)
                self.assertEqual(cap.counts if cap else [], whole)
                run = watched([cut[:offset // 2], cut[offset // 2:]])
                self.assertEqual(run.block["count"] if run.block else None,
                                 whole[-1] if whole else None)

    def test_the_first_range_of_the_run_is_the_references(self):
        # The capture's range digest through tick 1000, with the reference.
        ranges = read_ranges(RUN, 1000)
        with open(os.path.join(DATA, check.DIGESTS)) as f:
            first = next(line.split()[1] for line in f if line[:1].isdigit())
        self.assertEqual(ranges[0].digest, first)

    @PROPERTIES
    @given(mutations(), st.lists(st.integers(0, 1 << 16), max_size=8))
    def test_pieces_do_not_change_what_the_view_reads(self, data, cuts):
        whole, pieces = watched([data]), watched(split(data, cuts))
        self.assertEqual((pieces.block, pieces.count, pieces.changes, pieces.closed),
                         (whole.block, whole.count, whole.changes, whole.closed))


if __name__ == "__main__":
    unittest.main()
