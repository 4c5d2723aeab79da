"""pix from end to end: the arguments, the exact body it sends, the order of its errors and what it prints."""

import unittest
from typing import Any

from service_case import API_HOST, API_KEY, ServiceTestCase

CREATE = "/v1/pixQrCode/create"
USAGE_ERROR = "uso: quenvo-cli pix <valor> <descrição opcional> <tempo em segundos>"
INCOMPLETE_ERROR = "resposta inválida: QRCode sem dados essenciais"
KEY_ERROR = "variável de ambiente TORVELIN_API_KEY não definida"
BR_CODE = "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR6304ABCD"
CHARGE: dict[str, Any] = {"id": "pix_abc123", "amount": 1050, "status": "PENDING", "brCode": BR_CODE,
          "brCodeBase64": "data:image/png;base64,iVBORw0KGgo=", "platformFee": 80,
          "createdAt": "2030-01-01T00:00:00Z", "expiresAt": "2030-01-01T00:30:00Z"}
PRINTED = (BR_CODE + "\nID: pix_abc123\n").encode()


class PixTest(ServiceTestCase):
    def answer_charge(self) -> None:
        self.answer_json({"data": CHARGE, "error": None})

    def test_creates_the_charge_and_prints_its_br_code_and_identifier(self):
        self.answer_charge()
        self.assertOutcome(self.run_with_service("pix", "10,50"), stdout=PRINTED)
        request = self.only_request()
        self.assertEqual((request.host, request.port, request.tls, request.method, request.target),
                         (API_HOST, 443, True, "POST", CREATE))
        self.assertEqual(request.body, b'{"amount":1050,"expiresIn":1800}')
        self.assertEqual(request.header("Content-Type"), "application/json")
        self.assertEqual(request.header("Authorization"), "Bearer " + API_KEY)
        self.assertEqual(request.header("Content-Length"), str(len(request.body)))

    def test_request_bodies(self):
        cases: list[tuple[tuple[str | bytes, ...], bytes]] = [
            (("10,50",), b'{"amount":1050,"expiresIn":1800}'),
            (("10.5", "", "600"), b'{"amount":1050,"expiresIn":600}'),
            ((" 7,25\t", "Pedido 42", "60"), b'{"amount":725,"expiresIn":60,"description":"Pedido 42"}'),
            (("1", "  com espa\u00e7os  "), '{"amount":100,"expiresIn":1800,"description":"  com espa\u00e7os  "}'
             .encode()),
            (("0,004",), b'{"amount":0,"expiresIn":1800}'),   # rounds to zero after the check for zero
            (("1", "", "9223372036854775807"), b'{"amount":100,"expiresIn":9223372036854775807}'),
            (("1", b"a\xffb\xc3"), b'{"amount":100,"expiresIn":1800,"description":"a\\ufffdb\\ufffd"}'),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                self.service.requests.clear()
                self.answer_charge()
                self.assertOutcome(self.run_with_service("pix", *args), stdout=PRINTED)
                self.assertEqual(self.only_request().body, body)

    def test_expiry_texts_that_are_refused(self):
        cases: list[tuple[str | bytes, str]] = [
            ("10s", '"10s"'),
            ("", '""'),
            ("30\n", '"30\\n"'),
            ("-9223372036854775809", '"-9223372036854775809"'),
            (b"3\xff", '"3\\xff"'),
        ]
        for text, quoted in cases:
            with self.subTest(text=text):
                self.assertFailure(self.run_with_service("pix", "10", "d", text), "tempo inválido: " + quoted)
        self.assertEqual(self.service.tunnels, [])

    def test_argument_counts(self):
        self.assertFailure(self.run_with_service("pix"), USAGE_ERROR)
        self.assertFailure(self.run_with_service("pix", "1", "d", "60", "x"), "muitos argumentos para o comando pix")
        self.assertFailure(self.run_with_service("pix", "", "", "", ""), "muitos argumentos para o comando pix")
        self.assertEqual(self.service.tunnels, [])

    def test_amount_errors_come_unchanged_and_send_nothing(self):
        cases = [
            ("", "valor vazio"),
            ("abc", 'valor inválido: parsing "abc": invalid syntax'),
            ("1e309", 'valor inválido: parsing "1e309": value out of range'),
            ("-5", "o valor precisa ser maior que zero"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                self.assertFailure(self.run_with_service("pix", text), message)
        self.assertEqual(self.service.tunnels, [])

    def test_order_of_errors(self):
        # The expiry is checked first, then the amount, and the key only when the request is about to go.
        self.assertFailure(self.run_with_service("pix", "abc", "d", "10s"), 'tempo inválido: "10s"')
        self.assertFailure(self.run_with_service("pix", "abc", "d", "10s", key=None), 'tempo inválido: "10s"')
        self.assertFailure(self.run_with_service("pix", "abc", key=None),
                           'valor inválido: parsing "abc": invalid syntax')
        self.assertFailure(self.run_with_service("pix", "0", "d", "60", key=" "), "o valor precisa ser maior que zero")
        self.assertFailure(self.run_with_service("pix", "10", "d", "60", key=None), KEY_ERROR)
        self.assertEqual(self.service.tunnels, [])

    def test_answers_without_br_code_or_identifier(self):
        cases = [
            {"data": {**CHARGE, "id": ""}, "error": None},
            {"data": {**CHARGE, "brCode": ""}, "error": None},
            {"data": {**CHARGE, "id": None}},
            {"data": {"brCode": BR_CODE}},
            {"data": {"id": "pix_1"}},
            {"data": None, "error": None},
            {},
            None,
        ]
        for answer in cases:
            with self.subTest(answer=answer):
                self.answer_json(answer)
                self.assertFailure(self.run_with_service("pix", "10"), INCOMPLETE_ERROR)

    def test_errors_the_service_reports(self):
        cases = [
            ({"message": "amount too large", "code": "INVALID_AMOUNT"}, "amount too large (INVALID_AMOUNT)"),
            ({"message": "amount too large"}, "amount too large"),
            ("limite di\u00e1rio", "limite di\u00e1rio"),
            ({"code": "X"}, '{"code":"X"}'),
            (False, "false"),
        ]
        for error, text in cases:
            with self.subTest(error=error):
                # Complete data does not outweigh a reported error.
                self.answer_json({"data": CHARGE, "error": error})
                self.assertFailure(self.run_with_service("pix", "10"), "erro ao criar QRCode: " + text)

    def test_request_failures_come_unchanged(self):
        self.answer_json(b'{"data":null,"error":{"message":"bad"}}\n', status=422)
        self.assertFailure(self.run_with_service("pix", "10"),
                           'requisição falhou (422): {"data":null,"error":{"message":"bad"}}')
        self.answer_json({"data": {**CHARGE, "amount": "1050"}})
        outcome = self.run_with_service("pix", "10")
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        self.assertTrue(outcome.stderr.startswith("Erro: falha ao parsear resposta: ".encode()), outcome.stderr)

    def test_a_complete_answer_prints_exactly_two_lines(self):
        self.answer_json(b'{"data":{"ID":"pix_9","brcode":"BR\\u0043ODE","extra":[1,{"a":null}]},"error":null}')
        outcome = self.run_with_service("pix", "10")
        self.assertOutcome(outcome, stdout=b"BRCODE\nID: pix_9\n")
        self.assertEqual(outcome.stdout.count(b"\n"), 2)


if __name__ == "__main__":
    unittest.main()
