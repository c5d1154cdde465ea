# SPDX-License-Identifier: MIT
"""Every device command and setting of Encoder against the virtual encoder."""

from __future__ import annotations

import re

import pytest

import tavex_msr
from tavex_msr import DeviceError, Encoder, LeadingZeros
from tavex_msr.testing import VirtualEncoder


def test_link_test_and_self_tests(encoder: Encoder) -> None:
    assert encoder.comm_test() is True
    assert encoder.ram_test() is True
    assert encoder.sensor_test(timeout=10) is True


def test_model_firmware_and_library_version(encoder: Encoder) -> None:
    assert encoder.model == "3"
    assert encoder.firmware == "TVX 1.00"
    version = tavex_msr.library_version()
    assert version and version == encoder.library_version()


@pytest.mark.virtual_encoder(model="7", firmware="AB 2")
def test_model_and_firmware_as_the_device_reports_them(encoder: Encoder) -> None:
    assert encoder.model == "7"
    assert encoder.firmware == "AB 2    "


def test_coercivity(encoder: Encoder) -> None:
    assert encoder.coercivity == "high"
    encoder.set_coercivity("low")
    assert encoder.coercivity == "low"
    encoder.set_coercivity("high")
    assert encoder.coercivity == "high"


def test_leading_zeros(encoder: Encoder) -> None:
    assert encoder.leading_zeros == LeadingZeros(61, 22)
    encoder.set_leading_zeros(0, 255)
    assert encoder.leading_zeros == (0, 255)


def test_densities_and_bits_per_character(encoder: Encoder, virtual_encoder: VirtualEncoder) -> None:
    encoder.set_bpi(0x21)
    encoder.set_bpc(8, 6, 5)
    with pytest.raises(DeviceError) as refused:
        encoder.set_bpc(9, 5, 5)
    assert refused.value.status == 0x33
    assert refused.value.meaning and refused.value.meaning in str(refused.value)
    with pytest.raises(DeviceError):
        encoder.set_bpi(0x45)
    assert virtual_encoder.wait_for_trace("host> 1B 62 45")
    assert virtual_encoder.frames()[-4:] == ["1B 62 21", "1B 6F 08 06 05", "1B 6F 09 05 05", "1B 62 45"]


def test_leds_and_reset_send_their_frames(encoder: Encoder, virtual_encoder: VirtualEncoder) -> None:
    frames = {"off": "1B 81", "on": "1B 82", "green": "1B 83", "yellow": "1B 84", "red": "1B 85"}
    frames["reset"] = "1B 61"
    for state, frame in frames.items():
        mark = len(virtual_encoder.trace())
        if state == "reset":
            encoder.reset()
        else:
            encoder.leds(state)  # type: ignore[arg-type]
        # A send-only command followed at once by another send may never reach
        # the device (each send purges the port's queues), so each one is seen
        # to arrive before the next.
        assert virtual_encoder.wait_for_trace(f"host> {frame}  ", start=mark), virtual_encoder.trace()
    assert encoder.comm_test()


def test_repr_names_port_and_state(virtual_encoder: VirtualEncoder) -> None:
    encoder = Encoder(virtual_encoder)  # a path-like object works as the port
    assert re.fullmatch(r"<Encoder '/dev/[^']+' baud=9600 open>", repr(encoder))
    encoder.close()
    encoder.close()
    assert encoder.closed and repr(encoder).endswith("closed>")
