# SPDX-License-Identifier: MIT
"""qv-watch: a live view of a running quorvelatrix_v42 or quorvelatrix_v42_gpu.

It redraws the terminal a few times a second, however fast the text comes:
each chunk read is scanned for the last complete status block and for the
controller's messages, and everything else is passed over. Exit status: 0 when
the input ended with the program's closing line, 1 when it ended (or the view
was left) without it, 2 when the view cannot start.
"""

import argparse
import collections
import curses
import locale
import math
import os
import re
import selectors
import signal
import stat
import sys
import time

from . import VERSION
from . import text as qt
from .cli import ReplacedFile, ToolError, run as run_tool

TOOL = "qv-watch"
DIMS = qt.DIMS
# name: (damping γ, coupling K), the controller's five phases
PHASES = qt.PHASES
SLEEP_LIMIT = qt.SLEEP_LIMIT          # ticks a second that the tick's sleep alone allows
FEEDBACK_PERIOD = qt.FEEDBACK_PERIOD  # phase changes happen on feedback ticks
SCALE_LOG10 = (-2.0, qt.GUARD_LOG10)  # 0.01, the least amplitude printed above 0.00, to the guard
GUARD_LOG10 = qt.GUARD_LOG10
GUARD_RESET_LOG10 = qt.GUARD_RESET_LOG10
MIN_COLS, MIN_ROWS = 80, 24
REDRAW = 0.25              # seconds between redraws while text arrives
IDLE_REDRAW = 1.0          # and while it does not (the clocks still move)
PACE_WINDOW = 3.0          # seconds of arrivals the pace is measured over
FOLLOW_POLL = 0.1          # seconds between looks at a followed file
READ_SIZE = 1 << 20
LINE_LIMIT = 1 << 16       # a longer line is no line of the programs: skipped
HISTORY = 512              # GPU status lines kept for the charts

# A block is searched for from the last header backwards, so a block that
# lost lines never matches; each line that matters is found by the newline
# before it.
CPU_BLOCK = qt.CPU_BLOCK
EVENTS = (b"Evolution: ", qt.PHASE_MARK, qt.CLOSING_CPU, qt.CLOSING_GPU, qt.RENDERER)
EVENT = re.compile(b"\\n(" + b"|".join(re.escape(e) for e in EVENTS) + b")([^\\n]*)")
BLOCK_LINES = DIMS + 1
# Line openings of the programs' other text: banner, start-up, device, errors.
PROGRAM_LINE = re.compile(b"\\n(?:" + b"|".join(re.escape(o) for o in qt.PROGRAM_OPENINGS) + b")")
amplitude_log10 = qt.amplitude_log10
group_digits = qt.group_digits


def printable(raw):
    """Input text made safe to show: no control characters reach the terminal."""
    text = raw.decode("utf-8", "replace")
    return "".join(c if c.isprintable() else "?" for c in text)


class Run:
    """What the text read so far says about the run."""

    def __init__(self):
        self.program = None          # "cpu" or "gpu", from the last status line
        self.lines = 0               # complete lines read
        self.recognised = False      # a line of the programs' text was seen
        self.blocks = 0              # CPU status headers, GPU status lines
        self.count = None            # tick or step count of the last status line
        self.first_count = None
        self.block = None            # the last complete CPU block, as a dict
        self.changes = []            # [tick, from phase, to phase]; tick None until known
        self.change_total = 0
        self.message = None          # the last [PHASE] line
        self.phase = None            # the phase of the last status header
        self.gpu = collections.deque(maxlen=HISTORY)   # (steps, omega, rate) per line
        self.renderer = None
        self.closed = False          # the closing line was seen
        self._tail = b""             # unfinished text: a block in progress, a part line
        self._scanned = 0            # bytes of _tail already scanned for events
        self._skipping = False       # inside an overlong line

    def feed(self, chunk):
        """Takes the next bytes of the stream, in any pieces."""
        if self._skipping:
            nl = chunk.find(b"\n")
            if nl < 0:
                return
            self._skipping = False
            chunk = chunk[nl + 1:]
        buf = self._tail + chunk.replace(b"\r", b"")
        cut = buf.rfind(b"\n") + 1
        if cut == 0:
            if len(buf) > LINE_LIMIT:
                self._tail, self._scanned, self._skipping = b"", 0, True
            else:
                self._tail = buf
            return
        # A newline before the text lets every line be found by the one before it.
        self._scan(b"\n" + buf[self._scanned:cut])
        whole = b"\n" + buf[:cut]
        keep = self._last_block(whole)
        if keep > BLOCK_LINES * LINE_LIMIT:   # no block of the programs is that long
            keep = 0
        start = max(cut - keep, 0) if keep else cut
        self._tail, self._scanned = buf[start:], cut - start

    def _scan(self, text):
        self.lines += text.count(b"\n") - 1
        if not self.recognised and PROGRAM_LINE.search(text):
            self.recognised = True
        for m in EVENT.finditer(text):
            kind, rest = m.group(1), m.group(2)
            if kind == b"Evolution: ":
                self._header(kind + rest)
            elif kind == qt.PHASE_MARK:
                self.message = printable(kind + rest)
                name = qt.phase_entered(kind + rest)
                if name:
                    self.changes.append([None, self.phase, name])
                    self.change_total += 1
                    del self.changes[:-HISTORY]
            elif kind == qt.RENDERER:
                self.renderer = printable(rest).strip()
            else:
                self.closed = True

    def _header(self, line):
        gpu = qt.GPU_STATUS.fullmatch(line)
        header = gpu or qt.HEADER.fullmatch(line)
        if not header:
            return
        self.blocks += 1
        self.count = int(header.group(1))
        if self.first_count is None:
            self.first_count = self.count
        self.phase = header.group(2).decode()
        self.program = "gpu" if gpu else "cpu"
        for change in self.changes:
            if change[0] is None:
                change[0] = self.count
        if gpu:
            self.gpu.append((self.count, gpu.group(4).decode(), gpu.group(5).decode()))

    def _last_block(self, whole):
        """Records the last complete CPU block of whole (which starts with a
        newline); returns how many bytes at its end to keep: a block that may
        still be completed by the lines to come."""
        keep, end, tries = 0, len(whole), 0
        while tries < 3:
            pos = whole.rfind(b"\nEvolution: ", 0, end)
            if pos < 0:
                break
            m = CPU_BLOCK.match(whole, pos + 1)
            if m:
                self._take_block(m)
                break
            if keep == 0 and tries == 0 and whole.count(b"\n", pos + 1) < BLOCK_LINES:
                keep = len(whole) - pos - 1
            end, tries = pos, tries + 1
        return keep

    def _take_block(self, m):
        g = [x.decode() for x in m.groups()]
        self.block = {
            "count": int(g[0]), "phase": g[1], "ratio": g[2], "omega": g[3],
            "amps": [g[4 + 2 * i] for i in range(DIMS)],
            "dn": [g[5 + 2 * i] for i in range(DIMS)],
        }

    def finish(self):
        """The stream has ended: a change whose block never came happened on
        the feedback tick after the last header."""
        for change in self.changes:
            if change[0] is None:
                change[0] = (self.count or 0) + FEEDBACK_PERIOD


def group_digits(n):
    return f"{n:,}".replace(",", " ")


def clock(seconds):
    minutes, s = divmod(seconds, 60)
    hours, m = divmod(int(minutes), 60)
    return f"{hours}:{m:02d}:{s:04.1f}" if hours else f"{m}:{s:04.1f}"


def short_amplitude(text):
    """A printed amplitude in at most nine characters: as printed when it
    fits, otherwise its leading digits and power of ten (truncated, never
    rounded up past what was printed)."""
    if len(text) <= 9:
        return text
    whole = text.partition(".")[0].lstrip("0") or "0"
    return f"{whole[0]}.{whole[1:3]}e{len(whole) - 1}"


class Pace:
    """Ticks a second over the last few seconds of arrivals."""

    def __init__(self):
        self.samples = collections.deque()

    def add(self, now, count):
        if not self.samples or self.samples[-1][1] != count:
            self.samples.append((now, count))
        while len(self.samples) > 2 and self.samples[1][0] < now - PACE_WINDOW:
            self.samples.popleft()

    def reset(self):
        self.samples.clear()

    def rate(self, now, ended=False):
        if ended and self.samples:   # the pace as it last was
            now = self.samples[-1][0]
        if len(self.samples) < 2 or now - self.samples[0][0] < 0.5:
            return None
        return (self.samples[-1][1] - self.samples[0][1]) / (now - self.samples[0][0])


class Glyphs:
    def __init__(self, unicode):
        if unicode:
            self.eighths = " ▏▎▍▌▋▊▉█"
            self.rows = " ▁▂▃▄▅▆▇█"
            self.mark, self.axis, self.tick = "┊", "─", "┴"
            self.gamma, self.omega, self.dn, self.arrow, self.times = "γ", "Ω", "Dₙ", "→", "×"
            self.dot = "·"
        else:
            self.eighths = " " * 8 + "#"
            self.rows = " " * 8 + "#"
            self.mark, self.axis, self.tick = ":", "-", "+"
            self.gamma, self.omega, self.dn, self.arrow, self.times = "g", "Omega", "Dn", "->", "x"
            self.dot = "|"


def bar(glyphs, fraction, width):
    """A horizontal bar of width cells filled to fraction, in eighths of a cell."""
    eighths = max(0, min(width * 8, round(fraction * width * 8)))
    full, part = divmod(eighths, 8)
    return glyphs.eighths[8] * full + (glyphs.eighths[part] if part else "")


def scale_column(log10, width):
    lo, hi = SCALE_LOG10
    return (log10 - lo) / (hi - lo) * width


class View:
    """Draws a Run on a curses screen."""

    def __init__(self, screen, source, glyphs, encoding):
        self.screen = screen
        self.encoding = encoding
        self.source = source
        self.g = glyphs
        self.shadow = {}             # row: the characters put there, for the last screen
        self.colours = {}
        if curses.has_colors():
            curses.start_color()
            try:
                curses.use_default_colors()
                background = -1
            except curses.error:
                background = curses.COLOR_BLACK
            for n, (name, fg) in enumerate((("bar", curses.COLOR_GREEN), ("guard", curses.COLOR_RED),
                                            ("phase", curses.COLOR_CYAN),
                                            ("warn", curses.COLOR_YELLOW)), start=1):
                curses.init_pair(n, fg, background)
                self.colours[name] = curses.color_pair(n)

    def colour(self, name):
        return self.colours.get(name, 0)

    def put(self, y, x, text, attr=0):
        rows, cols = self.screen.getmaxyx()
        if y >= rows or x >= cols:
            return
        # What the terminal's encoding lacks (in the input text, say) shows as "?".
        text = text[:max(cols - x - (y == rows - 1), 0)]
        text = text.encode(self.encoding, "replace").decode(self.encoding)
        row = self.shadow.setdefault(y, [])
        row.extend(" " * (x + len(text) - len(row)))
        row[x:x + len(text)] = text
        try:
            self.screen.addstr(y, x, text, attr)
        except curses.error:
            pass

    def shown(self):
        """The text of the last screen drawn, line by line."""
        if not self.shadow:
            return []
        return ["".join(self.shadow.get(y, [])).rstrip() for y in range(max(self.shadow) + 1)]

    def draw(self, run, status, ended, now, started, pace, tee_error):
        self.screen.erase()
        self.shadow = {}
        rows, cols = self.screen.getmaxyx()
        if cols < MIN_COLS or rows < MIN_ROWS:
            words = (f"qv-watch needs a terminal of at least {MIN_COLS}{self.g.times}{MIN_ROWS}; "
                     f"this one is {cols}{self.g.times}{rows}.").split()
            y, line = 0, ""
            for w in words:
                if line and len(line) + 1 + len(w) > cols:
                    self.put(y, 0, line)
                    y, line = y + 1, w
                else:
                    line = f"{line} {w}" if line else w
            self.put(y, 0, line)
            self.screen.noutrefresh()
            curses.doupdate()
            return
        program = {"cpu": "quorvelatrix_v42", "gpu": "quorvelatrix_v42_gpu"}.get(run.program, "")
        title = f" qv-watch  {program}  {self.source}"[:max(cols - len(status) - 3, 0)]
        self.put(0, 0, title.ljust(cols - len(status) - 1) + status + " ", curses.A_REVERSE)
        if run.program == "gpu":
            self.draw_gpu(run, now, started)
        elif run.block is not None:
            self.draw_cpu(run, now, started, pace, ended)
        else:
            self.put(2, 2, "Waiting for the first status block: "
                     f"{group_digits(run.lines)} lines read" +
                     ("." if run.recognised or not run.lines
                      else ", none of them the programs' text."))
        bottom = rows - 1
        if tee_error:
            self.put(bottom - 1, 1, tee_error, self.colour("warn") | curses.A_BOLD)
        self.put(bottom, 1, status_help(status).replace("·", self.g.dot), curses.A_DIM)
        self.screen.noutrefresh()
        curses.doupdate()

    def since(self, started, now):
        if not started:
            return ""
        t0, first = started
        return f"{clock(now - t0)} since tick {group_digits(first)}"

    def draw_cpu(self, run, now, started, pace, ended):
        b = run.block
        cols = self.screen.getmaxyx()[1]
        bold = curses.A_BOLD
        self.put(2, 1, "Tick", bold)
        self.put(2, 12, f"{group_digits(b['count']):<14}")
        self.put(2, 28, self.since(started, now))
        self.put(2, cols - 24, f"status blocks {group_digits(run.blocks)}".rjust(22))
        self.draw_pace(3, pace.rate(now, ended), ended)
        self.draw_phase(4, run, b)
        self.put(5, 1, "Changes", bold)
        self.draw_changes(run, 5, 12, cols - 13, 2)
        self.put(7, 1, "Message", bold)
        self.put(7, 12, run.message or "none yet")
        self.draw_amplitudes(9, b)

    def draw_pace(self, y, rate, ended):
        """The ticks a second, and their share of what the tick's sleep allows."""
        cols = self.screen.getmaxyx()[1]
        self.put(y, 1, "Pace", curses.A_BOLD)
        if rate is None:
            self.put(y, 12, "not measured" if ended else "measuring ...")
            return
        share = rate / SLEEP_LIMIT
        self.put(y, 12, f"{group_digits(round(rate))} ticks/s")
        self.put(y, 28, f"{share * 100:5.1f} % of the sleep's limit of "
                        f"{group_digits(SLEEP_LIMIT)} ticks/s")
        width = cols - 78
        if width >= 6:
            self.put(y, 76, "[" + bar(self.g, min(share, 1.0), width).ljust(width) + "]",
                     self.colour("bar"))

    def draw_phase(self, y, run, b):
        g, bold = self.g, curses.A_BOLD
        gamma, k = PHASES[b["phase"]]
        self.put(y, 1, "Phase", bold)
        self.put(y, 12, b["phase"], self.colour("phase") | bold)
        self.put(y, 24, f"{g.gamma} {gamma}   K {k}   K/{g.gamma} {b['ratio']}:1")
        changes = [c for c in run.changes if c[0] is not None and c[0] <= b["count"]]
        if changes:
            self.put(y, 56, f"since tick {group_digits(changes[-1][0])}")

    def draw_amplitudes(self, top, b):
        """The amplitudes on a log scale from 0.01 to the guard's 1e100, a bar
        each, with the guard's two levels marked."""
        g, bold = self.g, curses.A_BOLD
        cols = self.screen.getmaxyx()[1]
        left, right = 19, 14
        width = cols - left - right
        self.put(top, 1, "Amplitudes", bold)
        self.put(top, 12, "log scale")
        marks = [(GUARD_RESET_LOG10, "1e50"), (GUARD_LOG10, "1e100")]
        mark_cols = [min(int(scale_column(v, width)), width - 1) for v, _ in marks]
        for i in range(DIMS):
            self.draw_amplitude_row(top + 1 + i, i, b, left, width, mark_cols)
        axis = [g.axis] * width
        for c in mark_cols:
            axis[c] = g.tick
        self.put(top + 1 + DIMS, left, "".join(axis))
        labels = top + 2 + DIMS
        self.put(labels, left, "0.01")
        self.put(labels, left + mark_cols[0] - 3, "1e50", self.colour("guard"))
        self.put(labels, left + mark_cols[1] - 4, "1e100", self.colour("guard"))
        self.put(labels + 1, left + mark_cols[0] - 22,
                 f"guard: above 1e100 {g.arrow} back to 1e50", curses.A_DIM)
        self.put(labels + 2, 1, f"{g.omega}", bold)
        self.put(labels + 2, 12, b["omega"])

    def draw_amplitude_row(self, y, i, b, left, width, mark_cols):
        g = self.g
        text = b["amps"][i]
        lg = amplitude_log10(text)
        self.put(y, 1, f"D{i + 1}", curses.A_BOLD)
        self.put(y, 5, short_amplitude(text).rjust(12))
        cells = bar(g, scale_column(lg, width) / width, width) if lg is not None else ""
        row = list(cells.ljust(width))
        for c in mark_cols:
            if row[c] == " ":
                row[c] = g.mark
        line = "".join(row)
        self.put(y, left, line, self.colour("bar"))
        for c in mark_cols:
            if line[c] == g.mark:
                self.put(y, left + c, g.mark, self.colour("guard"))
        self.put(y, left + width + 1, f"{g.dn} {b['dn'][i]}")

    def draw_changes(self, run, y, x, width, lines):
        if not run.changes:
            self.put(y, x, "none yet")
            return
        arrow = self.g.arrow
        # A change whose status block has not come yet happened on the next feedback tick.
        pending = (run.count or 0) + FEEDBACK_PERIOD
        parts = [f"{group_digits(pending if t is None else t)} {f + ' ' if f else ''}{arrow} {to}"
                 for t, f, to in run.changes]
        # The latest changes that fit, oldest first, none split across lines.
        for first in range(len(parts)):
            rows = [f"{run.change_total}:" + (" ..." if first else "")]
            for n, p in enumerate(parts[first:]):
                sep = " " if n == 0 else f" {self.g.dot} "
                if len(rows[-1]) + len(sep) + len(p) > width:
                    rows.append(p)
                else:
                    rows[-1] += sep + p
            if len(rows) <= lines:
                break
        for n, text in enumerate(rows[-lines:]):
            self.put(y + n, x, text[:width])

    def draw_gpu(self, run, now, started):
        g = self.g
        rows, cols = self.screen.getmaxyx()
        bold = curses.A_BOLD
        steps, omega, rate = run.gpu[-1]
        self.put(2, 1, "Steps", bold)
        self.put(2, 12, group_digits(steps))
        if started:
            t0, first = started
            self.put(2, 28, f"{clock(now - t0)} since step {group_digits(first)}")
        self.put(2, cols - 24, f"status lines {group_digits(run.blocks)}".rjust(22))
        self.put(3, 1, "Rate", bold)
        hz = qt.finite(rate)
        self.put(3, 12, f"{group_digits(round(hz)) if hz is not None else rate} Hz")
        self.put(4, 1, g.omega, bold)
        self.put(4, 12, omega)
        self.put(5, 1, "Phase", bold)
        self.put(5, 12, f"{run.phase} (the GPU program never changes it)", self.colour("phase"))
        self.put(6, 1, "Device", bold)
        self.put(6, 12, run.renderer or "not named in the input")
        height = (rows - 12) // 2
        self.chart(8, "Step rate (Hz)", [r for _, _, r in run.gpu], height)
        self.chart(9 + height, f"{g.omega}", [o for _, o, _ in run.gpu], height)

    def chart(self, y, title, values, height):
        """A column chart of the latest values, one column a status line."""
        rows, cols = self.screen.getmaxyx()
        width = cols - 14
        values = [v for v in map(qt.finite, values) if v is not None][-width:]
        if not values:
            return
        lo, hi = min(0.0, min(values)), max(values)
        self.put(y, 1, title, curses.A_BOLD)
        self.put(y, 24, f"the last {len(values)} status lines, one column each")
        span = (hi - lo) or 1.0
        for n, v in enumerate(values):
            eighths = round((v - lo) / span * (height - 1) * 8)
            for r in range(height - 1):
                fill = max(0, min(8, eighths - 8 * r))
                if fill:
                    self.put(y + height - 1 - r, 12 + n, self.g.rows[fill], self.colour("bar"))
        self.put(y + 1, 1, f"{hi:.6g}".rjust(10))
        self.put(y + height - 1, 1, f"{lo:.6g}".rjust(10))


def status_help(status):
    if status == "running":
        return "Ctrl+C ends the run in order, then the view · q leaves the view now"
    if status.startswith("Ctrl+C"):
        return "waiting for the program's closing line · Ctrl+C again or q leaves now"
    return "q leaves the view"


def outcome(run):
    """How the run ended, from the text read: (exit status, words, short words)."""
    if run.closed:
        return 0, "the run ended in order (closing line seen)", "ended in order"
    if not run.recognised:
        return 1, "the input held none of the programs' text", "not the programs' text"
    if run.blocks == 0:
        return (1, "the input ended before the first status line, without the closing line",
                "ended, no closing line")
    return (1, "the input ended without the closing line: the run was cut",
            "ended, no closing line")


def keyboard_fd():
    """A descriptor for the keyboard: the terminal, when one can be opened."""
    try:
        return os.open("/dev/tty", os.O_RDONLY | os.O_NOCTTY)
    except OSError:
        return None


class Watch:
    def __init__(self, args):
        self.args = args
        self.run = Run()
        self.pace = Pace()
        self.started = None          # (wall time, first count) of the first live status line
        self.ended = False           # the input has ended
        self.ended_at = None
        self.interrupted = 0         # Ctrl+C presses
        self.leave = False
        self.signalled = None        # SIGTERM, SIGHUP or SIGQUIT
        self.resized = False
        self.tee = None
        self.tee_error = None
        self.catching_up = False
        self.offset = 0              # bytes read from a followed file
        self.force_draw = False
        self.read_error = None

    # -- input ---------------------------------------------------------------
    def take(self, data, now):
        if self.tee is not None:
            try:
                self.tee.write(data)
            except ToolError as e:
                self.tee.discard()
                self.tee = None
                self.tee_error = f"--tee: {e}; nothing kept"
        before = self.run.count
        self.run.feed(data)
        if self.run.count is not None and not self.catching_up:
            if self.started is None:
                # From the first count this chunk brought, or, after the
                # backlog of a followed file, from where that ended.
                self.started = (now, before if before is not None else self.run.first_count)
            self.pace.add(now, self.run.count)

    def end_input(self):
        if not self.ended:
            self.ended = True
            self.ended_at = time.monotonic()
            self.force_draw = True
            self.run.finish()

    def read_follow(self, fd):
        """Reads what the followed file holds beyond what was read."""
        size = os.fstat(fd).st_size
        if size < self.offset:   # written again from the start: a new run
            os.lseek(fd, 0, os.SEEK_SET)
            self.offset = 0
            self.run, self.started = Run(), None
            self.pace.reset()
        deadline = time.monotonic() + REDRAW / 2
        while time.monotonic() < deadline:
            data = os.read(fd, READ_SIZE)
            if not data:
                self.catching_up = False
                break
            self.offset += len(data)
            self.take(data, time.monotonic())
            if self.run.closed:
                break
        if self.run.closed:
            self.end_input()

    def read_through(self, fd):
        """Reads standard input that is a file, not a pipe: once through,
        a slice between redraws, to its end."""
        deadline = time.monotonic() + REDRAW / 2
        while time.monotonic() < deadline:
            try:
                data = os.read(fd, READ_SIZE)
            except BlockingIOError:
                return
            except OSError as e:
                self.read_error = f"standard input: {e.strerror}"
                data = b""
            if not data:
                self.end_input()
                return
            self.take(data, time.monotonic())

    # -- signals -------------------------------------------------------------
    def on_interrupt(self, signum, frame):
        self.interrupted += 1
        if self.interrupted > 1 or self.ended or self.args.follow:
            self.leave = True

    def on_terminate(self, signum, frame):
        self.signalled = signum
        self.leave = True

    def on_resize(self, signum, frame):
        self.resized = True

    def status(self, now):
        if self.ended:
            return outcome(self.run)[2]
        if self.interrupted:
            return "Ctrl+C: the run is ending"
        if self.started and self.pace.samples and now - self.pace.samples[-1][0] > 2:
            return f"no new text for {now - self.pace.samples[-1][0]:.0f} s"
        return "running"

    # -- the loop --------------------------------------------------------------
    def start_view(self, screen):
        try:
            curses.curs_set(0)
        except curses.error:   # a terminal that cannot hide its cursor
            pass
        screen.keypad(True)
        screen.nodelay(True)
        encoding = locale.getpreferredencoding(False) or "ascii"
        unicode = encoding.lower().replace("-", "") == "utf8"
        return View(screen, "following " + self.args.follow if self.args.follow
                    else "from standard input", Glyphs(unicode), encoding)

    def register(self, sel, data_fd, keys, wake_r):
        """Registers what the loop waits on; True when the input is to be read
        through instead."""
        sel.register(wake_r, selectors.EVENT_READ)
        if keys is not None:
            sel.register(keys, selectors.EVENT_READ)
        # A regular file or a device such as /dev/null is no pipe: epoll
        # refuses it, and it is read once through, a slice at a time.
        if not self.args.follow:
            try:
                sel.register(data_fd, selectors.EVENT_READ)
            except PermissionError:
                self.catching_up = True
                return True
        return False

    def wait_time(self, now, last_draw, dirty, next_poll, through):
        """How long the loop may wait for its descriptors: until the next
        redraw, the next look at a followed file, or not at all while a file
        is read through."""
        due = last_draw + (REDRAW if dirty else IDLE_REDRAW)
        wait = max(0.0, due - now)
        if self.args.follow and not self.ended:
            wait = min(wait, max(0.0, next_poll - now))
        if through and not self.ended:
            wait = 0.0
        return wait

    # Each handler of a descriptor that is ready returns whether the view is
    # to be redrawn.
    @staticmethod
    def drain_wakeups(wake_r):
        try:
            while os.read(wake_r, 512):
                pass
        except BlockingIOError:
            pass
        return False

    def read_ready(self, sel, data_fd):
        try:
            data = os.read(data_fd, READ_SIZE)
        except OSError as e:
            self.read_error = f"standard input: {e.strerror}"
            data = b""
        if data:
            self.take(data, time.monotonic())
        else:
            sel.unregister(data_fd)
            self.end_input()
        return True

    def read_keys(self, screen):
        while True:
            ch = screen.getch()
            if ch == -1:
                break
            if ch in (ord("q"), ord("Q")):
                self.leave = True
            elif ch in (curses.KEY_RESIZE, 12):   # 12: Ctrl+L
                # Also paints over what the program wrote to
                # the terminal on its standard error.
                self.resized = True
        return False

    def poll_follow(self, data_fd):
        before = self.offset
        self.read_follow(data_fd)
        return self.offset != before

    def resize(self, screen):
        self.resized = False
        size = os.get_terminal_size(sys.stdout.fileno())
        curses.resizeterm(size.lines, size.columns)
        screen.clear()

    def redraw(self, view, now):
        clock = self.ended_at if self.ended else now   # it stops with the run
        view.draw(self.run, self.status(now), self.ended, clock, self.started,
                  self.pace, self.tee_error)

    def loop(self, screen, data_fd, keys, wake_r):
        view = self.start_view(screen)
        sel = selectors.DefaultSelector()
        try:
            through = self.register(sel, data_fd, keys, wake_r)
            handlers = {wake_r: lambda: self.drain_wakeups(wake_r),
                        data_fd: lambda: self.read_ready(sel, data_fd)}
            if keys is not None:
                handlers[keys] = lambda: self.read_keys(screen)
            last_draw, dirty = 0.0, True
            next_poll = 0.0
            while not self.leave:
                now = time.monotonic()
                if self.ended and (self.interrupted or keys is None or not self.args.hold):
                    break
                for key, _ in sel.select(self.wait_time(now, last_draw, dirty, next_poll, through)):
                    dirty = handlers[key.fd]() or dirty
                now = time.monotonic()
                if self.args.follow and not self.ended and now >= next_poll:
                    dirty = self.poll_follow(data_fd) or dirty
                    next_poll = now + FOLLOW_POLL
                if through and not self.ended:
                    self.read_through(data_fd)
                    dirty = True
                if self.resized:
                    self.resize(screen)
                    last_draw = 0.0
                if self.force_draw or now >= last_draw + (REDRAW if dirty else IDLE_REDRAW):
                    self.redraw(view, now)
                    last_draw, dirty, self.force_draw = now, False, False
        finally:
            sel.close()
        return view.shown()


def fail(message):
    raise ToolError(message)


def watch(argv):
    ap = argparse.ArgumentParser(
        prog=TOOL,
        description="Watch a run of quorvelatrix_v42 or quorvelatrix_v42_gpu live: read its "
                    "text from standard input (a pipe, or a file read once through), or "
                    "follow a capture file as it grows. The view ends by itself once its "
                    "input has ended, leaving its last screen on the terminal.")
    ap.add_argument("--follow", metavar="FILE",
                    help="follow FILE as it grows, from its start, instead of reading standard input")
    ap.add_argument("--tee", metavar="FILE",
                    help="write the exact text read to FILE as well (under a temporary name "
                         "until the view ends)")
    ap.add_argument("--hold", action="store_true",
                    help="once the input has ended, keep the view until q is pressed")
    ap.add_argument("--version", action="version", version=f"{TOOL} (Quorvelatrix) {VERSION}")
    args = ap.parse_args(argv)

    if not os.isatty(sys.stdout.fileno()) if sys.stdout else True:
        return fail("standard output is not a terminal; to keep a run, use tee or --tee FILE")
    if not args.follow and os.isatty(sys.stdin.fileno()):
        return fail("standard input is a terminal: pipe a program's output into qv-watch, "
                    "or use --follow FILE")
    watch = Watch(args)
    try:
        # Not blocking in the open: a FIFO would wait there for its writer.
        data_fd = (os.open(args.follow, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
                   if args.follow else os.dup(0))
    except OSError as e:
        return fail(f"cannot read {args.follow}: {e.strerror}")
    if args.follow and not stat.S_ISREG(os.fstat(data_fd).st_mode):
        return fail(f"{args.follow} is not a regular file: pipe it into qv-watch instead")
    watch.catching_up = bool(args.follow)
    if args.tee:
        try:
            source, kept = os.fstat(data_fd), os.stat(args.tee)
            if (source.st_dev, source.st_ino) == (kept.st_dev, kept.st_ino):
                return fail(f"--tee {args.tee} is the input itself")
        except OSError:   # no such file yet
            pass
        watch.tee = ReplacedFile(args.tee)
    try:
        return watch_on_terminal(args, watch, data_fd)
    finally:
        if watch.tee is not None:
            watch.tee.discard()   # kept only by an orderly end


def keyboard_on_stdin():
    """Puts the keyboard on standard input, where curses reads its keys, or
    /dev/null when there is no terminal to read; the keys' descriptor (0) or
    None."""
    keys = 0 if os.isatty(0) else keyboard_fd()
    if keys is not None and keys != 0:
        os.dup2(keys, 0)
        os.close(keys)
        keys = 0
    elif keys is None:
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.close(null)
    return keys


def catch_signals(watch):
    """The handlers only note what came; a pipe wakes the loop. Returns the
    pipe's reading end."""
    wake_r, wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wake_w, warn_on_full_buffer=False)
    for signum, handler in ((signal.SIGINT, watch.on_interrupt),
                            (signal.SIGTERM, watch.on_terminate),
                            (signal.SIGHUP, watch.on_terminate),
                            (signal.SIGQUIT, watch.on_terminate),
                            (signal.SIGWINCH, watch.on_resize)):
        signal.signal(signum, handler)
    return wake_r


def keep_tee(watch):
    if watch.tee is not None:
        try:
            watch.tee.commit()
        except ToolError as e:
            watch.tee_error = f"--tee: {e}"
        watch.tee = None


def where_it_ended(run):
    """Where the last status shown was: " at tick N in phase P, C phase
    changes", or "" before any."""
    shown = run.block["count"] if run.program == "cpu" and run.block else run.count
    if shown is None:
        return ""
    unit = "tick" if run.program == "cpu" else "step"
    where = f" at {unit} {group_digits(shown)}"
    if run.program == "cpu" and run.phase:
        where += f" in phase {run.phase}, {run.change_total} phase changes"
    return where


def closing_words(args, watch):
    """The exit status, and the one line on how the run ended."""
    code, words, _ = outcome(watch.run) if watch.ended else (1, "left before the run ended", "")
    if watch.tee_error:
        code = 1
    if watch.read_error:
        words = f"{words}; reading stopped: {watch.read_error}"
    kept = f"; {watch.tee_error}" if watch.tee_error else (
        f"; the text is kept in {args.tee}" if args.tee else "")
    return code, f"{TOOL}: {words}{where_it_ended(watch.run)}{kept}\n"


def watch_on_terminal(args, watch, data_fd):
    keys = keyboard_on_stdin()
    locale.setlocale(locale.LC_ALL, "")
    # In place before curses starts, so that no signal finds the terminal
    # changed and nobody to put it back.
    wake_r = catch_signals(watch)
    try:
        screen = curses.initscr()
    except curses.error as e:
        return fail(f"cannot drive this terminal ({os.environ.get('TERM', 'no TERM')}): {e}")
    last_screen = []
    try:
        curses.noecho()
        curses.cbreak()   # not raw: Ctrl+C stays a signal to the whole pipeline
        signal.signal(signal.SIGWINCH, watch.on_resize)   # in place of curses' own
        last_screen = watch.loop(screen, data_fd, keys, wake_r)
    finally:
        curses.endwin()
    keep_tee(watch)
    if watch.signalled:
        return 128 + watch.signalled
    code, words = closing_words(args, watch)
    # The view's last screen stays on the terminal's normal screen, when
    # the view ended by itself, with the words on how the run ended below.
    # The bottom line, the keys' help, no longer applies.
    left = last_screen[:-1] if watch.ended and not watch.leave else []
    while left and not left[-1]:
        left.pop()
    try:
        sys.stdout.write("".join(line + "\n" for line in left) + words)
        sys.stdout.flush()
    except OSError:   # the terminal has gone
        pass
    return code


def main(argv=None):
    """Exit status: 0 the input ended with the closing line, 1 otherwise,
    2 the view cannot start, 128 + the signal that ended it."""
    return run_tool(TOOL, watch, argv, 2)


def entry(data_dir=None, program_dir=None):
    return main()
