# SPDX-License-Identifier: MIT
"""From the library's result codes and the device's statuses to exceptions."""

from __future__ import annotations

import errno
import sys

from . import _library as lib
from .errors import DeviceError, Interrupted, LinkError, ReplyError, TavexError, Timeout, os_error_text
from .tracks import RawTracks, Tracks


def result_text(code: int) -> str:
    """The library's words for a result code or a device status byte."""
    text: bytes | None = lib.library().msr_result_text(code)
    return text.decode("utf-8", "replace") if text else f"result {code}"


# What the library's last OS error is after a link failure that is only the
# device not answering in time (no error number, ETIMEDOUT, or Windows'
# ERROR_TIMEOUT).
NO_ANSWER = (None, errno.ETIMEDOUT) if sys.platform != "win32" else (None, 1460)


def os_error_of(device: int | None) -> int | None:
    """The OS error number of the device's last link failure, None when there is none."""
    if device is None:
        return None
    number = int(lib.library().msr_last_os_error(device))
    return number or None


def link_error(what: str, device: int | None, code: int = lib.LINK_ERROR) -> LinkError:
    """A LinkError for what failed, with the OS's words for its error number when known."""
    number = os_error_of(device)
    message = f"{what}: {result_text(code)}"
    if number is not None:
        message += f" ({os_error_text(number)})"
    return LinkError(message, code, number)


def raise_for_code(what: str, code: int, device: int | None) -> None:
    """Raises the exception for a negative result code; returns for anything else."""
    if code == lib.LINK_ERROR:
        raise link_error(what, device)
    if code == lib.REPLY_ERROR:
        raise ReplyError(f"{what}: {result_text(code)}", code)
    if code == lib.INTERRUPTED:
        raise Interrupted(f"{what}: {result_text(code)}; the device's operation was cancelled", code)
    if code == lib.PARAM_ERROR:
        # Arguments are checked before the call, so this is the library refusing
        # something the checks let through.
        raise ValueError(f"{what}: {result_text(code)}")
    if code < 0:
        raise TavexError(f"{what}: {result_text(code)}", code)


def check_status(what: str, code: int, device: int | None, tracks: Tracks | RawTracks | None = None) -> None:
    """For a call that returns the device's status: returns on success, raises otherwise."""
    raise_for_code(what, code, device)
    if code != lib.STATUS_OK:
        meaning = result_text(code)
        raise DeviceError(f"{what}: the device answered status 0x{code:02X}: {meaning}", code, meaning, tracks)


def check_card_operation(
    what: str, code: int, device: int | None, timeout: float | None, tracks: Tracks | RawTracks | None = None
) -> None:
    """For a one-call card operation: MSR_NO_DATA is its time-out, the rest as check_status."""
    if code == lib.STATUS_OK:
        return
    if code == lib.NO_DATA:
        within = "in time" if timeout is None else f"within {timeout:g} s"
        raise Timeout(f"{what}: no card was swiped {within}; the operation was cancelled", code)
    check_status(what, code, device, tracks)


def check_acknowledged(what: str, code: int, device: int | None) -> None:
    """For a command whose success is MSR_CMD_OK."""
    raise_for_code(what, code, device)
    if code != lib.CMD_OK:
        raise TavexError(f"{what}: unexpected result {code}: {result_text(code)}", code)
