"""The time limit of an exchange: a silent server ends the run with an error, never a hang."""

import os
import unittest

from quenvo_fake.answers import Silent
from service_case import ServiceTestCase

CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"


class TimeLimitTest(ServiceTestCase):
    def test_a_server_that_never_answers(self):
        self.answer(Silent())
        outcome = self.run_with_service("checkpix", "x", timeout=40)
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        self.assertTrue(outcome.stderr.startswith(f'Erro: Get "{CHECK_URL}": Operation timed out'.encode()),
                        outcome.stderr)
        self.assertEqual(len(self.requests), 1)

    @unittest.skipUnless(os.environ.get("QUENVO_SLOW_TESTS"), "slow: set QUENVO_SLOW_TESTS=1")
    def test_a_tls_handshake_that_never_ends(self):
        self.service.stall_tls("api.torvelin.com")
        outcome = self.run_with_service("checkpix", "x", timeout=40)
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        self.assertTrue(outcome.stderr.startswith(f'Erro: Get "{CHECK_URL}": '.encode()), outcome.stderr)


if __name__ == "__main__":
    unittest.main()
