# SPDX-License-Identifier: MIT
"""Ctrl-C (SIGINT) during a wait for a swipe stops it, cancels it on the device, and propagates."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from tavex_msr import Encoder
from tavex_msr.testing import VirtualEncoder


def interrupt_when_armed(device: VirtualEncoder, frame: str) -> threading.Thread:
    """Sends this process SIGINT once the device shows frame, as Ctrl-C in a terminal would."""

    def send() -> None:
        if device.wait_for_trace(f"host> {frame}"):
            os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=send)
    thread.start()
    return thread


@pytest.mark.virtual_encoder(swipe_delay=None)
@pytest.mark.parametrize("operation, armed", [("read_card", "1B 72"), ("write_raw", "1B 6E"), ("sensor_test", "1B 86")])
def test_ctrl_c_cancels_the_wait(encoder: Encoder, virtual_encoder: VirtualEncoder, operation: str, armed: str) -> None:
    sender = interrupt_when_armed(virtual_encoder, armed)
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        if operation == "write_raw":
            encoder.write_raw(b"\x01\x02", timeout=60)
        else:
            getattr(encoder, operation)(timeout=60)
    sender.join()
    assert time.monotonic() - started < 10
    assert virtual_encoder.wait_for_trace("host> 1B 61  ")
    assert virtual_encoder.frames()[-2][: len(armed)] == armed and virtual_encoder.frames()[-1] == "1B 61"
    # No interrupt is left over for the next wait (a swipe counts for an
    # operation armed within half a second).
    virtual_encoder.swipe()
    assert encoder.read_card(timeout=30) == ("", "", "")


@pytest.mark.virtual_encoder(swipe_delay=None)
def test_ctrl_c_in_a_program(virtual_encoder: VirtualEncoder) -> None:
    # A program of its own, as a user runs it: KeyboardInterrupt ends it the
    # usual way (killed by SIGINT) and the device saw the cancel.
    program = textwrap.dedent(
        f"""
        from tavex_msr import Encoder
        with Encoder({virtual_encoder.port!r}) as encoder:
            encoder.read_card()
        """
    )
    child = subprocess.Popen([sys.executable, "-c", program])
    try:
        assert virtual_encoder.wait_for_trace("host> 1B 72")
        child.send_signal(signal.SIGINT)
        assert child.wait(timeout=10) == -signal.SIGINT
    finally:
        child.kill()
    assert virtual_encoder.wait_for_trace("host> 1B 61  ")


@pytest.mark.virtual_encoder(swipe_delay=None)
def test_a_signal_whose_handler_returns_does_not_end_the_wait(
    encoder: Encoder, virtual_encoder: VirtualEncoder
) -> None:
    # As Python retries a system call: the handler runs during the wait, and
    # the read is armed anew (the library cancelled it) and reads the swipe.
    handled: list[int] = []

    def signal_then_swipe() -> None:
        if virtual_encoder.wait_for_trace("host> 1B 72"):
            after_first = len(virtual_encoder.trace())
            os.kill(os.getpid(), signal.SIGUSR1)
            if virtual_encoder.wait_for_trace("host> 1B 72", start=after_first):
                virtual_encoder.swipe()

    previous = signal.signal(signal.SIGUSR1, lambda number, frame: handled.append(number))
    try:
        thread = threading.Thread(target=signal_then_swipe)
        thread.start()
        assert encoder.read_card(timeout=60) == ("", "", "")
        thread.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert handled == [signal.SIGUSR1]
    assert virtual_encoder.frames() == ["1B 72", "1B 61", "1B 72"]
