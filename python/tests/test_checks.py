# SPDX-License-Identifier: MIT
"""The library's checks as the package applies them: hex text by the one
grammar (the shared table of tests/data/hex_cases.json), and the character
tracks that a write frame cannot carry, refused before anything is sent."""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any

import pytest

import tavex_msr
from tavex_msr import Encoder
from tavex_msr._checks import check_character_write
from tavex_msr.testing import VirtualEncoder

SOURCE = Path(os.environ.get("TAVEX_MSR_SOURCE_DIR", Path(__file__).resolve().parents[2]))
HEX_CASES: list[dict[str, Any]] = json.loads((SOURCE / "tests/data/hex_cases.json").read_text("utf-8"))["cases"]
TRACK_CASES: list[dict[str, Any]] = json.loads((SOURCE / "tests/data/track_cases.json").read_text("utf-8"))["cases"]


def track_of(track: Any) -> str:
    """A track of the table: a string, a piece repeated, or a list of pieces."""
    if isinstance(track, str):
        return track
    if isinstance(track, dict):
        return str(track["text"]) * int(track["times"])
    return "".join(track_of(piece) for piece in track)


@pytest.mark.parametrize("case", HEX_CASES, ids=[case["name"] for case in HEX_CASES])
def test_hex_text_is_read_by_the_one_grammar(case: dict[str, Any]) -> None:
    if "bytes" in case:
        assert tavex_msr.parse_hex(case["text"]) == bytes.fromhex(case["bytes"])
    else:
        with pytest.raises(ValueError) as refused:
            tavex_msr.parse_hex(case["text"])
        assert str(refused.value) == "hex text: " + case["problem"]


def test_hex_text_must_be_a_str() -> None:
    with pytest.raises(TypeError, match="hex text must be a str"):
        tavex_msr.parse_hex(b"1B")  # type: ignore[arg-type]


SET_REFUSALS = ("MSR_TRACK_LOWER_CASE", "MSR_TRACK_START_SENTINEL", "MSR_TRACK_END_SENTINEL")


@pytest.mark.parametrize("case", TRACK_CASES, ids=[case["name"] for case in TRACK_CASES])
def test_tracks_are_checked_by_the_shared_table(case: dict[str, Any]) -> None:
    tracks = tuple(track_of(track).encode("ascii") for track in case["tracks"])
    settings = tuple(case["bits_per_character"]) if "bits_per_character" in case else None
    if case["code"] == "MSR_CHECK_OK":
        check_character_write(tracks, settings)  # type: ignore[arg-type]
        return
    with pytest.raises(ValueError) as refused:
        check_character_write(tracks, settings)  # type: ignore[arg-type]
    words = str(refused.value)
    if case["track"] == 0:
        assert words.startswith("the three tracks hold"), words
    else:
        assert words.startswith(f"track{case['track']} "), words
    if case["code"] in ("MSR_TRACK_HOLDS_NUL", "MSR_TRACK_HOLDS_ESC", "MSR_TRACK_HOLDS_BLOCK_END"):
        assert f" at index {case['offset']}: " in words, words
    if case["code"].startswith("MSR_TRACK_NOT_") or case["code"] in SET_REFUSALS:
        assert f" at index {case['offset']}, which " in words, words


REFUSED = [
    (("A\x1b\x021234", "", ""), "track1 holds '\\x1b' at index 1: an ESC byte (0x1B), which the device would take "
     "for the next track's marker; a character write cannot carry it (write_raw writes bytes as they are)"),
    (("A", "12\x1b", ""), "track2 holds '\\x1b' at index 2: an ESC byte"),
    (("A", "1", "12?\x1c3"), "track3 holds '?\\x1c' at index 2: \"?\" followed by FS (3F 1C) in track 3, which the "
     "device would take for the end of the tracks"),
    (("", "", "\x00"), "track3 holds '\\x00' at index 0: a NUL byte, where the track's string would end"),
    (("A" * 256, "", ""), "track1 has 256 characters: more characters than a track holds (255)"),
]


@pytest.mark.parametrize("tracks, words", REFUSED, ids=["esc_track1", "esc_track2", "block_end", "nul", "too_long"])
def test_tracks_the_frame_cannot_carry_are_refused_before_sending(
    encoder: Encoder, virtual_encoder: VirtualEncoder, tracks: tuple[str, str, str], words: str
) -> None:
    with pytest.raises(ValueError) as refused:
        encoder.write_card(*tracks, timeout=1)
    assert str(refused.value).startswith(words)
    assert encoder.comm_test()
    assert virtual_encoder.wait_for_trace("link test answer")
    assert virtual_encoder.frames() == ["1B 65"], "nothing but the link test was sent"


def test_the_power_on_settings_refuse_lower_case_before_sending(
    encoder: Encoder, virtual_encoder: VirtualEncoder
) -> None:
    with pytest.raises(ValueError) as refused:
        encoder.write_card("john", "1234", timeout=1)
    assert str(refused.value).startswith(
        "track1 holds 'j' at index 0, which is lower case: 7 bits per character record capital letters"
    )
    assert encoder.comm_test()
    assert virtual_encoder.wait_for_trace("link test answer")
    assert virtual_encoder.frames() == ["1B 65"], "nothing but the link test was sent"


def test_the_settings_named_or_set_are_checked_and_force_sends_anyway(
    encoder: Encoder, virtual_encoder: VirtualEncoder
) -> None:
    with pytest.raises(ValueError, match="track2 holds 'A' at index 0"):
        encoder.write_card("ONE", "ABC", timeout=1, bits_per_character=(7, 5, 5))
    # Named settings pass; the device at 5 bits refuses them itself.
    with pytest.raises(tavex_msr.DeviceError) as device_refused:
        encoder.write_card("ONE", "ABC", timeout=1, bits_per_character=(7, 7, 5))
    assert device_refused.value.status == 0x39
    encoder.set_bpc(7, 7, 5)
    encoder.write_card("ONE", "ABC", timeout=5)
    encoder.set_bpc(7, 5, 5)
    with pytest.raises(tavex_msr.DeviceError):
        encoder.write_card("ONE", "ABC", timeout=1, force=True)
    with pytest.raises(ValueError, match="an ESC byte"):
        encoder.write_card("\x1b", force=True)
    with pytest.raises(ValueError, match="5 to 8"):
        encoder.write_card("ONE", bits_per_character=(7, 9, 5))
