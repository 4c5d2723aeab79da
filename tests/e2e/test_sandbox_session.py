"""A whole sandbox session through the real binary: charge, status, payment, withdrawal, errors.

SessionTest drives the sandbox handler inside the fake service, with a clock the test moves;
ScriptTest runs scripts/sandbox as a user would, one command per run and as a shell session.
"""

import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import tempfile
import unittest

from harness import BINARY, base_environment, require_binary
from quenvo_fake.brcode import decode_brcode
from quenvo_fake.clock import Clock
from quenvo_fake.sandbox import SandboxService
from service_case import API_HOST, ServiceTestCase

KEY = "sandbox-key"
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sandbox")
RECEIPT_LINE = re.compile(rb"SUCESSO (wd_[0-9a-f]{24}) status=COMPLETED amount=25\.00 "
                          rb"receipt=(https://api\.torvelin\.com/receipts/wd_[0-9a-f]{24})\n")
CHARGE_LINES = re.compile(rb"(000201[^\n]+)\nID: (pix_[0-9a-f]{24})\n")


class SessionTest(ServiceTestCase):
    def make_handler(self):
        self.clock = Clock()
        self.sandbox = SandboxService(api_key=KEY, pay_after=30, clock=self.clock)
        return self.sandbox

    def cli(self, *args, key=KEY):
        return self.run_with_service(*args, key=key)

    def through_proxy(self, method, url):
        """A request to the sandbox over the fake service's tunnel, as a browser or curl would send it."""
        host, path = re.fullmatch(r"https://([^/]+)(/.*)", url).groups()
        context = ssl.create_default_context(cafile=self.service.ca_file)
        connection = http.client.HTTPSConnection("127.0.0.1", self.service.port, context=context, timeout=30)
        connection.set_tunnel(host, 443)
        connection.request(method, path, headers={"Authorization": "Bearer " + KEY})
        response = connection.getresponse()
        body = response.read()
        connection.close()
        return response.status, body

    def create_charge(self, *args):
        outcome = self.cli("pix", *args)
        self.assertEqual((outcome.status, outcome.stderr), (0, b""))
        match = CHARGE_LINES.fullmatch(outcome.stdout)
        self.assertIsNotNone(match, outcome.stdout)
        return match.group(1).decode(), match.group(2).decode()

    def assertStatus(self, charge_id, status):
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
        self.assertIsNotNone(match, outcome.stdout)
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


class ScriptTest(unittest.TestCase):
    """scripts/sandbox with the binary under test; state in a scratch directory, no automatic payment."""

    def setUp(self):
        require_binary()
        scratch = tempfile.TemporaryDirectory(prefix="quenvo-sandbox-script-")
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.sandbox_dir = os.path.join(self.scratch, "sandbox")
        self.env = {**base_environment(), "QUENVO_BIN": BINARY, "QUENVO_SANDBOX_DIR": self.sandbox_dir,
                    "QUENVO_SANDBOX_PAY_AFTER": "never"}

    def sandbox(self, *args, stdin=None):
        done = subprocess.run([SCRIPT, *args], input=stdin, capture_output=True, env=self.env,
                              cwd=self.scratch, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def test_separate_runs_share_the_sandbox(self):
        status, out, err = self.sandbox("pix", "10,50", "Pedido", "600")
        self.assertEqual((status, err), (0, b""))
        charge_id = CHARGE_LINES.fullmatch(out).group(2).decode()
        self.assertEqual(self.sandbox("checkpix", charge_id), (0, b"status=PENDING\n", b""))
        self.assertEqual(self.sandbox("pay", charge_id), (0, b"status=PAID\n", b""))
        self.assertEqual(self.sandbox("checkpix", charge_id), (0, b"status=PAID\n", b""))
        status, out, err = self.sandbox("withdraw", "25", "email", "ana@example.com", "Aluguel")
        self.assertEqual((status, err), (0, b""))
        self.assertRegex(out, RECEIPT_LINE)

        self.assertEqual(self.sandbox("reset"), (0, b"", b""))
        status, out, err = self.sandbox("checkpix", charge_id)
        self.assertEqual((status, out), (1, b""))
        self.assertRegex(err, rb"^Erro: requisi\xc3\xa7\xc3\xa3o falhou \(404\): .*PIX_QR_CODE_NOT_FOUND")

    def test_a_env_file_in_the_callers_directory_cannot_redirect_it(self):
        with open(os.path.join(self.scratch, ".env"), "w") as f:
            f.write("TORVELIN_API_KEY=sk_live_real\nHTTPS_PROXY=http://127.0.0.1:9\n")
        status, out, err = self.sandbox("pix", "5")
        self.assertEqual((status, err), (0, b""), err)
        self.assertRegex(out, CHARGE_LINES)

    def test_shell_session_and_the_service_stops_after_it(self):
        session = (b'id=$(quenvo-cli pix 5 Teste | sed -n "s/^ID: //p")\n'
                   b'quenvo-cli checkpix "$id"\n'
                   b'sandbox-pay "$id"\n'
                   b'quenvo-cli checkpix "$id"\n'
                   b'echo "$TORVELIN_API_KEY"\n'
                   b'echo "$HTTPS_PROXY"\n'
                   b'exit 7\n')
        status, out, err = self.sandbox("shell", stdin=session)
        self.assertEqual((status, err), (7, b""))
        lines = out.split(b"\n")
        self.assertEqual(lines[:4], [b"status=PENDING", b"status=PAID", b"status=PAID", b"sandbox-key"])
        port = int(re.fullmatch(rb"http://127\.0\.0\.1:(\d+)", lines[4]).group(1))
        self.assertEqual(lines[5:], [b""])
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=5).close()

    def test_usage_and_unknown_words(self):
        status, out, _ = self.sandbox("help")
        self.assertEqual(status, 0)
        self.assertIn(b"scripts/sandbox pix", out)
        for args in ((), ("pagar",), ("pay",)):
            with self.subTest(args=args):
                status, out, err = self.sandbox(*args)
                self.assertEqual((status, out), (1, b""))
                self.assertTrue(err)


if __name__ == "__main__":
    unittest.main()
