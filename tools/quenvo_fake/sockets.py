"""What a connection of the fake service can do to its socket besides writing: hold it, reset it, close it
cleanly. The same on HTTP/1.1 and HTTP/2."""

import select
import socket
import ssl
import struct
import threading


def reset(sock: socket.socket) -> None:
    """Makes the coming close of `sock` a reset (RST) instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def close_cleanly(sock: socket.socket) -> None:
    """Sends close_notify on a TLS connection; the FIN follows when the caller closes the socket."""
    if not isinstance(sock, ssl.SSLSocket):
        return
    sock.settimeout(1)  # unwrap also waits for the peer's close_notify, which may never come
    try:
        sock.unwrap()
    except (OSError, ssl.SSLError, ValueError):
        pass


def hold(sock: socket.socket, stopping: threading.Event) -> None:
    """Keeps the connection open, reading and ignoring, until the peer closes or `stopping` is set."""
    while not stopping.is_set():
        readable, _, _ = select.select([sock], [], [], 0.1)
        if readable:
            try:
                if not sock.recv(65536):
                    return
            except (OSError, ssl.SSLError):
                return
