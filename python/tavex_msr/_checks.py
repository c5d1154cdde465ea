# SPDX-License-Identifier: MIT
"""The library's checks of what a user gives, before anything is sent.

Hex text is read by the library's one grammar (``msr_parse_hex``) and
character tracks checked by its rules of the write frame
(``msr_check_write``), so that the package refuses what the tool and the
station refuse, in the same words.
"""

from __future__ import annotations

import ctypes

from . import _library as lib


def _words(code: int) -> str:
    return bytes(lib.library().msr_check_text(code)).decode("utf-8", "replace")


def character_at(text: str, index: int) -> str:
    """A refused character in words: 'x', U+000A for a control character, 'é' (U+00E9) for others."""
    character = text[index]
    code = ord(character)
    if 0x20 < code < 0x7F:
        return "'" + character + "'"
    if code < 0x80:
        return f"U+{code:04X}"
    return f"'{character}' (U+{code:04X})"


def parse_hex(text: str) -> bytes:
    """The bytes of hex text: pairs of hex digits, side by side or separated by spaces and tabs.

    ``parse_hex("1B 73 3F")`` and ``parse_hex("1b733f")`` are ``b"\\x1bs?"``;
    "" is no bytes. This is the grammar of every hex text of the tool, the
    station and the virtual encoder's card file. Raises TypeError for a text
    that is not a str, and ValueError naming the offset and the character for
    anything else, such as "hex text: ',' at offset 2 is not a hex digit, a
    space or a tab".
    """
    if not isinstance(text, str):
        raise TypeError(f"hex text must be a str, not {type(text).__name__}")
    # Everything before a refused character is ASCII, so its byte offset is its index.
    data = text.encode("utf-8", "surrogatepass")
    room = (ctypes.c_ubyte * max(1, len(data) // 2))()
    count, offset = ctypes.c_int(), ctypes.c_int()
    code = lib.library().msr_parse_hex(data, len(data), room, len(room), ctypes.byref(count), ctypes.byref(offset))
    if code != lib.CHECK_OK:
        raise ValueError(f"hex text: {character_at(text, offset.value)} at offset {offset.value} {_words(code)}")
    return bytes(room[: count.value])


BitsPerCharacter = tuple[int, int, int]


def bits_per_character(name: str, value: object) -> BitsPerCharacter:
    """Three settings, tracks 1, 2 and 3, each 5 to 8; TypeError or ValueError in words for others."""
    if not isinstance(value, tuple | list) or len(value) != 3:
        raise TypeError(f"{name} must be three numbers (tracks 1, 2 and 3), such as (7, 5, 5), not {value!r}")
    for bits in value:
        if isinstance(bits, bool) or not isinstance(bits, int):
            raise TypeError(f"{name} must be three ints, such as (7, 5, 5), not {value!r}")
        if not 5 <= bits <= 8:
            raise ValueError(f"{name} must be 5 to 8 bits per character for each track, not {tuple(value)!r}")
    return (int(value[0]), int(value[1]), int(value[2]))


def check_character_write(tracks: tuple[bytes, bytes, bytes], settings: BitsPerCharacter | None = None) -> None:
    """Raises ValueError, naming the track, the position and the reason, for tracks one write frame cannot carry.

    With settings (the bits per character of tracks 1, 2 and 3), also for a
    character a track does not record at its setting.
    """
    track, offset = ctypes.c_int(), ctypes.c_int()
    arguments = [value for data in tracks for value in (data, len(data))]
    checked = None if settings is None else (ctypes.c_int * 3)(*settings)
    code = lib.library().msr_check_write(*arguments, checked, ctypes.byref(track), ctypes.byref(offset))
    if code == lib.CHECK_OK:
        return
    if lib.TRACK_NOT_5_BIT <= code <= lib.TRACK_END_SENTINEL:
        character = character_at(tracks[track.value - 1].decode("ascii"), offset.value)
        raise ValueError(
            f"track{track.value} holds {character} at index {offset.value}, which {_words(code)} "
            f"(bits per character {settings}); pass the device's bits_per_character, or force=True to send it anyway"
        )
    if code == lib.TRACKS_TOO_LONG:
        total = sum(len(data) for data in tracks)
        raise ValueError(f"the three tracks hold {total} characters together: {_words(code)}")
    data = tracks[track.value - 1]
    if code == lib.TRACK_TOO_LONG:
        raise ValueError(f"track{track.value} has {len(data)} characters: {_words(code)}")
    # A framing refusal: the byte (or the "?" and FS) at the offset.
    shown = data[offset.value : offset.value + (2 if data[offset.value : offset.value + 1] == b"?" else 1)]
    raise ValueError(
        f"track{track.value} holds {shown.decode('ascii')!r} at index {offset.value}: {_words(code)}; "
        "a character write cannot carry it (write_raw writes bytes as they are)"
    )
