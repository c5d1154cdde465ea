# SPDX-License-Identifier: MIT
"""Encoder: one reader/encoder on a serial port, through the library's handle API."""

from __future__ import annotations

import ctypes
import functools
import os
import threading
import time
from collections.abc import Callable, Iterable
from types import TracebackType
from typing import Any, Literal, NamedTuple

from . import _arguments as args
from . import _library as lib
from ._blocking import Again, call_interruptibly
from ._checks import bits_per_character as bits_per_character_value
from ._buffers import TrackTexts, counted_buffer, counted_bytes
from ._diagnosis import diagnose_open_failure
from ._results import (
    NO_ANSWER,
    check_acknowledged,
    check_card_operation,
    check_status,
    link_error,
    os_error_of,
    raise_for_code,
)
from .errors import LinkError, ReplyError
from .tracks import RawTracks, Tracks

Coercivity = Literal["high", "low"]
LedState = Literal["off", "on", "green", "yellow", "red"]

_LED_FUNCTIONS = {
    "off": "msr_all_led_off",
    "on": "msr_all_led_on",
    "green": "msr_green_led_on",
    "yellow": "msr_yellow_led_on",
    "red": "msr_red_led_on",
}

# The coercivity status characters the device reports.
_COERCIVITY_OF_STATUS: dict[int, Coercivity] = {ord("H"): "high", ord("L"): "low"}


class LeadingZeros(NamedTuple):
    """The leading zero bits the device writes before the data of a track."""

    track1_and_3: int
    track2: int


def library_version() -> str:
    """The version text of the loaded libtavexmsr.

    Raises LibraryNotFoundError when the library cannot be loaded.
    """
    text = ctypes.create_string_buffer(lib.VERSION_BUFFER_SIZE)
    lib.library().MSR_GetDLL_Ver(text)
    return text.value.decode("utf-8", "replace")


def _was_interrupted(code: int) -> bool:
    return code == lib.INTERRUPTED


class _Session:
    """The device for one operation, taken in turn; it stays open until the operation ends.

    A class of its own, not a generator, made once per encoder: it is on
    every operation's path. close() takes the turn before it frees the
    device, so a holder of the turn that found the encoder open may use it.
    """

    __slots__ = ("_encoder",)

    def __init__(self, encoder: Encoder) -> None:
        self._encoder = encoder

    def __enter__(self) -> int:
        encoder = self._encoder
        if encoder._closed:
            raise ValueError(f"the encoder on {encoder._port} is closed")
        encoder._turn.acquire()
        if encoder._closed:  # closed while this call waited for its turn
            encoder._turn.release()
            raise ValueError(f"the encoder on {encoder._port} is closed")
        assert encoder._device is not None
        return encoder._device

    def __exit__(self, *exception: object) -> None:
        self._encoder._turn.release()


class Encoder:
    """A magnetic stripe card reader/encoder on a serial port.

    ``Encoder(port, baud=9600)`` opens and configures the port for exclusive
    use; ``close()`` (or leaving a ``with`` block) closes it. Any number of
    encoders may be open at once, and one encoder may be used from several
    threads: its calls run one at a time.

    Card operations (:meth:`read_card`, :meth:`write_card`, :meth:`read_raw`,
    :meth:`write_raw`, :meth:`erase`, :meth:`sensor_test`) arm the device and
    wait up to ``timeout`` seconds (None: without limit) for a card to be
    swiped. At the time-out they raise :class:`~tavex_msr.Timeout`; after
    :meth:`interrupt` from another thread, :class:`~tavex_msr.Interrupted`;
    and Ctrl-C during the wait ends it with KeyboardInterrupt. In each case
    the operation is cancelled on the device first, so it is never left armed.

    Raises LinkError when the port cannot be opened (``errno`` says why when
    known), LibraryNotFoundError when libtavexmsr cannot be loaded, and
    TypeError/ValueError for a bad port name or rate.
    """

    def __init__(self, port: args.PortName, baud: int = 9600) -> None:
        name = args.port_name(port)
        rate = args.baud_rate(baud)
        self._device: int | None = None
        self._lib = lib.library()
        self._port = os.fsdecode(name)
        self._baud = rate
        # _state guards _closed's change and the device's end against
        # interrupt(); it is never held during a library call that waits.
        # Reentrant, for a signal handler that calls interrupt() while it is held.
        self._state = threading.RLock()
        self._closed = False
        # Held for the whole of each operation, so that one made of several
        # library calls (the sensor test) is not split by another thread's call.
        self._turn = threading.Lock()
        self._session_context = _Session(self)
        self._track_texts = TrackTexts()
        # The bits per character the device records with, as far as this
        # encoder knows: the power-on settings until set_bpc changes them.
        self._bits_per_character: tuple[int, int, int] = lib.POWER_ON_BPC

        handle = ctypes.c_void_p()
        code = self._lib.msr_open(name, rate, ctypes.byref(handle))
        if code == lib.LINK_ERROR:
            number, cause = diagnose_open_failure(self._port, rate, lib.os_error_of_last_open())
            raise LinkError(f"cannot open {self._port}: {cause}", code, number)
        raise_for_code(f"cannot open {self._port}", code, None)
        self._device = handle.value
        # For _wait, made once: stopping a wait, and using up an interrupt
        # that came after the call had ended (it would stop the next wait; a
        # wait that does not wait uses it up, and does nothing when none is
        # pending).
        self._interrupt_wait = functools.partial(self._lib.msr_interrupt, self._device)
        self._use_up_interrupt = functools.partial(self._lib.msr_wait_answer, self._device, 0)

    # -- lifetime -----------------------------------------------------------

    @property
    def port(self) -> str:
        """The port's path, as given."""
        return self._port

    @property
    def baud(self) -> int:
        """The bit rate the port was opened at."""
        return self._baud

    @property
    def closed(self) -> bool:
        """True once :meth:`close` was called."""
        return self._closed

    def close(self) -> None:
        """Closes the port. Idempotent.

        An operation still running on another thread is interrupted (it raises
        Interrupted) and the port is closed once it has returned; a call that
        starts afterwards raises ValueError.
        """
        with self._state:
            if self._closed:
                return
            self._closed = True
            # Stops an operation in progress; with none, it stays pending in a
            # device that is about to go.
            self._lib.msr_interrupt(self._device)
        # Once this has the turn, the operation in progress has returned, and
        # any call still waiting for its turn will find the encoder closed.
        with self._turn:
            with self._state:
                self._free_device()

    def _free_device(self) -> None:
        # With _state and the turn held.
        if self._device is not None:
            device, self._device = self._device, None
            self._lib.msr_close(device)

    def __enter__(self) -> Encoder:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, traceback: TracebackType | None
    ) -> None:
        self.close()

    def __del__(self) -> None:
        # An encoder dropped without close(): no call can be in progress, since
        # a running call keeps the encoder alive.
        device = getattr(self, "_device", None)
        if device is not None:
            self._device = None
            self._lib.msr_close(device)

    def __repr__(self) -> str:
        state = "closed" if self._closed else "open"
        return f"<Encoder {self._port!r} baud={self._baud} {state}>"

    def interrupt(self) -> None:
        """Stops the card operation waiting on this encoder, from any thread.

        The operation cancels itself on the device and raises Interrupted. With
        no operation waiting, the library keeps the interrupt for the next one,
        which then raises Interrupted at once. Does nothing once closed.
        """
        with self._state:
            if self._device is not None and not self._closed:
                self._lib.msr_interrupt(self._device)

    def _session(self) -> _Session:
        """The device for one operation, taken in turn; it stays open until the operation ends."""
        return self._session_context

    def _call(self, name: str, *arguments: Any) -> int:
        with self._session() as device:
            return int(getattr(self._lib, name)(device, *arguments))

    def _wait(self, device: int, name: str, milliseconds: int, *arguments: Any) -> int:
        """A library call that waits up to milliseconds (-1: no limit), stoppable by Ctrl-C."""
        function: Callable[..., int] = getattr(self._lib, name)
        started = time.monotonic()
        code = call_interruptibly(
            functools.partial(function, device, milliseconds, *arguments),
            self._interrupt_wait,
            self._use_up_interrupt,
            _was_interrupted,
        )
        if isinstance(code, Again):
            return self._wait_again(started, function, device, milliseconds, *arguments)
        return code

    def _wait_again(
        self, started: float, function: Callable[..., int], device: int, milliseconds: int, *arguments: Any
    ) -> int:
        """The call again, each time a signal whose handler returned ended it, with the time left.

        A card operation is armed anew: the library cancelled it.
        """
        while True:
            left = milliseconds
            if milliseconds > 0:
                left = max(0, milliseconds - int((time.monotonic() - started) * 1000))
            call = functools.partial(function, device, left, *arguments)
            code = call_interruptibly(call, self._interrupt_wait, self._use_up_interrupt, _was_interrupted)
            if not isinstance(code, Again):
                return code

    # -- card operations ----------------------------------------------------

    def read_card(self, *, timeout: float | None = None) -> Tracks:
        """Reads the three tracks of the next card swiped, as text.

        Raises DeviceError when the device reports a failed read; its
        ``tracks`` then holds the tracks that did read (a track that does not
        decode is empty).
        """
        milliseconds = args.timeout_ms(timeout)
        with self._session_context as device:  # self._session(), without a call's cost
            try:
                code = self._wait(device, "msr_read_card", milliseconds, *self._track_texts.tracks)
            except BaseException:
                self._track_texts.wipe()
                raise
            tracks = self._track_texts.take()
            if code != lib.STATUS_OK:
                check_card_operation("reading a card", code, device, timeout, tracks)
        return tracks

    def write_card(
        self,
        track1: str = "",
        track2: str = "",
        track3: str = "",
        *,
        timeout: float | None = None,
        bits_per_character: tuple[int, int, int] | None = None,
        force: bool = False,
    ) -> None:
        """Writes text to the tracks of the next card swiped; an empty track is left as it is.

        Raises ValueError before anything is sent, naming the track, the index
        and the reason, for what one write frame cannot carry (the library's
        check, as the tool's and the station's): a character that is not
        ASCII, a NUL or an ESC in any track, "?" followed by FS in track 3,
        more than 255 characters in a track or 500 together; and for a
        character a track does not record at its bits per character, such as
        lower case on track 1 at 7 bits or a letter on track 2 at 5, or a
        sentinel, which the device records by itself. The settings checked
        are bits_per_character (tracks 1, 2, 3) when given, else those of the
        last set_bpc on this encoder, else the power-on (7, 5, 5). force=True
        sends such characters anyway (the framing is still checked); the
        device then refuses what it cannot record with a DeviceError.
        """
        settings = None
        if not force:
            settings = self._bits_per_character
            if bits_per_character is not None:
                settings = bits_per_character_value("bits_per_character", bits_per_character)
        data = args.track_texts((track1, track2, track3), settings)
        milliseconds = args.timeout_ms(timeout)
        with self._session() as device:
            code = self._wait(device, "msr_write_card", milliseconds, *data)
            check_card_operation("writing a card", code, device, timeout)

    def read_raw(self, *, timeout: float | None = None) -> RawTracks:
        """Reads the three tracks of the next card swiped as the bytes on the stripe."""
        milliseconds = args.timeout_ms(timeout)
        buffers = tuple(counted_buffer() for _ in range(3))
        with self._session() as device:
            code = self._wait(device, "msr_raw_read_card", milliseconds, *buffers)
            tracks = RawTracks(*(counted_bytes(buffer) for buffer in buffers))
            check_card_operation("reading a card's raw tracks", code, device, timeout, tracks)
        return tracks

    def write_raw(
        self, track1: bytes = b"", track2: bytes = b"", track3: bytes = b"", *, timeout: float | None = None
    ) -> None:
        """Writes bytes to the tracks of the next card swiped; an empty track is left as it is.

        Each track holds at most 255 bytes, and the three at most 497 together
        once trailing zero bytes are left out (the stripe beyond is blank).
        """
        data = args.raw_tracks((track1, track2, track3))
        milliseconds = args.timeout_ms(timeout)
        buffers = tuple(counted_buffer(track) for track in data)
        with self._session() as device:
            code = self._wait(device, "msr_raw_write_card", milliseconds, *buffers)
            check_card_operation("writing a card's raw tracks", code, device, timeout)

    def erase(self, tracks: Iterable[int] = (1, 2, 3), *, timeout: float | None = None) -> None:
        """Erases the given tracks (numbers 1 to 3) of the next card swiped."""
        selection = args.erase_selection(tracks)
        milliseconds = args.timeout_ms(timeout)
        with self._session() as device:
            code = self._wait(device, "msr_erase_card", milliseconds, selection)
            check_card_operation("erasing a card", code, device, timeout)

    def sensor_test(self, *, timeout: float | None = None) -> bool:
        """Runs the device's sensor test: True when the card swiped was sensed correctly."""
        milliseconds = args.timeout_ms(timeout)
        with self._session() as device:
            # The library's wait does not cancel: this operation sends the
            # cancel itself whenever the wait ends without an answer.
            try:
                check_acknowledged("starting the sensor test", int(self._lib.msr_sensor_test(device)), device)
                waited = self._wait(device, "msr_wait_answer", milliseconds)
            except BaseException:
                self._lib.msr_do_cancel(device)
                raise
            if waited != lib.ANSWER_WAITING:
                self._lib.msr_do_cancel(device)
                check_card_operation("sensor test", waited, device, timeout)
            status = int(self._lib.msr_get_write_erase_status(device))
            raise_for_code("sensor test", status, device)
            return status == lib.STATUS_OK

    # -- device commands ----------------------------------------------------

    def comm_test(self) -> bool:
        """The link test: True when the device answered it correctly, False when
        it answered wrongly or not at all. Raises LinkError when the port itself
        failed (the device unplugged, for instance)."""
        with self._session() as device:
            code = int(self._lib.msr_comm_test(device))
            if code == lib.CMD_OK:
                return True
            if code == lib.REPLY_ERROR or (code == lib.LINK_ERROR and os_error_of(device) in NO_ANSWER):
                return False
            check_acknowledged("link test", code, device)
            return False

    def reset(self) -> None:
        """Resets the device; an armed card operation ends."""
        self._send_only("resetting the device", "msr_reset")

    def leds(self, state: LedState) -> None:
        """Switches the LEDs: "off", "on" (all three), or "green", "yellow" or "red" alone."""
        if not isinstance(state, str):
            raise TypeError(f"state must be a str, not {type(state).__name__}")
        if state not in _LED_FUNCTIONS:
            raise ValueError(f"state must be one of {', '.join(map(repr, _LED_FUNCTIONS))}, not {state!r}")
        self._send_only(f"switching the LEDs {state}", _LED_FUNCTIONS[state])

    def _send_only(self, what: str, name: str) -> None:
        with self._session() as device:
            code = int(getattr(self._lib, name)(device))
            if code == lib.LINK_ERROR:
                raise link_error(what, device)
            check_acknowledged(what, code, device)

    def ram_test(self) -> bool:
        """Runs the device's RAM test: True when the device reports success."""
        with self._session() as device:
            code = int(self._lib.msr_ram_test(device))
            raise_for_code("RAM test", code, device)
            return code == lib.STATUS_OK

    @property
    def model(self) -> str:
        """The device's model character."""
        model = ctypes.create_string_buffer(2)
        with self._session() as device:
            check_acknowledged("reading the model", int(self._lib.msr_get_device_model(device, model)), device)
        return model.raw[:1].decode("latin-1")

    @property
    def firmware(self) -> str:
        """The device's firmware version text (8 characters)."""
        version = ctypes.create_string_buffer(lib.FIRMWARE_BUFFER_SIZE)
        with self._session() as device:
            check_acknowledged(
                "reading the firmware version", int(self._lib.msr_get_firmware_version(device, version)), device
            )
        return version.value.decode("latin-1")

    @property
    def coercivity(self) -> Coercivity:
        """The coercivity the device writes at: "high" or "low"."""
        status = ctypes.c_ubyte()
        with self._session() as device:
            code = int(self._lib.msr_get_co_status(device, ctypes.byref(status)))
            check_acknowledged("reading the coercivity", code, device)
        if status.value not in _COERCIVITY_OF_STATUS:
            raise ReplyError(f"reading the coercivity: the device reported 0x{status.value:02X}, neither H nor L")
        return _COERCIVITY_OF_STATUS[status.value]

    def set_coercivity(self, coercivity: Coercivity) -> None:
        """Selects "high" or "low" coercivity for writing."""
        functions = {"high": "msr_set_hico", "low": "msr_set_loco"}
        if not isinstance(coercivity, str):
            raise TypeError(f"coercivity must be a str, not {type(coercivity).__name__}")
        if coercivity not in functions:
            raise ValueError(f"coercivity must be 'high' or 'low', not {coercivity!r}")
        with self._session() as device:
            result = int(getattr(self._lib, functions[coercivity])(device))
            check_acknowledged(f"selecting {coercivity} coercivity", result, device)

    @property
    def leading_zeros(self) -> LeadingZeros:
        """The leading zero bits of tracks 1 and 3, and of track 2."""
        first, second = ctypes.c_int(), ctypes.c_int()
        with self._session() as device:
            code = int(self._lib.msr_check_leading_zero(device, ctypes.byref(first), ctypes.byref(second)))
            check_acknowledged("reading the leading zeros", code, device)
        return LeadingZeros(first.value, second.value)

    def set_leading_zeros(self, track1_and_3: int, track2: int) -> None:
        """Sets the leading zero bits (0 to 255) of tracks 1 and 3, and of track 2."""
        first = args.byte_value("track1_and_3", track1_and_3)
        second = args.byte_value("track2", track2)
        with self._session() as device:
            result = int(self._lib.msr_set_leading_zero(device, first, second))
            check_status("setting the leading zeros", result, device)

    def set_bpi(self, selection: int) -> None:
        """Selects a recording density by the device's selection value (0 to 255).

        The virtual encoder takes the track in the high four bits and 0 (75
        bits per inch) or 1 (210) in the low four: 0x21 is 210 on track 2.
        """
        value = args.byte_value("selection", selection)
        with self._session() as device:
            check_status("selecting the density", int(self._lib.msr_select_bpi(device, value)), device)

    def set_bpc(self, track1: int, track2: int, track3: int) -> None:
        """Sets the bits per character of the three tracks (the device takes 5 to 8)."""
        values = [args.byte_value(f"track{n}", v) for n, v in enumerate((track1, track2, track3), start=1)]
        with self._session() as device:
            check_status("setting the bits per character", int(self._lib.msr_set_bpc(device, *values)), device)
            # The device took them: later writes are checked at these settings.
            if all(5 <= value <= 8 for value in values):
                self._bits_per_character = (values[0], values[1], values[2])

    @staticmethod
    def library_version() -> str:
        """The version text of the loaded libtavexmsr."""
        return library_version()
