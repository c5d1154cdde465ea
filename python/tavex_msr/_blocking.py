# SPDX-License-Identifier: MIT
"""Blocking library calls that Ctrl-C can still stop.

Python runs signal handlers in the main thread, between bytecodes: while the
main thread sits in a C call that waits for a swipe, SIGINT only sets a flag,
and KeyboardInterrupt would come when the swipe or the time-out ends the wait.

So the main thread makes the call itself, and a watcher thread stops it when
a signal comes. Python's C-level signal handler writes the number of every
signal that has a Python handler into the signal module's wake-up fd
(signal.set_wakeup_fd); the package installs a pipe there once for the
process, and the watcher sleeps reading it. A byte while a call is armed
makes the watcher call msr_interrupt (safe from any thread), which ends the
library's wait (the library then sends the cancel command to the device).
Back in Python, the signal's handler runs: KeyboardInterrupt (or whatever a
handler raises) propagates, once an interrupt that came too late to stop the
call is used up; a handler that returns lets the call go on, made again with
the time left, as Python retries a system call a signal interrupted. A byte
in a pipe is seen whenever it came, so a signal just before the call blocks
is not lost, and nothing polls. A call costs no system call of this module's.

Where the wake-up fd is someone else's (an asyncio loop on the main thread)
or cannot be used (Windows), the call runs on a worker thread (one, kept
between calls) while the main thread sleeps on a lock, which a signal
interrupts except in the instant before it blocks (and, on Windows, not at
all).

On other threads no signal handler can run, so the call is made directly.
"""

from __future__ import annotations

import functools
import os
import queue
import signal
import sys
import threading
from collections.abc import Callable
from typing import Any, Generic, TypeVar

Result = TypeVar("Result")


class _Wait:
    """One armed call on the main thread; the watcher marks it interrupted."""

    __slots__ = ("interrupt", "interrupted", "outer")

    def __init__(self, interrupt: Callable[[], None]) -> None:
        self.interrupt = interrupt
        self.interrupted = False
        self.outer: _Wait | None = None  # the call armed when a signal handler made this one


class _SignalWatch:
    """The process's wake-up pipe, installed once, and the thread that reads it."""

    def __init__(self) -> None:
        self.read_fd, self.write_fd = os.pipe()
        os.set_blocking(self.write_fd, False)  # the C handler must never block
        self.lock = threading.Lock()  # guards armed: the watcher interrupts only an armed call
        self.armed: _Wait | None = None
        self.owned = False  # installed as the wake-up fd, as far as is known
        self.watching = False

    def claim(self) -> bool:
        """True when the pipe is the wake-up fd, installing it unless someone else's is there.

        Checked once: the check costs two system calls, and the pipe stays
        installed between calls. A Ctrl-C that raised without the watcher's
        interrupt (someone replaced the pipe meanwhile) has it checked again.
        """
        if self.owned:
            return True
        previous = signal.set_wakeup_fd(self.write_fd, warn_on_full_buffer=False)
        if previous not in (-1, self.write_fd):
            signal.set_wakeup_fd(previous)  # someone else's: put it back, and do without
            return False
        self.owned = True
        if not self.watching:
            self.watching = True
            threading.Thread(target=self._watch, name="tavex_msr signals", daemon=True).start()
        return True

    def _watch(self) -> None:
        while True:
            os.read(self.read_fd, 512)
            with self.lock:
                wait = self.armed
                if wait is not None and not wait.interrupted:
                    wait.interrupted = True
                    wait.interrupt()

    def disarm(self, wait: _Wait) -> None:
        # Idempotent, so that it can be made again after a signal's exception.
        with self.lock:
            if self.armed is wait:
                self.armed = wait.outer

    def after_fork(self) -> None:
        # The child has no watcher thread, and the lock may have been held.
        # The pipe it shares with the parent, whose watcher would take the
        # child's signals: the child takes it out and makes a pipe of its
        # own, installed on its next call.
        self.lock = threading.Lock()
        self.armed = None
        self.watching = False
        self.owned = False
        try:
            previous = signal.set_wakeup_fd(-1)
        except ValueError:  # not the child's main thread: nothing may fail in a fork hook
            return
        if previous != self.write_fd:
            signal.set_wakeup_fd(previous)  # not the package's: left in place
        os.close(self.read_fd)
        os.close(self.write_fd)
        self.read_fd, self.write_fd = os.pipe()
        os.set_blocking(self.write_fd, False)


_watch: _SignalWatch | None = None


def _watch_of_process() -> _SignalWatch | None:
    """The signal watch, made on first use; None where the wake-up fd is not ours to use."""
    global _watch
    if sys.platform == "win32":
        return None  # Windows' wake-up fd takes only a socket, and its waits see no Ctrl-C
    if _watch is None:
        _watch = _SignalWatch()
    return _watch if _watch.claim() else None


def _to_the_end(step: Callable[[], object]) -> None:
    """Runs step, again after each exception a further signal's handler raises in it; step is idempotent."""
    while True:
        try:
            step()
            return
        except BaseException:
            continue


_NEW, _RUNNING, _DONE, _CALLED_OFF = range(4)  # a worker's states; _Call.lock guards the change


class _Call(Generic[Result]):
    """One blocking call on a worker thread.

    The state says, whatever the moment a signal comes, whether the call has
    started (and must be interrupted and waited for) or never will.
    """

    def __init__(self, call: Callable[[], Result]) -> None:
        self.call = call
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
        _to_the_end(self.finished.wait)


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

# The thread that runs signal handlers.
_main_thread = threading.main_thread().ident


def _after_fork_in_child() -> None:
    # A child of fork() has none of the parent's threads, only their records;
    # the thread that forked is its main thread.
    global _worker, _main_thread
    _worker = None
    _main_thread = threading.get_ident()
    if _watch is not None:
        _watch.after_fork()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_after_fork_in_child)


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


def _call_on_worker(
    call: Callable[[], Result],
    interrupt: Callable[[], None],
    settle: Callable[[], None],
    interrupted: Callable[[Result], bool],
) -> Result:
    job = _Call(call)
    worker: _Worker | None = None
    try:
        worker = _start(job)
        job.finished.wait()
    except BaseException:
        state = job.call_off()
        if state != _NEW:
            if state == _RUNNING:
                interrupt()
            job.wait_through_signals()
            if state == _RUNNING and not (job.outcome and interrupted(job.outcome[0])):
                _to_the_end(settle)
        raise
    finally:
        if worker is not None:
            worker.busy = False
    if job.failure:
        raise job.failure[0]
    return job.outcome[0]


class Again:
    """What call_interruptibly returns when a signal whose handler returned ended the call."""


AGAIN = Again()


def call_interruptibly(
    call: Callable[[], Result],
    interrupt: Callable[[], None],
    settle: Callable[[], None],
    interrupted: Callable[[Result], bool],
) -> Result | Again:
    """Runs call(), a library call that may block.

    On a signal during the call, interrupt() makes it return early. When the
    signal's handler raises (KeyboardInterrupt from Ctrl-C), the exception
    propagates once call() has returned. When the handler returns and
    interrupted(result) says that the interrupt ended the call, the result is
    AGAIN: the caller makes the call again (with the time left), as Python
    retries a system call. settle() uses up an interrupt that came too late
    to stop call(): the library keeps such an interrupt for the next wait,
    which it must not stop. settle() must do no harm when there is none.
    """
    if threading.get_ident() != _main_thread:
        return call()
    watch = _watch
    if watch is None or not watch.owned:
        watch = _watch_of_process()
        if watch is None:
            return _call_on_worker(call, interrupt, settle, interrupted)
    wait = _Wait(interrupt)
    try:
        with watch.lock:
            wait.outer, watch.armed = watch.armed, wait
        result = call()  # a signal's handler that raises does so here, once the call has returned
        with watch.lock:  # watch.disarm(wait), without a call's cost
            if watch.armed is wait:
                watch.armed = wait.outer
        if wait.interrupted:
            if interrupted(result):
                return AGAIN
            settle()
        return result
    except BaseException:
        _to_the_end(functools.partial(watch.disarm, wait))
        if wait.interrupted:
            _to_the_end(settle)
        else:
            watch.owned = False  # perhaps a signal the watcher did not hear: check the pipe again
        raise
