# SPDX-License-Identifier: MIT
"""pytest plugin: the ``virtual_encoder`` fixture.

Installed with the package, pytest loads it by itself (entry point
``tavex_msr``); otherwise name it in a conftest.py:
``pytest_plugins = ["tavex_msr.testing.pytest_plugin"]``.

    def test_my_application(virtual_encoder):
        my_application.encode_badge(port=virtual_encoder.port)

    @pytest.mark.virtual_encoder(fault="no-answer")
    def test_my_application_on_a_dead_line(virtual_encoder):
        ...

Each test gets a VirtualEncoder of its own, running; the marker's keyword
arguments are its options (card, swipe_delay, fault, model, firmware, baud,
transport). Its port is a pty's path where the system has ptys and a
tcp://127.0.0.1:PORT URL elsewhere (Windows), so a suite runs the same on both.
"""

from __future__ import annotations

from collections.abc import Iterator

import pytest

from . import VirtualEncoder


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "virtual_encoder(**options): options of the virtual_encoder fixture "
        "(see tavex_msr.testing.VirtualEncoder)",
    )


@pytest.fixture
def virtual_encoder(request: pytest.FixtureRequest) -> Iterator[VirtualEncoder]:
    """A running virtual reader/encoder; its ``port`` (a path or a tcp:// URL) is what to open."""
    marker = request.node.get_closest_marker("virtual_encoder")
    encoder = VirtualEncoder(**(marker.kwargs if marker else {}))
    encoder.start()
    try:
        yield encoder
    finally:
        encoder.stop()
