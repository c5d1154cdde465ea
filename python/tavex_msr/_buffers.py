# SPDX-License-Identifier: MIT
"""The buffers the card operations hand the library: read_card's text buffers,
made once per encoder, and the counted buffers of the raw operations."""

from __future__ import annotations

import ctypes
from typing import Any

from . import _library as lib
from .tracks import Tracks


class TrackTexts:
    """The three text buffers of read_card, made once per encoder and used in turn.

    Fresh buffers for each read cost microseconds of the package's share of
    the call: making them, and the library writing into memory that is not
    in the cache. Each read wipes them when done, so that no card's data
    stays in memory and a read's tracks never show a former card's.
    """

    def __init__(self) -> None:
        size = lib.TRACK_BUFFER_SIZE
        self.block = ctypes.create_string_buffer(3 * size)
        self.blank = bytes(3 * size)
        self.tracks = tuple((ctypes.c_char * size).from_buffer(self.block, n * size) for n in range(3))

    def take(self) -> Tracks:
        """The tracks that the read left, as text; the buffers are wiped."""
        first, second, third = self.tracks
        try:
            # Track bytes are ASCII; latin-1 keeps any other byte as it came.
            texts = (first.value.decode("latin-1"), second.value.decode("latin-1"), third.value.decode("latin-1"))
        finally:
            self.block.raw = self.blank  # wipe(), without a call's cost
        return tuple.__new__(Tracks, texts)  # as Tracks(*texts), without its Python-level __new__

    def wipe(self) -> None:
        self.block.raw = self.blank


def counted_buffer(data: bytes = b"") -> Any:
    """A counted track buffer: index 0 holds the count, then the bytes."""
    # All zeros (count 0) until filled: "no section arrived" for a raw read.
    buffer = (ctypes.c_ubyte * lib.TRACK_BUFFER_SIZE)()
    buffer[0] = len(data)
    ctypes.memmove(ctypes.byref(buffer, 1), data, len(data))
    return buffer


def counted_bytes(buffer: Any) -> bytes:
    """The bytes a counted track buffer holds."""
    return bytes(buffer[1 : 1 + buffer[0]])
