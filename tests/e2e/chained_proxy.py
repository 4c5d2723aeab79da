"""A proxy in front of the fake service, for the proxy URL forms that the fake's own proxy does not speak:
HTTP CONNECT in the clear or over TLS, SOCKS5 (with or without user and password) and SOCKS4a, each with
the credentials it may require. Every tunnel it opens goes through the fake service's own CONNECT, so the
service sees the request as usual.

    proxy = ChainedProxy(service, "http", credentials=("ana", "p#ss")).start()
    ChainedProxy(service, "http", close_in_handshake=True)   # "200" to CONNECT, then a close after the ClientHello
    ChainedProxy(service, "http", ("ana", "x"), refusal=b"HTTP/1.0 401 ...")  # its answer to wrong credentials
    ChainedProxy(service, "https", certificate=(pem, key))   # over TLS with that certificate (else a valid one)
    proxy.port                  # on 127.0.0.1
    proxy.seen                  # [(user, password) or None] of each client that came, in order
    proxy.stop()

An HTTP proxy that requires credentials answers 407 to a CONNECT without the right ones (Basic only), or
the refusal it is given;
a SOCKS5 one refuses the client's methods or its user and password.
"""

import base64
import select
import socket
import socketserver
import ssl
import struct
import threading

from quenvo_fake.service import FakeService
from quenvo_fake.wire import Closed, Reader, read_head

Credentials = tuple[str, str]
REFUSED_407 = (b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"quenvo\"\r\n"
               b"Content-Length: 0\r\n\r\n")


class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = False


class ChainedProxy:
    def __init__(self, service: FakeService, protocol: str, credentials: Credentials | None = None,
                 close_in_handshake: bool = False, refusal: bytes = REFUSED_407,
                 certificate: tuple[str, str] | None = None) -> None:
        assert protocol in ("http", "https", "socks5", "socks4a"), protocol
        self.refusal = refusal
        self.service = service
        self.protocol = protocol
        self.credentials = credentials
        self.close_in_handshake = close_in_handshake
        self.seen: list[Credentials | None] = []
        self._server: _Server | None = None
        self._context: ssl.SSLContext | None = None
        if protocol == "https":
            pem, key = certificate or service.authority.certificate_for("127.0.0.1")
            self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._context.load_cert_chain(pem, key)

    def start(self) -> "ChainedProxy":
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self) -> None:
                try:
                    proxy._serve(self.request)
                except (Closed, OSError, ssl.SSLError, ValueError, struct.error):
                    pass

        self._server = _Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()
        return self

    def stop(self) -> None:
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def port(self) -> int:
        assert self._server is not None
        port: int = self._server.server_address[1]
        return port

    def _serve(self, sock: socket.socket) -> None:
        if self._context is not None:
            with self._context.wrap_socket(sock, server_side=True) as tls:
                self._serve_connect(tls)
        elif self.protocol == "http":
            self._serve_connect(sock)
        elif self.protocol == "socks5":
            self._serve_socks5(sock)
        else:
            self._serve_socks4a(sock)

    def _serve_connect(self, sock: socket.socket) -> None:
        reader = Reader(sock)
        head = read_head(reader)
        if head is None or head[0] != "CONNECT":
            return
        _, target, headers = head
        given = None
        for name, value in headers:
            scheme, _, token = value.partition(" ")
            if name.lower() == "proxy-authorization" and scheme.lower() == "basic":
                user, _, password = base64.b64decode(token).decode("utf-8", "surrogateescape").partition(":")
                given = (user, password)
        self.seen.append(given)
        if self.credentials is not None and given != self.credentials:
            sock.sendall(self.refusal)
            return
        if self.close_in_handshake:
            # Reads the ClientHello whole, so that the close goes out as a FIN, not a reset.
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            while select.select([sock], [], [], 0.2)[0] and sock.recv(65536):
                pass
            return
        upstream = self._tunnel_upstream(target)
        if upstream is None:
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self._relay(sock, upstream, reader.buffer)

    def _serve_socks5(self, sock: socket.socket) -> None:
        reader = Reader(sock)
        _, count = reader.exactly(2)
        methods = reader.exactly(count)
        given = None
        if self.credentials is not None:
            if 2 not in methods:
                sock.sendall(b"\x05\xff")
                self.seen.append(None)
                return
            sock.sendall(b"\x05\x02")
            _, user_length = reader.exactly(2)
            user = reader.exactly(user_length)
            password = reader.exactly(reader.exactly(1)[0])
            given = (user.decode("utf-8", "surrogateescape"), password.decode("utf-8", "surrogateescape"))
            self.seen.append(given)
            if given != self.credentials:
                sock.sendall(b"\x01\x01")
                return
            sock.sendall(b"\x01\x00")
        else:
            self.seen.append(None)
            sock.sendall(b"\x05\x00")
        _, command, _, kind = reader.exactly(4)
        if command != 1 or kind != 3:  # CONNECT to a host name: what socks5h sends
            sock.sendall(b"\x05\x08\x00\x01" + bytes(6))
            return
        host = reader.exactly(reader.exactly(1)[0]).decode("ascii")
        port = struct.unpack("!H", reader.exactly(2))[0]
        upstream = self._tunnel_upstream(f"{host}:{port}")
        if upstream is None:
            sock.sendall(b"\x05\x05\x00\x01" + bytes(6))
            return
        sock.sendall(b"\x05\x00\x00\x01" + bytes(6))
        self._relay(sock, upstream, reader.buffer)

    def _serve_socks4a(self, sock: socket.socket) -> None:
        reader = Reader(sock)
        _, command, port = struct.unpack("!BBH", reader.exactly(4))
        address = reader.exactly(4)
        user = self._zero_terminated(reader)
        host = self._zero_terminated(reader) if address[:3] == b"\0\0\0" else socket.inet_ntoa(address)
        self.seen.append((user, "") if user else None)
        upstream = self._tunnel_upstream(f"{host}:{port}") if command == 1 else None
        sock.sendall(b"\x00" + (b"\x5a" if upstream is not None else b"\x5b") + bytes(6))
        if upstream is not None:
            self._relay(sock, upstream, reader.buffer)

    @staticmethod
    def _zero_terminated(reader: Reader) -> str:
        text = b""
        while not text.endswith(b"\0"):
            text += reader.exactly(1)
        return text[:-1].decode("utf-8", "surrogateescape")

    def _tunnel_upstream(self, target: str) -> socket.socket | None:
        """A connection to `target` through the fake service's CONNECT; None when it refuses."""
        upstream = socket.create_connection(("127.0.0.1", self.service.port))
        upstream.sendall(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n\r\n".encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            data = upstream.recv(65536)
            if not data:
                upstream.close()
                return None
            answer += data
        if not answer.startswith(b"HTTP/1.1 200"):
            upstream.close()
            return None
        return upstream

    @staticmethod
    def _relay(client: socket.socket, upstream: socket.socket, pending: bytes) -> None:
        """Copies bytes both ways until either side closes."""
        try:
            if pending:
                upstream.sendall(pending)
            sockets = [client, upstream]
            while True:
                # TLS may hold decrypted bytes that select cannot see.
                ready = [client] if isinstance(client, ssl.SSLSocket) and client.pending() else []
                if not ready:
                    ready, _, _ = select.select(sockets, [], [], 30)
                if not ready:
                    return
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)
        finally:
            upstream.close()
