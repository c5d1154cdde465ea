# SPDX-License-Identifier: MIT
"""Blocking library calls that Ctrl-C can still stop.

Python runs signal handlers in the main thread, between bytecodes: while the
main thread sits in a C call that waits for a swipe, SIGINT only sets a flag,
and KeyboardInterrupt would come when the swipe or the time-out ends the wait.

So on the main thread the blocking call runs on a worker thread, and the main
thread sleeps on a lock until the worker is done. Waiting for a lock is
interruptible by signals, so Ctrl-C raises KeyboardInterrupt there at once; the
main thread then calls msr_interrupt, which ends the library's wait (the
library sends the cancel command to the device), waits for the worker to
return, and lets KeyboardInterrupt (or whatever a signal handler raised)
propagate. Nothing polls: both threads sleep in the kernel.

On other threads no signal handler can run, so the call is made directly.
"""

from __future__ import annotations

import threading
from collections.abc import Callable
from typing import Generic, TypeVar

Result = TypeVar("Result")

# The worker's states; _Call.lock guards the change from one to the next.
_NEW, _RUNNING, _DONE, _CALLED_OFF = range(4)


class _Call(Generic[Result]):
    """One blocking call on a worker thread.

    The state says, whatever the moment a signal comes, whether the call has
    started (and must be interrupted and waited for) or never will.
    """

    def __init__(self, call: Callable[[], Result]) -> None:
        self.call = call
        self.lock = threading.Lock()
        self.state = _NEW
        self.finished = threading.Event()
        self.outcome: list[Result] = []
        self.failure: list[BaseException] = []

    def work(self) -> None:
        with self.lock:
            if self.state == _CALLED_OFF:
                return
            self.state = _RUNNING
        try:
            self.outcome.append(self.call())
        except BaseException as error:  # handed to the waiting thread
            self.failure.append(error)
        finally:
            with self.lock:
                self.state = _DONE
            self.finished.set()

    def call_off(self) -> int:
        """Stops the call from starting if it has not; returns the state it was in."""
        while True:
            try:
                self.lock.acquire()
            except BaseException:  # a further signal: the lock is still needed
                continue
            try:
                if self.state == _NEW:
                    self.state = _CALLED_OFF
                    return _NEW
                return self.state
            finally:
                self.lock.release()

    def wait_through_signals(self) -> None:
        # The interrupted call returns within the cancel's send time-out; a
        # further Ctrl-C meanwhile must not leave it running behind us.
        while True:
            try:
                self.finished.wait()
                return
            except BaseException:
                continue


def call_interruptibly(
    call: Callable[[], Result], interrupt: Callable[[], None], settle: Callable[[Result], None]
) -> Result:
    """Runs call(), a library call that may block.

    On an exception in the waiting thread (KeyboardInterrupt from Ctrl-C) it
    calls interrupt() to make call() return early, waits for call() to return,
    hands its result to settle() and re-raises. settle() deals with an
    interrupt that came too late to stop call(): the library keeps such an
    interrupt for the next wait, which it must not stop.
    """
    if threading.current_thread() is not threading.main_thread():
        return call()

    job = _Call(call)
    try:
        threading.Thread(target=job.work, name="tavex_msr wait", daemon=True).start()
        job.finished.wait()
    except BaseException:
        if job.call_off() == _RUNNING:
            interrupt()
            job.wait_through_signals()
            if job.outcome:
                settle(job.outcome[0])
        raise
    if job.failure:
        raise job.failure[0]
    return job.outcome[0]
