# SPDX-License-Identifier: MIT
"""How a blocking call on the main thread meets signals, without a device.

The call is a stand-in for a library wait: it blocks until its interrupt
comes (or, for the late case, ignores it), as msr_wait_answer does. Each test
runs the two ways a call is made on the main thread: watched (the package's
wake-up pipe installed, the call made on the main thread) and on the worker
(someone else's wake-up fd installed). A library wait does not run Python
code while it blocks, and the stand-in must not either: while watched, the
main thread blocks the test's signals, so that they land on another thread,
as they would run no Python handler inside the library's poll.
"""

from __future__ import annotations

import os
import signal
import threading
import time
from collections.abc import Iterator

import pytest

from tavex_msr import _blocking
from tavex_msr._blocking import _CALLED_OFF, _NEW, AGAIN, _Call, call_interruptibly

SIGNALS = {signal.SIGINT, signal.SIGUSR1}


def nothing() -> None:
    pass


def never(result: object) -> bool:
    return False


@pytest.fixture(params=["watched", "on the worker"])
def mode(request: pytest.FixtureRequest) -> Iterator[str]:
    watch = _blocking._watch_of_process()
    assert watch is not None and watch.owned
    if request.param == "watched":
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        try:
            yield request.param
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        return
    read, write = os.pipe()
    os.set_blocking(write, False)
    ours = signal.set_wakeup_fd(write)
    watch.owned = False  # as after a Ctrl-C it did not hear: it looks again, and finds someone else's
    try:
        yield request.param
        assert signal.set_wakeup_fd(ours) == write, "someone else's wake-up fd was replaced"
    finally:
        signal.set_wakeup_fd(ours)
        watch.owned = False
        os.close(read)
        os.close(write)


def wait_until_asleep(thread: int) -> None:
    # On the worker, the main thread sleeps on a lock, which a signal
    # interrupts, except one that comes in the instant before it blocks.
    with open(f"/proc/self/task/{thread}/stat") as stat:
        deadline = time.monotonic() + 10
        while stat.read().rsplit(")", 1)[1].split()[0] != "S" and time.monotonic() < deadline:
            stat.seek(0)
            time.sleep(0.001)


def signal_once(started: threading.Event, number: int = signal.SIGINT) -> threading.Thread:
    """The signal to this process, as a Ctrl-C, once the call has started and this (the main) thread sleeps."""
    main = threading.get_native_id()

    def send() -> None:
        started.wait(10)
        wait_until_asleep(main)
        os.kill(os.getpid(), number)

    thread = threading.Thread(target=send)
    thread.start()
    return thread


def test_ctrl_c_interrupts_the_call(mode: str) -> None:
    started, woken = threading.Event(), threading.Event()

    def call() -> str:
        started.set()
        return "interrupted" if woken.wait(10) else "not interrupted"

    sender = signal_once(started)
    with pytest.raises(KeyboardInterrupt):
        call_interruptibly(call, woken.set, nothing, lambda result: result == "interrupted")
    sender.join()
    assert woken.is_set()


def test_an_interrupt_too_late_for_the_call_is_used_up(mode: str) -> None:
    started, release = threading.Event(), threading.Event()
    interrupts: list[None] = []
    settled: list[None] = []

    def call() -> str:
        started.set()
        release.wait(10)  # deaf to the interrupt: it ends on its own
        return "answer"

    def interrupt() -> None:
        interrupts.append(None)
        release.set()

    sender = signal_once(started)
    with pytest.raises(KeyboardInterrupt):
        call_interruptibly(call, interrupt, lambda: settled.append(None), lambda result: result == "interrupted")
    sender.join()
    assert len(interrupts) == 1 and len(settled) == 1


@pytest.mark.parametrize(
    "heeds_interrupt, results, settles",
    [(True, [AGAIN, "answer"], 0), (False, ["answer"], 1)],
    ids=["interrupted: made again", "interrupt too late: used up"],
)
def test_a_signal_whose_handler_returns_lets_the_call_go_on(
    heeds_interrupt: bool, results: list[object], settles: int
) -> None:
    # As Python retries a system call: the handler runs (here making a call
    # of its own), and the caller makes the call again if the interrupt
    # ended it.
    started, woken = threading.Event(), threading.Event()
    made: list[object] = []
    settled: list[None] = []
    inner: list[object] = []

    def call() -> str:
        if made:
            return "answer"
        started.set()
        woken.wait(10)
        return "interrupted" if heeds_interrupt else "answer"

    def handler(signum: int, frame: object) -> None:
        inner.append(call_interruptibly(lambda: "inner", nothing, nothing, never))

    previous = signal.signal(signal.SIGUSR1, handler)
    mask = signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
    try:
        sender = signal_once(started, signal.SIGUSR1)
        while not made or made[-1] is AGAIN:
            made.append(call_interruptibly(call, woken.set, lambda: settled.append(None), lambda r: r == "interrupted"))
        sender.join()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        signal.signal(signal.SIGUSR1, previous)
    assert (made, len(settled), inner) == (results, settles, ["inner"])


def test_results_and_errors_come_back(mode: str) -> None:
    assert call_interruptibly(lambda: 42, nothing, nothing, never) == 42

    def failing() -> int:
        raise OSError("from the call")

    with pytest.raises(OSError, match="from the call"):
        call_interruptibly(failing, nothing, nothing, never)


def test_a_call_called_off_before_it_starts_never_runs() -> None:
    ran: list[bool] = []
    job = _Call(lambda: ran.append(True))
    assert job.call_off() == _NEW and job.state == _CALLED_OFF
    job.work()
    assert not ran and not job.finished.is_set()


def test_a_ctrl_c_the_watch_missed_has_the_wake_up_fd_looked_at_again() -> None:
    # Someone replaced the package's pipe after its first call: a Ctrl-C
    # during a call goes unheard until the call ends; from then on calls
    # leave the other wake-up fd alone and run on the worker.
    assert call_interruptibly(lambda: 1, nothing, nothing, never) == 1
    read, write = os.pipe()
    os.set_blocking(write, False)
    ours = signal.set_wakeup_fd(write)
    try:

        def unheard() -> None:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(10)  # the handler raises here

        with pytest.raises(KeyboardInterrupt):
            call_interruptibly(unheard, nothing, nothing, never)
        assert call_interruptibly(threading.get_ident, nothing, nothing, never) != threading.get_ident()
        assert signal.set_wakeup_fd(ours) == write
    finally:
        signal.set_wakeup_fd(ours)
        os.close(read)
        os.close(write)


def test_a_call_from_a_signal_handler_during_a_wait_on_the_worker(mode: str) -> None:
    # The worker is busy with the outer call: the inner one gets a thread of its own.
    if mode == "watched":
        pytest.skip("watched, the handler runs once the call has returned (the test above)")
    started, release = threading.Event(), threading.Event()
    inner: list[str] = []

    def handler(signum: int, frame: object) -> None:
        inner.append(call_interruptibly(lambda: "inner", nothing, nothing, never))
        release.set()

    def outer() -> str:
        started.set()
        # Released by the handler only once the inner call has returned.
        return "outer" if release.wait(10) else "the inner call waited behind this one"

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        sender = signal_once(started, signal.SIGUSR1)
        assert call_interruptibly(outer, nothing, nothing, never) == "outer"
        sender.join()
    finally:
        signal.signal(signal.SIGUSR1, previous)
    assert inner == ["inner"]


def test_a_forked_child_watches_signals_of_its_own() -> None:
    assert call_interruptibly(lambda: 1, nothing, nothing, never) == 1  # the parent's watch exists
    child = os.fork()
    if child == 0:
        started, woken = threading.Event(), threading.Event()

        def call() -> str:
            started.set()
            return "interrupted" if woken.wait(10) else "not interrupted"

        # The watcher and the sender start before the signals are blocked
        # here: a thread starts with its maker's mask.
        call_interruptibly(lambda: 1, nothing, nothing, never)
        signal_once(started)
        signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        try:
            call_interruptibly(call, woken.set, nothing, lambda result: result == "interrupted")
        except KeyboardInterrupt:
            os._exit(0 if woken.is_set() else 1)
        os._exit(2)
    _, status = os.waitpid(child, 0)
    assert os.waitstatus_to_exitcode(status) == 0
