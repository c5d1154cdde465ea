# SPDX-License-Identifier: MIT
"""Network ports: tcp:// goes to the library unchanged, and a failed open names the server and the cause."""

from __future__ import annotations

import errno
import socket
import threading

import pytest

from tavex_msr import Encoder, LinkError


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


def test_a_command_over_tcp() -> None:
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]

        def device() -> None:
            client, _ = listener.accept()
            with client:
                assert client.recv(2) == b"\x1be"
                client.sendall(b"\x1by")

        peer = threading.Thread(target=device)
        peer.start()
        with Encoder(f"tcp://127.0.0.1:{port}") as encoder:
            assert encoder.port == f"tcp://127.0.0.1:{port}"
            assert encoder.comm_test()
        peer.join()


@pytest.mark.parametrize(
    ("url", "number", "words"),
    [
        ("tcp://127.0.0.1:{free}", errno.ECONNREFUSED, "connection refused: nothing listens on 127.0.0.1:"),
        ("rfc2217://no-such-host.invalid:4000", errno.ENOENT, "host name of no-such-host.invalid:4000 was not found"),
        ("tcp://127.0.0.1", errno.EDESTADDRREQ, "write tcp://HOST:PORT"),
    ],
)
def test_a_network_port_that_does_not_open(url: str, number: int, words: str) -> None:
    name = url.format(free=_free_port())
    with pytest.raises(LinkError) as failed:
        Encoder(name)
    assert failed.value.errno == number
    assert str(failed.value).startswith(f"cannot open {name}: ")
    assert words in str(failed.value)
