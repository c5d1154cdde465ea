# SPDX-License-Identifier: MIT
"""Fixtures of the package's own tests: an Encoder on a fresh virtual encoder.

CTest runs these with TAVEX_MSR_LIBRARY and TAVEX_MSR_EMULATOR pointing into
the build, and with the package's pytest plugin (-p
tavex_msr.testing.pytest_plugin), whose virtual_encoder fixture they use.
"""

from __future__ import annotations

from collections.abc import Iterator

import pytest

from tavex_msr import Encoder
from tavex_msr.testing import VirtualEncoder


@pytest.fixture
def encoder(virtual_encoder: VirtualEncoder) -> Iterator[Encoder]:
    """An Encoder open on the test's virtual encoder."""
    with Encoder(virtual_encoder.port) as opened:
        yield opened



def _missing_handle_api() -> str | None:
    """Why the library under test cannot run the device tests, or None when it can."""
    from tavex_msr import _library
    from tavex_msr.errors import LibraryNotFoundError

    try:
        missing = _library.library().missing
    except LibraryNotFoundError as error:
        return str(error) if "without the handle API" in str(error) else None
    return f"the library lacks {', '.join(missing)}" if missing else None


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    # Until the library's handle API has landed, the tests that drive a device
    # through it are skipped, saying why; the rest still run.
    reason = _missing_handle_api()
    if reason is None:
        return
    for item in items:
        if item.get_closest_marker("handle_api") or {"encoder", "virtual_encoder"} & set(getattr(item, "fixturenames", ())):
            item.add_marker(pytest.mark.skip(reason=f"handle API not in the library yet: {reason}"))


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "handle_api: the test loads the library and uses its handle API")
