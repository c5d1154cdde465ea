# SPDX-License-Identifier: MIT
"""The package as a user installs it: pip install ./python, and cmake --install into a prefix.

Each install is run in a fresh interpreter outside this test's sys.path: the
README's example against a virtual encoder, and a user's own pytest suite
with the virtual_encoder fixture.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import re
import sys
from pathlib import Path

import pytest

from tavex_msr.testing import VirtualEncoder

PYTHON_SOURCE = Path(__file__).resolve().parents[1]
BUILD = os.environ.get("TAVEX_MSR_BUILD_DIR")
CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")


def readme_block(containing: str) -> str:
    """The README's python code block that contains the text."""
    blocks = re.findall(r"```python\n(.*?)```", (PYTHON_SOURCE / "README.md").read_text(), re.S)
    return next(block for block in blocks if containing in block)


# The README's first example, on the port given as the argument.
EXAMPLE = "import sys\n" + readme_block('Encoder("/dev/ttyUSB0")').replace('"/dev/ttyUSB0"', "sys.argv[1]")
USERS_SUITE = readme_block("def test_badge(virtual_encoder)")


def clean_environment(**changes: str) -> dict[str, str]:
    """This environment without the test run's Python settings."""
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTEST_DISABLE_PLUGIN_AUTOLOAD")}
    environment.update(changes)
    return environment


def run(command: list[str], environment: dict[str, str], cwd: Path) -> str:
    result = subprocess.run(command, env=environment, cwd=cwd, capture_output=True, text=True, timeout=100)
    assert result.returncode == 0, f"{command}: {result.stdout}\n{result.stderr}"
    return result.stdout


def check_installed(python: str, environment: dict[str, str], work: Path, port: str) -> None:
    (work / "example.py").write_text(EXAMPLE)
    assert run([python, "example.py", port], environment, work) == "JOHN SMITH 1234567890 \n"
    (work / "test_users_suite.py").write_text(USERS_SUITE)
    # The plugin loads by itself, through the installed distribution's entry point.
    output = run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_users_suite.py"], environment, work)
    assert "2 passed" in output


def test_pip_install(tmp_path: Path, virtual_encoder: VirtualEncoder) -> None:
    source = tmp_path / "python"  # pip builds in the source tree: build a copy
    shutil.copytree(PYTHON_SOURCE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    # The README's venv also gets its own pip (ensurepip); Debian's pip, seen
    # through the system site-packages, installs the same way and faster.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", venv], check=True)
    python = str(venv / "bin/python")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir", str(source)],
        clean_environment(), tmp_path)
    installed = run([python, "-c", "import tavex_msr; print(tavex_msr.__file__)"], clean_environment(), tmp_path)
    assert installed.startswith(str(venv))
    check_installed(python, clean_environment(), tmp_path, virtual_encoder.port)


@pytest.mark.skipif(not BUILD, reason="needs TAVEX_MSR_BUILD_DIR, the build tree to install")
def test_cmake_install(tmp_path: Path, virtual_encoder: VirtualEncoder) -> None:
    assert BUILD
    prefix = tmp_path / "prefix"
    run([CMAKE, "--install", BUILD, "--prefix", str(prefix)], clean_environment(), tmp_path)
    cache = (Path(BUILD) / "CMakeCache.txt").read_text()

    def cached(name: str) -> str:
        return next(line.split("=", 1)[1] for line in cache.splitlines() if line.startswith(name + ":"))

    site = cached("TAVEXMSR_PYTHON_INSTALL_DIR")
    package = prefix / site / "tavex_msr"
    assert (package / "py.typed").exists()
    # No TAVEX_MSR_LIBRARY: the package loads the library of its own prefix.
    environment = clean_environment(PYTHONPATH=str(prefix / site))
    environment.pop("TAVEX_MSR_LIBRARY", None)
    loaded = run([sys.executable, "-c", "import tavex_msr; tavex_msr.library_version();"
                  "print(tavex_msr._library.library().path)"], environment, tmp_path)
    assert Path(loaded.strip()).resolve() == (prefix / cached("CMAKE_INSTALL_LIBDIR") / "libtavexmsr.so.1").resolve()
    check_installed(sys.executable, environment, tmp_path, virtual_encoder.port)
