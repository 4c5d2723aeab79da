"""The fake service's limit on request bodies: a body over 1 MiB is answered 413 and never reaches the handler."""

import socket
import unittest

from quenvo_fake.http_types import Response
from quenvo_fake.service import FakeService
from quenvo_fake.wire import MAX_BODY


class BodyLimitTest(unittest.TestCase):
    def setUp(self):
        self.bodies = []
        self.service = FakeService(handler=lambda request: self.bodies.append(len(request.body)) or Response())
        self.service.start()
        self.addCleanup(self.service.stop)

    def status_of(self, head, body=b""):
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
        def chunked(sizes):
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
