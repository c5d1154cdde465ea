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
