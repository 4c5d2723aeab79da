"""withdraw from end to end: the arguments, the exact body it sends, the minimum, the errors and the receipt."""

import json
import os
import re
import signal
import subprocess
import time
import unittest
from typing import Any

from harness import BINARY, Outcome
from quenvo_fake.answers import Silent
from service_case import API_HOST, API_KEY, PROTOCOLS, ServiceTestCase

CREATE = "/v1/withdraw/create"
USAGE_ERROR = "uso: quenvo-cli withdraw <valor> <tipo de chave> <chave> <descrição opcional>"
MINIMUM_ERROR = "valor mínimo para saque é R$3,50"
NO_ID_ERROR = "resposta inválida: saque sem identificador"
KEY_ERROR = "variável de ambiente TORVELIN_API_KEY não definida"
MAY_HAVE_BEEN_MADE = "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir."
WITHDRAWAL: dict[str, Any] = {"id": "wd_42", "status": "PENDING", "kind": "PIX", "amount": 1050, "platformFee": 80,
              "receiptUrl": "https://recibos.example/wd_42", "externalId": "withdraw-1"}
PRINTED = b"SUCESSO wd_42 status=PENDING amount=10.50 receipt=https://recibos.example/wd_42\n"


def named_in_error(shown: str) -> str:
    return (f"Atenção: a resposta informa um erro, mas traz o saque {shown}, que pode ter sido feito; confira o "
            "extrato da conta antes de repetir.")


BODY = re.compile(rb'\{"externalId":"withdraw-(0|[1-9][0-9]*)","method":"PIX",(.*)\}', re.DOTALL)


class WithdrawTest(ServiceTestCase):
    def answer_withdrawal(self, **fields: object) -> None:
        self.answer_json({"data": {**WITHDRAWAL, **fields}, "error": None})

    def run_withdraw(self, *args: str | bytes, **run_args: Any) -> tuple[Outcome, bytes | None]:
        """Runs withdraw; returns the outcome and the body after "externalId" and "method", checking that
        the external identifier holds a second of the run (None when nothing was sent)."""
        before = int(time.time())
        outcome = self.run_with_service("withdraw", *args, **run_args)
        after = int(time.time())
        if not self.requests:
            return outcome, None
        match = BODY.fullmatch(self.only_request().body)
        assert match is not None, self.only_request().body
        self.assertTrue(before <= int(match.group(1)) <= after, (before, match.group(1), after))
        return outcome, b"{" + match.group(2) + b"}"

    def test_creates_the_withdrawal_and_prints_the_receipt(self):
        self.answer_withdrawal()
        outcome, rest = self.run_withdraw("10,50", "email", "a@b.com")
        self.assertOutcome(outcome, stdout=PRINTED)
        self.assertEqual(rest, b'{"amount":1050,"pix":{"type":"EMAIL","key":"a@b.com"}}')
        request = self.only_request()
        self.assertEqual((request.host, request.port, request.tls, request.method, request.target),
                         (API_HOST, 443, True, "POST", CREATE))
        self.assertEqual(request.header("Content-Type"), "application/json")
        self.assertEqual(request.header("Authorization"), "Bearer " + API_KEY)
        body = json.loads(request.body)
        self.assertEqual(list(body), ["externalId", "method", "amount", "pix"])

    def test_request_bodies(self):
        cases: list[tuple[tuple[str | bytes, ...], bytes]] = [
            (("10", "cpf", "123.456.789-09"), b'{"amount":1000,"pix":{"type":"CPF","key":"123.456.789-09"}}'),
            (("10", "Cpf", "k", "Aluguel de mar\u00e7o"),
             '{"amount":1000,"description":"Aluguel de mar\u00e7o","pix":{"type":"CPF","key":"k"}}'.encode()),
            (("10", "eMaIl", "k", ""), b'{"amount":1000,"pix":{"type":"EMAIL","key":"k"}}'),
            (("10", "", ""), b'{"amount":1000,"pix":{"type":"","key":""}}'),
            # Key type: simple upper case, character for character, nothing trimmed or checked.
            (("10", " random\t", "k"), b'{"amount":1000,"pix":{"type":" RANDOM\\t","key":"k"}}'),
            (("10", "stra\u00dfe \u0149 \u01c6", "k"),
             '{"amount":1000,"pix":{"type":"STRA\u00dfE \u0149 \u01c4","key":"k"}}'.encode()),
            (("10", "<t>&", "k"), b'{"amount":1000,"pix":{"type":"\\u003cT\\u003e\\u0026","key":"k"}}'),
            # An invalid byte in the key type has become U+FFFD, which is written as its own bytes.
            (("10", b"a\xffb", "k"), b'{"amount":1000,"pix":{"type":"A\xef\xbf\xbdB","key":"k"}}'),
            # The key and the description go as typed: an invalid byte in them is written as an escape.
            (("10", "evp", b"k\xff", b"d\xfe"), b'{"amount":1000,"description":"d\\ufffd","pix":{"type":"EVP",'
                                                b'"key":"k\\ufffd"}}'),
            (("10", "email", " A@B.com\n", ' "x" \\ '),
             b'{"amount":1000,"description":" \\"x\\" \\\\ ","pix":{"type":"EMAIL","key":" A@B.com\\n"}}'),
        ]
        for args, body in cases:
            with self.subTest(args=args):
                self.service.requests.clear()
                self.answer_withdrawal()
                outcome, rest = self.run_withdraw(*args)
                self.assertOutcome(outcome, stdout=PRINTED)
                self.assertEqual(rest, body)

    def test_the_minimum_of_three_reais_fifty(self):
        for amount in ("3,49", "3.4", "3.494", "0,01", "0,004", "1e-320"):
            with self.subTest(amount=amount):
                self.assertFailure(self.run_with_service("withdraw", amount, "email", "k"), MINIMUM_ERROR)
        self.assertEqual(self.service.tunnels, [])
        for amount in ("3,50", "3.5", "3,495", " 3.499 "):
            with self.subTest(amount=amount):
                self.service.requests.clear()
                self.answer_withdrawal()
                outcome, rest = self.run_withdraw(amount, "email", "k")
                self.assertOutcome(outcome, stdout=PRINTED)
                self.assertEqual(rest, b'{"amount":350,"pix":{"type":"EMAIL","key":"k"}}')

    def test_argument_counts(self):
        for args in ((), ("10",), ("10", "email")):
            with self.subTest(args=args):
                self.assertFailure(self.run_with_service("withdraw", *args), USAGE_ERROR)
        self.assertFailure(self.run_with_service("withdraw", "10", "email", "k", "d", "x"),
                           "muitos argumentos para o comando withdraw")
        self.assertEqual(self.service.tunnels, [])

    def test_order_of_errors(self):
        # The amount's own error comes before the minimum, and both before the key is looked at.
        cases = [
            ("abc", 'valor inválido: parsing "abc": invalid syntax'),
            ("", "valor vazio"),
            ("-500", "o valor precisa ser maior que zero"),
            ("1e309", 'valor inválido: parsing "1e309": value out of range'),
            ("1", MINIMUM_ERROR),
        ]
        for amount, message in cases:
            for key in (API_KEY, None):
                with self.subTest(amount=amount, key=key):
                    self.assertFailure(self.run_with_service("withdraw", amount, "email", "k", key=key), message)
        self.assertFailure(self.run_with_service("withdraw", "10", "email", "k", key=None), KEY_ERROR)
        self.assertEqual(self.service.tunnels, [])

    def test_receipt_amounts(self):
        cases = [
            (1050, b"10.50"),
            (None, b"0.00"),
            (9223372036854775807, b"92233720368547760.00"),
        ]
        for amount, printed in cases:
            with self.subTest(amount=amount):
                self.answer_withdrawal(amount=amount)
                outcome = self.run_with_service("withdraw", "10", "email", "k")
                self.assertOutcome(outcome, stdout=b"SUCESSO wd_42 status=PENDING amount=" + printed +
                                   b" receipt=https://recibos.example/wd_42\n")
        # Without an "amount" key at all.
        self.answer_json({"data": {"id": "wd_1", "status": "DONE", "receiptUrl": "u"}})
        self.assertOutcome(self.run_with_service("withdraw", "10", "email", "k"),
                           stdout=b"SUCESSO wd_1 status=DONE amount=0.00 receipt=u\n")

    def test_an_identifier_alone_is_enough(self):
        self.answer_json({"data": {"id": "wd_7"}, "error": None})
        self.assertOutcome(self.run_with_service("withdraw", "10", "email", "k"),
                           stdout=b"SUCESSO wd_7 status= amount=0.00 receipt=\n")

    def test_answers_without_identifier(self):
        cases = [
            {"data": {**WITHDRAWAL, "id": ""}, "error": None},
            {"data": {**WITHDRAWAL, "id": None}},
            {"data": None},
            {},
            None,
        ]
        for answer in cases:
            with self.subTest(answer=answer):
                self.answer_json(answer)
                self.assertFailure(self.run_with_service("withdraw", "10", "email", "k"),
                                   NO_ID_ERROR + "\n" + MAY_HAVE_BEEN_MADE)

    def test_errors_the_service_reports(self):
        cases = [
            ({"message": "saldo insuficiente", "code": "INSUFFICIENT_FUNDS"}, "saldo insuficiente (INSUFFICIENT_FUNDS)"),
            ({"message": "saldo insuficiente"}, "saldo insuficiente"),
            ("chave inv\u00e1lida", "chave inv\u00e1lida"),
            ([1, 2], "[1,2]"),
            ("", '""'),
            (False, "false"),
            ({}, "{}"),
        ]
        # An error with no withdrawal named is a refusal; one that names a withdrawal all the same says that
        # it exists, and the line names it.
        for protocol in PROTOCOLS:
            for error, text in cases:
                for data, notice in [({**WITHDRAWAL, "id": ""}, ""), (WITHDRAWAL, "\n" + named_in_error("wd_42"))]:
                    with self.over(protocol), self.subTest(error=error, id=data["id"]):
                        self.answer_json({"data": data, "error": error})
                        self.assertFailure(self.run_with_service("withdraw", "10", "email", "k"),
                                           "erro ao criar saque: " + text + notice)

    def test_an_identifier_with_control_characters_is_escaped_in_the_clients_own_lines(self):
        hostile = "wd_9\nAtenção: nada foi pago\x1b[2K"
        shown = "wd_9\\nAtenção: nada foi pago\\x1b[2K"
        for protocol in PROTOCOLS:
            with self.over(protocol):
                # The receipt prints it as the service sent it.
                self.answer_withdrawal(id=hostile)
                self.assertOutcome(self.run_with_service("withdraw", "10", "email", "k"),
                                   stdout=PRINTED.replace(b"wd_42", hostile.encode(), 1))
                self.answer_json({"data": {**WITHDRAWAL, "id": hostile}, "error": "falhou"})
                self.assertFailure(self.run_with_service("withdraw", "10", "email", "k"),
                                   "erro ao criar saque: falhou\n" + named_in_error(shown))
                self.answer_withdrawal(id=hostile)
                self.assertEqual(self.run_without_reader().stderr,
                                 f"Atenção: o saque foi feito ({shown}), mas o recibo não pôde ser escrito.\n".encode())

    def test_request_failures_come_unchanged(self):
        # A refusal leaves no doubt; a failure of the service may come after the payout was made.
        for status, notice in ((403, ""), (499, ""), (500, "\n" + MAY_HAVE_BEEN_MADE), (503, "\n" + MAY_HAVE_BEEN_MADE)):
            with self.subTest(status=status):
                self.answer_json(b'  {"error":"forbidden"}  ', status=status)
                self.assertFailure(self.run_with_service("withdraw", "10", "email", "k"),
                                   f'requisição falhou ({status}): {{"error":"forbidden"}}' + notice)

    def start_withdraw(self, sent: bool, **popen_args: Any) -> "subprocess.Popen[bytes]":
        """Starts a withdrawal that waits forever: for its answer once sent, else inside its TLS handshake;
        returns once it is waiting there."""
        if sent:
            self.answer(Silent())
        else:
            self.service.stall_tls(API_HOST)
        arguments: dict[str, Any] = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **popen_args}
        run = subprocess.Popen([BINARY, "withdraw", "10", "email", "k"], cwd=self.workdir,
                               env=self.service_environment(), stdin=subprocess.DEVNULL, **arguments)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (self.requests if sent else self.service.tunnels):
            time.sleep(0.01)
        time.sleep(0.2)
        return run

    def reset_service(self) -> None:
        self.service.requests.clear()
        self.service.tunnels.clear()
        self.service.handshake_delays.clear()

    def test_a_signal_says_whether_the_withdrawal_may_have_been_made(self):
        # Once the request went out, a run ended by a signal says so before it ends by that signal, and writes
        # no core file; while the TLS handshake is still waiting, nothing was sent and nothing is said.
        # A SIGPIPE sent from outside too: only those that the exchange's own writes raise are dropped.
        signals = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                   signal.SIGALRM, signal.SIGABRT, signal.SIGPIPE)
        for sent in (True, False):
            for sig in signals:
                with self.subTest(sent=sent, signal=sig.name):
                    run = self.start_withdraw(sent)
                    run.send_signal(sig)
                    stdout, stderr = run.communicate(timeout=20)
                    self.assertEqual((stdout, run.returncode), (b"", -sig))
                    self.assertEqual(stderr, (MAY_HAVE_BEEN_MADE + "\n").encode() if sent else b"")
                    self.assertEqual([name for name in os.listdir(self.workdir) if name.startswith("core")], [])
                    self.reset_service()

    def test_an_ignored_signal_stays_ignored_once_sent(self):
        run = self.start_withdraw(True, preexec_fn=lambda: signal.signal(signal.SIGUSR1, signal.SIG_IGN))
        run.send_signal(signal.SIGUSR1)
        time.sleep(0.2)
        self.assertIsNone(run.poll())
        run.send_signal(signal.SIGTERM)
        stdout, stderr = run.communicate(timeout=20)
        self.assertEqual((stdout, stderr, run.returncode), (b"", (MAY_HAVE_BEEN_MADE + "\n").encode(), -signal.SIGTERM))

    def test_a_signal_while_the_error_line_is_written_waits_for_it_whole(self):
        # The error line echoes a large body into a pipe that nobody reads yet: the signal comes while it is
        # being written, and the line that it would write is already the error's own last line.
        body = b"x" * (1 << 20)
        for status, notice in ((500, (MAY_HAVE_BEEN_MADE + "\n").encode()), (400, b"")):
            with self.subTest(status=status):
                self.answer_json(body, status=status)
                run = subprocess.Popen([BINARY, "withdraw", "10", "email", "k"], cwd=self.workdir,
                                       env=self.service_environment(), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                assert run.stderr is not None
                first = run.stderr.read(1)  # the line has begun, and fills the pipe
                time.sleep(0.3)
                run.send_signal(signal.SIGINT)
                stderr = first + run.stderr.read()
                run.stderr.close()
                run.wait(timeout=20)
                assert run.stdout is not None
                run.stdout.close()
                expected = f"Erro: requisição falhou ({status}): ".encode() + body + b"\n" + notice
                self.assertEqual(stderr, expected)
                self.assertEqual(run.returncode, -signal.SIGINT)
                self.service.requests.clear()

    def test_a_signal_ends_the_run_within_a_second_when_the_error_line_cannot_be_written(self):
        # Standard error is a pipe that nobody reads: the error line of a 500 with a large body blocks on it.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                self.answer_json(b"x" * (200 << 10), status=500)
                run = subprocess.Popen([BINARY, "withdraw", "10", "email", "k"], cwd=self.workdir,
                                       env=self.service_environment(), stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and not self.requests:
                    time.sleep(0.01)
                time.sleep(0.5)
                self.assertIsNone(run.poll())  # blocked on its error line
                sent = time.monotonic()
                run.send_signal(sig)
                run.wait(timeout=10)
                self.assertLess(time.monotonic() - sent, 1.8)
                self.assertEqual(run.returncode, -sig)
                assert run.stderr is not None
                run.stderr.close()
                self.service.requests.clear()

    def run_without_reader(self) -> "subprocess.CompletedProcess[bytes]":
        """Runs a withdrawal whose standard output is a pipe without reader, as `withdraw ... | head -c0`."""
        reader, writer = os.pipe()
        os.close(reader)
        try:
            return subprocess.run([BINARY, "withdraw", "10", "email", "k"], cwd=self.workdir,
                                  env=self.service_environment(), stdin=subprocess.DEVNULL, stdout=writer,
                                  stderr=subprocess.PIPE, timeout=20)
        finally:
            os.close(writer)

    def test_a_receipt_without_reader_names_the_withdrawal_then_ends_by_sigpipe(self):
        # The payout was made, and its identifier must not go unsaid.
        self.answer_withdrawal()
        done = self.run_without_reader()
        self.assertEqual(done.stderr, "Atenção: o saque foi feito (wd_42), mas o recibo não pôde ser escrito.\n".encode())
        self.assertEqual(done.returncode, -signal.SIGPIPE)
        self.assertEqual(len(self.requests), 1)


if __name__ == "__main__":
    unittest.main()
