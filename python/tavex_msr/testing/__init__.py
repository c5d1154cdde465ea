# SPDX-License-Identifier: MIT
"""A virtual reader/encoder for tests: no hardware needed.

    from tavex_msr import Encoder
    from tavex_msr.testing import VirtualEncoder

    with VirtualEncoder() as port:
        with Encoder(port) as encoder:
            encoder.write_card("JOHN SMITH", "1234567890", "")
            assert encoder.read_card().track1 == "JOHN SMITH"

VirtualEncoder runs the program ``tavex-msr-emulator``, found through the
TAVEX_MSR_EMULATOR environment variable (a path) or else on PATH. With pytest,
the fixture ``virtual_encoder`` of :mod:`tavex_msr.testing.pytest_plugin`
gives each test a running one.

Its port is a pseudo-terminal where there are ptys (Linux and other POSIX
systems) and a ``tcp://127.0.0.1:PORT`` URL elsewhere (Windows), which the
same code opens with ``Encoder(port)``; ``transport="tcp"`` asks for TCP on
any system.
"""

from __future__ import annotations

import math
import os
import shutil
import signal
import subprocess
import threading
from collections.abc import Sequence
from types import TracebackType
from typing import IO, Union

__all__ = ["EMULATOR_VARIABLE", "FAULT_MODES", "TRANSPORTS", "VirtualEncoder", "VirtualEncoderError"]

# The environment variable that names the emulator program.
EMULATOR_VARIABLE = "TAVEX_MSR_EMULATOR"
_PROGRAM = "tavex-msr-emulator"

# The emulator's --fault modes (see emulator/README.md).
FAULT_MODES = ("none", "no-answer", "short-reply", "garbage", "drop", "trickle")

# How the virtual encoder reaches its host: "auto" is a pty where the system
# has them, else TCP.
TRANSPORTS = ("auto", "pty", "tcp")

# Where a TCP virtual encoder listens: loopback, on a port the system picks.
_LISTEN = "127.0.0.1:0"

_Path = Union[str, "os.PathLike[str]"]


class VirtualEncoderError(RuntimeError):
    """The virtual encoder could not be found or started, or was used while stopped."""


def find_emulator() -> str:
    """The emulator program: TAVEX_MSR_EMULATOR if set, else tavex-msr-emulator on PATH."""
    explicit = os.environ.get(EMULATOR_VARIABLE)
    if explicit:
        if not os.access(explicit, os.X_OK):
            raise VirtualEncoderError(f"{EMULATOR_VARIABLE}={explicit} is not an executable program")
        return explicit
    found = shutil.which(_PROGRAM)
    if found is None:
        raise VirtualEncoderError(
            f"{_PROGRAM} not found: {EMULATOR_VARIABLE} is not set and it is not on PATH "
            f"(it is built as build/default/emulator/{_PROGRAM})"
        )
    return found


class _Lines:
    """The lines a stream of the emulator writes, collected by a thread; waiters sleep until one comes."""

    def __init__(self, stream: IO[str]) -> None:
        self.lines: list[str] = []
        self.ended = False
        self.changed = threading.Condition()
        self._thread = threading.Thread(target=self._collect, args=(stream,), daemon=True, name="virtual encoder")
        self._thread.start()

    def _collect(self, stream: IO[str]) -> None:
        for line in stream:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def wait_for(self, text: str | None, start: int, timeout: float) -> int | None:
        """Index of the first line from start on that contains text (any line for None), or None."""
        found: list[int] = []

        def seen() -> bool:
            for index in range(start, len(self.lines)):
                if text is None or text in self.lines[index]:
                    found.append(index)
                    return True
            return self.ended

        with self.changed:
            self.changed.wait_for(seen, timeout)
        return found[0] if found else None

    def join(self, timeout: float) -> None:
        self._thread.join(timeout)


def _has_ptys() -> bool:
    return os.name == "posix"


class VirtualEncoder:
    """A virtual reader/encoder served by tavex-msr-emulator, on a pseudo-terminal or on TCP.

    ``with VirtualEncoder() as port:`` starts it and gives its port: the path
    of a pty, or a ``tcp://127.0.0.1:PORT`` URL (open either with
    ``Encoder(port)``); leaving the block stops it. ``start()`` and ``stop()``
    do the same by hand. On TCP the emulator serves one client at a time, on
    loopback only.

    Options:
        card: a card file (JSON) that the card is loaded from and saved to after
            every change, so that it outlives the emulator; None starts a blank card.
        swipe_delay: seconds from arming a card operation to the swipe; None
            swipes only when :meth:`swipe` is called.
        fault: a fault mode from FAULT_MODES ("no-answer", "garbage", ...).
        model: the model character the device reports.
        firmware: the firmware text the device reports (up to 8 characters).
        baud: pace every byte at this bit rate, as a real line would (0: no pacing).
        program: the emulator program (default: see :func:`find_emulator`).
        start_timeout: seconds to wait for the emulator to report its port.
        transport: "auto" (a pty where the system has them, TCP elsewhere),
            "pty" or "tcp".

    Every frame received and reply sent is traced: :meth:`trace` lists the
    lines (such as ``host> 1B 61  reset/cancel``) and :meth:`wait_for_trace`
    waits for one.
    """

    def __init__(
        self,
        *,
        card: _Path | None = None,
        swipe_delay: float | None = 0.05,
        fault: str = "none",
        model: str = "3",
        firmware: str | None = None,
        baud: int = 0,
        program: _Path | None = None,
        start_timeout: float = 10.0,
        transport: str = "auto",
    ) -> None:
        if fault not in FAULT_MODES:
            raise ValueError(f"fault must be one of {', '.join(FAULT_MODES)}, not {fault!r}")
        # "not x >= 0" is true for NaN too; an infinity cannot be given in milliseconds.
        if swipe_delay is not None and (not swipe_delay >= 0 or math.isinf(swipe_delay)):
            raise ValueError(f"swipe_delay must be a finite number of 0 or more seconds, or None, not {swipe_delay}")
        if not start_timeout > 0 or math.isinf(start_timeout):
            raise ValueError(f"start_timeout must be a finite number of seconds above 0, not {start_timeout}")
        if not isinstance(model, str) or len(model) != 1:
            raise ValueError(f"model must be one character, not {model!r}")
        if isinstance(baud, bool) or not isinstance(baud, int) or baud < 0:
            raise ValueError(f"baud must be 0 or a positive bit rate, not {baud!r}")
        if transport not in TRANSPORTS:
            raise ValueError(f"transport must be one of {', '.join(TRANSPORTS)}, not {transport!r}")
        if transport == "pty" and not _has_ptys():
            raise ValueError('transport="pty" needs a system with pseudo-terminals; use "tcp" here')
        self._tcp = transport == "tcp" or (transport == "auto" and not _has_ptys())
        self._options = {"card": card, "fault": fault, "model": model, "firmware": firmware, "baud": baud}
        self._swipe_delay = swipe_delay
        self._program = program
        self._start_timeout = start_timeout
        self._process: subprocess.Popen[str] | None = None
        self._trace: _Lines | None = None
        self._port: str | None = None

    def _command(self, program: str) -> list[str]:
        command = [program, "--trace", "--fault", str(self._options["fault"]), "--model", str(self._options["model"])]
        if self._swipe_delay is None:
            command.append("--swipe-on-enter")
        else:
            command += ["--swipe-after", str(round(self._swipe_delay * 1000))]
        if self._options["card"] is not None:
            command += ["--card", os.fspath(self._options["card"])]  # type: ignore[arg-type]
        if self._options["firmware"] is not None:
            command += ["--firmware", str(self._options["firmware"])]
        if self._options["baud"]:
            command += ["--baud", str(self._options["baud"])]
        if self._tcp:
            command += ["--listen", _LISTEN]
        return command

    def start(self) -> str:
        """Starts the emulator and returns its port (a path or a tcp:// URL).

        Raises VirtualEncoderError if it cannot start.
        """
        if self._process is not None:
            raise VirtualEncoderError("the virtual encoder is already running")
        program = os.fspath(self._program) if self._program is not None else find_emulator()
        command = self._command(program)
        try:
            process = subprocess.Popen(
                command,
                stdin=subprocess.PIPE if self._swipe_delay is None else subprocess.DEVNULL,
                stdout=subprocess.PIPE,
                stderr=subprocess.PIPE,
                text=True,
                bufsize=1,
                # Ctrl-C in a terminal goes to the whole foreground process
                # group (on Windows, the console's); the emulator must
                # outlive it to see the cancel.
                start_new_session=True,
                creationflags=getattr(subprocess, "CREATE_NEW_PROCESS_GROUP", 0),
            )
        except OSError as error:
            raise VirtualEncoderError(f"cannot run {program}: {error}") from None
        assert process.stdout is not None and process.stderr is not None
        self._process = process
        self._trace = _Lines(process.stderr)
        output = _Lines(process.stdout)
        first = output.wait_for(None, 0, self._start_timeout)
        if first is None:
            self._stop_process()
            errors = "\n".join(self._trace.lines)
            raise VirtualEncoderError(
                f"{' '.join(command)} did not start (exit status {process.returncode}): {errors or 'no message'}"
            )
        self._port = output.lines[first]
        return self._port

    def stop(self) -> int | None:
        """Stops the emulator (its port goes away) and returns its exit status; None if not running.

        On Windows the program is ended (TerminateProcess), so the status is not 0.
        """
        if self._process is None:
            return None
        return self._stop_process()

    def _stop_process(self) -> int:
        process = self._process
        assert process is not None
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process.stdin is not None:
            process.stdin.close()
        if self._trace is not None:
            self._trace.join(timeout=10)
        self._process = None
        self._port = None
        return process.returncode

    def __enter__(self) -> str:
        return self.start()

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, traceback: TracebackType | None
    ) -> None:
        self.stop()

    @property
    def port(self) -> str:
        """The virtual encoder's port: a pseudo-terminal such as /dev/pts/7, or tcp://127.0.0.1:PORT."""
        if self._port is None:
            raise VirtualEncoderError("the virtual encoder is not running")
        return self._port

    def __fspath__(self) -> str:
        return self.port

    def __str__(self) -> str:
        return self.port if self._port is not None else "<VirtualEncoder, not running>"

    @property
    def transport(self) -> str:
        """How the virtual encoder is reached: "pty" or "tcp"."""
        return "tcp" if self._tcp else "pty"

    @property
    def running(self) -> bool:
        """True while the emulator runs."""
        return self._process is not None and self._process.poll() is None

    def swipe(self) -> None:
        """Swipes the card for the armed operation; only with swipe_delay=None.

        A swipe counts for an operation armed up to half a second later.
        """
        if self._swipe_delay is not None:
            raise VirtualEncoderError(
                "swipe() needs VirtualEncoder(swipe_delay=None); the card swipes itself otherwise"
            )
        if self._process is None or self._process.stdin is None:
            raise VirtualEncoderError("the virtual encoder is not running")
        self._process.stdin.write("\n")
        self._process.stdin.flush()

    def trace(self) -> Sequence[str]:
        """The trace lines so far: each frame received (``host>``), reply sent (``device<``) and event."""
        if self._trace is None:
            return []
        with self._trace.changed:
            return list(self._trace.lines)

    def frames(self) -> list[str]:
        """The frames received so far, in hexadecimal ("1B 65"), oldest first."""
        prefix = "host> "
        return [line[len(prefix) :].split("  ")[0] for line in self.trace() if line.startswith(prefix)]

    def wait_for_trace(self, text: str, timeout: float = 10.0, start: int = 0) -> bool:
        """Waits until a trace line from index start on contains text; False after timeout seconds."""
        if self._trace is None:
            raise VirtualEncoderError("the virtual encoder was never started")
        return self._trace.wait_for(text, start, timeout) is not None
