# SPDX-License-Identifier: MIT
"""tavex_msr: drive a magnetic stripe card reader/encoder from Python.

    from tavex_msr import Encoder

    with Encoder("/dev/ttyUSB0") as encoder:          # baud=9600 by default
        encoder.write_card("JOHN SMITH", "1234567890", "", timeout=30)
        card = encoder.read_card(timeout=30)
        print(card.track1, card.track2, card.track3)

The package calls libtavexmsr through ctypes. It loads the library on first
use from TAVEX_MSR_LIBRARY (a path) if set, else from a copy in this package's
folder, else from the system's libraries. ``tavex_msr.testing`` starts a
virtual encoder for tests.
"""

from ._checks import parse_hex
from .encoder import Encoder, LeadingZeros, library_version
from .errors import (
    DeviceError,
    Interrupted,
    LibraryNotFoundError,
    LinkError,
    MissingFunctionError,
    ReplyError,
    TavexError,
    Timeout,
)
from .tracks import RawTracks, Tracks

__version__ = "1.0.0"

__all__ = [
    "DeviceError",
    "Encoder",
    "Interrupted",
    "LeadingZeros",
    "LibraryNotFoundError",
    "LinkError",
    "MissingFunctionError",
    "RawTracks",
    "ReplyError",
    "TavexError",
    "Timeout",
    "Tracks",
    "library_version",
    "parse_hex",
]
