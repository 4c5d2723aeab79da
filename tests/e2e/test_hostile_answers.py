"""Hostile answers and oversize requests from end to end: each run fails at once, in bounded memory.

Every row runs the binary under an address-space limit (except in sanitizer builds, whose shadow memory
needs far more), so that an answer held without bound fails loudly instead of slowly filling memory.
"""

import os
import resource
import unittest

from harness import BINARY
from service_case import ServiceTestCase
from fake.fake_service import Endless, Response, redirect

CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
CREATE_URL = "https://api.torvelin.com/v1/pixQrCode/create"
NEXT_URL = "https://api.torvelin.com/v1/next"
PAID = b'{"data":{"status":"PAID"},"error":null}'
TOO_LARGE = "response body too large (over 67108864 bytes)"
HEAD_TOO_LARGE = "request line and headers too large (over 16384 bytes)"
HUGE_ID = "x" * 131_000
HUGE_NON_ASCII_ID = "\u00e9" * 20_000
LONG_PATH = "/" + "r" * 20_000

MEMORY_LIMIT = 256 << 20


def _sanitized(path):
    """True when the binary is built with AddressSanitizer."""
    if not path or not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


SANITIZED = _sanitized(BINARY)


def _limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def script(*answers):
    return lambda test: test.answer(*answers)


def nothing(test):
    pass


def lengths(*values):
    return Response(200, PAID, headers=[("Content-Length", value) for value in values])


# name, setup, argv, expected status, expected beginning of standard error, timeout in seconds
ROWS = [
    ("endless body", script(Endless(Response(200))), ("checkpix", "x"), 1,
     f'Erro: Get "{CHECK_URL}": {TOO_LARGE}\n', 10),
    ("endless body of a redirect", script(Endless(redirect("/v1/next"))), ("checkpix", "x"), 1,
     f'Erro: Get "{CHECK_URL}": {TOO_LARGE}\n', 10),
    ("endless body after a redirect", script(redirect("/v1/next"), Endless(Response(200))), ("checkpix", "x"), 1,
     f'Erro: Get "{NEXT_URL}": {TOO_LARGE}\n', 10),
    ("endless body of an error answer to a POST", script(Endless(Response(500))), ("pix", "10,50"), 1,
     f'Erro: Post "{CREATE_URL}": {TOO_LARGE}\n', 10),
    ("announced length past the limit", script(Response(200, headers=[("Content-Length", "67108865")])),
     ("checkpix", "x"), 1, f'Erro: Get "{CHECK_URL}": {TOO_LARGE}\n', 10),
    ("conflicting lengths, the short one last", script(lengths(str(len(PAID)), "5")), ("checkpix", "x"), 1,
     f'Erro: Get "{CHECK_URL}": conflicting Content-Length values\n', 10),
    ("conflicting lengths, the right one last", script(lengths("5", str(len(PAID)))), ("checkpix", "x"), 1,
     f'Erro: Get "{CHECK_URL}": conflicting Content-Length values\n', 10),
    ("conflicting lengths in one field", script(lengths(f"{len(PAID)}, 5")), ("checkpix", "x"), 1,
     f'Erro: Get "{CHECK_URL}": conflicting Content-Length values\n', 10),
    ("length that is no number", script(lengths(f"{len(PAID)}abc")), ("checkpix", "x"), 1,
     f'Erro: Get "{CHECK_URL}": invalid Content-Length value\n', 10),
    ("huge id", nothing, ("checkpix", HUGE_ID), 1,
     f'Erro: Get "https://api.torvelin.com/v1/pixQrCode/check?id={HUGE_ID}": {HEAD_TOO_LARGE}\n', 10),
    ("huge non-ASCII id", nothing, ("checkpix", HUGE_NON_ASCII_ID), 1,
     f'Erro: Get "https://api.torvelin.com/v1/pixQrCode/check?id={"%C3%A9" * 20_000}": {HEAD_TOO_LARGE}\n', 10),
    ("redirect to a huge URL", script(redirect(LONG_PATH)), ("checkpix", "x"), 1,
     f'Erro: Get "https://api.torvelin.com{LONG_PATH}": {HEAD_TOO_LARGE}\n', 10),
]


class HostileAnswerTest(ServiceTestCase):
    def test_each_hostile_case_fails_at_once_in_bounded_memory(self):
        for name, setup, argv, status, stderr, timeout in ROWS:
            with self.subTest(name):
                self.service.requests.clear()
                setup(self)
                outcome = self.run_with_service(*argv, timeout=timeout,
                                                preexec_fn=None if SANITIZED else _limit_memory)
                self.assertEqual((outcome.stdout, outcome.status), (b"", status), outcome.stderr[-300:])
                self.assertTrue(outcome.stderr.startswith(stderr.encode()), outcome.stderr[-300:])

    def test_an_oversize_request_is_refused_before_anything_is_sent(self):
        for argv in [("checkpix", HUGE_ID), ("checkpix", HUGE_NON_ASCII_ID)]:
            with self.subTest(length=len(argv[1])):
                outcome = self.run_with_service(*argv, timeout=10)
                self.assertEqual(outcome.status, 1)
                self.assertEqual((self.service.tunnels, self.requests), ([], []))


if __name__ == "__main__":
    unittest.main()
