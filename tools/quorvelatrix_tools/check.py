# SPDX-License-Identifier: MIT
"""qv-check: does quorvelatrix_v42 print, on this machine, the text it prints
everywhere else?

The text is cut into ranges of 1000 ticks: the first runs from the banner
through the status block of tick 1000, each next one from there through the
block 1000 ticks later. Each range's SHA-256 is compared with the reference
digests (cpu_text_digests.txt), with the same range of another capture, or
with a list of range digests that --digests printed elsewhere. In a range
that differs from the reference, the first line that differs is found
through the reference's line digests (cpu_text_line_digests.txt).

Exit status: 0 identical, 1 a range differs, 2 the input cannot be checked
or the result cannot be told, 130 Ctrl+C.
"""

import argparse
import contextlib
import hashlib
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import time

from . import VERSION
from . import text
from .cli import ToolError, say, run, status_words

TOOL = "qv-check"
RANGE_TICKS = 1000
DEFAULT_THROUGH = 100000
DIGESTS = "cpu_text_digests.txt"
LINE_DIGESTS = "cpu_text_line_digests.txt"
STOP_WAIT = 10.0              # seconds a command has to end once sent SIGINT
SILENCE_LIMIT = 60.0          # seconds a command may print nothing before it is given up
DIGEST_LINE = re.compile(rb"([0-9]+) ([0-9a-f]{64})")
DIGESTS_HEADING = (f"# qv-check --digests: SHA-256 of {text.CPU_PROGRAM}'s text, one line per "
                   f"range of {RANGE_TICKS} ticks: \"<last tick> <digest>\"")
STATUS_BLOCK_LINES = 1 + text.DIMS + 1   # header, one line a dimension, an empty line
CLOSING = text.CLOSING_CPU + b"\n"


class CheckError(ToolError):
    """The input cannot be checked; the message is the one line shown."""


class Range:
    """One range of 1000 ticks as read: its digest and where it lies."""

    def __init__(self, index, digest, first_line=None, last_line=None):
        self.index = index            # 1 for the range ending with tick 1000
        self.digest = digest          # hex SHA-256 of its bytes
        self.first_line = first_line  # line numbers from 1; None for a digest list
        self.last_line = last_line


def range_name(index):
    last = index * RANGE_TICKS
    first = "start-up" if index == 1 else f"tick {last - RANGE_TICKS + 1}"
    return f"{first} to tick {last}"


def show(line):
    return line.decode("utf-8", "replace").rstrip("\n")[:100]


class CommandLines:
    """The lines a running command writes to a pipe, each waited for at most
    SILENCE_LIMIT seconds."""

    def __init__(self, fd, name):
        self.fd = fd
        self.name = name
        self.buffer = b""
        self.ended = False

    def readline(self):
        while True:
            nl = self.buffer.find(b"\n")
            if nl >= 0:
                line, self.buffer = self.buffer[:nl + 1], self.buffer[nl + 1:]
                return line
            if self.ended:
                line, self.buffer = self.buffer, b""
                return line
            ready, _, _ = select.select([self.fd], [], [], SILENCE_LIMIT)
            if not ready:
                raise CheckError(f"{self.name} printed nothing for {SILENCE_LIMIT:.0f} s")
            chunk = os.read(self.fd, 1 << 16)
            if chunk:
                self.buffer += chunk
            else:
                self.ended = True

    def rest(self, deadline):
        """What the command still writes before it closes the pipe, or None
        if it does not by the deadline."""
        chunks = [self.buffer]
        self.buffer = b""
        while not self.ended:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 1 << 16)
                if chunk:
                    chunks.append(chunk)
                else:
                    self.ended = True
        return b"".join(chunks)


class Reader:
    """Reads the program's text line by line, checks that it has the
    program's shape and cuts it into ranges. Every line is kept, by number,
    so that two texts can be compared line for line once a range differs."""

    def __init__(self, stream, name):
        self.stream = stream
        self.name = name
        self.lines = []
        self.next_tick = 0
        self.start_up = 0             # start-up lines matched so far

    def _line(self, through):
        line = self.stream.readline()
        if not line:
            self._ended(through)
        self.lines.append(line)
        if not line.endswith(b"\n"):
            self._ended(through, f"inside line {len(self.lines)}")
        if line.endswith(b"\r\n"):
            raise CheckError(f"{self.name}, line {len(self.lines)}: the line ends with a carriage "
                             "return and a line feed (CR LF), the program's with a line feed "
                             "alone: the capture was changed on its way (tr -d '\\r' mends it)")
        return line

    def _refuse(self, what):
        raise CheckError(f"{self.name}, line {len(self.lines)}: not {text.CPU_PROGRAM}'s text "
                         f"({what}): '{show(self.lines[-1])}'")

    def _ended(self, through, where=""):
        where = f" {where}" if where else ""
        if self.next_tick:
            raise CheckError(f"{self.name} ended early{where}, before the status block of tick "
                             f"{through} (the last one read was tick {self.next_tick - 100})")
        raise CheckError(f"{self.name} ended early{where}, before its first status block")

    def _wrong_start(self, line):
        """Names what is wrong with a first line that is not the banner's."""
        body = line[:-1]
        for n, pattern in enumerate(text.START_UP[1:], 1):
            if body and pattern.fullmatch(body):
                raise CheckError(f"{self.name} lacks the first {n} line{'s' if n > 1 else ''} of "
                                 f"{text.CPU_PROGRAM}'s text: it opens with line {n + 1} of the "
                                 "start-up; a capture must hold the text from its first byte")
        header = text.HEADER.fullmatch(body)
        if header:
            raise CheckError(f"{self.name} has no banner: it opens with the status block of tick "
                             f"{int(header.group(1))}; a capture must hold the text from its "
                             "first byte")
        self._refuse("the banner was due")

    def next_range(self, index, through):
        """Range `index`, read up to the end of its last block."""
        digest = hashlib.sha256()
        first_line = len(self.lines) + 1
        last_tick = index * RANGE_TICKS
        while self.start_up < len(text.START_UP):
            line = self._line(through)
            if not text.START_UP[self.start_up].fullmatch(line[:-1]):
                if self.start_up == 0:
                    self._wrong_start(line)
                self._refuse("start-up")
            digest.update(line)
            self.start_up += 1
        while self.next_tick <= last_tick:
            line = self._line(through)
            while line.startswith(text.PHASE_MARK) and text.PHASE_MESSAGE.fullmatch(line[:-1]):
                digest.update(line)
                line = self._line(through)
            header = text.HEADER.fullmatch(line[:-1])
            if not header:
                self._refuse("a status block or [PHASE] line was due")
            if int(header.group(1)) != self.next_tick:
                self._refuse(f"the status block of tick {self.next_tick} was due")
            digest.update(line)
            for pattern in text.DIMENSION:
                line = self._line(through)
                if not pattern.fullmatch(line[:-1]):
                    self._refuse("a line of a status block")
                digest.update(line)
            line = self._line(through)
            if line != b"\n":
                self._refuse("the empty line after a status block")
            digest.update(line)
            self.next_tick += 100
        return Range(index, digest.hexdigest(), first_line, len(self.lines))


class DigestList:
    """Range digests as --digests prints them (and as the reference holds
    them): one "<last tick> <sha256>" line per range, "#" opens a comment."""

    def __init__(self, path, name=None):
        self.name = name or path
        self.digests = []
        self.lines = None
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise CheckError(f"cannot read {self.name}: {e.strerror}") from None
        for number, line in enumerate(data.split(b"\n"), 1):
            line = line.strip()
            if not line or line.startswith(b"#"):
                continue
            m = DIGEST_LINE.fullmatch(line)
            if not m or int(m.group(1)) != (len(self.digests) + 1) * RANGE_TICKS:
                raise CheckError(f"{self.name}, line {number}: not a line of range digests "
                                 f"(\"<last tick> <sha256>\", ticks {RANGE_TICKS} apart)")
            self.digests.append(m.group(2).decode())

    @property
    def last_tick(self):
        return len(self.digests) * RANGE_TICKS

    def next_range(self, index, through):
        if index > len(self.digests):
            raise CheckError(f"{self.name} ends with tick {self.last_tick}, before tick {through}")
        return Range(index, self.digests[index - 1])


def is_digest_list(path):
    """Whether a file's first line of content is a line of range digests."""
    try:
        with open(path, "rb") as f:
            head = f.read(4096)
    except OSError:
        return False
    for line in head.split(b"\n"):
        line = line.strip()
        if line and not line.startswith(b"#"):
            return DIGEST_LINE.fullmatch(line) is not None
    return False


def read_line_reference(path):
    """The reference line digests: the first 8 hex digits of each line's
    SHA-256, one per line of the text, in order."""
    try:
        with open(path, encoding="utf-8") as f:
            digests = [t.strip() for t in f if not t.startswith("#") and t.strip()]
    except (OSError, UnicodeDecodeError) as e:
        raise CheckError(f"cannot read the reference line digests {path}: "
                         f"{getattr(e, 'strerror', None) or e}") from None
    if not all(re.fullmatch("[0-9a-f]{8}", d) for d in digests):
        raise CheckError(f"cannot read the reference line digests {path}: not 8 hex digits a line")
    return digests


def line_digest(line):
    return hashlib.sha256(line).hexdigest()[:8]


def kind_of(argument):
    """How an argument is taken: "capture", "digests", "command" or, for
    something that is neither, a CheckError. A capture is what holds text:
    a regular file that is not a program, a FIFO or a character device (or
    - for standard input); a regular file that opens with "#!" or as an ELF
    program is a command, as is a name that is no file but a program on
    PATH. The executable bit tells nothing: captures often carry it."""
    if argument == "-":
        return "capture"
    try:
        found = os.stat(argument)
    except FileNotFoundError:
        return "command"
    except OSError as e:
        raise CheckError(f"cannot read {argument}: {e.strerror}") from None
    mode = found.st_mode
    if stat.S_ISDIR(mode):
        raise CheckError(f"{argument} is a folder, neither a capture nor a command")
    if stat.S_ISFIFO(mode) or stat.S_ISCHR(mode):
        return "capture"
    if not stat.S_ISREG(mode):
        raise CheckError(f"{argument} is neither a capture nor a command")
    try:
        with open(argument, "rb") as f:
            head = f.read(4)
    except OSError as e:
        raise CheckError(f"cannot read {argument}: {e.strerror}") from None
    if head[:2] == b"#!" or head == b"\x7fELF":
        return "command"
    return "digests" if is_digest_list(argument) else "capture"


class Running:
    """A command whose standard output is read, in a process group of its
    own; stopped with SIGINT to that group, as a user's Ctrl+C stops a
    pipeline, once enough has been read."""

    def __init__(self, argv, wait=STOP_WAIT):
        self.name = " ".join(argv)
        self.wait = wait
        try:
            self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                            process_group=0)
        except OSError as e:
            raise CheckError(f"cannot run {argv[0]}: {e.strerror}") from None
        self.lines = CommandLines(self.process.stdout.fileno(), self.name)
        self.group_alive = True

    def _signal_group(self, signum):
        if self.group_alive:
            try:
                os.killpg(self.process.pid, signum)
            except ProcessLookupError:
                self.group_alive = False

    def _wait(self, deadline):
        try:
            return self.process.wait(max(deadline - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            return None

    def stop(self, reader):
        """Ends the command in order: SIGINT, the rest of its text, status 0,
        all within STOP_WAIT seconds."""
        self._signal_group(signal.SIGINT)
        deadline = time.monotonic() + self.wait
        rest = self.lines.rest(deadline)
        status = self._wait(deadline)
        if rest is None or status is None:
            self.kill()
            raise CheckError(f"{self.name} did not end within {self.wait:g} s of SIGINT to its "
                             "process group; the group was killed")
        last = (reader.lines[-1] if reader.lines else b"") + rest
        closed = last.endswith(b"\n\n" + CLOSING)
        # The program itself ends with status 0; a wrapper around it (a
        # script, sh -c, ssh) may instead be ended by the same SIGINT, or
        # report it as a shell does, once the program's closing line is out.
        if not (closed and status in (0, -signal.SIGINT, 128 + signal.SIGINT)):
            raise CheckError(f"{self.name} did not stop in order on SIGINT ({status_words(status)}, "
                             f"closing line {'present' if closed else 'missing'})")

    def interrupt(self):
        """Ctrl+C on the check: the command's group is given the same."""
        if self.process.poll() is None:
            self._signal_group(signal.SIGINT)
            self._wait(time.monotonic() + self.wait)

    def kill(self):
        """The whole group ended, whatever state it is in."""
        if self.process.poll() is None or not self.lines.ended:
            self._signal_group(signal.SIGKILL)
        self.process.wait()
        self.process.stdout.close()


def report_identical(through):
    say(f"identical through tick {through}")
    return 0


def first_line_off_reference(reader, got, data_dir):
    """The number of the first line of range `got` whose digest is not the
    reference's, or None when the line digests cannot tell."""
    path = os.path.join(data_dir, LINE_DIGESTS) if data_dir else None
    if path is None or not os.path.exists(path):
        return None
    line_digests = read_line_reference(path)
    for number in range(got.first_line, got.last_line + 1):
        if number > len(line_digests) or line_digest(reader.lines[number - 1]) != line_digests[number - 1]:
            return number
    return None


def check_against_reference(reader, reference, through, data_dir):
    for index in range(1, through // RANGE_TICKS + 1):
        got = reader.next_range(index, through)
        if got.digest == reference.digests[index - 1]:
            continue
        where = (f", lines {got.first_line} to {got.last_line} of {reader.name}"
                 if got.first_line else f" ({reader.name})")
        say(f"differs from the reference in the range {range_name(index)} "
            f"(range {index} of {len(reference.digests)}){where}")
        if got.first_line is None:
            return 1
        line = first_line_off_reference(reader, got, data_dir)
        if line is None:
            say(f"the first of its lines: {show(reader.lines[got.first_line - 1])}")
            say(f"a capture from another machine names the line: {TOOL} A.log B.log")
        else:
            say(f"line {line} of {reader.name} is the first that differs: {show(reader.lines[line - 1])}")
        return 1
    return report_identical(through)


def check_against_each_other(a, b, through):
    for index in range(1, through // RANGE_TICKS + 1):
        got_a, got_b = a.next_range(index, through), b.next_range(index, through)
        if got_a.digest == got_b.digest:
            continue
        say(f"differs in the range {range_name(index)} (range {index})")
        if got_a.first_line is None or got_b.first_line is None:
            for reader, got in ((a, got_a), (b, got_b)):
                if got.first_line is not None:
                    say(f"lines {got.first_line} to {got.last_line} of {reader.name}")
            return 1
        line = got_a.first_line
        while line <= min(got_a.last_line, got_b.last_line) and a.lines[line - 1] == b.lines[line - 1]:
            line += 1
        for reader in (a, b):
            shown = show(reader.lines[line - 1]) if line <= len(reader.lines) else "(none)"
            say(f"line {line} of {reader.name}: {shown}")
        return 1
    return report_identical(through)


def print_digests(source, through):
    say(DIGESTS_HEADING)
    for index in range(1, through // RANGE_TICKS + 1):
        say(f"{index * RANGE_TICKS} {source.next_range(index, through).digest}")
    return 0


def default_command(program_dir):
    """The program in program_dir (installed beside this tool, or the
    default build's for the copy in a source tree), or the one on PATH."""
    if program_dir:
        beside = os.path.join(program_dir, text.CPU_PROGRAM)
        if os.access(beside, os.X_OK):
            return [beside]
    found = shutil.which(text.CPU_PROGRAM)
    if found is None:
        raise CheckError(f"{text.CPU_PROGRAM} is neither beside {TOOL} nor on PATH: "
                         "name the program to run")
    return [found]


def parser():
    ap = argparse.ArgumentParser(
        prog=TOOL,
        usage=f"{TOOL} [--through N] [--digests] [[--] COMMAND [ARGUMENT ...] | INPUT [INPUT]]",
        description=f"Check that {text.CPU_PROGRAM} prints the reference text, range by range "
                    f"of {RANGE_TICKS} ticks: run COMMAND (default: the program) through tick N, "
                    "or compare an INPUT with the reference, or two INPUTs with each other. "
                    "An INPUT is a capture of the program's text or a list of range digests "
                    "printed by --digests.")
    ap.add_argument("--through", metavar="N", type=int, default=None,
                    help=f"check through the status block of tick N, a multiple of {RANGE_TICKS} "
                         f"(default {DEFAULT_THROUGH}, the last tick of the reference)")
    ap.add_argument("--wait", metavar="SECONDS", type=float, default=STOP_WAIT,
                    help="how long a command has to end once sent SIGINT before its process "
                         f"group is killed (default {STOP_WAIT:.0f})")
    ap.add_argument("--digests", action="store_true",
                    help="print the range digests of the run or capture instead of checking "
                         "them; another machine checks against the list")
    ap.add_argument("--version", action="version", version=f"{TOOL} (Quorvelatrix) {VERSION}")
    ap.add_argument("words", nargs="*", metavar="COMMAND | INPUT",
                    help="the command to run and its arguments, or one or two inputs")
    return ap


def split_arguments(argv):
    """The options before the command, and the command's words untouched:
    everything from the first word that is not one of this tool's options
    (or after --) belongs to the command."""
    argv = list(sys.argv[1:] if argv is None else argv)
    ours, n = [], 0
    while n < len(argv):
        word = argv[n]
        if word == "--":
            return ours, argv[n + 1:]
        if word in ("--through", "--wait") and n + 1 < len(argv):
            ours += argv[n:n + 2]
            n += 2
            continue
        if word.startswith("-") and word != "-":
            ours.append(word)
            n += 1
            continue
        break
    return ours, argv[n:]


def open_input(path, kind):
    if kind == "digests":
        return DigestList(path), None
    if path == "-":
        return Reader(sys.stdin.buffer, "standard input"), None
    try:
        f = open(path, "rb")
    except OSError as e:
        raise CheckError(f"cannot read {path}: {e.strerror}") from None
    return Reader(f, path), f


def parse_words(argv):
    """The options and the words after them: a command and its arguments, or
    the inputs."""
    ours, words = split_arguments(argv)
    args = parser().parse_args(ours)
    if words and kind_of(words[0]) != "command":
        # Inputs, not a command: options may come among them.
        args = parser().parse_intermixed_args(sys.argv[1:] if argv is None else argv)
        words = args.words
    return args, words


def checked_through(args):
    through = DEFAULT_THROUGH if args.through is None else args.through
    if through <= 0 or through % RANGE_TICKS:
        raise CheckError(f"--through {through}: a positive multiple of {RANGE_TICKS} is needed")
    return through


def word_kinds(words):
    """The kind of each word when they are inputs; ["command"] for a command,
    [] for no words."""
    kinds = [kind_of(words[0])] if words else []
    if kinds and kinds[0] != "command":
        if len(words) > 2:
            raise CheckError(f"{words[0]} is an input: name one or two inputs, or a command "
                             "and its arguments")
        kinds += [kind_of(w) for w in words[1:]]
        if "command" in kinds:
            raise CheckError(f"{words[1]} is no capture or list of range digests")
    return kinds


def check_inputs(words, kinds, args, through, data_dir):
    opened = []
    try:
        sources = []
        for word, kind in zip(words, kinds):
            source, f = open_input(word, kind)
            sources.append(source)
            if f:
                opened.append(f)
        if args.digests:
            return print_digests(sources[0], through)
        if len(sources) == 2:
            return check_against_each_other(sources[0], sources[1], through)
        return check_against_reference(sources[0], reference(data_dir, through), through, data_dir)
    finally:
        for f in opened:
            f.close()


@contextlib.contextmanager
def interrupt_deferred():
    """SIGINT's KeyboardInterrupt raised as the block ends rather than
    inside it (unless SIGINT is ignored or handled otherwise)."""
    if signal.getsignal(signal.SIGINT) is not signal.default_int_handler:
        yield
        return
    pending = []
    signal.signal(signal.SIGINT, lambda signum, frame: pending.append(signum))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    if pending:
        raise KeyboardInterrupt


def check_command(words, args, through, data_dir, program_dir):
    ref = None if args.digests else reference(data_dir, through)
    if args.wait < 0:
        raise CheckError(f"--wait {args.wait:g}: a number of seconds is needed")
    # Ctrl+C while the command starts, after it forked but before Popen
    # returned, would leave its group running with no one to stop it: it is
    # taken once the command is known.
    command = None
    try:
        with interrupt_deferred():
            command = Running(words or default_command(program_dir), args.wait)
        reader = Reader(command.lines, command.name)
        if args.digests:
            status = print_digests(reader, through)
        else:
            status = check_against_reference(reader, ref, through, data_dir)
        command.stop(reader)
        return status
    except KeyboardInterrupt:
        if command:
            command.interrupt()
        raise
    finally:
        if command:
            command.kill()


def check(argv, data_dir, program_dir):
    args, words = parse_words(argv)
    through = checked_through(args)
    kinds = word_kinds(words)
    inputs = bool(kinds) and kinds[0] != "command"
    if kinds and not inputs and "/" not in words[0] and os.path.exists(words[0]):
        words = [os.path.join(".", words[0])] + words[1:]   # the program found here, not on PATH
    if args.digests and inputs and len(words) > 1:
        raise CheckError("--digests takes one input or a command")
    if inputs:
        return check_inputs(words, kinds, args, through, data_dir)
    return check_command(words, args, through, data_dir, program_dir)


def reference(data_dir, through):
    path = os.path.join(data_dir, DIGESTS) if data_dir else None
    if path is None or not os.path.exists(path):
        raise CheckError(f"the reference digests {DIGESTS} are not installed")
    ref = DigestList(path, f"the reference digests {path}")
    if through > ref.last_tick:
        raise CheckError(f"--through {through}: the reference ends with tick {ref.last_tick}")
    return ref


def main(argv=None, data_dir=None, program_dir=None):
    return run(TOOL, lambda words: check(words, data_dir, program_dir), argv, 2)


def entry(data_dir=None, program_dir=None):
    return main(None, data_dir, program_dir)
