# SPDX-License-Identifier: MIT
"""What the Python package adds to a card operation on the main thread.

Encoder.read_card against a virtual reader/encoder that swipes at once, and,
on the same device in the same run, the floor: the same msr_read_card call
made straight through ctypes with buffers made once, the least a Python
program pays for that C call. Ctypes' own cost of a call (msr_last_os_error,
timed after them) is printed beside them: it is what the floor adds to a call
from C. The two reads are made in turn, one call each, so that the
machine's load falls on both alike; the figures are the medians of each
side's calls, and their ratio.

By default the emulator runs without its trace, so that nothing else in this
process competes with the calls timed. With --traced the device is the
tests' VirtualEncoder, whose trace a thread of this process reads.

Run with Debian's interpreter, the package on PYTHONPATH and the build's
library and emulator:

    PYTHONPATH=python TAVEX_MSR_LIBRARY=build/default/src/libtavexmsr.so.1 \\
    TAVEX_MSR_EMULATOR=build/default/emulator/tavex-msr-emulator \\
    /usr/bin/python3 bench/python_bench.py [--calls N] [--traced]
"""

from __future__ import annotations

import argparse
import ctypes
import functools
import statistics
import subprocess
import sys
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager

from tavex_msr import Encoder, Tracks
from tavex_msr import _library as lib
from tavex_msr.testing import VirtualEncoder, find_emulator

TIMEOUT_S = 5.0


@contextmanager
def immediate_swipes(traced: bool) -> Iterator[str]:
    """The port of a virtual device that swipes as soon as an operation is armed."""
    if traced:
        with VirtualEncoder(swipe_delay=0) as port:
            yield port
        return
    device = subprocess.Popen([find_emulator(), "--swipe-after", "0"], stdout=subprocess.PIPE, text=True)
    try:
        assert device.stdout is not None
        yield device.stdout.readline().strip()
    finally:
        device.terminate()
        device.wait()


def seconds(call: Callable[[], object]) -> float:
    started = time.perf_counter()
    call()
    return time.perf_counter() - started


def measure(port: str, calls: int) -> dict[str, float]:
    """Median seconds per call of each side."""
    with Encoder(port) as encoder:
        library, handle = lib.library(), encoder._device
        buffers = [ctypes.create_string_buffer(lib.TRACK_BUFFER_SIZE) for _ in range(3)]
        # As a program calls it (a partial with a keyword would take a slower path).
        package: Callable[[], Tracks] = lambda: encoder.read_card(timeout=TIMEOUT_S)  # noqa: E731
        floor = functools.partial(library.msr_read_card, handle, int(TIMEOUT_S * 1000), *buffers)
        # First calls: the package's watcher thread, ctypes' conversions.
        if package() != Tracks("", "", "") or floor() != lib.STATUS_OK:
            raise RuntimeError("the device did not read its blank card")
        times: dict[str, list[float]] = {"package": [], "floor": []}
        for _ in range(calls):
            # In turn, so that the load falls on both alike and each follows
            # the other's wait for the device (what runs just before a call
            # changes its figure: a third side between them would favour one).
            times["package"].append(seconds(package))
            times["floor"].append(seconds(floor))
        ctypes_call = functools.partial(library.msr_last_os_error, handle)
        times["ctypes"] = [seconds(ctypes_call) for _ in range(calls)]
    return {side: statistics.median(values) for side, values in times.items()}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=3000, help="calls timed on each side (default 3000)")
    parser.add_argument("--traced", action="store_true", help="on the tests' VirtualEncoder, trace and all")
    options = parser.parse_args()

    with immediate_swipes(options.traced) as port:
        median = measure(port, options.calls)
    package, floor, ctypes_call = (median[side] * 1e6 for side in ("package", "floor", "ctypes"))
    device = "the tests' VirtualEncoder (traced)" if options.traced else "the emulator without its trace"
    print(f"read_card with an immediate swipe on {device}, median of {options.calls} calls on each side")
    print(f"  Encoder.read_card           {package:8.1f} us")
    print(f"  msr_read_card via ctypes    {floor:8.1f} us   (the floor)")
    print(f"  a ctypes call's own cost    {ctypes_call:8.2f} us   (msr_last_os_error)")
    print(f"  the package's share         {package - floor:8.1f} us")
    print(f"  ratio {package / floor:.3f} (target: at most 1.15)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
