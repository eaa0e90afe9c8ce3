# SPDX-License-Identifier: MIT
"""qv-plot: draw the evolution of a captured run of quorvelatrix_v42 or
quorvelatrix_v42_gpu as one PNG (or SVG) picture.

The capture may be cut anywhere: a status block missing some of its lines is
left out, lines that are not the programs' status or phase lines are ignored.
numpy and matplotlib are loaded only once the input has been found to be a
capture, so that anything else is refused at once.
"""

import argparse
import bisect
import os
import re
import signal
import sys

from . import text
from .cli import ReplacedFile, ToolError, say, run

TOOL = "qv-plot"
DIMS = text.DIMS
PHASES = text.PHASE_NAMES
PHASE_COLOURS = {
    "Emergency": "#e15759",
    "Pluck": "#f28e2b",
    "Sustain": "#edc948",
    "Fine Tune": "#76b7b2",
    "Lock": "#59a14f",
}
DIM_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
               "#9467bd", "#8c564b", "#e377c2", "#17becf")
GUARD_LOG10 = text.GUARD_LOG10
GUARD_RESET_LOG10 = text.GUARD_RESET_LOG10
FEEDBACK_PERIOD = text.FEEDBACK_PERIOD
MAX_POINTS = 2000         # points per curve kept after thinning; the picture is 1600 px wide
SYMLOG_LINSCALE = 0.3     # matplotlib's linscale: how wide a logarithmic count axis draws ticks 0 to 100

# The capture is searched as bytes, a line or a status block at a time, each
# found by the newline before it: a million lines take a few seconds, and a
# block that lost lines simply does not match.
CPU_HEADER = re.compile(b"\n(?:" + text.HEADER.pattern + b")(?=\n)")
GPU_LINE = re.compile(b"\n(?:" + text.GPU_STATUS.pattern + b")(?=\n)")
CPU_BLOCK = re.compile(b"\n(?:" + text.CPU_BLOCK.pattern + b")")
PHASE_MARK = b"\n" + text.PHASE_MARK
CLOSING_LINES = (b"\n" + text.CLOSING_CPU + b"\n", b"\n" + text.CLOSING_GPU + b"\n")
RENDERER = re.compile(b"\n" + re.escape(text.RENDERER) + b"([^\n]*)")


class CaptureError(ToolError):
    """The input cannot be plotted; the message is the one line shown."""


log10_of_decimal = text.log10_of_decimal


class Capture:
    """What a capture holds, in the order the program printed it."""

    def __init__(self):
        self.program = None            # "cpu" or "gpu"
        self.counts = []               # evolution count of each complete block (CPU) or line (GPU)
        self.omega = []
        self.phase = []                # index into PHASES, per CPU block
        self.amp_log10 = [[] for _ in range(DIMS)]
        self.dn = [[] for _ in range(DIMS)]
        self.rate = []                 # GPU only
        self.transitions = []          # (count, phase name entered)
        self.completed = False         # the closing line was seen
        self.renderer = None           # the GPU program's renderer line

    @property
    def blocks(self):
        return len(self.counts)


def amplitudes_log10(texts):
    """log10 of the printed amplitudes; NaN for 0.00, nan and inf."""
    import numpy as np
    values = np.array(texts).astype(float)
    out = np.full(len(values), np.nan)
    drawn = np.isfinite(values) & (values > 0)
    out[drawn] = np.log10(values[drawn])
    for k in np.flatnonzero(np.isinf(values)):
        shown = text.amplitude_log10(texts[k].decode())   # digits beyond a double, or inf
        if shown is not None:
            out[k] = shown
    return out


def phase_lines(data):
    """The controller's messages: (match, where its line starts)."""
    pos = data.find(PHASE_MARK)
    while pos >= 0:
        end = data.find(b"\n", pos + 1)
        line = data[pos + 1:end]
        if text.PHASE_MESSAGE.fullmatch(line):
            yield text.phase_entered(line), pos, end
        pos = data.find(PHASE_MARK, end)


def parse(data):
    """The status blocks, phase changes and status lines of a capture (bytes)."""
    # Line ends turned into CR LF or CR alone are read as the newlines they
    # were; a newline before the text lets every line be found by the one
    # before it.
    data = b"\n" + data.replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    # A last line without its newline was cut: its figures may lack digits.
    data = data[:data.rfind(b"\n") + 1]
    cap = Capture()
    headers = [(m.start(), int(m.group(1))) for m in CPU_HEADER.finditer(data)]
    gpu = GPU_LINE.findall(data) if b" Hz\n" in data else []
    if headers and gpu:
        raise CaptureError("the input mixes the output of quorvelatrix_v42 and quorvelatrix_v42_gpu")
    blocks = [] if gpu else CPU_BLOCK.findall(data)
    if not gpu and not blocks:
        raise CaptureError("no complete status block of quorvelatrix_v42 in the input"
                           if headers else "not a capture of quorvelatrix_v42 or "
                           "quorvelatrix_v42_gpu: no status lines found")
    import numpy as np   # only now, so that anything else is refused without it

    if gpu:
        cap.program = "gpu"
        cap.counts = [int(g[0]) for g in gpu]
        cap.omega = np.array([g[3] for g in gpu]).astype(float)
        cap.rate = np.array([g[4] for g in gpu]).astype(float)
        found = RENDERER.search(data)
        if found:
            cap.renderer = found.group(1).decode("utf-8", "replace").strip()
    else:
        cap.program = "cpu"
        columns = list(zip(*blocks))
        cap.counts = [int(c) for c in columns[0]]
        cap.phase = [PHASES.index(name.decode()) for name in columns[1]]
        cap.omega = np.array(columns[3]).astype(float)
        cap.amp_log10 = [amplitudes_log10(columns[4 + 2 * i]) for i in range(DIMS)]
        cap.dn = [np.array(columns[5 + 2 * i]).astype(float) for i in range(DIMS)]
        starts = [pos for pos, _ in headers]
        for name, start, end in phase_lines(data):
            after = bisect.bisect_left(starts, end)
            if after < len(headers):
                count = headers[after][1]
            else:
                # The run stopped before the status block of the tick that
                # changed the phase: the feedback tick after the last header.
                before = bisect.bisect_left(starts, start) - 1
                count = (headers[before][1] if before >= 0 else 0) + FEEDBACK_PERIOD
            cap.transitions.append((count, name))
    cap.completed = any(line in data for line in CLOSING_LINES)
    return cap


def read_capture(path):
    """The whole input as text. On standard input a first Ctrl+C, which also
    stops the program writing into the pipe, lets its last lines arrive; a
    second one stops reading at once. Afterwards Ctrl+C acts as before, so
    that a long render can still be stopped."""
    if path in (None, "-"):
        stream, interrupts = sys.stdin.buffer, [0]

        def on_interrupt(signum, frame):
            interrupts[0] += 1
            if interrupts[0] > 1:
                raise KeyboardInterrupt

        previous = signal.signal(signal.SIGINT, on_interrupt)
        chunks = []
        try:
            while True:
                chunk = stream.read1(1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
        except KeyboardInterrupt:
            pass
        finally:
            signal.signal(signal.SIGINT, previous)
        data = b"".join(chunks)
    else:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise CaptureError(f"cannot read {path}: {e.strerror}") from None
    return data


def thin(x, ys, log_x=False, max_points=MAX_POINTS):
    """Curves of at most about 2 * max_points points. The points are grouped by
    the stretch of the count axis, in the axis's own scale, that they fall in,
    and each group keeps only its lowest and highest value: spikes survive,
    and the early ticks of a logarithmic axis keep all their detail."""
    import numpy as np
    x = np.asarray(x, dtype=float)
    ys = [np.asarray(y, dtype=float) for y in ys]
    n = len(x)
    if n <= 2 * max_points:
        return x, ys
    if log_x:   # the position on the axis that set_count_axis sets up
        from matplotlib.scale import SymmetricalLogTransform
        t = SymmetricalLogTransform(10, FEEDBACK_PERIOD, SYMLOG_LINSCALE).transform(x)
    else:
        t = x
    span = t.max() - t.min()
    group = np.floor((t - t.min()) * (max_points / span)) if span > 0 else np.zeros(n)
    starts = np.concatenate(([0], np.flatnonzero(np.diff(group)) + 1))
    ends = np.append(starts[1:], n) - 1
    xs = np.empty(2 * len(starts))
    xs[0::2], xs[1::2] = x[starts], x[ends]
    out = []
    for y in ys:
        pair = np.empty(2 * len(starts))
        pair[0::2] = np.fmin.reduceat(y, starts)
        pair[1::2] = np.fmax.reduceat(y, starts)
        out.append(pair)
    return xs, out


def phase_runs(cap):
    """(first count, end count, phase index) of each stretch under one phase."""
    runs, start = [], 0
    for i in range(1, cap.blocks + 1):
        if i == cap.blocks or cap.phase[i] != cap.phase[start]:
            end = cap.counts[i] if i < cap.blocks else cap.counts[-1] + FEEDBACK_PERIOD
            runs.append((cap.counts[start], end, cap.phase[start]))
            start = i
    return runs


def x_is_log(counts, forced_linear):
    """A run's early ticks hold the phase changes and the growth, its later
    ones the long steady state: a logarithmic count axis shows both once the
    capture spans more than a few decades of ticks."""
    if forced_linear or len(counts) < 2:
        return False
    first = max(counts[0], FEEDBACK_PERIOD)
    return counts[-1] / first > 30


def set_count_axis(ax, log_x):
    from matplotlib.ticker import FuncFormatter
    if log_x:
        ax.set_xscale("symlog", base=10, linthresh=FEEDBACK_PERIOD, linscale=SYMLOG_LINSCALE)
    ax.xaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:,.0f}".replace(",", " ")))


group_digits = text.group_digits


def shade_phases(ax, runs, transitions):
    """Each phase's stretch in its colour, each change a dashed line."""
    for first, end, p in runs:
        ax.axvspan(first, end, color=PHASE_COLOURS[PHASES[p]], alpha=0.22, lw=0)
    for count, _ in transitions:
        ax.axvline(count, color="#444444", lw=1.0, ls="--", alpha=0.8)
    ax.grid(True, alpha=0.3)


def draw_amplitudes(ax, x, amps):
    import numpy as np
    from matplotlib.ticker import FuncFormatter, MaxNLocator

    for i in range(DIMS):
        ax.plot(x, amps[i], color=DIM_COLOURS[i], lw=1.3, label=f"|D{i + 1}|")
    peak = max((np.nanmax(a) for a in amps if not np.isnan(a).all()), default=0)
    if peak > GUARD_LOG10 - 20:
        # Above 1e100 the guard scales a dimension back to 1e50: the dips to 1e50
        # are the blocks printed on a tick where it fired.
        for level, text in ((GUARD_LOG10, "runaway guard: above 1e100 ..."),
                            (GUARD_RESET_LOG10, "... scaled back to 1e50")):
            ax.axhline(level, color="black", lw=1.1, ls=":")
            ax.text(0.995, level, text + " ", transform=ax.get_yaxis_transform(),
                    ha="right", va="bottom", fontsize=11,
                    bbox=dict(boxstyle="square,pad=0.1", fc="white", ec="none", alpha=0.8))
    ax.yaxis.set_major_locator(MaxNLocator(steps=[1, 2, 2.5, 5, 10], integer=True))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"$10^{{{v:.0f}}}$"))
    ax.set_ylabel("amplitude |D1| … |D8| (log scale)", fontsize=13)


def label_transitions(ax, transitions):
    """Labels the phase changes; neighbours too close to share a height are
    staggered."""
    ax.get_xlim()          # settles the limits, so that gaps can be measured in pixels
    level, previous_px = 0, None
    for count, name in transitions:
        px = ax.transData.transform((count, 0))[0]
        level = level + 1 if previous_px is not None and px - previous_px < 110 else 0
        previous_px = px
        ax.annotate(f"→ {name} at {group_digits(count)}", xy=(count, 1.0),
                    xycoords=ax.get_xaxis_transform(),
                    xytext=(4, -16 - 17 * (level % 4)), textcoords="offset points",
                    fontsize=10.5, ha="left",
                    bbox=dict(boxstyle="round,pad=0.2", fc="white", ec="#888888", alpha=0.9))


def draw_omega_and_dn(ax, x, omega, dns, log_x):
    """Ω on the left axis, the Dₙ values dashed on a right one."""
    ax.plot(x, omega, color="black", lw=2.2, label="Ω (left axis)")
    ax.set_ylabel("Ω", fontsize=13)
    right = ax.twinx()
    for i in range(DIMS):
        right.plot(x, dns[i], color=DIM_COLOURS[i], lw=1.1, ls="--")
    right.set_yscale("symlog", linthresh=1.0)
    right.set_ylabel("Dₙ of D1 … D8 (dashed)", fontsize=13)
    ax.set_xlabel("evolution count (ticks" + (", logarithmic above 100)" if log_x else ")"),
                  fontsize=13)


def add_cpu_legends(top, bottom, runs, transitions):
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    phases_seen = sorted({p for _, _, p in runs})
    handles = [Line2D([], [], color=DIM_COLOURS[i], lw=2, label=f"|D{i + 1}|") for i in range(DIMS)]
    handles += [Patch(color=PHASE_COLOURS[PHASES[p]], alpha=0.4, label=f"phase {PHASES[p]}")
                for p in phases_seen]
    if transitions:
        handles.append(Line2D([], [], color="#444444", lw=1, ls="--", label="phase change"))
    top.legend(handles=handles, loc="center left", bbox_to_anchor=(1.01, 0.5), fontsize=11,
               frameon=False)
    bottom.legend(handles=[Line2D([], [], color="black", lw=2.2, label="Ω (left axis)"),
                           Line2D([], [], color="#777777", lw=1.1, ls="--",
                                  label="Dₙ (right axis),\ncolours of D1 … D8")],
                  loc="center left", bbox_to_anchor=(1.07, 0.5), fontsize=11, frameon=False)


def set_cpu_titles(fig, top, bottom, cap):
    span = f"evolution {group_digits(cap.counts[0])} to {group_digits(cap.counts[-1])}"
    changes = len(cap.transitions)
    fig.suptitle(f"quorvelatrix_v42: {group_digits(cap.blocks)} status blocks, {span}, "
                 f"{changes} phase change{'s' if changes != 1 else ''}"
                 + ("" if cap.completed else " (capture cut before the closing line)"),
                 fontsize=16)
    top.set_title("Amplitudes of the eight dimensions, over the phase in force", fontsize=13)
    bottom.set_title("Ω and the Dₙ values", fontsize=13)


def draw_cpu(fig, cap, forced_linear):
    """The amplitudes above, Ω and Dₙ below, both over the phases in force."""
    log_x = x_is_log(cap.counts, forced_linear)
    top, bottom = fig.subplots(2, 1, sharex=True, height_ratios=[2.2, 1])
    fig.subplots_adjust(left=0.065, right=0.80, top=0.9, bottom=0.08, hspace=0.22)
    set_count_axis(bottom, log_x)
    x, amps = thin(cap.counts, cap.amp_log10, log_x)
    _, dns = thin(cap.counts, cap.dn, log_x)
    _, (omega,) = thin(cap.counts, [cap.omega], log_x)
    runs = phase_runs(cap)
    for ax in (top, bottom):
        shade_phases(ax, runs, cap.transitions)
    draw_amplitudes(top, x, amps)
    if len(cap.transitions) <= 12:
        label_transitions(top, cap.transitions)
    draw_omega_and_dn(bottom, x, omega, dns, log_x)
    add_cpu_legends(top, bottom, runs, cap.transitions)
    set_cpu_titles(fig, top, bottom, cap)


def draw_gpu(fig, cap, forced_linear):
    top, bottom = fig.subplots(2, 1, sharex=True)
    x, (omega, rate) = thin(cap.counts, [cap.omega, cap.rate])
    top.plot(x, omega, color="#1f77b4", lw=1.8, marker="o" if len(x) < 60 else None,
             label="Ω, mean amplitude")
    bottom.plot(x, rate, color="#d62728", lw=1.8, marker="o" if len(x) < 60 else None,
                label="step rate")
    top.set_ylabel("Ω", fontsize=13)
    bottom.set_ylabel("steps per second (Hz)", fontsize=13)
    bottom.set_xlabel("step count", fontsize=13)
    set_count_axis(bottom, False)
    for ax in (top, bottom):
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper left", fontsize=11)
    top.set_title("Ω, the mean of the eight amplitudes", fontsize=13)
    bottom.set_title("Step rate (steps since the start over whole seconds elapsed)", fontsize=13)
    where = f" on {cap.renderer}" if cap.renderer else ""
    fig.suptitle(f"quorvelatrix_v42_gpu{where}: {group_digits(cap.blocks)} status lines, "
                 f"steps {group_digits(cap.counts[0])} to {group_digits(cap.counts[-1])}",
                 fontsize=16)
    fig.subplots_adjust(left=0.07, right=0.97, top=0.9, bottom=0.08, hspace=0.25)


def render(cap, out, width, height, forced_linear=False):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib.figure import Figure
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    dpi = 100
    fig = Figure(figsize=(width / dpi, height / dpi), dpi=dpi)
    FigureCanvasAgg(fig)
    (draw_cpu if cap.program == "cpu" else draw_gpu)(fig, cap, forced_linear)
    fmt = "svg" if out.lower().endswith(".svg") else "png"
    # Under a temporary name, renamed once complete: a full disk or Ctrl+C
    # leaves the earlier picture as it was.
    with ReplacedFile(out) as picture:
        try:
            with os.fdopen(os.dup(picture.fd), "wb") as f:
                fig.savefig(f, format=fmt, dpi=dpi)
        except OSError as e:
            raise CaptureError(f"cannot write {out}: {e.strerror or e}") from None


def parse_size(text):
    m = re.fullmatch(r"(\d+)x(\d+)", text)
    if not m or not (100 <= int(m.group(1)) <= 10000 and 100 <= int(m.group(2)) <= 10000):
        raise argparse.ArgumentTypeError(f"'{text}' is not WIDTHxHEIGHT, 100 to 10000 pixels each")
    return int(m.group(1)), int(m.group(2))


def plot(argv):
    ap = argparse.ArgumentParser(
        prog=TOOL,
        description="Plot a captured run of quorvelatrix_v42 (amplitudes, phases, Ω and Dₙ) "
                    "or of quorvelatrix_v42_gpu (Ω and step rate).")
    ap.add_argument("capture", nargs="?", default="-",
                    help="the captured console output; - or nothing for standard input")
    ap.add_argument("-o", "--output", required=True,
                    help="picture to write: PNG, or SVG when the name ends in .svg")
    ap.add_argument("--size", type=parse_size, default=(1600, 900), metavar="WxH",
                    help="picture size in pixels (default 1600x900)")
    ap.add_argument("--linear", action="store_true",
                    help="linear evolution-count axis even for a long run")
    from . import VERSION
    ap.add_argument("--version", action="version", version=f"{TOOL} (Quorvelatrix) {VERSION}")
    args = ap.parse_args(argv)
    try:
        cap = parse(read_capture(args.capture))
        render(cap, args.output, *args.size, forced_linear=args.linear)
    except ImportError as e:
        # Only numpy and matplotlib (with what they load) are imported here.
        package = "python3-numpy" if (e.name or "").startswith("numpy") else "python3-matplotlib"
        raise CaptureError(f"cannot load {e.name or 'a module'}: install the Debian package "
                           f"{package}") from None
    what = "status blocks" if cap.program == "cpu" else "status lines"
    extra = f", {len(cap.transitions)} phase changes" if cap.program == "cpu" else ""
    say(f"{TOOL}: {cap.blocks} {what}{extra} -> {args.output}")
    return 0


def main(argv=None):
    """Exit status: 0 drawn, 1 not drawn (with one line on standard error),
    130 Ctrl+C."""
    return run(TOOL, plot, argv, 1)


def entry(data_dir=None, program_dir=None):
    return main()
