# SPDX-License-Identifier: MIT
"""Every exception class, each raised by a real condition."""

from __future__ import annotations

import errno
import os
import pickle
import time
from collections.abc import Callable
from typing import Any

import pytest

from tavex_msr import DeviceError, Encoder, LinkError, ReplyError, TavexError, Timeout, Tracks
from tavex_msr.testing import VirtualEncoder


def test_a_missing_port(tmp_path: Any) -> None:
    # An OSError, as a missing file is to open(): errno and strerror as
    # Python's own, the message in words.
    with pytest.raises(OSError) as failed:
        Encoder(str(tmp_path / "ttyUSB9"))
    assert isinstance(failed.value, LinkError) and isinstance(failed.value, TavexError)
    assert (failed.value.errno, failed.value.strerror) == (errno.ENOENT, os.strerror(errno.ENOENT))
    assert str(failed.value).startswith(f"cannot open {tmp_path / 'ttyUSB9'}: no such device")


def test_a_port_held_by_another_encoder(virtual_encoder: VirtualEncoder) -> None:
    with Encoder(virtual_encoder.port) as first:
        with pytest.raises(LinkError) as failed:
            Encoder(virtual_encoder.port)
        assert failed.value.errno == errno.EBUSY
        assert "in use" in str(failed.value)
        assert first.comm_test()  # the holder is untouched
    with Encoder(virtual_encoder.port) as second:  # and free again once closed
        assert second.comm_test()


def test_a_file_that_is_not_a_serial_port() -> None:
    with pytest.raises(LinkError) as failed:
        Encoder("/dev/null")
    assert failed.value.errno == errno.ENOTTY
    assert "not a serial port" in str(failed.value)


# The cause is what the library left in errno; the words say what the path is.
@pytest.mark.parametrize(
    ("name", "number", "words"),
    [
        ("card.txt", errno.ENOTTY, "not a device (a serial port is a character device file)"),
        ("folder", errno.EISDIR, "not a device"),
        ("card.txt/ttyUSB0", errno.ENOTDIR, "no such device"),
    ],
)
def test_what_is_not_a_port(tmp_path: Any, name: str, number: int, words: str) -> None:
    (tmp_path / "card.txt").write_text("card data")
    (tmp_path / "folder").mkdir()
    with pytest.raises(LinkError) as failed:
        Encoder(str(tmp_path / name))
    assert failed.value.errno == number
    assert words in str(failed.value)
    assert (tmp_path / "card.txt").read_text() == "card data"


@pytest.mark.virtual_encoder(fault="garbage")
def test_garbage_before_replies(encoder: Encoder) -> None:
    with pytest.raises(ReplyError, match="reading the firmware version: "):
        encoder.firmware
    assert encoder.comm_test() is False


@pytest.mark.virtual_encoder(fault="no-answer")
def test_a_device_that_never_answers(encoder: Encoder) -> None:
    with pytest.raises(LinkError) as failed:
        encoder.model
    assert failed.value.errno == errno.ETIMEDOUT
    assert "reading the model: " in str(failed.value)
    assert encoder.comm_test() is False


@pytest.mark.virtual_encoder(fault="short-reply")
def test_replies_that_stop_short(encoder: Encoder) -> None:
    with pytest.raises(LinkError):
        encoder.leading_zeros


@pytest.mark.virtual_encoder(fault="drop")
def test_a_device_that_goes_away(encoder: Encoder) -> None:
    with pytest.raises(LinkError):
        encoder.firmware
    with pytest.raises(OSError) as failed:
        encoder.comm_test()  # not a device that does not answer: the port failed
    assert isinstance(failed.value, LinkError)
    assert (failed.value.errno, failed.value.strerror) == (errno.EIO, os.strerror(errno.EIO))
    assert str(failed.value).endswith(f"({os.strerror(errno.EIO)})")
    # The line is gone for good: every later call fails the same way.
    with pytest.raises(LinkError):
        encoder.read_card(timeout=5)
    with pytest.raises(LinkError):
        encoder.firmware


def test_the_device_refusing_a_setting(encoder: Encoder) -> None:
    with pytest.raises(DeviceError) as refused:
        encoder.set_bpc(4, 5, 5)
    assert (refused.value.status, refused.value.code) == (0x33, 0x33)
    assert isinstance(refused.value, TavexError)


@pytest.mark.parametrize(
    "error, attributes",
    [
        (LinkError("reading the model: no answer (Connection timed out)", -1, errno.ETIMEDOUT), ("errno", "strerror")),
        (DeviceError("reading a card: status 0x33", 0x33, "bad", Tracks("A", "", "")), ("status", "meaning", "tracks")),
        (Timeout("reading a card: no card was swiped within 1 s", 0), ()),
    ],
    ids=lambda value: type(value).__name__ if isinstance(value, Exception) else "",
)
def test_errors_survive_a_pickle(error: TavexError, attributes: tuple[str, ...]) -> None:
    # As an error raised in another process of a multiprocessing pool arrives.
    copy = pickle.loads(pickle.dumps(error))
    assert (type(copy), str(copy), copy.code) == (type(error), str(error), error.code)
    assert [getattr(copy, name) for name in attributes] == [getattr(error, name) for name in attributes]


@pytest.mark.virtual_encoder(swipe_delay=None)
@pytest.mark.parametrize(
    "operation, armed",
    [
        (lambda e, t: e.read_card(timeout=t), "1B 72"),
        (lambda e, t: e.read_raw(timeout=t), "1B 6D"),
        (lambda e, t: e.write_card("TIME", timeout=t), "1B 77"),
        (lambda e, t: e.write_raw(b"\x01", timeout=t), "1B 6E"),
        (lambda e, t: e.erase((2,), timeout=t), "1B 63 02"),
        (lambda e, t: e.sensor_test(timeout=t), "1B 86"),
    ],
    ids=["read_card", "read_raw", "write_card", "write_raw", "erase", "sensor_test"],
)
def test_no_swipe_within_the_timeout(
    encoder: Encoder, virtual_encoder: VirtualEncoder, operation: Callable[[Encoder, float], object], armed: str
) -> None:
    started = time.monotonic()
    with pytest.raises(TimeoutError, match="no card was swiped within 0.3 s") as timed_out:
        operation(encoder, 0.3)
    assert time.monotonic() - started >= 0.3
    assert isinstance(timed_out.value, Timeout) and timed_out.value.code == 0
    # The operation is cancelled on the device, not left armed.
    assert virtual_encoder.wait_for_trace("host> 1B 61  ")
    frames = virtual_encoder.frames()
    assert frames[-2].startswith(armed) and frames[-1] == "1B 61"
    assert encoder.comm_test()


NOT_SENT: list[tuple[Callable[[Encoder], object], type[Exception], str]] = [
    (lambda e: e.write_card("A" * 250, "1" * 200, "2" * 51), ValueError, "501 characters together"),
    (lambda e: e.write_card("CAFÉ"), ValueError, "'É' at index 3"),
    (lambda e: e.write_card("A\0B"), ValueError, "NUL"),
    (lambda e: e.write_card(b"BYTES"), TypeError, "track1 must be a str"),  # type: ignore[arg-type]
    (lambda e: e.write_raw("text"), TypeError, "track1 must be bytes"),  # type: ignore[arg-type]
    (lambda e: e.write_raw(b"\x01" * 256), ValueError, "at most 255"),
    (lambda e: e.write_raw(b"\x01" * 200, b"\x01" * 200, b"\x01" * 98), ValueError, "498 bytes"),
    (lambda e: e.erase(()), ValueError, "at least one track"),
    (lambda e: e.erase((0, 1)), ValueError, "not 0"),
    (lambda e: e.erase(7), TypeError, "collection of track numbers"),  # type: ignore[arg-type]
    (lambda e: e.read_card(timeout=-1), ValueError, "0 or more seconds"),
    (lambda e: e.read_card(timeout=float("-inf")), ValueError, "finite number of seconds, at most"),
    (lambda e: e.read_card(timeout=float("nan")), ValueError, "timeout must be a number of seconds"),
    (lambda e: e.write_card("A", timeout=float("inf")), ValueError, "timeout must be a finite number"),
    (lambda e: e.write_raw(b"A", timeout=float("inf")), ValueError, "finite number of seconds, at most 2147483"),
    (lambda e: e.erase(timeout=float("inf")), ValueError, "not inf"),
    (lambda e: e.read_raw(timeout=float("nan")), ValueError, "not nan"),
    (lambda e: e.sensor_test(timeout=float("inf")), ValueError, "not inf"),
    (lambda e: e.read_card(timeout=3e6), ValueError, "at most"),
    (lambda e: e.read_card(timeout=10**400), ValueError, "at most"),
    (lambda e: e.read_card(timeout="1"), TypeError, "timeout"),  # type: ignore[arg-type]
    (lambda e: e.set_bpc(5, 5, 256), ValueError, "track3 must be 0 to 255"),
    (lambda e: e.set_bpi(1.5), TypeError, "must be an int"),  # type: ignore[arg-type]
    (lambda e: e.set_leading_zeros(-1, 0), ValueError, "0 to 255"),
    (lambda e: e.set_coercivity("medium"), ValueError, "'high' or 'low'"),  # type: ignore[arg-type]
    (lambda e: e.leds("blue"), ValueError, "'off', 'on', 'green'"),  # type: ignore[arg-type]
]


@pytest.mark.parametrize("call, kind, words", NOT_SENT, ids=[words for _, _, words in NOT_SENT])
def test_bad_arguments_send_nothing(
    encoder: Encoder, virtual_encoder: VirtualEncoder, call: Callable[[Encoder], object], kind: type, words: str
) -> None:
    with pytest.raises(kind, match=words):
        call(encoder)
    assert encoder.comm_test()
    assert virtual_encoder.wait_for_trace("link test answer")
    assert virtual_encoder.frames() == ["1B 65"]


@pytest.mark.parametrize(
    "port, baud, kind",
    [("", 9600, ValueError), ("/dev/tty\0S0", 9600, ValueError), (7, 9600, TypeError), ("/dev/ttyS0", 0, ValueError),
     ("/dev/ttyS0", "9600", TypeError), ("/dev/ttyS0", True, TypeError)],
)
def test_bad_ports_and_rates(port: Any, baud: Any, kind: type) -> None:
    with pytest.raises(kind):
        Encoder(port, baud)


def test_a_closed_encoder(virtual_encoder: VirtualEncoder) -> None:
    encoder = Encoder(virtual_encoder.port)
    encoder.close()
    with pytest.raises(ValueError, match="closed"):
        encoder.comm_test()
    encoder.interrupt()  # does nothing once closed
    assert os.path.exists(virtual_encoder.port)
