# SPDX-License-Identifier: MIT
"""Card operations against the virtual encoder: round trips, erase, and what the device refuses."""

from __future__ import annotations

import random

import pytest

from tavex_msr import DeviceError, Encoder, RawTracks, Tracks

# What the virtual encoder's tracks take with its default settings: track 1
# at 7 bits per character (" " to "_"), tracks 2 and 3 at 5 ("0" to "?"),
# less the sentinels; and how many fit (characters, raw bytes).
TRACK_CHARACTERS = (
    [chr(c) for c in range(0x20, 0x60) if chr(c) not in "%?"],
    [chr(c) for c in range(0x30, 0x40) if chr(c) not in ";?"],
    [chr(c) for c in range(0x30, 0x40) if chr(c) not in ";?"],
)
TRACK_CAPACITY = (89, 43, 126)
RAW_CAPACITY = (80, 28, 80)
SEED = 1013


def random_tracks(rng: random.Random) -> Tracks:
    return Tracks(
        *("".join(rng.choices(chars, k=rng.randint(1, most))) for chars, most in zip(TRACK_CHARACTERS, TRACK_CAPACITY))
    )


def random_raw_tracks(rng: random.Random) -> RawTracks:
    # The stripe ends at its last non-zero byte, so a track ends in one.
    def track(most: int) -> bytes:
        return rng.randbytes(rng.randint(0, most - 1)) + bytes([rng.randint(1, 255)])

    return RawTracks(*(track(most) for most in RAW_CAPACITY))


def test_character_round_trips(encoder: Encoder) -> None:
    rng = random.Random(SEED)
    for _ in range(20):
        written = random_tracks(rng)
        encoder.write_card(*written, timeout=10)
        assert encoder.read_card(timeout=10) == written


def test_full_tracks_and_the_example(encoder: Encoder) -> None:
    full = Tracks(*(chars[0] * most for chars, most in zip(TRACK_CHARACTERS, TRACK_CAPACITY)))
    encoder.write_card(*full, timeout=10)
    assert encoder.read_card(timeout=10) == full
    encoder.write_card("JOHN SMITH", "1234567890", "", timeout=30)
    card = encoder.read_card(timeout=30)
    assert (card.track1, card.track2, card.track3) == ("JOHN SMITH", "1234567890", full.track3)


def test_raw_round_trips(encoder: Encoder) -> None:
    rng = random.Random(SEED)
    for _ in range(20):
        written = random_raw_tracks(rng)
        encoder.write_raw(*written, timeout=10)
        assert encoder.read_raw(timeout=10) == written


def test_raw_and_character_views_agree(encoder: Encoder) -> None:
    encoder.write_card("RAW VIEW", "4242", "99", timeout=10)
    records = encoder.read_raw(timeout=10)
    encoder.erase(timeout=10)
    assert encoder.read_card(timeout=10) == ("", "", "")
    encoder.write_raw(*records, timeout=10)
    assert encoder.read_card(timeout=10) == ("RAW VIEW", "4242", "99")


def test_trailing_zero_bytes_are_not_part_of_a_raw_write(encoder: Encoder) -> None:
    # 80 bytes fill track 1; the zero bytes after them would not fit but are dropped.
    encoder.write_raw(b"\xff" * 80 + b"\x00" * 175, timeout=10)
    assert encoder.read_raw(timeout=10).track1 == b"\xff" * 80


@pytest.mark.parametrize("tracks, kept", [((1,), 1), ((2, 3), 0b110), ((1, 2, 3), 0b111), ([3], 0b100)])
def test_erase_blanks_the_tracks_named(encoder: Encoder, tracks: tuple[int, ...], kept: int) -> None:
    written = Tracks("ERASE ME", "1234", "5678")
    encoder.write_card(*written, timeout=10)
    encoder.erase(tracks, timeout=10)
    expected = Tracks(*("" if kept & (1 << i) else text for i, text in enumerate(written)))
    assert encoder.read_card(timeout=10) == expected


def test_empty_tracks_in_a_write_leave_the_card_as_it_is(encoder: Encoder) -> None:
    encoder.write_card("KEEP", "1111", "2222", timeout=10)
    encoder.write_card(track2="3333", timeout=10)
    encoder.write_raw(timeout=10)
    assert encoder.read_card(timeout=10) == ("KEEP", "3333", "2222")


def test_a_refused_write_names_the_status(encoder: Encoder) -> None:
    with pytest.raises(DeviceError) as refused:
        encoder.write_card("ok", "not digits", timeout=10, force=True)
    assert refused.value.status == 0x39
    assert refused.value.tracks is None
    assert "0x39" in str(refused.value) and refused.value.meaning in str(refused.value)


def test_a_track_that_does_not_decode_keeps_the_others(encoder: Encoder) -> None:
    encoder.write_card("", "12345", "678", timeout=10)
    encoder.write_raw(b"\x55\x55\x55", timeout=10)  # no start sentinel: track 1 does not decode
    with pytest.raises(DeviceError) as failed:
        encoder.read_card(timeout=10)
    assert failed.value.status == 0x31
    assert failed.value.tracks == ("", "12345", "678")
