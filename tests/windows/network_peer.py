#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A native loopback peer for the Windows network link's tests under Wine.

Listens on a free loopback port and prints it as its first line; each
connection plays a device whose answer depends on the frame: the link test
(1B 65) is answered 1B 79, the model query (1B 74) closes the connection,
the firmware query (1B 76) resets it, anything else gets no answer. A
connection that opens with Telnet requests is an RFC 2217 client: the peer
agrees to COM-PORT-CONTROL and answers the rate it is asked for. Ends when
its standard input closes.
"""

from __future__ import annotations

import socket
import struct
import sys
import threading

IAC, SB, SE, WILL, DO = 0xFF, 0xFA, 0xF0, 0xFB, 0xFD
COM_PORT = 44


def telnet_out(data: bytes, conn: socket.socket) -> bytes:
    """The data bytes of what came, with the client's requests answered."""
    out = bytearray()
    i = 0
    while i < len(data):
        b = data[i]
        if b != IAC:
            out.append(b)
            i += 1
        elif data[i + 1] == IAC:
            out.append(IAC)
            i += 2
        elif data[i + 1] == SB:
            end = data.index(bytes([IAC, SE]), i)
            body = data[i + 2 : end]
            if body[0] == COM_PORT and body[1] == 1:
                conn.sendall(bytes([IAC, SB, COM_PORT, 101]) + body[2:6] + bytes([IAC, SE]))
            i = end + 2
        else:
            if data[i + 1] == WILL and data[i + 2] == COM_PORT:
                conn.sendall(bytes([IAC, DO, COM_PORT]))
            i += 3
    return bytes(out)


def serve(conn: socket.socket) -> None:
    telnet = False
    with conn:
        while True:
            data = conn.recv(4096)
            if not data:
                return
            telnet = telnet or data[0] == IAC
            frame = telnet_out(data, conn) if telnet else data
            if frame == b"\x1be":
                conn.sendall(b"\x1by")
            elif frame == b"\x1bt":
                return
            elif frame == b"\x1bv":
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return


def main() -> None:
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def accept() -> None:
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
