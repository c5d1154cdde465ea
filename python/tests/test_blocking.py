# SPDX-License-Identifier: MIT
"""How a blocking call on the main thread meets Ctrl-C, without a device.

The call is a stand-in for a library wait: it blocks until its interrupt
comes (or, for the late case, ignores it), as msr_wait_answer does.
"""

from __future__ import annotations

import os
import signal
import threading

import pytest

from tavex_msr._blocking import _CALLED_OFF, _NEW, _Call, call_interruptibly


def ctrl_c_once(started: threading.Event) -> threading.Thread:
    """SIGINT to this process once the call has started, as a terminal's Ctrl-C."""

    def send() -> None:
        started.wait(10)
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=send)
    thread.start()
    return thread


def test_ctrl_c_interrupts_the_call_and_waits_for_it() -> None:
    started, woken, returned = threading.Event(), threading.Event(), threading.Event()
    settled: list[str] = []

    def call() -> str:
        started.set()
        woken.wait(10)
        returned.set()
        return "interrupted"

    sender = ctrl_c_once(started)
    with pytest.raises(KeyboardInterrupt):
        call_interruptibly(call, woken.set, settled.append)
    sender.join()
    # The call was woken and had returned before KeyboardInterrupt propagated.
    assert woken.is_set() and returned.is_set()
    assert settled == ["interrupted"]


def test_an_interrupt_too_late_for_the_call_is_settled() -> None:
    started, release = threading.Event(), threading.Event()
    settled: list[str] = []
    interrupts: list[None] = []

    def call() -> str:
        started.set()
        release.wait(10)  # deaf to the interrupt: it ends on its own
        return "answer"

    def interrupt() -> None:
        interrupts.append(None)
        release.set()

    sender = ctrl_c_once(started)
    with pytest.raises(KeyboardInterrupt):
        call_interruptibly(call, interrupt, settled.append)
    sender.join()
    assert len(interrupts) == 1 and settled == ["answer"]


def test_results_and_errors_come_back() -> None:
    assert call_interruptibly(lambda: 42, lambda: None, lambda result: None) == 42

    def failing() -> int:
        raise OSError("from the call")

    with pytest.raises(OSError, match="from the call"):
        call_interruptibly(failing, lambda: None, lambda result: None)


def test_a_call_called_off_before_it_starts_never_runs() -> None:
    ran: list[bool] = []
    job = _Call(lambda: ran.append(True))
    assert job.call_off() == _NEW and job.state == _CALLED_OFF
    job.work()
    assert not ran and not job.finished.is_set()


def test_a_wake_up_fd_already_set_is_left_alone() -> None:
    # As an asyncio loop on the main thread has one: the call still works,
    # without the wake-up pipe, and the owner's fd stays in place.
    read, write = os.pipe()
    os.set_blocking(write, False)
    previous = signal.set_wakeup_fd(write)
    try:
        assert call_interruptibly(lambda: "done", lambda: None, lambda result: None) == "done"
        assert signal.set_wakeup_fd(previous) == write
    finally:
        os.close(read)
        os.close(write)


def test_the_wake_up_fd_is_put_back() -> None:
    assert call_interruptibly(lambda: 1, lambda: None, lambda result: None) == 1
    assert signal.set_wakeup_fd(-1) == -1


def test_a_call_from_a_signal_handler_during_a_wait() -> None:
    # The worker is busy with the outer call: the inner one gets a thread of its own.
    started, release = threading.Event(), threading.Event()
    inner: list[str] = []

    def handler(signum: int, frame: object) -> None:
        inner.append(call_interruptibly(lambda: "inner", lambda: None, lambda result: None))
        release.set()

    def outer() -> str:
        started.set()
        # Released by the handler only once the inner call has returned.
        return "outer" if release.wait(10) else "the inner call waited behind this one"

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        sender = threading.Thread(target=lambda: started.wait(10) and os.kill(os.getpid(), signal.SIGUSR1))
        sender.start()
        assert call_interruptibly(outer, lambda: None, lambda result: None) == "outer"
        sender.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert inner == ["inner"]


def test_a_forked_child_gets_a_worker_of_its_own() -> None:
    assert call_interruptibly(lambda: 1, lambda: None, lambda result: None) == 1  # the parent's worker exists
    child = os.fork()
    if child == 0:
        os._exit(0 if call_interruptibly(lambda: 2, lambda: None, lambda result: None) == 2 else 1)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
