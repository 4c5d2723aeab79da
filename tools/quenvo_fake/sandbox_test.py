"""The sandbox service's endpoints, state and error answers, called directly without a network."""

import json
import os
import tempfile
import unittest
from typing import Any

from quenvo_fake.brcode import decode_brcode
from quenvo_fake.clock import Clock
from quenvo_fake.http_types import Request
from quenvo_fake.sandbox import SandboxService, make_handler

KEY = "sandbox_0123456789abcdef0123456789abcdef"
AUTH = [("Authorization", "Bearer " + KEY)]
HOST = "api.torvelin.com"


def request(method: str, target: str, body: object = None, headers: list[tuple[str, str]] = AUTH) -> Request:
    raw = body if isinstance(body, bytes) else (b"" if body is None else json.dumps(body).encode())
    return Request(HOST, 443, True, method, target, list(headers), raw)


WITHDRAWAL: dict[str, Any] = {"externalId": "withdraw-1750000000", "method": "PIX", "amount": 1050,
              "description": "Aluguel", "pix": {"type": "EMAIL", "key": "ana@example.com"}}


class SandboxCase(unittest.TestCase):
    def setUp(self):
        self.clock = Clock()
        self.service = SandboxService(api_key=KEY, pay_after=10, clock=self.clock)

    def call(self, *args: Any, **kwargs: Any) -> tuple[int, Any]:
        response = self.service.handle(request(*args, **kwargs))
        return response.status, json.loads(response.body)

    def create_charge(self, amount: int = 1050, expires_in: int = 600) -> Any:
        status, answer = self.call("POST", "/v1/pixQrCode/create",
                                   {"amount": amount, "expiresIn": expires_in, "description": "Pedido"})
        self.assertEqual(status, 200, answer)
        return answer["data"]

    def charge_status(self, charge_id: str) -> Any:
        status, answer = self.call("GET", "/v1/pixQrCode/check?id=" + charge_id)
        self.assertEqual(status, 200, answer)
        return answer["data"]["status"]


class ChargeTest(SandboxCase):
    def test_create_answers_a_complete_charge_with_a_real_br_code(self):
        status, answer = self.call("POST", "/v1/pixQrCode/create",
                                   {"amount": 1050, "expiresIn": 600, "description": "Pedido"})
        self.assertEqual(status, 200)
        self.assertIsNone(answer["error"])
        data = answer["data"]
        self.assertRegex(data["id"], r"^pix_[0-9a-f]{24}$")
        self.assertEqual((data["amount"], data["status"]), (1050, "PENDING"))
        self.assertIsInstance(data["platformFee"], int)
        self.assertIsInstance(data["brCodeBase64"], str)
        self.assertEqual(data["createdAt"], "2025-06-15T15:06:40.000Z")
        self.assertEqual(data["expiresAt"], "2025-06-15T15:16:40.000Z")
        fields = decode_brcode(data["brCode"])
        self.assertEqual(fields["54"], "10.50")
        self.assertEqual(fields["26"]["00"], "br.gov.bcb.pix")
        self.assertEqual(fields["62"]["05"], data["id"].removeprefix("pix_"))

    def test_each_charge_gets_its_own_identifier(self):
        self.assertNotEqual(self.create_charge()["id"], self.create_charge()["id"])

    def test_a_charge_pays_itself_after_the_delay(self):
        charge_id = self.create_charge()["id"]
        self.assertEqual(self.charge_status(charge_id), "PENDING")
        self.clock.now += 9.9
        self.assertEqual(self.charge_status(charge_id), "PENDING")
        self.clock.now += 0.1
        self.assertEqual(self.charge_status(charge_id), "PAID")
        self.clock.now += 3600
        self.assertEqual(self.charge_status(charge_id), "PAID")

    def test_an_unpaid_charge_expires(self):
        # The automatic payment would come after the expiry, so it never happens.
        charge_id = self.create_charge(expires_in=5)["id"]
        self.clock.now += 5
        self.assertEqual(self.charge_status(charge_id), "EXPIRED")
        status, answer = self.call("POST", "/v1/pixQrCode/simulate-payment?id=" + charge_id)
        self.assertEqual((status, answer["error"]["code"]), (409, "PIX_QR_CODE_EXPIRED"))

    def test_explicit_payment_without_automatic_payment(self):
        self.service.pay_after = None
        charge_id = self.create_charge()["id"]
        self.clock.now += 500
        self.assertEqual(self.charge_status(charge_id), "PENDING")
        status, answer = self.call("POST", "/v1/pixQrCode/simulate-payment?id=" + charge_id)
        self.assertEqual((status, answer["data"]["status"]), (200, "PAID"))
        self.clock.now += 500
        self.assertEqual(self.charge_status(charge_id), "PAID")
        self.assertEqual(self.service.pay(charge_id)["status"], "PAID")

    def test_state_file_is_shared_between_instances(self):
        directory = tempfile.TemporaryDirectory(prefix="quenvo-sandbox-")
        self.addCleanup(directory.cleanup)
        state = os.path.join(directory.name, "state.json")
        first = SandboxService(api_key=KEY, pay_after=None, state_file=state, clock=self.clock)
        second = SandboxService(api_key=KEY, pay_after=None, state_file=state, clock=self.clock)
        created = json.loads(first.handle(request("POST", "/v1/pixQrCode/create", {"amount": 500})).body)
        charge_id = created["data"]["id"]
        check = request("GET", "/v1/pixQrCode/check?id=" + charge_id)
        self.assertEqual(json.loads(second.handle(check).body)["data"]["status"], "PENDING")
        first.pay(charge_id)
        self.assertEqual(json.loads(second.handle(check).body)["data"]["status"], "PAID")

    def test_reset_forgets_everything_in_the_state_file(self):
        directory = tempfile.TemporaryDirectory(prefix="quenvo-sandbox-")
        self.addCleanup(directory.cleanup)
        state = os.path.join(directory.name, "state.json")
        service = SandboxService(api_key=KEY, pay_after=None, state_file=state, clock=self.clock)
        service.handle(request("POST", "/v1/pixQrCode/create", {"amount": 500}))
        service.handle(request("POST", "/v1/withdraw/create", WITHDRAWAL))
        self.assertEqual(SandboxService(state_file=state).counts(), (1, 1))
        SandboxService(state_file=state).reset()
        self.assertEqual(service.counts(), (0, 0))
        # Neither the lock nor the state is left behind.
        self.assertEqual(os.listdir(directory.name), [])


class SettingsTest(unittest.TestCase):
    def test_pay_after(self):
        for value, seconds in ((30, 30.0), (2.5, 2.5), ("10", 10.0), (0, 0.0), ("never", None), (None, None),
                               ("", None), (-1, None)):
            with self.subTest(value=value):
                self.assertEqual(make_handler(pay_after=value).pay_after, seconds)
        for bad in ("abc", "1e999", float("nan"), True, [1]):
            with self.subTest(value=bad):
                with self.assertRaisesRegex(ValueError, '^pay_after must be a number of seconds or "never", not '):
                    make_handler(pay_after=bad)


class ApiKeyTest(unittest.TestCase):
    def test_each_sandbox_accepts_only_its_own_random_key(self):
        first, second = make_handler(), make_handler()
        key = first.assignments()["TORVELIN_API_KEY"]
        self.assertRegex(key, r"^sandbox_[0-9a-f]{32}$")
        self.assertNotEqual(key, second.assignments()["TORVELIN_API_KEY"])
        check = "/v1/pixQrCode/check?id=pix_missing"
        for name, service, token, status in (("its own", first, key, 404), ("another sandbox's", second, key, 401),
                                             ("the old fixed key", first, "sandbox-key", 401),
                                             ("a prefix of its own", first, key[:-1], 401)):
            with self.subTest(name):
                answer = service.handle(request("GET", check, headers=[("Authorization", "Bearer " + token)]))
                self.assertEqual(answer.status, status)
        # A state-only instance (pay, reset) serves no request at all.
        state_only = SandboxService(pay_after=None)
        self.assertEqual(state_only.handle(request("GET", check, headers=[("Authorization", "Bearer None")])).status,
                         401)


class WithdrawalTest(SandboxCase):
    def test_withdrawal_answers_a_receipt(self):
        status, answer = self.call("POST", "/v1/withdraw/create", WITHDRAWAL)
        self.assertEqual(status, 200)
        self.assertIsNone(answer["error"])
        data = answer["data"]
        self.assertRegex(data["id"], r"^wd_[0-9a-f]{24}$")
        self.assertEqual((data["status"], data["amount"], data["externalId"]),
                         ("COMPLETED", 1050, "withdraw-1750000000"))
        self.assertIsInstance(data["platformFee"], int)
        self.assertIsInstance(data["kind"], str)
        self.assertEqual(data["receiptUrl"], f"https://{HOST}/receipts/{data['id']}")

        receipt = self.service.handle(request("GET", f"/receipts/{data['id']}", headers=[]))
        self.assertEqual(receipt.status, 200)
        self.assertIn(b"R$ 10,50", receipt.body)
        self.assertIn(b"ana@example.com", receipt.body)

    def test_repeated_external_id_returns_the_same_withdrawal(self):
        first = self.call("POST", "/v1/withdraw/create", WITHDRAWAL)[1]["data"]
        again = self.call("POST", "/v1/withdraw/create", WITHDRAWAL)[1]["data"]
        other = self.call("POST", "/v1/withdraw/create", {**WITHDRAWAL, "externalId": "withdraw-2"})[1]["data"]
        self.assertEqual(first, again)
        self.assertNotEqual(first["id"], other["id"])

    def test_external_id_of_another_withdrawal_is_refused(self):
        self.call("POST", "/v1/withdraw/create", WITHDRAWAL)
        changes: list[dict[str, Any]] = [{"amount": 1051}, {"description": "Outro"},
                                         {"pix": {"type": "CPF", "key": "12345678909"}}]
        for change in changes:
            with self.subTest(change):
                status, answer = self.call("POST", "/v1/withdraw/create", {**WITHDRAWAL, **change})
                self.assertEqual((status, answer["error"]["code"]), (409, "DUPLICATE_EXTERNAL_ID"))
        self.assertEqual(len(self.service.state["withdrawals"]), 1)

    def test_accepted_key_types(self):
        keys = [("CPF", "123.456.789-09"), ("CPF", "12345678909"), ("CNPJ", "12.345.678/0001-95"),
                ("PHONE", "+5511987654321"), ("RANDOM", "7d9f0335-8dcc-4054-9bf9-0dbd61c36906"),
                ("EVP", "7d9f0335-8dcc-4054-9bf9-0dbd61c36906")]
        for n, (key_type, key) in enumerate(keys):
            with self.subTest(key_type=key_type, key=key):
                body = {**WITHDRAWAL, "externalId": f"w{n}", "pix": {"type": key_type, "key": key}}
                self.assertEqual(self.call("POST", "/v1/withdraw/create", body)[0], 200)


CHARGE = {"amount": 1050, "expiresIn": 600}

# (method, target, body, headers) -> (status, code)
ERROR_CASES: list[tuple[str, str, str, object, list[tuple[str, str]], int, str]] = [
    ("no Authorization header", "POST", "/v1/pixQrCode/create", CHARGE, [], 401, "UNAUTHORIZED"),
    ("wrong key", "GET", "/v1/pixQrCode/check?id=x", None, [("Authorization", "Bearer nope")], 401, "UNAUTHORIZED"),
    ("not a bearer credential", "POST", "/v1/withdraw/create", WITHDRAWAL,
     [("Authorization", "Basic c2FuZGJveC1rZXk=")], 401, "UNAUTHORIZED"),
    ("unknown path", "GET", "/v1/nothing", None, AUTH, 404, "NOT_FOUND"),
    ("wrong method", "GET", "/v1/pixQrCode/create", None, AUTH, 405, "METHOD_NOT_ALLOWED"),
    ("unknown charge", "GET", "/v1/pixQrCode/check?id=pix_missing", None, AUTH, 404, "PIX_QR_CODE_NOT_FOUND"),
    ("paying an unknown charge", "POST", "/v1/pixQrCode/simulate-payment?id=pix_missing", None, AUTH,
     404, "PIX_QR_CODE_NOT_FOUND"),
    ("check without id", "GET", "/v1/pixQrCode/check", None, AUTH, 400, "MISSING_ID"),
    ("body not JSON", "POST", "/v1/pixQrCode/create", b"{amount:1}", AUTH, 400, "INVALID_JSON"),
    ("body an array", "POST", "/v1/pixQrCode/create", [1050], AUTH, 400, "INVALID_JSON"),
    ("empty body", "POST", "/v1/withdraw/create", b"", AUTH, 400, "INVALID_JSON"),
    ("zero amount", "POST", "/v1/pixQrCode/create", {"amount": 0}, AUTH, 400, "INVALID_AMOUNT"),
    ("amount too large", "POST", "/v1/pixQrCode/create", {"amount": 10_000_001}, AUTH, 400, "INVALID_AMOUNT"),
    ("amount a string", "POST", "/v1/pixQrCode/create", {"amount": "1050"}, AUTH, 400, "INVALID_AMOUNT"),
    ("amount with a fraction", "POST", "/v1/pixQrCode/create", {"amount": 10.5}, AUTH, 400, "INVALID_AMOUNT"),
    ("expiry zero", "POST", "/v1/pixQrCode/create", {"amount": 1, "expiresIn": 0}, AUTH, 400, "INVALID_EXPIRES_IN"),
    ("description too long", "POST", "/v1/pixQrCode/create", {"amount": 1, "description": "x" * 141}, AUTH,
     400, "INVALID_DESCRIPTION"),
    ("withdrawal below the minimum", "POST", "/v1/withdraw/create", {**WITHDRAWAL, "amount": 349}, AUTH,
     400, "INVALID_AMOUNT"),
    ("withdrawal method not PIX", "POST", "/v1/withdraw/create", {**WITHDRAWAL, "method": "TED"}, AUTH,
     400, "INVALID_METHOD"),
    ("withdrawal without external id", "POST", "/v1/withdraw/create", {**WITHDRAWAL, "externalId": ""}, AUTH,
     400, "INVALID_EXTERNAL_ID"),
    ("withdrawal without pix", "POST", "/v1/withdraw/create", {**WITHDRAWAL, "pix": None}, AUTH,
     400, "INVALID_PIX"),
    ("unknown key type", "POST", "/v1/withdraw/create", {**WITHDRAWAL, "pix": {"type": "email", "key": "a@b.co"}},
     AUTH, 400, "INVALID_PIX_KEY_TYPE"),
    ("key not of its type", "POST", "/v1/withdraw/create", {**WITHDRAWAL, "pix": {"type": "CPF", "key": "123"}},
     AUTH, 400, "INVALID_PIX_KEY"),
    ("unknown receipt", "GET", "/receipts/wd_missing", None, [], 404, "RECEIPT_NOT_FOUND"),
]


class ErrorTest(SandboxCase):
    def test_errors_answer_an_envelope_with_message_and_code(self):
        for name, method, target, body, headers, status, code in ERROR_CASES:
            with self.subTest(name):
                answer = self.service.handle(request(method, target, body, headers))
                self.assertEqual(answer.status, status)
                self.assertEqual(answer.content_type, "application/json")
                decoded = json.loads(answer.body)
                self.assertIsNone(decoded["data"])
                self.assertEqual(decoded["error"]["code"], code)
                self.assertIsInstance(decoded["error"]["message"], str)
                self.assertTrue(decoded["error"]["message"])

    def test_errors_change_no_state(self):
        for name, method, target, body, headers, _, _ in ERROR_CASES:
            self.service.handle(request(method, target, body, headers))
        self.assertEqual(self.service.state, {"charges": {}, "withdrawals": {}})


if __name__ == "__main__":
    unittest.main()
