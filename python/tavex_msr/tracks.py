# SPDX-License-Identifier: MIT
"""What a card read returns: three tracks, as text or as raw bytes."""

from __future__ import annotations

from typing import NamedTuple


class Tracks(NamedTuple):
    """The three tracks of a card as text ("" for a blank track)."""

    track1: str
    track2: str
    track3: str


class RawTracks(NamedTuple):
    """The three tracks of a card as the bytes recorded on the stripe (b"" for a blank track)."""

    track1: bytes
    track2: bytes
    track3: bytes
