# SPDX-License-Identifier: MIT
"""Checks of the arguments the user gives, made before anything is sent.

Each returns the value in the form the library takes, or raises TypeError for
a value of the wrong kind and ValueError for one out of range.
"""

from __future__ import annotations

import math
import os
from collections.abc import Iterable
from typing import Union

from . import _library as lib
from ._checks import BitsPerCharacter, check_character_write

# The longest wait the library's int milliseconds can say.
_MAX_TIMEOUT_MS = 2**31 - 1

PortName = Union[str, "os.PathLike[str]"]


def _require_int(name: str, value: object) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    return value


def timeout_ms(timeout: float | None) -> int:
    """Seconds (None: no limit) as the library's milliseconds (-1: no limit), rounded up."""
    if timeout is None:
        return -1
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError(f"timeout must be a number of seconds or None, not {type(timeout).__name__}")
    # Checked before any arithmetic: NaN fails every comparison, and an
    # infinity cannot be rounded to milliseconds. (An int is always finite,
    # and may be too large for a float.)
    if isinstance(timeout, float) and not math.isfinite(timeout):
        if math.isnan(timeout):
            raise ValueError("timeout must be a number of seconds (None waits without limit), not nan")
        raise ValueError(
            f"timeout must be a finite number of seconds, at most {_MAX_TIMEOUT_MS / 1000} "
            f"(None waits without limit), not {timeout}"
        )
    if timeout < 0:
        raise ValueError(f"timeout must be 0 or more seconds (None waits without limit), not {timeout}")
    milliseconds = math.ceil(timeout * 1000)
    if milliseconds > _MAX_TIMEOUT_MS:
        raise ValueError(f"timeout must be at most {_MAX_TIMEOUT_MS / 1000} s (None waits without limit)")
    return milliseconds


def port_name(port: PortName) -> bytes:
    """The port's path as the library takes it."""
    if not isinstance(port, (str, os.PathLike)):
        raise TypeError(f"port must be a str or a path, not {type(port).__name__}")
    name = os.fsencode(port)
    if not name:
        raise ValueError("port must not be empty")
    if b"\0" in name:
        raise ValueError("port must not contain a NUL character")
    return name


def baud_rate(baud: int) -> int:
    """A bit rate the library can pass to the driver."""
    _require_int("baud", baud)
    if not 0 < baud <= 2**31 - 1:
        raise ValueError(f"baud must be a positive bit rate such as 9600, not {baud}")
    return baud


def byte_value(name: str, value: int) -> int:
    """A setting that is sent as one byte (0 to 255)."""
    _require_int(name, value)
    if not 0 <= value <= 255:
        raise ValueError(f"{name} must be 0 to 255, not {value}")
    return value


def track_texts(tracks: tuple[str, str, str], settings: BitsPerCharacter | None) -> tuple[bytes, bytes, bytes]:
    """Three track strings as the bytes written, checked by the library's rules of the write frame.

    With settings (bits per character, tracks 1, 2 and 3), each track is also
    checked against the characters its setting records; None checks the
    framing alone.
    """
    encoded: list[bytes] = []
    for number, text in enumerate(tracks, start=1):
        if not isinstance(text, str):
            raise TypeError(f"track{number} must be a str, not {type(text).__name__}")
        try:
            data = text.encode("ascii")
        except UnicodeEncodeError as error:
            raise ValueError(
                f"track{number} holds {text[error.start]!r} at index {error.start}: tracks hold ASCII characters only"
            ) from None
        encoded.append(data)
    written = (encoded[0], encoded[1], encoded[2])
    # NUL, ESC, "?" then FS in track 3, 255 a track and 500 together, and
    # the characters of each track's setting.
    check_character_write(written, settings)
    return written


def _trimmed_length(data: bytes) -> int:
    # The library trims trailing zero bytes before a raw write but keeps a
    # single byte, so a track of one zero byte stays one byte long.
    length = len(data)
    while length > 1 and data[length - 1] == 0:
        length -= 1
    return length


def raw_tracks(tracks: tuple[bytes, bytes, bytes]) -> tuple[bytes, bytes, bytes]:
    """Three raw tracks as bytes, each at most 255 bytes, at most 497 together once trimmed."""
    converted: list[bytes] = []
    for number, data in enumerate(tracks, start=1):
        if isinstance(data, str) or not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"track{number} must be bytes, not {type(data).__name__}")
        data = bytes(data)
        if len(data) > lib.TRACK_BUFFER_SIZE - 1:
            raise ValueError(f"track{number} holds {len(data)} bytes; a raw track holds at most 255")
        converted.append(data)
    total = sum(_trimmed_length(data) for data in converted)
    if total > lib.MAX_RAW_WRITE_BYTES:
        raise ValueError(
            f"the three raw tracks hold {total} bytes together without trailing zero bytes; "
            f"at most {lib.MAX_RAW_WRITE_BYTES} fit"
        )
    return converted[0], converted[1], converted[2]


def erase_selection(tracks: Iterable[int]) -> int:
    """Track numbers (1, 2, 3) as the device's erase selection: bit 0 for track 1, and so on."""
    if isinstance(tracks, (int, str, bytes)) or not isinstance(tracks, Iterable):
        raise TypeError(f"tracks must be a collection of track numbers such as (1, 3), not {type(tracks).__name__}")
    selection = 0
    for number in tracks:
        _require_int("a track number", number)
        if number not in (1, 2, 3):
            raise ValueError(f"track numbers are 1, 2 and 3, not {number}")
        selection |= 1 << (number - 1)
    if selection == 0:
        raise ValueError("tracks must name at least one track")
    return selection
