"""The fake service on the wire, seen by a plain client: how each fault mode ends a connection and where each
delay falls, so that a client's test that passes does not pass for a fault that never came; and the limit on
request bodies, over which a body is answered 413 and never reaches the handler."""

import select
import socket
import ssl
import time
import unittest
from collections.abc import Sequence

from quenvo_fake.answers import Answer, CutHead, Hangup, Reset
from quenvo_fake.http_types import Request, Response
from quenvo_fake.service import FakeService
from quenvo_fake.wire import MAX_BODY

HOST = "api.torvelin.com"
CUT = b"HTTP/1.1 200 OK\r\nContent-Type: appl"
REQUEST = b"POST /v1/withdraw/create HTTP/1.1\r\nHost: api.torvelin.com\r\nContent-Length: 2\r\n\r\n{}"


class FaultModesTest(unittest.TestCase):
    def setUp(self):
        self.service = FakeService().start()
        self.addCleanup(self.service.stop)

    def open_tunnel(self) -> tuple[socket.socket, bytes, float]:
        """(socket, CONNECT answer, seconds the answer took)."""
        raw = socket.create_connection(("127.0.0.1", self.service.port), timeout=10)
        self.addCleanup(raw.close)
        started = time.monotonic()
        raw.sendall(f"CONNECT {HOST}:443 HTTP/1.1\r\nHost: {HOST}:443\r\n\r\n".encode())
        answer = raw.recv(65536)
        return raw, answer, time.monotonic() - started

    def start_tls(self, raw: socket.socket,
                  maximum_version: ssl.TLSVersion = ssl.TLSVersion.MAXIMUM_SUPPORTED) -> tuple[ssl.SSLSocket, float]:
        """(TLS socket, seconds the handshake took); ragged ends raise instead of reading as the end."""
        context = ssl.create_default_context(cafile=self.service.ca_file)
        context.maximum_version = maximum_version
        started = time.monotonic()
        tls = context.wrap_socket(raw, server_hostname=HOST, suppress_ragged_eofs=False)
        self.addCleanup(tls.close)
        return tls, time.monotonic() - started

    def ending_after_a_request(self, answer: Answer) -> tuple[bytes, str]:
        """What the client reads after sending a request, and how the connection then ends."""
        self.service.answer(answer)
        raw, _, _ = self.open_tunnel()
        tls, _ = self.start_tls(raw, maximum_version=ssl.TLSVersion.TLSv1_2)  # no session tickets after it
        tls.sendall(REQUEST)
        select.select([tls], [], [], 10)
        try:  # the socket itself tells a FIN or a reset from the records that TLS reads
            if not socket.socket.recv(tls, 1, socket.MSG_PEEK):
                return b"", "FIN"
        except ConnectionResetError:
            return b"", "RST"
        received = b""
        try:
            while chunk := tls.recv(65536):
                received += chunk
        except ssl.SSLEOFError:
            return received, "FIN without close_notify"
        return received, "close_notify"

    def test_how_a_connection_ends_after_the_request(self):
        cases: list[tuple[Answer, tuple[bytes, str]]] = [
            (Hangup(), (b"", "FIN")),
            (Reset(), (b"", "RST")),
            (CutHead(CUT), (CUT, "close_notify")),
        ]
        for answer, ending in cases:
            with self.subTest(answer=type(answer).__name__):
                self.assertEqual(self.ending_after_a_request(answer), ending)
                self.assertEqual(self.service.requests[-1].body, b"{}")

    def test_delays_before_the_connect_answer_and_inside_the_handshake(self):
        self.service.connect_delays[HOST] = 0.6
        self.service.handshake_delays[HOST] = 0.4
        raw, answer, connect_seconds = self.open_tunnel()
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
        tls, handshake_seconds = self.start_tls(raw)
        self.assertGreaterEqual(connect_seconds, 0.6)
        self.assertTrue(0.4 <= handshake_seconds < 0.6, handshake_seconds)
        self.service.answer(Response(200, b"{}"))
        tls.sendall(REQUEST)
        self.assertTrue(tls.recv(65536).startswith(b"HTTP/1.1 200 OK\r\n"))

    def test_a_reset_inside_the_handshake(self):
        self.service.reset_tls(HOST)
        raw, _, _ = self.open_tunnel()
        with self.assertRaises(ConnectionResetError):
            self.start_tls(raw)
        self.assertEqual(self.service.requests, [])

    def test_a_proxy_answer_in_place_of_the_tunnel(self):
        self.service.tunnel_answers[HOST] = Response(407, b"no", headers=[("Proxy-Authenticate", "Basic")])
        _, answer, _ = self.open_tunnel()
        self.assertTrue(answer.startswith(b"HTTP/1.1 407 Proxy Authentication Required\r\n"), answer)
        self.assertTrue(answer.endswith(b"\r\n\r\nno"), answer)



class BodyLimitTest(unittest.TestCase):
    def setUp(self):
        self.bodies: list[int] = []

        def record(request: Request) -> Response:
            self.bodies.append(len(request.body))
            return Response()

        self.service = FakeService(handler=record)
        self.service.start()
        self.addCleanup(self.service.stop)

    def status_of(self, head: bytes, body: bytes = b"") -> int:
        """The status code the service answers to a plain-HTTP request straight to its port."""
        with socket.create_connection(("127.0.0.1", self.service.port), timeout=10) as sock:
            sock.sendall(b"POST /v1/withdraw/create HTTP/1.1\r\nHost: api.example\r\n" + head + b"\r\n")
            try:
                sock.sendall(body)
            except (BrokenPipeError, ConnectionResetError):
                pass        # the service stopped reading, as it should
            answer = sock.recv(65536)
        return int(answer.split(b" ", 2)[1])

    def test_bodies_past_the_limit_are_refused(self):
        def chunked(sizes: Sequence[int]) -> bytes:
            return b"".join(b"%x\r\n" % size + b"a" * size + b"\r\n" for size in sizes) + b"0\r\n\r\n"

        cases = [
            ("at the limit", b"Content-Length: %d\r\n" % MAX_BODY, b"a" * MAX_BODY, 200),
            ("one byte over", b"Content-Length: %d\r\n" % (MAX_BODY + 1), b"", 413),
            ("a huge length announced", b"Content-Length: 100000000000\r\n", b"", 413),
            ("chunks adding up to the limit", b"Transfer-Encoding: chunked\r\n", chunked([MAX_BODY // 2] * 2), 200),
            ("chunks adding up past it", b"Transfer-Encoding: chunked\r\n", chunked([MAX_BODY // 2] * 2 + [1]), 413),
        ]
        for name, head, body, status in cases:
            with self.subTest(name):
                self.assertEqual(self.status_of(head, body), status)
        self.assertEqual(self.bodies, [MAX_BODY, MAX_BODY])



if __name__ == "__main__":
    unittest.main()
