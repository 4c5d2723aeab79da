"""A whole sandbox session through the real binary: charge, status, payment, withdrawal, errors.

The sandbox handler runs inside the fake service, with a clock the test moves (scripts/sandbox as a
user runs it is in test_sandbox_script.py).
"""

import http.client
import json
import re
import ssl
import unittest

from quenvo_fake.brcode import decode_brcode
from quenvo_fake.clock import Clock
from quenvo_fake.sandbox import SandboxService
from harness import Outcome, must
from sandbox_case import CHARGE_LINES, RECEIPT_LINE
from service_case import API_HOST, ServiceTestCase

KEY = "sandbox-key"


class SessionTest(ServiceTestCase):
    def make_handler(self) -> SandboxService:
        self.clock = Clock()
        self.sandbox = SandboxService(api_key=KEY, pay_after=30, clock=self.clock)
        return self.sandbox

    def cli(self, *args: str, key: str | None = KEY) -> Outcome:
        return self.run_with_service(*args, key=key)

    def through_proxy(self, method: str, url: str) -> tuple[int, bytes]:
        """A request to the sandbox over the fake service's tunnel, as a browser or curl would send it."""
        host, path = must(re.fullmatch(r"https://([^/]+)(/.*)", url)).groups()
        context = ssl.create_default_context(cafile=self.service.ca_file)
        connection = http.client.HTTPSConnection("127.0.0.1", self.service.port, context=context, timeout=30)
        connection.set_tunnel(host, 443)
        connection.request(method, path, headers={"Authorization": "Bearer " + KEY})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, body

    def create_charge(self, *args: str) -> tuple[str, str]:
        outcome = self.cli("pix", *args)
        self.assertEqual((outcome.status, outcome.stderr), (0, b""))
        match = CHARGE_LINES.fullmatch(outcome.stdout)
        assert match is not None, outcome.stdout
        return match.group(1).decode(), match.group(2).decode()

    def assertStatus(self, charge_id: str, status: str) -> None:
        self.assertOutcome(self.cli("checkpix", charge_id), stdout=f"status={status}\n".encode())

    def test_charge_payment_and_withdrawal(self):
        br_code, charge_id = self.create_charge("10,50", "Pedido", "600")
        fields = decode_brcode(br_code)
        self.assertEqual((fields["54"], fields["53"], fields["58"]), ("10.50", "986", "BR"))
        self.assertEqual(fields["26"]["00"], "br.gov.bcb.pix")
        self.assertStatus(charge_id, "PENDING")

        status, body = self.through_proxy("POST", f"https://{API_HOST}/v1/pixQrCode/simulate-payment?id={charge_id}")
        self.assertEqual((status, json.loads(body)["data"]["status"]), (200, "PAID"))
        self.assertStatus(charge_id, "PAID")

        outcome = self.cli("withdraw", "25", "email", "ana@example.com", "Aluguel")
        self.assertEqual((outcome.status, outcome.stderr), (0, b""))
        match = RECEIPT_LINE.fullmatch(outcome.stdout)
        assert match is not None, outcome.stdout
        sent = json.loads(self.requests[-1].body)
        self.assertEqual(sent["pix"], {"type": "EMAIL", "key": "ana@example.com"})

        status, receipt = self.through_proxy("GET", match.group(2).decode())
        self.assertEqual(status, 200)
        self.assertIn(b"R$ 25,00", receipt)
        self.assertIn(match.group(1), receipt)

    def test_charges_pay_themselves_or_expire(self):
        _, paid = self.create_charge("1", "", "600")
        _, expiring = self.create_charge("1", "", "20")   # expires before the automatic payment
        self.assertStatus(paid, "PENDING")
        self.clock.now += 20
        self.assertStatus(expiring, "EXPIRED")
        self.assertStatus(paid, "PENDING")
        self.clock.now += 10
        self.assertStatus(paid, "PAID")
        self.assertStatus(expiring, "EXPIRED")

    def test_service_errors_reach_the_user(self):
        # The client shows answers of 400 and above raw, after the status code.
        cases = [
            (("checkpix", "pix_nope"), KEY, 404,
             '{"data":null,"error":{"message":"PIX QR code pix_nope not found","code":"PIX_QR_CODE_NOT_FOUND"}}'),
            (("checkpix", "pix_nope"), "wrong-key", 401,
             '{"data":null,"error":{"message":"invalid API key","code":"UNAUTHORIZED"}}'),
            (("pix", "100000,01"), KEY, 400, '{"data":null,"error":{"message":"amount must be an integer '
             'from 1 to 10000000 cents","code":"INVALID_AMOUNT"}}'),
            (("withdraw", "5", "conta", "123"), KEY, 400, '{"data":null,"error":{"message":"pix.type must be '
             'one of CPF, CNPJ, EMAIL, PHONE, RANDOM","code":"INVALID_PIX_KEY_TYPE"}}'),
        ]
        for args, key, status, body in cases:
            with self.subTest(args=args, key=key):
                self.assertFailure(self.cli(*args, key=key), f"requisição falhou ({status}): {body}")


if __name__ == "__main__":
    unittest.main()
