# SPDX-License-Identifier: MIT
"""Why a port did not open.

A failed msr_open leaves its cause in errno (on Windows the thread's last
error); these are the words for it. The port itself is not opened again: the
path is only looked up, where the words depend on what it is.
"""

from __future__ import annotations

import ctypes
import errno
import os
import stat
import sys

# The Windows error numbers a failed open leaves (winerror.h).
_ERROR_FILE_NOT_FOUND = 2
_ERROR_PATH_NOT_FOUND = 3
_ERROR_ACCESS_DENIED = 5
_ERROR_INVALID_HANDLE = 6
_ERROR_INVALID_FUNCTION = 1
_ERROR_SHARING_VIOLATION = 32
_ERROR_NOT_SUPPORTED = 50
_ERROR_INVALID_PARAMETER = 87
_ERROR_INVALID_NAME = 123
_ERROR_BAD_DEVICE = 1200


# Winsock's error numbers (winsock2.h) that a network port's open leaves.
_WSA_REFUSED = 10061
_WSA_UNREACHABLE = (10050, 10051, 10064, 10065)
_WSA_TIMED_OUT = 10060
_WSA_NOT_FOUND = (11001, 11002, 11004)
_WSA_DESTINATION_REQUIRED = 10039
_WSA_CLOSED = (10053, 10054)
_ERROR_TIMEOUT = 1460

_NETWORK_PREFIXES = ("tcp://", "rfc2217://")


def is_network_port(path: str) -> bool:
    """True for a tcp:// or rfc2217:// port, which is never looked up as a file."""
    return path.startswith(_NETWORK_PREFIXES)


def diagnose_open_failure(path: str, baud: int, number: int) -> tuple[int | None, str]:
    """The OS error number (None if unknown) and words for why path did not open at baud.

    number is what the failed msr_open left in errno (on Windows the last error).
    """
    if is_network_port(path):
        return (number or None), _network_words(path, number, baud)
    if sys.platform == "win32":
        return (number or None), _windows_words(number, baud)
    return (number or None), _posix_words(path, number, baud)


def _rate_refused(baud: int) -> str:
    return f"the port opened, but could not be set to {baud} bit/s, 8 data bits, no parity, 1 stop bit"


def _not_a_device(path: str) -> bool:
    try:
        return not stat.S_ISCHR(os.stat(path).st_mode)
    except OSError:
        return False


def _posix_words(path: str, number: int, baud: int) -> str:
    if number in (errno.ENOENT, errno.ENOTDIR):
        return "no such device (is the encoder plugged in?)"
    if number == errno.EISDIR or (number in (errno.ENOTTY, errno.EACCES, errno.EPERM) and _not_a_device(path)):
        return "not a device (a serial port is a character device file)"
    if number in (errno.EACCES, errno.EPERM):
        return "permission denied (membership of the group that owns the device, dialout on Debian, fixes it)"
    if number == errno.EBUSY:
        return "in use by another program, which holds it exclusively"
    if number == errno.ENOTTY:
        return f"not a serial port ({os.strerror(number)})"
    if number in (errno.ENXIO, errno.ENODEV):
        return f"no such device: nothing answers behind the device file ({os.strerror(number)})"
    if number == errno.EINVAL:
        return _rate_refused(baud)
    if number == 0:
        return "it could not be opened or configured (the library gave no reason)"
    return os.strerror(number)


def _windows_words(number: int, baud: int) -> str:
    if number in (_ERROR_FILE_NOT_FOUND, _ERROR_PATH_NOT_FOUND, _ERROR_INVALID_NAME):
        return "no such port (is the encoder plugged in?)"
    if number in (_ERROR_ACCESS_DENIED, _ERROR_SHARING_VIOLATION):
        return (
            "access denied: the port is in use by another program "
            "(Windows lets one program at a time open a serial port)"
        )
    if number in (_ERROR_BAD_DEVICE, _ERROR_INVALID_HANDLE, _ERROR_INVALID_FUNCTION, _ERROR_NOT_SUPPORTED):
        return "not a serial port"
    if number == _ERROR_INVALID_PARAMETER:
        return _rate_refused(baud)
    if number == 0:
        return "it could not be opened or configured (the library gave no reason)"
    format_error = getattr(ctypes, "FormatError", None)  # Windows' own words for its error numbers
    if format_error is None:
        return f"Windows error {number}"
    return str(format_error(number)).strip()


def _network_cause(number: int) -> str:
    if sys.platform == "win32":
        table = {
            _WSA_REFUSED: "refused",
            _WSA_TIMED_OUT: "timed out",
            _ERROR_TIMEOUT: "timed out",
            _WSA_DESTINATION_REQUIRED: "address",
            _ERROR_INVALID_PARAMETER: "rate",
        }
        table.update({n: "unreachable" for n in _WSA_UNREACHABLE})
        table.update({n: "not found" for n in _WSA_NOT_FOUND})
        table.update({n: "closed" for n in _WSA_CLOSED})
    else:
        table = {
            errno.ECONNREFUSED: "refused",
            errno.ENETUNREACH: "unreachable",
            errno.EHOSTUNREACH: "unreachable",
            errno.ENETDOWN: "unreachable",
            errno.EHOSTDOWN: "unreachable",
            errno.ETIMEDOUT: "timed out",
            errno.ENOENT: "not found",
            errno.EDESTADDRREQ: "address",
            errno.EINVAL: "rate",
            errno.ECONNRESET: "closed",
            errno.EPIPE: "closed",
        }
    return table.get(number, "")


def _network_words(path: str, number: int, baud: int) -> str:
    server = path.split("://", 1)[1]
    cause = _network_cause(number)
    if cause == "refused":
        return f"connection refused: nothing listens on {server} (is the serial server running on that port?)"
    if cause == "unreachable":
        return f"the host of {server} cannot be reached (no route to it: check the address and the network)"
    if cause == "timed out":
        return f"timed out: {server} did not answer in time (is the host up, or does a firewall drop it?)"
    if cause == "not found":
        return f"the host name of {server} was not found (check its spelling, or use its address)"
    if cause == "address":
        return "not a network port: write tcp://HOST:PORT or rfc2217://HOST:PORT, an IPv6 address in brackets"
    if cause == "rate":
        return (
            f"the serial server at {server} refused to set its line to {baud} bit/s, 8 data bits, no parity, "
            "1 stop bit (does it speak RFC 2217 on that port? a raw port is tcp://)"
        )
    if cause == "closed":
        return f"the serial server at {server} closed the connection"
    if number == 0:
        return f"{server} could not be opened (the library gave no reason)"
    return f"{os.strerror(number)} ({server})"
