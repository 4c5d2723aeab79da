"""What the client sends and how it reads the service's answers: headers, the key, statuses, envelopes."""

import unittest

from content_codings import ACCEPT_ENCODING
from quenvo_fake.http_types import Response
from service_case import API_KEY, PROTOCOLS, USER_AGENT, ServiceTestCase

CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
NO_KEY = "variável de ambiente TORVELIN_API_KEY não definida"


class ClientRequestTest(ServiceTestCase):
    def test_exact_headers_of_a_get(self):
        for protocol in PROTOCOLS:
            with self.over(protocol):
                self.answer_json({"data": {"status": "PAID"}})
                self.assertOutcome(self.run_with_service("checkpix", "x"), stdout=b"status=PAID\n")
                self.assertHeaders(self.only_request(), [
                    ("Host", "api.torvelin.com"),
                    ("Accept-Encoding", ACCEPT_ENCODING),
                    ("User-Agent", USER_AGENT),
                    ("Authorization", "Bearer " + API_KEY),
                    ("Accept", "application/json"),
                ])

    def test_the_key_is_trimmed(self):
        for key, sent in [(f"  {API_KEY}  ", API_KEY), (f"\t{API_KEY}\r\n", API_KEY),
                          (f"\u00a0{API_KEY}\u2028", API_KEY), ("a\tb", "a\tb"), ("chave-é", "chave-é")]:
            with self.subTest(key=key):
                self.service.requests.clear()
                self.answer_json({"data": {"status": "PAID"}})
                self.assertOutcome(self.run_with_service("checkpix", "x", key=key), stdout=b"status=PAID\n")
                self.assertEqual(self.only_request().header("Authorization"), "Bearer " + sent)

    def test_a_missing_or_blank_key_sends_nothing(self):
        for key in [None, "", "   ", "\t\n\u3000"]:
            with self.subTest(key=key):
                self.assertFailure(self.run_with_service("checkpix", "x", key=key), NO_KEY)
        self.assertEqual((self.service.tunnels, self.requests), ([], []))

    def test_a_key_with_a_control_character_is_refused_without_showing_it(self):
        for key in ["secret\nX-Injected: yes", "secret\r\nHost: evil", "sec\x1bret", "secret\x7f", "sec\x01ret",
                    "se\x0bcret"]:
            with self.subTest(key=key):
                outcome = self.run_with_service("checkpix", "x", key=key)
                # The exact error line, so the key shows nowhere in it.
                self.assertFailure(outcome, f'Get "{CHECK_URL}": invalid header field value for "Authorization"')
        self.assertEqual((self.service.tunnels, self.requests), ([], []))

    def test_the_key_can_come_from_the_environment_file(self):
        self.write_file(".env", f'TORVELIN_API_KEY=" {API_KEY} "\n'.encode())
        self.answer_json({"data": {"status": "PAID"}})
        self.assertOutcome(self.run_with_service("checkpix", "x", key=None), stdout=b"status=PAID\n")
        self.assertEqual(self.only_request().header("Authorization"), "Bearer " + API_KEY)


class ClientAnswerTest(ServiceTestCase):
    def test_statuses_below_400_decode_the_envelope_when_not_followed(self):
        for status in [200, 201, 202, 203, 300, 301, 302, 303, 305, 306, 307, 308, 399]:
            with self.subTest(status=status):
                self.answer(Response(status, b'{"data":{"status":"PAID"},"error":null}'))
                self.assertOutcome(self.run_with_service("checkpix", "x"), stdout=b"status=PAID\n")

    def test_answers_that_are_no_acceptable_json_fail_to_parse(self):
        cases = [
            Response(204, b""),
            Response(200, b""),
            Response(200, b"\xef\xbb\xbf{}"),
            Response(200, b"<html>"),
            Response(200, b'{"data":{"status":5}}'),
            Response(200, b'{"data":"PAID"}'),
            Response(200, b'{"data":{}} {}'),
        ]
        for answer in cases:
            with self.subTest(body=answer.body):
                self.answer(answer)
                outcome = self.run_with_service("checkpix", "x")
                self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
                self.assertTrue(outcome.stderr.startswith("Erro: falha ao parsear resposta: ".encode()),
                                outcome.stderr)
                self.assertGreater(len(outcome.stderr), len("Erro: falha ao parsear resposta: \n".encode()))

    def test_statuses_from_400_show_the_trimmed_body_raw(self):
        envelope = b'{"data":null,"error":{"message":"bad key","code":"UNAUTHORIZED"}}'
        cases = [
            (401, b"\n  " + envelope + b" \r\n", b"401): " + envelope),
            (404, b"", b"404): "),
            (404, b" \n\t", b"404): "),
            (500, b"line one\nline two\n", b"500): line one\nline two"),
            (503, b"\xe2\x80\x83Servi\xc3\xa7o indispon\xc3\xadvel\xc2\xa0", "503): Serviço indisponível".encode()),
            (418, b'{"data":{"status":"PAID"}}', b'418): {"data":{"status":"PAID"}}'),
        ]
        for status, body, message in cases:
            with self.subTest(status=status, body=body):
                self.answer(Response(status, body))
                outcome = self.run_with_service("checkpix", "x")
                self.assertOutcome(outcome, stderr="Erro: requisição falhou (".encode() + message + b"\n", status=1)

    def test_keys_in_other_letter_case_unknown_keys_and_repeated_keys(self):
        cases = [
            (b'{"DATA":{"STATUS":"PAID"},"ERROR":null}', b"status=PAID\n"),
            (b'{"Data":{"Status":"PAID","ExpiresAt":"later"},"Error":null}', b"status=PAID\n"),
            (b'{"data":{"status":"PAID","amount":1,"nested":{"a":[1,2]}},"extra":true}', b"status=PAID\n"),
            (b'{"data":{"status":"A"},"data":{"status":"B"}}', b"status=B\n"),
            (b'{"data":{"status":"A"},"data":{"expiresAt":"later"}}', b"status=A\n"),
            (b'{"data":{"status":"A","Status":"B"}}', b"status=B\n"),
            (b'{"error":"boom","error":null,"data":{"status":"A"}}', b"status=A\n"),
            (b'{"data":{"status":null}}', b"status=\n"),
        ]
        for body, stdout in cases:
            with self.subTest(body=body):
                self.answer_json(body)
                self.assertOutcome(self.run_with_service("checkpix", "x"), stdout=stdout)

    def test_a_repeated_error_key_keeps_the_last_value(self):
        self.answer_json(b'{"error":null,"error":{"message":"late"},"data":{"status":"A"}}')
        self.assertFailure(self.run_with_service("checkpix", "x"), "erro ao checar QRCode: late")


if __name__ == "__main__":
    unittest.main()
