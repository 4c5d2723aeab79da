"""A stateful sandbox of the payment service: charges that get paid or expire, withdrawals, errors.

Run it behind the fake service (state in a file, so separate runs of the client share it):
    python3 -m quenvo_fake --handler sandbox --option state_file=/tmp/state.json --option pay_after=10
Each sandbox makes a random API key of its own, printed with the service's assignments as
TORVELIN_API_KEY, so that another user of the machine who reaches its port is refused.
Pay a charge in that state file, as the payer's bank would, or forget every charge and withdrawal:
    python3 -m quenvo_fake.sandbox pay --state /tmp/state.json pix_...
    python3 -m quenvo_fake.sandbox reset --state /tmp/state.json
Every reader and writer of a state file holds the lock file beside it (state.json.lock) from
reading to writing, so any number of services and commands can share one file; the last one out
removes it.
"""

import argparse
import contextlib
import json
import math
import os
import re
import secrets
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from typing import Any, TypedDict, TypeGuard
from datetime import datetime, timezone
from urllib.parse import parse_qs, urlsplit

from quenvo_fake.brcode import build_brcode
from quenvo_fake.file_lock import exclusive
from quenvo_fake.http_types import Request, Response

DEFAULT_PAY_AFTER = 30.0          # seconds until a pending charge pays itself: time to see it pending

MAX_AMOUNT = 10_000_000           # R$ 100.000,00
MIN_WITHDRAW = 350                # R$ 3,50
MAX_EXPIRES_IN = 30 * 24 * 3600
MAX_DESCRIPTION = 140
CHARGE_FEE = 80
WITHDRAW_FEE = 80

MERCHANT_KEY = "7d9f0335-8dcc-4054-9bf9-0dbd61c36906"
MERCHANT_NAME = "TORVELIN SANDBOX"
MERCHANT_CITY = "SAO PAULO"

PIX_KEY_FORMATS = {
    "CPF": re.compile(r"\d{3}\.?\d{3}\.?\d{3}-?\d{2}", re.ASCII),
    "CNPJ": re.compile(r"\d{2}\.?\d{3}\.?\d{3}/?\d{4}-?\d{2}", re.ASCII),
    "EMAIL": re.compile(r"[^@\s]+@[^@\s]+\.[^@\s]+", re.ASCII),
    "PHONE": re.compile(r"\+?\d{10,14}", re.ASCII),
    "RANDOM": re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}", re.ASCII),
}
PIX_KEY_FORMATS["EVP"] = PIX_KEY_FORMATS["RANDOM"]

Json = dict[str, Any]     # a JSON object as json.loads makes it
Query = dict[str, list[str]]


class Charge(TypedDict):
    """A charge as the state keeps it; times are seconds since the epoch."""
    id: str
    amount: int
    description: str
    brCode: str
    platformFee: int
    createdAt: float
    expiresAt: float
    autoPayAt: float | None
    paidAt: float | None


class PixKey(TypedDict):
    type: str
    key: str


class Withdrawal(TypedDict):
    """A withdrawal as the state keeps it."""
    id: str
    status: str
    amount: int
    platformFee: int
    externalId: str
    description: str
    pix: PixKey
    createdAt: float


class State(TypedDict):
    """Every charge and withdrawal by identifier: what a state file holds."""
    charges: dict[str, Charge]
    withdrawals: dict[str, Withdrawal]


def empty_state() -> State:
    return {"charges": {}, "withdrawals": {}}


class ApiError(Exception):
    """An error answer: status code, machine-readable code and message."""

    def __init__(self, status: int, code: str, message: str) -> None:
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def iso_utc(timestamp: float) -> str:
    """ISO-8601 UTC with milliseconds, e.g. 2025-01-31T12:00:00.000Z."""
    moment = datetime.fromtimestamp(timestamp, timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{moment.microsecond // 1000:03d}Z"


def envelope(status: int, data: object = None, error: object = None) -> Response:
    body = json.dumps({"data": data, "error": error}, ensure_ascii=False, separators=(",", ":"))
    return Response(status=status, body=body.encode())


def error_response(error: ApiError) -> Response:
    return envelope(error.status, None, {"message": error.message, "code": error.code})


def new_api_key() -> str:
    """A key no one else can guess, with a prefix that tells it apart from a real account's."""
    return "sandbox_" + secrets.token_hex(16)


def is_integer(value: object) -> TypeGuard[int]:
    return isinstance(value, int) and not isinstance(value, bool)


class SandboxService:
    """Answers the service's endpoints from state kept in memory, or in `state_file` when given.

    With a state file, every request reads it and every change writes it, so separate runs (and a
    separate `pay` command) share one set of charges and withdrawals. Without an API key (as for
    `pay` and `reset`, which reach the state only) every request is refused.
    """

    def __init__(self, api_key: str | None = None, pay_after: float | None = DEFAULT_PAY_AFTER,
                 state_file: str | None = None, clock: Callable[[], float] = time.time) -> None:
        self.api_key = api_key
        self.pay_after = pay_after    # None: charges stay pending until paid explicitly
        self.state_file = state_file
        self.clock = clock
        self.lock = threading.Lock()
        self.state = empty_state()

    # --- state -------------------------------------------------------------------------------

    @contextlib.contextmanager
    def locked(self) -> Iterator[None]:
        """Holds this object's lock and, with a state file, the file lock that other processes take."""
        with self.lock:
            if not self.state_file:
                yield
                return
            directory = os.path.dirname(os.path.abspath(self.state_file))
            os.makedirs(directory, exist_ok=True)
            with exclusive(self.state_file + ".lock"):
                yield

    def load(self) -> None:
        if not self.state_file:
            return
        try:
            with open(self.state_file, encoding="utf-8") as f:
                self.state = json.load(f)
        except FileNotFoundError:
            self.state = empty_state()
        except ValueError:
            raise ApiError(500, "SANDBOX_STATE_DAMAGED",
                           f"sandbox state {self.state_file} is not valid JSON; remove it to start afresh") from None

    def save(self) -> None:
        if not self.state_file:
            return
        directory = os.path.dirname(os.path.abspath(self.state_file))
        os.makedirs(directory, exist_ok=True)
        fd, temporary = tempfile.mkstemp(dir=directory, prefix=".sandbox-state-")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(self.state, f, indent=1)
        os.replace(temporary, self.state_file)

    def charge_status(self, charge: Charge, now: float) -> str:
        paid_at = charge["paidAt"]
        if paid_at is None and charge["autoPayAt"] is not None and charge["autoPayAt"] < charge["expiresAt"]:
            paid_at = charge["autoPayAt"]
        if paid_at is not None and paid_at <= now:
            return "PAID"
        if now >= charge["expiresAt"]:
            return "EXPIRED"
        return "PENDING"

    # --- entry points ------------------------------------------------------------------------

    def assignments(self) -> dict[str, str]:
        """What the fake service prints beside its own settings: the key that this sandbox accepts."""
        return {} if self.api_key is None else {"TORVELIN_API_KEY": self.api_key}

    def handle(self, request: Request) -> Response:
        with self.locked():
            try:
                self.load()
                return self.route(request)
            except ApiError as error:
                return error_response(error)

    def pay(self, charge_id: str) -> Json:
        """Marks a charge as paid, as the payer's bank would; returns its status record."""
        with self.locked():
            self.load()
            return self.pay_charge(charge_id)

    def reset(self) -> None:
        """Forgets every charge and withdrawal."""
        with self.locked():
            self.state = empty_state()
            if self.state_file:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(self.state_file)

    def counts(self) -> tuple[int, int]:
        """(charges, withdrawals) in the state."""
        with self.locked():
            self.load()
            return len(self.state["charges"]), len(self.state["withdrawals"])

    def route(self, request: Request) -> Response:
        parts = urlsplit(request.target)
        path = parts.path
        query = parse_qs(parts.query, keep_blank_values=True)
        if path.startswith("/receipts/") and request.method == "GET":
            return self.receipt(path.removeprefix("/receipts/"))
        routes = {
            "/v1/pixQrCode/create": ("POST", lambda: self.create_charge(request)),
            "/v1/pixQrCode/check": ("GET", lambda: self.check_charge(query)),
            "/v1/pixQrCode/simulate-payment": ("POST", lambda: self.simulate_payment(query)),
            "/v1/withdraw/create": ("POST", lambda: self.create_withdrawal(request)),
        }
        if path not in routes:
            raise ApiError(404, "NOT_FOUND", f"no route for {request.method} {path}")
        self.authenticate(request)
        method, action = routes[path]
        if request.method != method:
            raise ApiError(405, "METHOD_NOT_ALLOWED", f"{path} accepts {method} only")
        return action()

    def authenticate(self, request: Request) -> None:
        authorization = request.header("Authorization")
        if not authorization or not authorization.startswith("Bearer ") or not authorization[7:].strip():
            raise ApiError(401, "UNAUTHORIZED", "missing bearer token")
        if self.api_key is None or not secrets.compare_digest(authorization[7:].encode(), self.api_key.encode()):
            raise ApiError(401, "UNAUTHORIZED", "invalid API key")

    # --- charges -----------------------------------------------------------------------------

    def create_charge(self, request: Request) -> Response:
        body = json_body(request)
        amount = body.get("amount")
        if not is_integer(amount) or not 1 <= amount <= MAX_AMOUNT:
            raise ApiError(400, "INVALID_AMOUNT", f"amount must be an integer from 1 to {MAX_AMOUNT} cents")
        expires_in = body.get("expiresIn", 3600)
        if not is_integer(expires_in) or not 1 <= expires_in <= MAX_EXPIRES_IN:
            raise ApiError(400, "INVALID_EXPIRES_IN", f"expiresIn must be an integer from 1 to {MAX_EXPIRES_IN} seconds")
        description = optional_text(body, "description", MAX_DESCRIPTION)
        now = self.clock()
        txid = secrets.token_hex(12)
        charge: Charge = {
            "id": "pix_" + txid,
            "amount": amount,
            "description": description,
            "brCode": build_brcode(key=MERCHANT_KEY, amount_cents=amount, merchant_name=MERCHANT_NAME,
                                   merchant_city=MERCHANT_CITY, txid=txid),
            "platformFee": CHARGE_FEE,
            "createdAt": now,
            "expiresAt": now + expires_in,
            "autoPayAt": None if self.pay_after is None else now + self.pay_after,
            "paidAt": None,
        }
        self.state["charges"][charge["id"]] = charge
        self.save()
        return envelope(200, {
            "id": charge["id"],
            "amount": amount,
            "status": "PENDING",
            "brCode": charge["brCode"],
            "brCodeBase64": "",
            "platformFee": CHARGE_FEE,
            "createdAt": iso_utc(now),
            "expiresAt": iso_utc(charge["expiresAt"]),
        })

    def find_charge(self, charge_id: str) -> Charge:
        charge = self.state["charges"].get(charge_id)
        if charge is None:
            raise ApiError(404, "PIX_QR_CODE_NOT_FOUND", f"PIX QR code {charge_id} not found")
        return charge

    def status_record(self, charge: Charge) -> Json:
        return {"id": charge["id"], "status": self.charge_status(charge, self.clock()),
                "expiresAt": iso_utc(charge["expiresAt"])}

    def check_charge(self, query: Query) -> Response:
        return envelope(200, self.status_record(self.find_charge(query_id(query))))

    def simulate_payment(self, query: Query) -> Response:
        return envelope(200, self.pay_charge(query_id(query)))

    def pay_charge(self, charge_id: str) -> Json:
        charge = self.find_charge(charge_id)
        now = self.clock()
        status = self.charge_status(charge, now)
        if status == "EXPIRED":
            raise ApiError(409, "PIX_QR_CODE_EXPIRED", f"PIX QR code {charge_id} has expired")
        if status == "PENDING":
            charge["paidAt"] = now
            self.save()
        return self.status_record(charge)

    # --- withdrawals -------------------------------------------------------------------------

    def create_withdrawal(self, request: Request) -> Response:
        body = json_body(request)
        external_id = body.get("externalId")
        if not isinstance(external_id, str) or not external_id:
            raise ApiError(400, "INVALID_EXTERNAL_ID", "externalId must be a non-empty string")
        if body.get("method") != "PIX":
            raise ApiError(400, "INVALID_METHOD", "method must be PIX")
        amount = body.get("amount")
        if not is_integer(amount) or not MIN_WITHDRAW <= amount <= MAX_AMOUNT:
            raise ApiError(400, "INVALID_AMOUNT", f"amount must be an integer from {MIN_WITHDRAW} to {MAX_AMOUNT} cents")
        description = optional_text(body, "description", MAX_DESCRIPTION)
        given = body.get("pix")
        if not isinstance(given, dict) or not isinstance(given.get("type"), str) or not isinstance(given.get("key"), str):
            raise ApiError(400, "INVALID_PIX", "pix must be an object with a type and a key")
        pix: PixKey = {"type": given["type"], "key": given["key"]}
        key_format = PIX_KEY_FORMATS.get(pix["type"])
        if key_format is None:
            raise ApiError(400, "INVALID_PIX_KEY_TYPE", "pix.type must be one of CPF, CNPJ, EMAIL, PHONE, RANDOM")
        if not key_format.fullmatch(pix["key"]):
            raise ApiError(400, "INVALID_PIX_KEY", f"pix.key is not a valid {pix['type']} key")

        # The external identifier makes the call idempotent: a repeat returns the first withdrawal,
        # and another withdrawal under the same identifier is refused.
        for earlier in self.state["withdrawals"].values():
            if earlier["externalId"] != external_id:
                continue
            if (earlier["amount"], earlier["description"], earlier["pix"]) != (amount, description, pix):
                raise ApiError(409, "DUPLICATE_EXTERNAL_ID", f"externalId {external_id} was used for another withdrawal")
            return envelope(200, withdrawal_record(earlier, request.host))
        withdrawal: Withdrawal = {
            "id": "wd_" + secrets.token_hex(12),
            "status": "COMPLETED",
            "amount": amount,
            "platformFee": WITHDRAW_FEE,
            "externalId": external_id,
            "description": description,
            "pix": pix,
            "createdAt": self.clock(),
        }
        self.state["withdrawals"][withdrawal["id"]] = withdrawal
        self.save()
        return envelope(200, withdrawal_record(withdrawal, request.host))

    def receipt(self, withdrawal_id: str) -> Response:
        withdrawal = self.state["withdrawals"].get(withdrawal_id)
        if withdrawal is None:
            raise ApiError(404, "RECEIPT_NOT_FOUND", f"receipt {withdrawal_id} not found")
        lines = [
            "Comprovante de saque PIX (sandbox)",
            f"Identificador: {withdrawal['id']}",
            f"Data: {iso_utc(withdrawal['createdAt'])}",
            f"Valor: R$ {withdrawal['amount'] // 100},{withdrawal['amount'] % 100:02d}",
            f"Chave: {withdrawal['pix']['type']} {withdrawal['pix']['key']}",
            f"Status: {withdrawal['status']}",
        ]
        return Response(200, ("\n".join(lines) + "\n").encode(), content_type="text/plain; charset=utf-8")


def withdrawal_record(withdrawal: Withdrawal, host: str) -> Json:
    return {
        "id": withdrawal["id"],
        "status": withdrawal["status"],
        "kind": "WITHDRAW",
        "amount": withdrawal["amount"],
        "platformFee": withdrawal["platformFee"],
        "receiptUrl": f"https://{host}/receipts/{withdrawal['id']}",
        "externalId": withdrawal["externalId"],
    }


def json_body(request: Request) -> Json:
    try:
        body = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise ApiError(400, "INVALID_JSON", f"request body is not valid JSON: {error}") from None
    if not isinstance(body, dict):
        raise ApiError(400, "INVALID_JSON", "request body must be a JSON object")
    return body


def optional_text(body: Json, name: str, limit: int) -> str:
    value = body.get(name, "")
    if not isinstance(value, str) or len(value) > limit:
        raise ApiError(400, "INVALID_" + name.upper(), f"{name} must be a string of at most {limit} characters")
    return value


def query_id(query: Query) -> str:
    values = query.get("id", [""])
    if not values[0]:
        raise ApiError(400, "MISSING_ID", "query parameter id is required")
    return values[0]


def read_pay_after(value: object) -> float | None:
    """Seconds until a charge pays itself, or None for never, from a number, "never" or null.

    Raises ValueError with a line fit to show the user for anything else.
    """
    if value in (None, "never", "") or (is_number(value) and value < 0):
        return None
    if is_number(value) and math.isfinite(value):
        return float(value)
    if isinstance(value, str):
        with contextlib.suppress(ValueError):
            seconds = float(value)
            if math.isfinite(seconds):
                return None if seconds < 0 else seconds
    raise ValueError(f'pay_after must be a number of seconds or "never", not {json.dumps(value)}')


def is_number(value: object) -> TypeGuard[int | float]:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def make_handler(api_key: object = None, pay_after: object = DEFAULT_PAY_AFTER,
                 state_file: str | None = None) -> SandboxService:
    """The handler the fake service's command line makes; a random API key unless one is given (tests),
    and pay_after "never" or null turns auto-payment off."""
    return SandboxService(api_key=str(api_key) if api_key else new_api_key(), pay_after=read_pay_after(pay_after),
                          state_file=state_file or None)


# The lines the pay and reset commands show for the sandbox's own errors, in the language of their
# front end: Portuguese for quenvo-sandbox, like the client it is installed with, English for
# scripts/sandbox, like the README beside it. The service's JSON answers keep their English messages.
USER_MESSAGES = {
    "pt": {
        "PIX_QR_CODE_NOT_FOUND": "cobrança não encontrada: {id}",
        "PIX_QR_CODE_EXPIRED": "a cobrança expirou: {id}",
        "SANDBOX_STATE_DAMAGED": "o estado {state} não é JSON válido; apague-o para começar do zero",
    },
    "en": {
        "PIX_QR_CODE_NOT_FOUND": "no such charge: {id}",
        "PIX_QR_CODE_EXPIRED": "the charge has expired: {id}",
        "SANDBOX_STATE_DAMAGED": "the state {state} is not valid JSON; remove it to start afresh",
    },
}


def user_message(error: ApiError, charge_id: str | None = None, state_file: str | None = None,
                 language: str = "pt") -> str:
    """The line a command shows for `error`: the sandbox's own wording where it has one."""
    return USER_MESSAGES[language].get(error.code, error.message).format(id=charge_id, state=state_file)


def pay_or_reset(command: str, state_file: str, charge_id: str | None = None, prog: str = "quenvo_fake.sandbox",
                 language: str = "pt") -> int:
    """The pay and reset commands of every front end: pays `charge_id` and prints its status line, or
    forgets every charge and withdrawal; an error becomes one line on standard error, in `language`.
    Returns the exit status."""
    state = SandboxService(state_file=state_file, pay_after=None)
    try:
        if command == "reset":
            state.reset()
            return 0
        assert charge_id is not None, "pay needs a charge identifier"
        record = state.pay(charge_id)
    except ApiError as error:
        print(f"{prog}: {user_message(error, charge_id, state_file, language)}", file=sys.stderr)
        return 1
    print(f"status={record['status']}")
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quenvo_fake.sandbox", description="Sandbox payment service tools.")
    parser.add_argument("--name", default="quenvo_fake.sandbox", help="name to begin error lines with")
    commands = parser.add_subparsers(dest="command", required=True)
    pay = commands.add_parser("pay", help="pay a pending charge kept in a state file")
    pay.add_argument("--state", required=True, help="the sandbox's state file")
    pay.add_argument("id", help="the charge identifier")
    reset = commands.add_parser("reset", help="forget every charge and withdrawal in a state file")
    reset.add_argument("--state", required=True, help="the sandbox's state file")
    args = parser.parse_args(argv)
    return pay_or_reset(args.command, args.state, getattr(args, "id", None), prog=args.name, language="en")


if __name__ == "__main__":
    sys.exit(main())
