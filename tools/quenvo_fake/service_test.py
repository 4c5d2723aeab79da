"""The fake service on the wire, seen by a plain client: how each fault mode ends a connection and where each
delay falls, so that a client's test that passes does not pass for a fault that never came; the frames of its
HTTP/2 answers and faults; and the limit on request bodies, over which a body is answered 413 and never reaches
the handler."""

import select
import socket
import ssl
import struct
import time
import unittest
import warnings
from collections.abc import Sequence

import h2.config
import h2.connection
import hpack

from quenvo_fake.answers import (INTERNAL_ERROR, REFUSED_STREAM, Answer, CutHead, CutOff, GoAway, Hangup, Reset,
                                 StreamReset)
from quenvo_fake.http_types import HTTP1, HTTP2, Request, Response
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

    def test_the_tls_versions_spoken_on_the_raw_handshake(self):
        self.service.tls_versions[HOST] = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2)
        raw, _, _ = self.open_tunnel()
        tls, _ = self.start_tls(raw)
        self.assertEqual(tls.version(), "TLSv1.2")
        # Below TLS 1.2, at the security level that allows it; a client at the default level is refused.
        self.service.tls_versions[HOST] = (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1)
        raw, _, _ = self.open_tunnel()
        with self.assertRaises(ssl.SSLError):
            self.start_tls(raw)
        raw, _, _ = self.open_tunnel()
        context = ssl.create_default_context(cafile=self.service.ca_file)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            context.minimum_version = ssl.TLSVersion.TLSv1
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        with context.wrap_socket(raw, server_hostname=HOST) as old:
            self.assertEqual(old.version(), "TLSv1.1")

    def held_handshake(self, maximum_version: ssl.TLSVersion) -> tuple[list[int], list[int]]:
        """The types of the TLS records that the client sent and got in a handshake that the service holds at
        its Finished, once nothing more comes for half a second."""
        self.service.hold_server_finished(HOST)
        raw, _, _ = self.open_tunnel()
        context = ssl.create_default_context(cafile=self.service.ca_file)
        context.maximum_version = maximum_version
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        client = context.wrap_bio(incoming, outgoing, server_hostname=HOST)
        sent, got = b"", b""
        while True:
            with self.assertRaises(ssl.SSLWantReadError):  # never done
                client.do_handshake()
            flight = outgoing.read()
            raw.sendall(flight)
            sent += flight
            if not select.select([raw], [], [], 0.5)[0]:
                break
            data = raw.recv(65536)
            self.assertTrue(data)
            got += data
            incoming.write(data)

        def types(stream: bytes) -> list[int]:
            found = []
            while len(stream) >= 5:
                found.append(stream[0])
                stream = stream[5 + int.from_bytes(stream[3:5], "big"):]
            return found
        return types(sent), types(got)

    def test_a_server_finished_held_on_the_raw_handshake(self):
        # TLS 1.2: the server's first flight comes, the client sends its ChangeCipherSpec and Finished, and
        # the server's own never come.
        self.service.tls_versions[HOST] = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2)
        sent, got = self.held_handshake(ssl.TLSVersion.TLSv1_2)
        self.assertIn(20, sent)
        self.assertTrue(got and set(got) == {22}, got)  # handshake records only: no ChangeCipherSpec
        # TLS 1.3: the ServerHello alone, never the encrypted rest of the flight with the server's Finished.
        del self.service.tls_versions[HOST]
        sent, got = self.held_handshake(ssl.TLSVersion.MAXIMUM_SUPPORTED)
        self.assertEqual(got, [22])
        self.assertEqual(self.service.requests, [])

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



# Frame types (RFC 9113, 6) and the END_STREAM flag.
DATA, HEADERS, RST_STREAM, SETTINGS, GOAWAY, WINDOW_UPDATE = 0x0, 0x1, 0x3, 0x4, 0x7, 0x8
END_STREAM = 0x1
BODY = b'{"data":{"id":"w1"}}'
ANSWER_HEAD = [(":status", "200"), ("content-type", "application/json"), ("content-length", str(len(BODY)))]
# A frame as the client reads it: type, END_STREAM set, stream, and the payload (HEADERS: decoded).
Frame = tuple[int, bool, int, object]


class Http2Test(unittest.TestCase):
    """The frames that a client offering h2 reads, taken apart by hand, so that a fault comes exactly as written."""

    def setUp(self):
        self.service = FakeService(protocol=HTTP2).start()
        self.addCleanup(self.service.stop)

    def tunnel(self, host: str = HOST) -> ssl.SSLSocket:
        raw = socket.create_connection(("127.0.0.1", self.service.port), timeout=10)
        self.addCleanup(raw.close)
        raw.sendall(f"CONNECT {host}:443 HTTP/1.1\r\nHost: {host}:443\r\n\r\n".encode())
        raw.recv(65536)
        context = ssl.create_default_context(cafile=self.service.ca_file)
        context.set_alpn_protocols([HTTP2, HTTP1])
        tls = context.wrap_socket(raw, server_hostname=host)
        self.addCleanup(tls.close)
        return tls

    def post(self, answer: Answer) -> tuple[list[Frame], bytes, str]:
        """Sends one POST over h2 and reads until the connection ends or stays quiet for half a second: (the
        frames but SETTINGS and WINDOW_UPDATE, the bytes of a last frame cut short, "FIN" or "open")."""
        self.service.answer(answer)
        tls = self.tunnel()
        self.assertEqual(tls.selected_alpn_protocol(), HTTP2)
        client = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True))
        client.initiate_connection()
        client.send_headers(1, [(":method", "POST"), (":path", "/v1/withdraw/create"), (":scheme", "https"),
                                (":authority", HOST), ("content-length", "2")])
        client.send_data(1, b"{}", end_stream=True)
        tls.sendall(client.data_to_send())
        received, ending = b"", "open"
        while tls.pending() or select.select([tls], [], [], 0.5)[0]:
            chunk = tls.recv(65536)
            if not chunk:
                ending = "FIN"
                break
            received += chunk
        frames: list[Frame] = []
        decoder = hpack.Decoder()
        while len(received) >= 9 and len(received) >= 9 + int.from_bytes(received[:3], "big"):
            length, kind, flags, stream = int.from_bytes(received[:3], "big"), received[3], received[4], \
                struct.unpack(">I", received[5:9])[0]
            payload: object = received[9:9 + length]
            if kind == HEADERS:
                payload = decoder.decode(payload)
            if kind not in (SETTINGS, WINDOW_UPDATE):
                frames.append((kind, bool(flags & END_STREAM), stream, payload))
            received = received[9 + length:]
        return frames, received, ending

    def test_the_frames_of_each_answer(self):
        answer_frames: list[Frame] = [(HEADERS, False, 1, ANSWER_HEAD), (DATA, True, 1, BODY)]
        cases: list[tuple[str, Answer, list[Frame], str]] = [
            ("answer", Response(200, BODY), answer_frames, "open"),
            ("refused", StreamReset(REFUSED_STREAM), [(RST_STREAM, False, 1, struct.pack(">I", 7))], "open"),
            ("internal error", StreamReset(INTERNAL_ERROR), [(RST_STREAM, False, 1, struct.pack(">I", 2))], "open"),
            ("GOAWAY 0", GoAway(0), [(GOAWAY, False, 0, struct.pack(">II", 0, 0))], "FIN"),
            ("GOAWAY 1, then the answer", GoAway(1, Response(200, BODY)),
             [(GOAWAY, False, 0, struct.pack(">II", 1, 0)), *answer_frames], "FIN"),
            ("hangup", Hangup(), [], "FIN"),
        ]
        for name, answer, frames, ending in cases:
            with self.subTest(name):
                self.assertEqual(self.post(answer), (frames, b"", ending))
        request = self.service.requests[-1]
        self.assertEqual((request.protocol, request.method, request.target, request.body),
                         (HTTP2, "POST", "/v1/withdraw/create", b"{}"))
        self.assertEqual(request.headers, [(":method", "POST"), (":path", "/v1/withdraw/create"),
                                           (":scheme", "https"), (":authority", HOST), ("content-length", "2")])
        self.assertEqual([r.connection for r in self.service.requests], list(range(1, len(cases) + 1)))

    def test_a_data_frame_cut_inside_its_payload(self):
        frames, cut, ending = self.post(CutOff(Response(200, BODY), sent=5))
        self.assertEqual(frames, [(HEADERS, False, 1, ANSWER_HEAD)])
        self.assertEqual((cut, ending), (struct.pack(">I", len(BODY))[1:] + bytes([DATA, 0]) + struct.pack(">I", 1)
                                         + BODY[:5], "FIN"))

    def test_the_protocol_is_offered_per_service_and_per_host(self):
        self.service.protocol = HTTP1
        self.service.protocols["h2.example"] = HTTP2
        self.assertEqual([self.tunnel(host).selected_alpn_protocol() for host in (HOST, "h2.example")],
                         [None, HTTP2])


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
