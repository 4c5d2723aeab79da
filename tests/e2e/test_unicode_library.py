"""ICU is opened only for text outside ASCII: what runs without it, and what a broken ICU does to the rest."""

import os
import re
import unittest

from harness import BINARY, USAGE, Outcome
from service_case import ServiceTestCase
from quenvo_fake.answers import redirect
from quenvo_fake.http_types import Response

BR_CODE = "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR6304ABCD"
CHARGE = {"data": {"id": "pix_abc123", "brCode": BR_CODE}, "error": None}


def icu_soname() -> str:
    """The ICU soname that the binary opens, as its build's headers named it."""
    with open(BINARY, "rb") as f:
        found = re.search(rb"libicuuc\.so\.\d+", f.read())
    assert found, "the binary names no ICU library"
    return found.group().decode()


class BrokenIcuTest(ServiceTestCase):
    """Runs with a file that is not a library first in the search path under ICU's name."""

    def setUp(self):
        super().setUp()
        directory = os.path.join(self.workdir, "lib")
        os.mkdir(directory)
        self.broken = os.path.join(directory, icu_soname())
        with open(self.broken, "wb") as f:
            f.write(b"not a shared library\n")
        self.broken_env = {"LD_LIBRARY_PATH": directory}

    def assertIcuFailure(self, outcome: Outcome, prefix: bytes = b"") -> None:
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        expected = b"Erro: " + prefix + b"falha ao carregar ICU: " + self.broken.encode() + b": "
        self.assertTrue(outcome.stderr.startswith(expected), outcome.stderr)
        self.assertEqual(outcome.stderr.count(b"\n"), 1, outcome.stderr)

    def test_ascii_runs_do_not_need_it(self):
        self.assertOutcome(self.run_cli("help", extra_env=self.broken_env), stdout=USAGE)
        self.assertOutcome(self.run_cli("bogus", extra_env=self.broken_env),
                           stderr=b"Erro: comando desconhecido: bogus\n", status=1)
        # Text outside ASCII that is only passed on (a description, the JSON body) does not need it either.
        self.answer_json(CHARGE)
        outcome = self.run_with_service("pix", "10,50", "caf\u00e9 \u2028", "600", extra_env=self.broken_env)
        self.assertOutcome(outcome, stdout=(BR_CODE + "\nID: pix_abc123\n").encode())
        self.assertEqual(self.only_request().body,
                         '{"amount":1050,"expiresIn":600,"description":"caf\u00e9 \\u2028"}'.encode())

    def test_quoting_escapes_what_it_cannot_classify(self):
        outcome = self.run_cli("pix", "10,50", "", "6\u00e7", extra_env=self.broken_env)
        self.assertOutcome(outcome, stderr=b'Erro: tempo inv\xc3\xa1lido: "6\\u00e7"\n', status=1)
        outcome = self.run_cli("pix", "10,50", "", "6\u00e7")
        self.assertOutcome(outcome, stderr='Erro: tempo inv\u00e1lido: "6\u00e7"\n'.encode(), status=1)

    def test_upper_casing_a_key_type_fails_before_any_request(self):
        self.assertIcuFailure(self.run_with_service("withdraw", "10,00", "\u0131d", "chave", extra_env=self.broken_env))
        self.assertEqual(self.requests, [])

    def test_folding_an_answer_key_fails_the_reading(self):
        self.answer_json(b'{"data":{"\xc5\xbftatus":"PAID"},"error":null}')
        self.assertIcuFailure(self.run_with_service("checkpix", "x", extra_env=self.broken_env),
                              prefix=b"falha ao parsear resposta: ")
        self.answer_json(b'{"data":{"\xc5\xbftatus":"PAID"},"error":null}')
        self.assertOutcome(self.run_with_service("checkpix", "x"), stdout=b"status=PAID\n")

    def test_a_host_name_outside_ascii_is_an_error(self):
        self.answer(redirect("https://b\u00fccher.api.torvelin.com/b"), Response(200, b'{"data":{"status":"PAID"}}'))
        outcome = self.run_with_service("checkpix", "x", extra_env=self.broken_env)
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        self.assertIn(b': idna: ' + self.broken.encode() + b": ", outcome.stderr)
        self.assertEqual(len(self.requests), 1)


if __name__ == "__main__":
    unittest.main()
