"""checkpix from end to end: arguments, the query it sends, the status it prints, service errors."""

import unittest

from service_case import API_HOST, ServiceTestCase

CHECK = "/v1/pixQrCode/check?id="
USAGE_ERROR = "uso: quenvo-cli checkpix <pix_id>"


class CheckPixTest(ServiceTestCase):
    def test_prints_the_status_of_the_charge(self):
        self.answer_json({"data": {"status": "PAID", "expiresAt": "2030-01-01T00:00:00Z"}, "error": None})
        self.assertOutcome(self.run_with_service("checkpix", "pix_123"), stdout=b"status=PAID\n")
        request = self.only_request()
        self.assertEqual((request.host, request.port, request.tls, request.method, request.target),
                         (API_HOST, 443, True, "GET", CHECK + "pix_123"))
        self.assertEqual(request.body, b"")

    def test_the_identifier_reaches_the_service_trimmed_and_query_encoded(self):
        cases = [
            ("  pix_1 \n", "pix_1"),
            ("\u00a0pix\u3000", "pix"),
            ("a&b=c/d+e", "a%26b%3Dc%2Fd%2Be"),
            ("ação", "a%C3%A7%C3%A3o"),
        ]
        for identifier, encoded in cases:
            with self.subTest(identifier=identifier):
                self.service.requests.clear()
                self.answer_json({"data": {"status": "PENDING"}})
                self.assertOutcome(self.run_with_service("checkpix", identifier), stdout=b"status=PENDING\n")
                self.assertEqual(self.only_request().target, CHECK + encoded)

    def test_argument_errors_send_nothing(self):
        cases = [
            ((), USAGE_ERROR),
            (("a", "b"), USAGE_ERROR),
            (("a", ""), USAGE_ERROR),
            (("", ""), USAGE_ERROR),
            (("",), "o id do QRCode PIX não pode ser vazio"),
            ((" \t\n",), "o id do QRCode PIX não pode ser vazio"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFailure(self.run_with_service("checkpix", *args), message)
        self.assertEqual(self.service.tunnels, [])

    def test_the_status_is_printed_as_received(self):
        cases = [
            (b'{"data":null,"error":null}', b"status=\n"),
            (b'{"error":null}', b"status=\n"),
            (b"null", b"status=\n"),
            (b'{"data":{"status":"PAID"}}', b"status=PAID\n"),
            (b'{"data":{"status":"two\\nlines"}}', b"status=two\nlines\n"),
            (b'{"data":{"status":" spaced "}}', b"status= spaced \n"),
            (b'{"data":{"status":"caf\xc3\xa9 \\u00e9"}}', "status=café é\n".encode()),
        ]
        for body, stdout in cases:
            with self.subTest(body=body):
                self.answer_json(body)
                self.assertOutcome(self.run_with_service("checkpix", "x"), stdout=stdout)

    def test_errors_the_service_reports(self):
        cases = [
            (b'{"message":"QRCode not found","code":"NOT_FOUND"}', "QRCode not found (NOT_FOUND)"),
            (b'{"message":"QRCode not found"}', "QRCode not found"),
            (b'{"message":"QRCode not found","code":""}', "QRCode not found"),
            (b'{"message":"QRCode not found","code":404}', "QRCode not found"),
            (b'{ "code" : "X" ,"Message":"m"}', '{ "code" : "X" ,"Message":"m"}'),
            (b'{"message":"","code":"X"}', '{"message":"","code":"X"}'),
            (b'{"message":7,"code":"X"}', '{"message":7,"code":"X"}'),
            (b'{"message":"big","n":1e400}', '{"message":"big","n":1e400}'),
            (b'{"message":"tiny","n":1e-400}', "tiny"),
            (b'"service down"', "service down"),
            (b'"caf\\u00e9 \\"quoted\\""', 'café "quoted"'),
            (b'""', '""'),
            (b"false", "false"),
            (b"0", "0"),
            (b"[1, 2]", "[1, 2]"),
        ]
        for error, message in cases:
            with self.subTest(error=error):
                self.answer_json(b'{"data":{"status":"PAID"},"error":' + error + b"}")
                self.assertFailure(self.run_with_service("checkpix", "x"), "erro ao checar QRCode: " + message)


if __name__ == "__main__":
    unittest.main()
