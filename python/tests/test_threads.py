# SPDX-License-Identifier: MIT
"""Encoders in several threads, and interrupting a wait from another thread."""

from __future__ import annotations

import random
import threading
import time

import pytest

from tavex_msr import Encoder, Interrupted, RawTracks, Tracks
from tavex_msr.testing import VirtualEncoder

from test_cards import random_raw_tracks, random_tracks


def test_two_encoders_in_two_threads() -> None:
    failures: list[BaseException] = []

    def cycle_cards(port: str, seed: int) -> None:
        rng = random.Random(seed)
        try:
            with Encoder(port) as encoder:
                for _ in range(25):
                    written: Tracks = random_tracks(rng)
                    encoder.write_card(*written, timeout=10)
                    assert encoder.read_card(timeout=10) == written
                    raw: RawTracks = random_raw_tracks(rng)
                    encoder.write_raw(*raw, timeout=10)
                    assert encoder.read_raw(timeout=10) == raw
        except BaseException as error:
            failures.append(error)

    with VirtualEncoder(swipe_delay=0) as first, VirtualEncoder(swipe_delay=0) as second:
        threads = [threading.Thread(target=cycle_cards, args=(port, seed)) for seed, port in enumerate((first, second))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert not failures, failures


def test_one_encoder_shared_by_threads(encoder: Encoder) -> None:
    # Calls from several threads on one encoder take turns; none sees another's reply.
    results: list[object] = []

    def ask() -> None:
        for _ in range(20):
            results.append((encoder.model, encoder.firmware, encoder.comm_test()))

    threads = [threading.Thread(target=ask) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [("3", "TVX 1.00", True)] * 80


def wait_in_thread(encoder: Encoder, operation: str) -> tuple[threading.Thread, list[BaseException]]:
    raised: list[BaseException] = []

    def wait() -> None:
        try:
            getattr(encoder, operation)(timeout=60)
        except BaseException as error:
            raised.append(error)

    thread = threading.Thread(target=wait)
    thread.start()
    return thread, raised


@pytest.mark.virtual_encoder(swipe_delay=None)
@pytest.mark.parametrize("operation, armed", [("read_card", "1B 72"), ("erase", "1B 63 07"), ("sensor_test", "1B 86")])
def test_interrupt_from_another_thread(
    encoder: Encoder, virtual_encoder: VirtualEncoder, operation: str, armed: str
) -> None:
    thread, raised = wait_in_thread(encoder, operation)
    assert virtual_encoder.wait_for_trace(f"host> {armed}")
    started = time.monotonic()
    encoder.interrupt()
    thread.join(timeout=10)
    assert not thread.is_alive()
    assert time.monotonic() - started < 5
    assert len(raised) == 1 and isinstance(raised[0], Interrupted), raised
    assert virtual_encoder.wait_for_trace("host> 1B 61  ")
    assert virtual_encoder.frames()[-2:] == [armed, "1B 61"]
    assert encoder.comm_test()  # and the encoder goes on working


@pytest.mark.virtual_encoder(swipe_delay=None)
def test_an_interrupt_with_no_wait_stops_the_next_one(encoder: Encoder) -> None:
    encoder.interrupt()
    with pytest.raises(Interrupted):
        encoder.read_card(timeout=60)
    with pytest.raises(Exception, match="no card was swiped"):
        encoder.read_card(timeout=0.1)  # used up: the next wait waits


@pytest.mark.virtual_encoder(swipe_delay=None)
def test_close_while_another_thread_waits(virtual_encoder: VirtualEncoder) -> None:
    encoder = Encoder(virtual_encoder.port)
    thread, raised = wait_in_thread(encoder, "read_raw")
    assert virtual_encoder.wait_for_trace("host> 1B 6D")
    # Waiting for its turn behind the read, or starting after the close:
    # either way it finds the encoder closed and sends nothing.
    behind, raised_behind = wait_in_thread(encoder, "read_card")
    encoder.close()  # interrupts the wait, then closes once it has returned
    thread.join(timeout=10)
    behind.join(timeout=10)
    assert len(raised) == 1 and isinstance(raised[0], Interrupted), raised
    assert len(raised_behind) == 1 and "closed" in str(raised_behind[0]), raised_behind
    assert virtual_encoder.wait_for_trace("host> 1B 61  ")
    assert virtual_encoder.frames() == ["1B 6D", "1B 61"]
    with Encoder(virtual_encoder.port) as again:  # the port was released
        assert again.comm_test()
