# SPDX-License-Identifier: MIT
"""What every tool does the same way: a one-line error and a documented exit
status for every failure (output errors and Ctrl+C included, never a
traceback), and files replaced only once they are complete."""

import errno
import os
import signal
import stat
import sys
import tempfile

INTERRUPTED = 130             # 128 + SIGINT, as a shell reports Ctrl+C


class ToolError(Exception):
    """A failure the user is told about on one line; status None means the
    tool's usual error status."""

    def __init__(self, message, status=None):
        super().__init__(message)
        self.status = status


class Terminated(BaseException):
    """SIGTERM or SIGHUP arrived: unwind, cleaning up, and exit 128 + signal."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _terminated(signum, frame):
    raise Terminated(signum)


def output_error(e, what="standard output"):
    reason = e.strerror or str(e)
    return ToolError(f"cannot write to {what}: {reason}")


def say(text=""):
    """One line to standard output, flushed, so that an output error is
    known, and told, at once."""
    if sys.stdout is None:    # started with standard output closed
        raise ToolError(f"cannot write to standard output: {os.strerror(errno.EBADF)}")
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except OSError as e:
        raise output_error(e) from None


def _silence_stdout():
    """After an output error, nothing more may fail at exit when Python
    flushes what is left in its buffer."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)
    except OSError:
        pass


def tell(tool, message):
    try:
        sys.stderr.write(f"{tool}: {message}\n")
        sys.stderr.flush()
    except (OSError, AttributeError, ValueError):   # standard error gone too
        pass


def run(tool, main, argv, error_status):
    """Runs main(argv) and returns the exit status: main's own, error_status
    for a ToolError without its own, 130 on Ctrl+C, 128 + the signal on
    SIGTERM or SIGHUP."""
    for signum in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signum) == signal.SIG_DFL:
            signal.signal(signum, _terminated)
    try:
        try:
            status = main(argv)
        except SystemExit as e:   # argparse: --help, --version, a wrong argument
            status = e.code if isinstance(e.code, int) else (e.code is not None)
        if sys.stdout is not None:
            try:
                sys.stdout.flush()
            except OSError as e:
                raise output_error(e) from None
        return status
    except ToolError as e:
        tell(tool, str(e))
        if str(e).startswith("cannot write to standard output"):
            _silence_stdout()
        return error_status if e.status is None else e.status
    except KeyboardInterrupt:
        tell(tool, "interrupted")
        return INTERRUPTED
    except Terminated as e:
        tell(tool, f"ended by {signal.Signals(e.signum).name}")
        return 128 + e.signum


def status_words(returncode):
    """An exit status as a user reads it: a number, or the signal's name."""
    if returncode is None:
        return "still running"
    if returncode < 0:
        try:
            name = signal.Signals(-returncode).name
        except ValueError:
            name = f"signal {-returncode}"
        return f"killed by {name}"
    return f"exit status {returncode}"


class ReplacedFile:
    """A file written under a temporary name in the folder of `path` and
    renamed to `path` once complete, so that an earlier file is never
    destroyed and nothing half-written is left as if complete. A device or
    FIFO named as the output is written in place: it cannot be replaced.

        with ReplacedFile(path) as out:
            os.write(out.fd, data)   # or out.name, for a library that opens it
        # renamed on a normal exit, removed on an exception or Ctrl+C
    """

    def __init__(self, path):
        self.path = path
        self.fd = None
        self.temporary = None
        target = os.path.realpath(path)   # through a symbolic link, the file it names
        try:
            found = os.stat(target)
        except FileNotFoundError:
            found = None
        except OSError as e:
            raise ToolError(f"cannot write {path}: {e.strerror}") from None
        if found is not None and stat.S_ISDIR(found.st_mode):
            raise ToolError(f"cannot write {path}: it is a folder")
        if found is not None and not stat.S_ISREG(found.st_mode):
            try:
                self.fd = os.open(path, os.O_WRONLY | os.O_CLOEXEC)
            except OSError as e:
                raise ToolError(f"cannot write {path}: {e.strerror}") from None
            self.name = path
            return
        folder, base = os.path.split(target)
        self.target = target
        try:
            self.fd, self.temporary = tempfile.mkstemp(dir=folder, prefix=f".{base}.", suffix=".part")
        except OSError as e:
            raise ToolError(f"cannot write {path}: {e.strerror}") from None
        if found is not None:
            mode = stat.S_IMODE(found.st_mode)
        else:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        try:
            os.fchmod(self.fd, mode)
        except OSError:
            pass
        self.name = self.temporary

    def write(self, data):
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self.fd, view):]
        except OSError as e:
            raise ToolError(f"cannot write {self.path}: {e.strerror}") from None

    def commit(self):
        fd, self.fd = self.fd, None
        try:
            if self.temporary is not None:
                os.fsync(fd)
            os.close(fd)
            if self.temporary is not None:
                os.replace(self.temporary, self.target)
                self.temporary = None
        except OSError as e:
            self.discard()
            raise ToolError(f"cannot write {self.path}: {e.strerror}") from None

    def discard(self):
        if self.fd is not None:
            try:
                os.close(self.fd)
            except OSError:
                pass
            self.fd = None
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except OSError:
                pass
            self.temporary = None

    def __enter__(self):
        return self

    def __exit__(self, kind, value, trace):
        if kind is None:
            self.commit()
        else:
            self.discard()
        return False
