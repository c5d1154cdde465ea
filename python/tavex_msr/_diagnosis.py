# SPDX-License-Identifier: MIT
"""Why a port did not open.

msr_open reports only that the link failed, and a device that failed to open
has no OS error to ask for, so the port is looked at again, without
configuring it, to name the cause and its error number.
"""

from __future__ import annotations

import errno
import os
import stat
import sys


def diagnose_open_failure(path: str, baud: int) -> tuple[int | None, str]:
    """The OS error number (None if unknown) and words for why path did not open at baud."""
    if sys.platform == "win32":
        return None, "it could not be opened or configured (no such port, in use, or a rate the driver refuses)"
    try:
        info = os.stat(path)
    except OSError as error:
        if error.errno in (errno.ENOENT, errno.ENOTDIR):
            return error.errno, "no such device (is the encoder plugged in?)"
        return error.errno, os.strerror(error.errno or 0)
    if not stat.S_ISCHR(info.st_mode):
        return errno.ENOTTY, "not a device (a serial port is a character device file)"
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EPERM):
            return error.errno, "permission denied (membership of the group that owns the device, dialout on Debian, fixes it)"
        if error.errno == errno.EBUSY:
            return error.errno, "in use by another program, which holds it exclusively"
        return error.errno, os.strerror(error.errno or 0)
    try:
        return _diagnose_open_port(fd, baud)
    finally:
        os.close(fd)


def _diagnose_open_port(fd: int, baud: int) -> tuple[int | None, str]:
    import fcntl
    import termios

    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        if error.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return errno.EBUSY, "in use by another program, which holds it exclusively"
    try:
        termios.tcgetattr(fd)
    except termios.error as error:
        number = error.args[0] if error.args and isinstance(error.args[0], int) else errno.ENOTTY
        return number, f"not a serial port ({os.strerror(number)})"
    return None, f"the port opened, but could not be set to {baud} bit/s, 8 data bits, no parity, 1 stop bit"
