# SPDX-License-Identifier: MIT
"""Finding the library, and the package's C declarations against the headers."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tavex_msr
from tavex_msr import _library

SOURCE = Path(os.environ.get("TAVEX_MSR_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PACKAGE = Path(tavex_msr.__file__).parent
BUILT_LIBRARY = os.environ.get("TAVEX_MSR_LIBRARY", "")


def run_python(code: str, environment: dict[str, str], cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    """code in a fresh interpreter (the library is loaded once per process)."""
    return subprocess.run(
        [sys.executable, "-c", code], env=environment, cwd=cwd, capture_output=True, text=True, timeout=60
    )


def environment_without_library(python_path: Path) -> dict[str, str]:
    environment = {k: v for k, v in os.environ.items() if k != _library.LIBRARY_VARIABLE}
    environment["PYTHONPATH"] = str(python_path)
    return environment


# The system's search is made to find nothing, whatever this machine has installed.
NO_SYSTEM_LIBRARY = "import ctypes.util; ctypes.util.find_library = lambda name: None\n"
LOAD = "import tavex_msr; print(tavex_msr.library_version()); print(tavex_msr._library.library().path)\n"


def test_not_found_names_every_place_tried() -> None:
    result = run_python(
        NO_SYSTEM_LIBRARY + "import tavex_msr\ntry:\n    tavex_msr.Encoder('/dev/ttyS0')\n"
        "except ImportError as e:\n    print(type(e).__name__, isinstance(e, tavex_msr.TavexError), e)\n",
        environment_without_library(PACKAGE.parent),
    )
    assert result.returncode == 0, result.stderr
    text = result.stdout
    assert text.startswith("LibraryNotFoundError True libtavexmsr not found; tried: ")
    assert "TAVEX_MSR_LIBRARY (not set)" in text
    assert str(PACKAGE / "libtavexmsr.so.1") in text and "find_library('tavexmsr') found none" in text


def test_the_variable_names_the_library_and_nothing_else_is_tried() -> None:
    environment = dict(os.environ, TAVEX_MSR_LIBRARY="/nonexistent/libtavexmsr.so.1")
    result = run_python("import tavex_msr; tavex_msr.library_version()", environment)
    assert result.returncode != 0
    assert "LibraryNotFoundError: TAVEX_MSR_LIBRARY=/nonexistent/libtavexmsr.so.1 cannot be loaded" in result.stderr


def test_a_library_without_the_handle_api() -> None:
    candidates = ("/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/x86_64-linux-gnu/libz.so.1")
    other = next(p for p in candidates if Path(p).exists())
    result = run_python(LOAD, dict(os.environ, TAVEX_MSR_LIBRARY=other))
    assert "is a libtavexmsr without the handle API (no msr_open)" in result.stderr


@pytest.mark.skipif(not BUILT_LIBRARY, reason="needs TAVEX_MSR_LIBRARY pointing at the built library")
def test_the_copy_beside_the_package_comes_before_the_system(tmp_path: Path) -> None:
    copy = tmp_path / "tavex_msr"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy(BUILT_LIBRARY, copy / "libtavexmsr.so.1")
    result = run_python(NO_SYSTEM_LIBRARY + LOAD, environment_without_library(tmp_path), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1] == str(copy / "libtavexmsr.so.1")


def test_the_system_library_last(tmp_path: Path) -> None:
    # find_library's answer is used when nothing else is there.
    result = run_python(
        f"import ctypes.util; ctypes.util.find_library = lambda name: {BUILT_LIBRARY!r}\n" + LOAD,
        environment_without_library(PACKAGE.parent),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1] == BUILT_LIBRARY


def header_text() -> str:
    return (SOURCE / "include/tavexmsr.h").read_text() + (SOURCE / "include/tavexmsr_device.h").read_text()


# The arming functions and polls that the one-call card operations stand for,
# and the device on a byte stream of the caller's, which the package does not
# offer (it opens serial ports).
NOT_USED = {"msr_read", "msr_raw_read", "msr_erase", "msr_write", "msr_raw_write", "msr_get_track_data",
            "msr_get_raw_read_data", "msr_open_stream"}


def test_prototypes_follow_the_headers() -> None:
    declared = {
        name: [p for p in parameters.split(",") if p.strip() not in ("", "void")]
        for name, parameters in re.findall(r"MSR_CALL\s+(\w+)\s*\(([^)]*)\)", header_text())
    }
    for name, (_, argtypes) in _library._PROTOTYPES.items():
        assert name in declared, f"{name} is not in the headers"
        assert len(argtypes) == len(declared[name]), f"{name} takes {declared[name]}"
    handle_functions = {name for name in declared if name.startswith("msr_")}
    assert handle_functions - set(_library._PROTOTYPES) == NOT_USED


@pytest.mark.parametrize(
    "name, value",
    [
        ("MSR_CMD_OK", _library.CMD_OK),
        ("MSR_SUCCESS", _library.SUCCESS),
        ("MSR_NO_DATA", _library.NO_DATA),
        ("MSR_LINK_ERROR", _library.LINK_ERROR),
        ("MSR_REPLY_ERROR", _library.REPLY_ERROR),
        ("MSR_PARAM_ERROR", _library.PARAM_ERROR),
        ("MSR_INTERRUPTED", _library.INTERRUPTED),
        ("MSR_STATUS_OK", _library.STATUS_OK),
        ("MSR_TRACK_BUFFER_SIZE", _library.TRACK_BUFFER_SIZE),
        ("MSR_VERSION_BUFFER_SIZE", _library.VERSION_BUFFER_SIZE),
        ("MSR_FIRMWARE_BUFFER_SIZE", _library.FIRMWARE_BUFFER_SIZE),
        ("MSR_MAX_WRITE_CHARACTERS", _library.MAX_WRITE_CHARACTERS),
        ("MSR_MAX_RAW_WRITE_BYTES", _library.MAX_RAW_WRITE_BYTES),
        ("MSR_CHECK_OK", _library.CHECK_OK),
        ("MSR_TRACK_TOO_LONG", _library.TRACK_TOO_LONG),
        ("MSR_TRACKS_TOO_LONG", _library.TRACKS_TOO_LONG),
        ("MSR_TRACK_NOT_5_BIT", _library.TRACK_NOT_5_BIT),
        ("MSR_TRACK_END_SENTINEL", _library.TRACK_END_SENTINEL),
        ("MSR_POWER_ON_BPC_TRACK1", _library.POWER_ON_BPC[0]),
        ("MSR_POWER_ON_BPC_TRACK2", _library.POWER_ON_BPC[1]),
        ("MSR_POWER_ON_BPC_TRACK3", _library.POWER_ON_BPC[2]),
    ],
)
def test_named_values_match_the_header(name: str, value: int) -> None:
    match = re.search(
        rf"X\({name}, (-?\w+)," + "|" + rf"enum \{{ {name} = (\w+) \}}" + "|" + rf"#define {name} (\w+)\n",
        header_text(),
    )
    assert match, name
    assert int(match.group(1) or match.group(2) or match.group(3), 0) == value


def test_one_version() -> None:
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    project = re.search(r"project\(tavexmsr VERSION (\S+)", cmake)
    assert project and project.group(1) == tavex_msr.__version__
