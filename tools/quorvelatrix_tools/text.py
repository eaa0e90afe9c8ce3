# SPDX-License-Identifier: MIT
"""The text quorvelatrix_v42 and quorvelatrix_v42_gpu print, and the
constants behind it, for every tool.

The patterns match bytes, one line at a time without its newline (or, for
CPU_BLOCK, a whole status block). Each is built of literals, digits and a
choice of names, so that a match, failed or not, takes time linear in the
text it looks at: nothing in them can run over a line of any length and
come back. tests/tools/program_text_test.py holds the constants to the
programs' sources.
"""

import math
import re

CPU_PROGRAM = "quorvelatrix_v42"
GPU_PROGRAM = "quorvelatrix_v42_gpu"

DIMS = 8                      # NUM_DIMENSIONS
# PHASE_TABLE, in its order: name -> (damping γ, coupling K)
PHASES = {
    "Emergency": (0.04, 0.5),
    "Pluck": (0.02, 0.5),
    "Sustain": (0.015, 1.0),
    "Fine Tune": (0.012, 1.5),
    "Lock": (0.01, 2.0),
}
PHASE_NAMES = tuple(PHASES)
TICK_SLEEP_NS = 30517         # the CPU program's sleep after each tick
SLEEP_LIMIT = 10**9 // TICK_SLEEP_NS   # ticks a second that the sleep alone allows
FEEDBACK_PERIOD = 100         # a status block, and the controller's decision, every 100 ticks
GUARD_LOG10 = 100.0           # the runaway guard scales a magnitude above 1e100 ...
GUARD_RESET_LOG10 = 50.0      # ... back to about 1e50

BANNER = (
    "╔═══════════════════════════════════════════════════════════════╗",
    "║  Quorvelatrix V4.2 - Arbitrary Precision Evolution          ║",
    "║  GMP Precision: 256 bits (77 decimal digits)                 ║",
    "║  WHY: Cryptographic consensus, financial apps, long stability║",
    "╚═══════════════════════════════════════════════════════════════╝",
    "",
)
CLOSING_CPU = b"[V4.2] Evolution complete. Final state preserved with arbitrary precision."
CLOSING_GPU = b"[V4.2-GPU] Shutdown complete."
RENDERER = b"[GPU] Renderer: "

# A double printed with %.Nf (or by the programs' own fixed-point printer).
NUM = rb"-?(?:[0-9]+(?:\.[0-9]+)?|nan|inf)"
NAME = b"(" + b"|".join(re.escape(n.encode()) for n in PHASE_NAMES) + b")"
_HEADER = (rb"Evolution: ([0-9]+) \xe2\x94\x82 Phase: " + NAME
           + rb" \xe2\x94\x82 K/\xce\xb3: (" + NUM + rb"):1 \xe2\x94\x82 \xce\xa9: (" + NUM + rb")")
_DIMENSION = rb"  D%d: (" + NUM + rb") \[D\xe2\x82\x99:(" + NUM + rb")\]"

# groups: count, phase, K/γ, Ω
HEADER = re.compile(_HEADER)
# groups: count, phase, K/γ, Ω, rate
GPU_STATUS = re.compile(_HEADER + rb" \xe2\x94\x82 Rate: (" + NUM + rb") Hz")
# groups: amplitude, Dₙ
DIMENSION = tuple(re.compile(_DIMENSION % n) for n in range(1, DIMS + 1))
# A whole block with its newlines: the header's groups, then amplitude and
# Dₙ of each dimension.
CPU_BLOCK = re.compile(_HEADER + b"\n" + b"".join(_DIMENSION % n + b"\n"
                                                  for n in range(1, DIMS + 1)))

# The controller's messages, each naming the phase it enters (one group set).
PHASE_MARK = b"[PHASE] "
_PCT = NUM + b"%"
_RATIO = b"K/\xce\xb3=" + NUM + b":1"
PHASE_MESSAGE = re.compile(
    b"\\[PHASE\\] (?:CV Equilibrium! CV=" + _PCT + b" \xe2\x86\x92 (Lock) \\(" + _RATIO + b"\\)"
    + b"|(Emergency) brake! CV=" + _PCT + b", " + _RATIO
    + b"|TIMEOUT: Advancing to " + NAME + b" \\(" + _RATIO + b", CV=" + _PCT + b"\\)"
    + b"|Pluck \xe2\x86\x92 (Sustain): CV=" + _PCT + b", trend=" + NUM + b", " + _RATIO
    + b"|Advancing to " + NAME + b": CV=" + _PCT + b", trend=" + NUM + b", " + _RATIO + b")")

# The CPU program's start-up, line by line, through the empty line before
# the first status block.
START_UP = tuple(re.compile(p) for p in (
    [re.escape(line.encode()) for line in BANNER]
    + [re.escape(b"[V4.2] Initializing Arbitrary Precision Analog State (GMP 256 bits)...")]
    + [rb"\[INIT\] D%d: Dn=%s, r=%s, res_weight=%s, freq=%s" % (n, NUM, NUM, NUM, NUM)
       for n in range(1, DIMS + 1)]
    + [rb"\[V4\.2\] Initialization complete\. Memory overhead: ~[0-9]+ KB", rb"",
       re.escape(b"[V4.2] Starting evolution loop (Press Ctrl+C to stop)..."), rb""]))

# How lines of the programs' text open: banner, start-up, device, errors.
PROGRAM_OPENINGS = (b"[V4.2] ", b"[INIT] ", b"[PHASE] ", b"[GPU] ", b"[V4.2-GPU] ",
                    b"[ERROR] ", b"Evolution: ", b"  D", "╔".encode(), "║".encode(),
                    "╚".encode())


def phase_entered(line):
    """The phase a controller's message (bytes, one line) enters, or None."""
    m = PHASE_MESSAGE.fullmatch(line)
    if not m:
        return None
    return next(g for g in m.groups() if g is not None).decode()


def log10_of_decimal(text):
    """log10 of a decimal numeral beyond the range of a double, from its
    integer digits: at that size the fraction cannot change the result."""
    whole = text.partition(".")[0].lstrip("-").lstrip("0") or "0"
    lead = whole[:17]   # all a double holds
    return math.log10(float(lead)) + (len(whole) - len(lead))


def amplitude_log10(text):
    """log10 of a printed amplitude (str); None for 0.00, nan, inf and
    anything but a positive numeral."""
    if not text[:1].isdigit():
        return None        # nan, inf, a sign: nothing to draw
    try:
        value = float(text)
    except ValueError:
        return None
    if value <= 0:
        return None
    if math.isinf(value):  # more digits than a double holds: count them
        return log10_of_decimal(text)
    return math.log10(value)


def finite(text):
    """The value of a printed number when it is finite, else None."""
    try:
        value = float(text)
    except (TypeError, ValueError):
        return None
    return value if math.isfinite(value) else None


def group_digits(n):
    return f"{n:,}".replace(",", " ")
