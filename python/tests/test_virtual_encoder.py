# SPDX-License-Identifier: MIT
"""VirtualEncoder itself: finding the emulator, its options, failures to start, the card file."""

from __future__ import annotations

import json
import os
import socket
from pathlib import Path

import pytest

from tavex_msr import Encoder
from tavex_msr.testing import EMULATOR_VARIABLE, VirtualEncoder, VirtualEncoderError


def test_start_and_stop() -> None:
    device = VirtualEncoder()
    with device as port:
        assert os.path.exists(port) and device.running and os.fspath(device) == port
    # The pty's number may already serve another program on a busy machine,
    # so its path is no sign of whether this emulator is gone.
    assert not device.running
    assert device.stop() is None
    with pytest.raises(VirtualEncoderError, match="not running"):
        device.port


@pytest.mark.parametrize(
    "options, words",
    [
        ({"fault": "sometimes"}, "fault must be one of none, no-answer"),
        ({"swipe_delay": -1}, "swipe_delay"),
        ({"swipe_delay": float("nan")}, "swipe_delay must be a finite number"),
        ({"swipe_delay": float("inf")}, "swipe_delay must be a finite number"),
        ({"start_timeout": float("inf")}, "start_timeout must be a finite number"),
        ({"start_timeout": 0}, "start_timeout"),
        ({"model": "AB"}, "one character"),
        ({"baud": -9600}, "baud"),
        ({"transport": "serial"}, "transport must be one of auto, pty, tcp"),
    ],
)
def test_bad_options(options: dict[str, object], words: str) -> None:
    with pytest.raises(ValueError, match=words):
        VirtualEncoder(**options)  # type: ignore[arg-type]


def test_the_emulator_not_found(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.delenv(EMULATOR_VARIABLE, raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(VirtualEncoderError, match="tavex-msr-emulator not found: TAVEX_MSR_EMULATOR is not set"):
        VirtualEncoder().start()
    monkeypatch.setenv(EMULATOR_VARIABLE, str(tmp_path / "nothing"))
    with pytest.raises(VirtualEncoderError, match="is not an executable program"):
        VirtualEncoder().start()


def test_an_emulator_that_cannot_start_says_why(tmp_path: Path) -> None:
    card = tmp_path / "card.json"
    card.write_text('{"track1": "0G", "track2": "", "track3": ""}')
    with pytest.raises(VirtualEncoderError, match=r"did not start \(exit status 1\): .*card.json"):
        VirtualEncoder(card=card).start()


def test_swipe_needs_swipe_delay_none() -> None:
    with pytest.raises(VirtualEncoderError, match="swipe_delay=None"):
        VirtualEncoder().swipe()


def test_the_card_file_outlives_the_emulator(tmp_path: Path) -> None:
    card = tmp_path / "card.json"
    with VirtualEncoder(card=card) as port, Encoder(port) as encoder:
        encoder.write_card("KEPT", "4711", "", timeout=10)
    assert set(json.loads(card.read_text())) == {"track1", "track2", "track3"}
    with VirtualEncoder(card=card) as port, Encoder(port) as encoder:
        assert encoder.read_card(timeout=10) == ("KEPT", "4711", "")


def _link_test_over_a_socket(url: str) -> bytes:
    """The reply to a link test (1B 65), sent on a socket of its own to a tcp:// URL."""
    host, port = url.removeprefix("tcp://").rsplit(":", 1)
    with socket.create_connection((host, int(port)), timeout=10) as connection:
        connection.sendall(b"\x1b\x65")
        reply = b""
        while len(reply) < 2:
            chunk = connection.recv(2 - len(reply))
            if not chunk:
                break
            reply += chunk
        return reply


def test_the_transport_is_a_pty_where_there_are_ptys() -> None:
    device = VirtualEncoder()
    assert device.transport == ("pty" if os.name == "posix" else "tcp")


def test_on_tcp_it_serves_a_loopback_url_one_client_at_a_time() -> None:
    device = VirtualEncoder(transport="tcp", model="Q")
    with device as port:
        assert device.transport == "tcp"
        assert port.startswith("tcp://127.0.0.1:") and int(port.rsplit(":", 1)[1]) > 0
        assert _link_test_over_a_socket(port) == b"\x1b\x79"
        assert device.wait_for_trace("host> 1B 65")
        # Again: the first client has gone, so the next is served.
        assert _link_test_over_a_socket(port) == b"\x1b\x79"


def test_on_tcp_an_encoder_opens_its_url() -> None:
    with VirtualEncoder(transport="tcp", model="Q") as port:
        with Encoder(port) as encoder:
            assert encoder.model == "Q"
            encoder.write_card("OVER TCP", "1234", "", timeout=10)
            assert encoder.read_card(timeout=10) == ("OVER TCP", "1234", "")
