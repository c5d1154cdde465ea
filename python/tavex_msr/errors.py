# SPDX-License-Identifier: MIT
"""The exceptions of tavex_msr.

Every failure that the library or the device reports is a :class:`TavexError`
with the library's own words for it. A failed link is an ``OSError`` too, and
a time-out a ``TimeoutError``, as Python's own I/O reports them. Bad
arguments are ``ValueError`` or ``TypeError`` and are raised before anything
is sent to the device.
"""

from __future__ import annotations

import ctypes
import os
import sys
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from .tracks import RawTracks, Tracks


def os_error_text(number: int) -> str:
    """The OS's words for an error number of msr_last_os_error (errno; GetLastError on Windows)."""
    if sys.platform == "win32":
        return str(getattr(ctypes, "FormatError")(number)).strip()
    return os.strerror(number)


class TavexError(Exception):
    """Base class of every error the library or the device reports.

    ``code`` is the library's result code (such as -1), or the device's status
    byte for a :class:`DeviceError`.
    """

    def __init__(self, message: str, code: int | None = None) -> None:
        super().__init__(message)
        self.code = code


class LinkError(TavexError, OSError):
    """The serial link failed: no such port, a port in use, a failed write, or no
    complete answer in time.

    An ``OSError`` too, as a failed file or socket is: ``errno`` is the
    operating system's error number when one is known (``errno.ENOENT``,
    ``errno.EACCES``, ``errno.EBUSY``, ``errno.EIO`` ...), else None, and
    ``strerror`` the system's words for it. ``str()`` is the message, which
    says what failed and why.
    """

    # None where the OS gave no number, as OSError's own are; typeshed says int.
    errno: int | None  # type: ignore[assignment]
    strerror: str | None  # type: ignore[assignment]

    def __init__(self, message: str, code: int | None = None, errno: int | None = None) -> None:
        super().__init__(message, code)
        self.errno = errno
        self.strerror = os_error_text(errno) if errno is not None else None

    def __str__(self) -> str:
        # OSError's own would be "[Errno 2] No such file or directory", without what failed.
        return str(self.args[0])

    def __reduce__(self) -> tuple[type[LinkError], tuple[str, int | None, int | None]]:
        # OSError's keeps only the message: errno would not survive a pickle
        # (to another process of a multiprocessing pool, say).
        return type(self), (str(self.args[0]), self.code, self.errno)


class ReplyError(TavexError):
    """The device's reply broke the protocol's layout."""


class DeviceError(TavexError):
    """The device answered with a status other than success.

    ``status`` is the status byte (0 to 255) and ``meaning`` its description.
    For a card read, ``tracks`` holds what the device did read (a read where one
    track does not decode still returns the others); otherwise it is None.
    """

    def __init__(self, message: str, status: int, meaning: str, tracks: Tracks | RawTracks | None = None) -> None:
        super().__init__(message, status)
        self.status = status
        self.meaning = meaning
        self.tracks = tracks

    def __reduce__(self) -> tuple[type[DeviceError], tuple[str, int, str, Tracks | RawTracks | None]]:
        # Exception's would call DeviceError(message) alone.
        return type(self), (str(self.args[0]), self.status, self.meaning, self.tracks)


class Timeout(TavexError, TimeoutError):
    """No card was swiped within the time-out; the device's operation was cancelled.

    A ``TimeoutError`` too (so an ``OSError``, with ``errno`` None), as a
    time-out of a socket is.
    """


class Interrupted(TavexError):
    """The wait was interrupted by :meth:`Encoder.interrupt`; the device's operation was cancelled."""


class LibraryNotFoundError(TavexError, ImportError):
    """libtavexmsr could not be loaded; the message names every place tried."""


class MissingFunctionError(TavexError):
    """The loaded libtavexmsr lacks a function this package needs: it is an older library."""
