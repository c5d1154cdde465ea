# SPDX-License-Identifier: MIT
"""Blocking library calls that Ctrl-C can still stop.

Python runs signal handlers in the main thread, between bytecodes: while the
main thread sits in a C call that waits for a swipe, SIGINT only sets a flag,
and KeyboardInterrupt would come when the swipe or the time-out ends the wait.

So on the main thread the blocking call runs on a worker thread (one, kept
between calls), and the main
thread sleeps until the worker is done or a signal comes. On KeyboardInterrupt
(or whatever a signal handler raised) the main thread calls msr_interrupt,
which ends the library's wait (the library then sends the cancel command to
the device), waits for the worker to return, and lets the exception
propagate. Nothing polls: both threads sleep in the kernel.

The main thread sleeps in select() on two pipes: one the worker writes to when
it is done, and the signal module's wake-up pipe (signal.set_wakeup_fd), into
which Python's C signal handler writes a byte for every signal. A lock wait
would be simpler, but a signal that comes just before the main thread blocks
in it (after Python's last check for signals) would go unseen until the call
ended; a byte in a pipe is seen whenever it came. Where the wake-up pipe is
already taken (an asyncio loop on the main thread) or there is none
(Windows), the main thread sleeps on a lock, which a signal interrupts except
in that narrow window (and, on Windows, not at all).

On other threads no signal handler can run, so the call is made directly.
"""

from __future__ import annotations

import os
import queue
import select
import signal
import sys
import threading
from collections.abc import Callable
from typing import Any, Generic, TypeVar

Result = TypeVar("Result")

# The worker's states; _Call.lock guards the change from one to the next.
_NEW, _RUNNING, _DONE, _CALLED_OFF = range(4)


class _Call(Generic[Result]):
    """One blocking call on a worker thread.

    The state says, whatever the moment a signal comes, whether the call has
    started (and must be interrupted and waited for) or never will.
    """

    def __init__(self, call: Callable[[], Result], done_fd: int | None = None) -> None:
        self.call = call
        self.done_fd = done_fd  # written once the call has returned
        self.lock = threading.Lock()
        self.state = _NEW
        self.finished = threading.Event()  # set last: the worker touches nothing after it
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
            if self.done_fd is not None:
                os.write(self.done_fd, b"\0")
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


class _WakeUpPipes:
    """The worker's done pipe and, while installed, the signal module's wake-up pipe."""

    def __init__(self) -> None:
        self.done_read, self.done_write = os.pipe()
        self.wake_read, self.wake_write = os.pipe()
        for fd in (self.done_read, self.done_write, self.wake_read, self.wake_write):
            os.set_blocking(fd, False)
        previous = signal.set_wakeup_fd(self.wake_write, warn_on_full_buffer=False)
        self.installed = previous == -1
        if not self.installed:
            # Someone else's (an asyncio loop's): put it back, and do without.
            signal.set_wakeup_fd(previous)

    def sleep_until_done(self, job: _Call[Result]) -> None:
        """Sleeps until the worker is done; a signal's handler (KeyboardInterrupt) raises from here."""
        while not job.finished.is_set():
            readable, _, _ = select.select([self.done_read, self.wake_read], [], [])
            if self.wake_read in readable:
                # A signal came; its Python handler runs at the next bytecode
                # and raises if it is Ctrl-C. Other signals: sleep on.
                while _drain(self.wake_read):
                    pass
            if self.done_read in readable:
                job.finished.wait()  # the worker sets it right after writing

    def close(self) -> None:
        if self.installed:
            signal.set_wakeup_fd(-1)
        for fd in (self.done_read, self.done_write, self.wake_read, self.wake_write):
            os.close(fd)


class _Worker:
    """The one thread that runs the main thread's blocking calls, kept between calls.

    Starting a thread costs milliseconds on a loaded machine; handing a call
    to a waiting one costs tens of microseconds. Only the main thread hands
    it calls, one at a time; a call made while it is busy (from a signal
    handler that runs during a wait) gets a thread of its own.
    """

    def __init__(self) -> None:
        self.jobs: queue.SimpleQueue[_Call[Any]] = queue.SimpleQueue()
        self.busy = False
        threading.Thread(target=self._serve, name="tavex_msr wait", daemon=True).start()

    def _serve(self) -> None:
        while True:
            self.jobs.get().work()


_worker: _Worker | None = None


def _forget_worker() -> None:
    # A child of fork() has no worker thread, only its record.
    global _worker
    _worker = None


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_worker)


def _start(job: _Call[Any]) -> _Worker | None:
    """Hands job to the worker; returns it, marked busy, or None when job got a thread of its own."""
    global _worker
    if _worker is None:
        _worker = _Worker()
    if _worker.busy:
        threading.Thread(target=job.work, name="tavex_msr wait", daemon=True).start()
        return None
    _worker.busy = True
    _worker.jobs.put(job)
    return _worker


def _drain(fd: int) -> bool:
    try:
        return bool(os.read(fd, 512))
    except BlockingIOError:
        return False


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

    pipes = _WakeUpPipes() if sys.platform != "win32" else None
    job = _Call(call, pipes.done_write if pipes and pipes.installed else None)
    worker: _Worker | None = None
    try:
        worker = _start(job)
        if job.done_fd is not None and pipes is not None:
            pipes.sleep_until_done(job)
        else:
            job.finished.wait()
    except BaseException:
        state = job.call_off()
        if state != _NEW:
            if state == _RUNNING:
                interrupt()
            job.wait_through_signals()
            if state == _RUNNING and job.outcome:
                settle(job.outcome[0])
        raise
    finally:
        # The worker is done, or was called off before it started: either
        # way it touches the pipes no more.
        if pipes is not None:
            pipes.close()
        if worker is not None:
            worker.busy = False
    if job.failure:
        raise job.failure[0]
    return job.outcome[0]
