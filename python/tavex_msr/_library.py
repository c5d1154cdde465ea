# SPDX-License-Identifier: MIT
"""Finding and loading libtavexmsr, and the C declarations this package uses.

Every ctypes prototype is declared here, once, from ``tavexmsr_device.h``; the
rest of the package calls the functions through :func:`library` and never
declares a type of its own. The named values below are those of
``tavexmsr.h``; a test compares them with the headers.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from collections.abc import Callable
from pathlib import Path
from typing import Any, cast

from .errors import LibraryNotFoundError, MissingFunctionError

# Result codes (MSR_RESULT_CODES in tavexmsr.h).
CMD_OK = 48
SUCCESS = 0
NO_DATA = 0
LINK_ERROR = -1
REPLY_ERROR = -2
PARAM_ERROR = -3
INTERRUPTED = -4

# The device's own success status, the character "0".
STATUS_OK = 0x30

# Buffer sizes and write limits.
TRACK_BUFFER_SIZE = 256
VERSION_BUFFER_SIZE = 33
FIRMWARE_BUFFER_SIZE = 9
MAX_WRITE_CHARACTERS = 500
MAX_RAW_WRITE_BYTES = 497

# Codes of the checks (MSR_CHECK_CODES in tavexmsr_device.h) that the package
# words itself; msr_check_text words every code.
CHECK_OK = 0
TRACK_TOO_LONG = 14
TRACKS_TOO_LONG = 15
# A character its track's bits per character do not record (MSR_TRACK_NOT_5_BIT
# to MSR_TRACK_END_SENTINEL), which force=True sends anyway.
TRACK_NOT_5_BIT = 16
TRACK_END_SENTINEL = 22

# The bits per character of tracks 1, 2 and 3 from power-on until set_bpc
# (MSR_POWER_ON_BPC_TRACK1..3).
POWER_ON_BPC = (7, 5, 5)

# msr_wait_answer's result once the device's answer has begun to arrive.
ANSWER_WAITING = 1

# The environment variable that names the library to load.
LIBRARY_VARIABLE = "TAVEX_MSR_LIBRARY"

_device = ctypes.c_void_p
_int = ctypes.c_int
_int_p = ctypes.POINTER(ctypes.c_int)
_char_p = ctypes.c_char_p  # NUL-terminated text in
_out_p = ctypes.c_char_p  # caller-owned text or byte buffer out (a ctypes array)
_bytes_p = ctypes.POINTER(ctypes.c_ubyte)

# name: (result type, argument types)
_PROTOTYPES: dict[str, tuple[Any, list[Any]]] = {
    "MSR_GetDLL_Ver": (_int, [_out_p]),
    "msr_open": (_int, [_char_p, _int, ctypes.POINTER(_device)]),
    "msr_close": (None, [_device]),
    "msr_reset": (_int, [_device]),
    "msr_do_cancel": (_int, [_device]),
    "msr_comm_test": (_int, [_device]),
    "msr_all_led_off": (_int, [_device]),
    "msr_all_led_on": (_int, [_device]),
    "msr_green_led_on": (_int, [_device]),
    "msr_yellow_led_on": (_int, [_device]),
    "msr_red_led_on": (_int, [_device]),
    "msr_sensor_test": (_int, [_device]),
    "msr_ram_test": (_int, [_device]),
    "msr_set_leading_zero": (_int, [_device, _int, _int]),
    "msr_check_leading_zero": (_int, [_device, _int_p, _int_p]),
    "msr_select_bpi": (_int, [_device, _int]),
    "msr_set_bpc": (_int, [_device, _int, _int, _int]),
    "msr_set_hico": (_int, [_device]),
    "msr_set_loco": (_int, [_device]),
    "msr_get_co_status": (_int, [_device, _bytes_p]),
    "msr_get_device_model": (_int, [_device, _out_p]),
    "msr_get_firmware_version": (_int, [_device, _out_p]),
    "msr_get_write_erase_status": (_int, [_device]),
    "msr_wait_answer": (_int, [_device, _int]),
    "msr_interrupt": (None, [_device]),
    "msr_read_card": (_int, [_device, _int, _out_p, _out_p, _out_p]),
    "msr_raw_read_card": (_int, [_device, _int, _bytes_p, _bytes_p, _bytes_p]),
    "msr_write_card": (_int, [_device, _int, _char_p, _char_p, _char_p]),
    "msr_raw_write_card": (_int, [_device, _int, _bytes_p, _bytes_p, _bytes_p]),
    "msr_erase_card": (_int, [_device, _int, _int]),
    "msr_result_text": (ctypes.c_char_p, [_int]),
    "msr_last_os_error": (_int, [_device]),
    "msr_parse_hex": (_int, [_char_p, _int, _bytes_p, _int, _int_p, _int_p]),
    "msr_check_write": (_int, [_char_p, _int, _char_p, _int, _char_p, _int, _int_p, _int_p, _int_p]),
    "msr_check_text": (ctypes.c_char_p, [_int]),
}


def _file_names() -> list[str]:
    """The library's file names on this platform, the versioned one first."""
    if sys.platform == "win32":
        return ["tavexmsr.dll"]
    if sys.platform == "darwin":
        return ["libtavexmsr.1.dylib", "libtavexmsr.dylib"]
    return ["libtavexmsr.so.1", "libtavexmsr.so"]


# A failed msr_open leaves its cause in errno (Windows: the thread's last
# error): bound from a loading that keeps it for os_error_of_last_open().
_KEEPING_THE_OS_ERROR = frozenset({"msr_open"})


def _open(path: str, keep_os_error: bool = False) -> ctypes.CDLL:
    keep: dict[str, bool] = {"use_last_error" if sys.platform == "win32" else "use_errno": keep_os_error}
    # 32-bit Windows exports use __stdcall (MSR_CALL); elsewhere there is one convention.
    if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4:
        windows_loader: Any = getattr(ctypes, "WinDLL")
        return cast(ctypes.CDLL, windows_loader(path, **keep))
    return ctypes.CDLL(path, **keep)


def os_error_of_last_open() -> int:
    """The error number that this thread's last failed msr_open left: errno, or on Windows its last error."""
    if sys.platform == "win32":
        get_last_error: Callable[[], int] = getattr(ctypes, "get_last_error")
        return get_last_error()
    return ctypes.get_errno()


def _missing(name: str, path: str) -> Any:
    def call(*_arguments: object) -> Any:
        raise MissingFunctionError(
            f"{path} has no function {name}: it is older than this package; "
            f"install a libtavexmsr with the handle API (tavexmsr_device.h)"
        )

    return call


class Library:
    """The loaded library with every prototype bound; missing functions raise when called."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.path = path
        self.missing: list[str] = []
        keeping = _open(path, keep_os_error=True)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            try:
                function = getattr(keeping if name in _KEEPING_THE_OS_ERROR else cdll, name)
            except AttributeError:
                self.missing.append(name)
                setattr(self, name, _missing(name, path))
                continue
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)
        if "msr_open" in self.missing:
            raise LibraryNotFoundError(
                f"{path} is a libtavexmsr without the handle API (no msr_open); "
                f"this package needs a newer one"
            )

    def __getattr__(self, name: str) -> Any:  # every prototype is set in __init__
        raise AttributeError(name)


def _find() -> Library:
    tried: list[str] = []
    explicit = os.environ.get(LIBRARY_VARIABLE)
    if explicit:
        # A library named on purpose is the one wanted: failing to load it is
        # an error, not a reason to load some other copy.
        try:
            return Library(_open(explicit), explicit)
        except OSError as error:
            raise LibraryNotFoundError(f"{LIBRARY_VARIABLE}={explicit} cannot be loaded: {error}") from None
    tried.append(f"{LIBRARY_VARIABLE} (not set)")

    beside = Path(__file__).resolve().parent
    for name in _file_names():
        candidate = beside / name
        if candidate.exists():
            try:
                return Library(_open(str(candidate)), str(candidate))
            except OSError as error:
                tried.append(f"{candidate} ({error})")
                break
    else:
        tried.append(f"{beside}/{_file_names()[0]} (no such file)")

    system = ctypes.util.find_library("tavexmsr")
    if system is None:
        tried.append("the system's libraries (ctypes.util.find_library('tavexmsr') found none)")
    else:
        try:
            return Library(_open(system), system)
        except OSError as error:
            tried.append(f"the system's {system} ({error})")

    raise LibraryNotFoundError(
        "libtavexmsr not found; tried: "
        + "; ".join(tried)
        + f". Set {LIBRARY_VARIABLE} to the library's path (such as build/default/src/libtavexmsr.so.1) "
        "or install the library."
    )


_loaded: Library | None = None
_loading = threading.Lock()


def library() -> Library:
    """The library, loaded on first use (so that importing the package never fails).

    Raises :class:`LibraryNotFoundError` when no library can be loaded.
    """
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = _find()
        return _loaded
