"""HTTP/1.1 on the wire: reading request heads and bodies from a socket, writing answer heads."""

import http
import socket
import ssl

from quenvo_fake.http_types import Headers, Response

MAX_LINE = 65536
MAX_BODY = 1 << 20        # what any request of the client needs, many times over; more is answered 413
# The answer to a request whose body is over MAX_BODY, which is not read: the connection ends after it.
TOO_LARGE = Response(413, f'{{"data":null,"error":"fake service: request body over {MAX_BODY} bytes"}}'.encode(),
                     headers=[("Connection", "close")])


class Closed(Exception):
    """The peer closed the connection, or the request could not be read."""


class TooLarge(Exception):
    """The request's body is larger than MAX_BODY; nothing more of it is read."""


class Reader:
    """Buffered reading of lines and byte counts from a socket (plain or TLS)."""

    def __init__(self, sock: socket.socket) -> None:
        self.sock = sock
        self.buffer = b""

    def _fill(self) -> None:
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.buffer += data

    def line(self) -> bytes:
        while b"\n" not in self.buffer:
            if len(self.buffer) > MAX_LINE:
                raise Closed()
            self._fill()
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r")

    def exactly(self, count: int) -> bytes:
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data


def read_head(reader: Reader) -> tuple[str, str, Headers] | None:
    """(method, target, headers) of the next request; None when the peer closed between requests."""
    try:
        request_line = reader.line()
    except (Closed, OSError, ssl.SSLError):
        return None
    parts = request_line.decode("latin-1").split(" ")
    if len(parts) != 3:
        raise Closed()
    headers: Headers = []
    while True:
        line = reader.line()
        if not line:
            break
        name, _, value = line.decode("utf-8", "surrogateescape").partition(":")
        headers.append((name, value.strip(" \t")))
    return parts[0], parts[1], headers


def read_body(reader: Reader, headers: Headers) -> bytes:
    """The request body, by Content-Length or chunked; TooLarge past MAX_BODY bytes."""
    values = {name.lower(): value for name, value in headers}
    if values.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            size = int(reader.line().split(b";")[0], 16)
            if size == 0:
                while reader.line():
                    pass
                return body
            if len(body) + size > MAX_BODY:
                raise TooLarge()
            body += reader.exactly(size)
            reader.exactly(2)
    length = int(values.get("content-length", "0"))
    if length > MAX_BODY:
        raise TooLarge()
    return reader.exactly(length)


def split_host_port(authority: str, default_port: int) -> tuple[str, int]:
    """("host", port) of "host:port", "[v6]:port" or a bare host."""
    if authority.startswith("["):
        host, _, rest = authority[1:].partition("]")
        return host, int(rest[1:]) if rest.startswith(":") else default_port
    host, _, port = authority.rpartition(":")
    if not host:
        return authority, default_port
    return host, int(port)


def _phrase(status: int) -> str:
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def head_bytes(response: Response, announce_length: bool = True) -> bytes:
    """Status line and headers of `response`, with Content-Type and Content-Length added when absent."""
    headers = list(response.headers)
    names = {name.lower() for name, _ in headers}
    if response.content_type and "content-type" not in names:
        headers.insert(0, ("Content-Type", response.content_type))
    no_body = response.status in (204, 304) or 100 <= response.status < 200
    if announce_length and not no_body and "content-length" not in names and "transfer-encoding" not in names:
        headers.append(("Content-Length", str(len(response.body))))
    lines = [f"HTTP/1.1 {response.status} {_phrase(response.status)}"]
    lines += [f"{name}: {value}" for name, value in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8", "surrogateescape")
