"""Network faults from end to end, as one table: a proxy or a server that misbehaves on the wire. A
withdrawal is never sent again by itself, a cut answer is never a success, and a failed withdrawal says on
a second line whether the payout may have been made.

Each row runs against its own fake service (which terminates TLS itself, so it decides every byte, FIN,
RST and close_notify) and checks the exit status, the beginning of the error line, whether the warning
line follows it, how many requests the service received and how long the run took. A row runs over
HTTP/1.1, or over each protocol it names, the client negotiating HTTP/2 where the service offers it. The
rows run at once: the slow tunnels take 11 to 15 seconds each.
"""

import dataclasses
import json
import math
import os
import re
import shutil
import ssl
import subprocess
import threading
import time
import unittest
from collections.abc import Callable

from harness import base_environment
from measured_run import Job, MeasuredRun, run_at_once
from quenvo_fake.answers import (INTERNAL_ERROR, REFUSED_STREAM, CutHead, CutOff, GoAway, Hangup, Reset, Scripted,
                                 StreamReset, redirect)
from quenvo_fake.http_types import HTTP1, HTTP2, Response
from quenvo_fake.service import FakeService
from service_case import API_HOST, API_KEY, ServiceTestCase
from test_withdraw import PRINTED, WITHDRAWAL

WITHDRAW = ("withdraw", "10,50", "email", "a@b.com")
PIX = ("pix", "10,50")
CHECKPIX = ("checkpix", "x")
CREATE_URL = "https://api.torvelin.com/v1/withdraw/create"
AGAIN_URL = "https://api.torvelin.com/v1/withdraw/again"
OTHER_HOST = "recibos.api.torvelin.com"
ELSEWHERE_URL = f"https://{OTHER_HOST}/v1/withdraw/again"
CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
WARNING = "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir.\n".encode()

SUCCESS = Response(200, json.dumps({"data": WITHDRAWAL, "error": None}).encode())
AGAIN = redirect("/v1/withdraw/again", status=307)  # same host: the connection is kept for the next POST
ELSEWHERE = redirect(ELSEWHERE_URL, status=307)  # another host: a handshake of its own, never a resumed one
DONE = "/v1/withdraw/done"  # where a 301, 302 or 303 sends the client to read what the POST did
REFUSED = Response(200, b'{"data":null,"error":{"message":"saldo insuficiente"}}')
FAILED = "Erro: requisição falhou ({}): ".format
QUICK = (0, 5)  # seconds: a run that waits for nothing
KILL_AFTER = 25  # seconds; the client's own limit on an exchange is 15
# A handshake that ran out of time, in the TLS library's words or in the client's.
HANDSHAKE_TIMEOUT = re.compile(rb"(?i)(tls|ssl)\b.*(timeout|timed out)")
NOT_SENT_AGAIN = re.compile(rb"refused the request .*and it was not sent again$")
BOTH = (HTTP1, HTTP2)
TIME_LIMIT = re.compile(rb"Operation timed out after 15000 milliseconds$")
BACKSTOP = (15.4, 15.6)  # seconds: the backstop ends a run that a library call holds, 0.5 s past the limit


def transport_error(url: str = CREATE_URL, method: str = "Post") -> bytes:
    return f'Erro: {method} "{url}": '.encode()


def tunnel(connect: float = 0, handshake: float = 0, reset: bool = False) -> Callable[[FakeService], None]:
    """A setup of the service's tunnels to the API host: delays before the CONNECT answer and inside
    the handshake (math.inf: never), or a reset once the ClientHello is in."""
    def setup(service: FakeService) -> None:
        service.connect_delays[API_HOST] = connect
        if handshake:
            service.handshake_delays[API_HOST] = handshake
        if reset:
            service.reset_tls(API_HOST)
    return setup


def https_proxy(connect: float = 0, handshake: float = 0) -> Callable[[FakeService], None]:
    """The service as an https:// proxy whose own handshake waits `handshake` seconds after the ClientHello,
    and which answers CONNECT after `connect` seconds."""
    def setup(service: FakeService) -> None:
        service.tls_proxy = True
        service.proxy_handshake_delay = handshake
        service.connect_delays[API_HOST] = connect
    return setup


def trust_store_turning_into_a_pipe(tunnels: int) -> Callable[[FakeService, str], dict[str, str]]:
    """SSL_CERT_DIR alone, holding the service's CA under its hash name: a regular file when the client checks
    it, which becomes a pipe without writer once the service has seen more than `tunnels` tunnels. OpenSSL then
    opens it in the next handshake's verification, and waits there where no clock of the client can stop it."""
    def environment(service: FakeService, workdir: str) -> dict[str, str]:
        name = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", service.ca_file], check=True,
                              capture_output=True, text=True).stdout.strip()
        directory = os.path.join(workdir, "certs")
        os.mkdir(directory)
        hashed, pipe = os.path.join(directory, name + ".0"), os.path.join(workdir, "pipe")
        shutil.copy(service.ca_file, hashed)
        os.mkfifo(pipe)
        for host in (API_HOST, OTHER_HOST):
            service.handshake_delays[host] = 0.5  # time enough for the swap, once the tunnel is up

        def swap() -> None:
            deadline = time.monotonic() + KILL_AFTER
            while len(service.tunnels) <= tunnels and time.monotonic() < deadline:
                time.sleep(0.005)
            os.rename(pipe, hashed)
        threading.Thread(target=swap, daemon=True).start()
        return {"SSL_CERT_FILE": "", "SSL_CERT_DIR": directory}
    return environment


def cut_head(status_line: str, *headers: str) -> CutHead:
    """An answer that ends, cleanly, inside its header block."""
    return CutHead("\r\n".join([status_line, *headers]).encode())


@dataclasses.dataclass
class Row:
    name: str
    status: int
    error: bytes  # the beginning of the error line; empty: standard error stays empty
    requests: int  # requests the service received
    warning: bool = False  # the warning line follows the error line
    answers: tuple[Scripted, ...] = ()
    setup: Callable[[FakeService], object] | None = None  # called with the row's FakeService before the run
    argv: tuple[str, ...] = WITHDRAW
    stdout: bytes = b""
    seconds: tuple[float, float] = QUICK  # the run takes between these
    reason: re.Pattern[bytes] | None = None  # what the rest of the error line must hold
    protocols: tuple[str, ...] = (HTTP1,)  # what the service offers, one run for each
    gets: int = 0  # of the requests, those that were GETs (a withdrawal's POST that a 301, 302 or 303 turned)
    # Variables the row sets beside the service's, given the service and the row's working directory.
    env: Callable[[FakeService, str], dict[str, str]] | None = None


TLS_1_2 = (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_2)


def on_tls_1_2(row: Row) -> Row:
    """`row` with the service's TLS, and the https:// proxy's, at TLS 1.2 (else the client speaks 1.3)."""
    def setup(service: FakeService) -> None:
        service.tls_versions[API_HOST] = service.tls_versions["127.0.0.1"] = TLS_1_2
        if row.setup:
            row.setup(service)
    return dataclasses.replace(row, name=row.name + ", TLS 1.2", setup=setup)


def held_finished(service: FakeService) -> None:
    service.hold_server_finished(API_HOST)


# The handshake's 10 seconds end at its second Finished, whichever side sends it: the client's comes first
# in TLS 1.2, the server's in TLS 1.3.
HANDSHAKE_ROWS = [
    # The 10 seconds of the handshake start once the tunnel is up; the 15 seconds hold for everything.
    Row("CONNECT after 6 s, then a 5 s handshake", 0, b"", 1, answers=(SUCCESS,), setup=tunnel(6, 5),
        stdout=PRINTED, seconds=(10.8, 13)),
    Row("CONNECT after 3 s, then a handshake that never ends", 1, transport_error(), 0,
        setup=tunnel(3, math.inf), seconds=(12.8, 14), reason=HANDSHAKE_TIMEOUT),
    Row("a handshake whose server Finished never comes", 1, transport_error(), 0, setup=held_finished,
        seconds=(9.8, 11), reason=HANDSHAKE_TIMEOUT),
    # Through an https:// proxy, its handshake and the service's get 10 seconds each; the wait for the
    # tunnel between them counts against the 15 seconds alone.
    Row("https proxy: CONNECT after 11 s, then a quick handshake", 0, b"", 1, answers=(SUCCESS,),
        setup=https_proxy(connect=11), stdout=PRINTED, seconds=(10.8, 13)),
    Row("https proxy: its own handshake never ends", 1, transport_error(), 0, setup=https_proxy(handshake=math.inf),
        seconds=(9.8, 11), reason=HANDSHAKE_TIMEOUT),
]

ROWS = [
    *HANDSHAKE_ROWS,
    *map(on_tls_1_2, HANDSHAKE_ROWS),
    # The redirected POST was read whole and got no answer: it is not sent a third time.
    Row("307, then FIN after the redirected POST", 1, transport_error(AGAIN_URL), 2, True,
        answers=(AGAIN, Hangup(), SUCCESS), protocols=BOTH),
    Row("307, then RST after the redirected POST", 1, transport_error(AGAIN_URL), 2, True,
        answers=(AGAIN, Reset(), SUCCESS), protocols=BOTH),

    # A header block that never ended is a transport error, whatever its status line said.
    Row("header block cut after a 200 status line", 1, transport_error(), 1, True,
        answers=(cut_head("HTTP/1.1 200 OK", "Content-Type: appl"),)),
    Row("header block cut after a 500 status line", 1, transport_error(), 1, True,
        answers=(cut_head("HTTP/1.1 500 Internal Server Error", "Content-Type: appl"),)),
    Row("header block cut after a 307 and its Location", 1, transport_error(), 1, True,
        answers=(cut_head("HTTP/1.1 307 Temporary Redirect", "Location: /v1/withdraw/again", "Content-Length: 0"),
                 SUCCESS)),
    Row("header block cut in an answer to a GET", 1, transport_error(CHECK_URL, "Get"), 1,
        argv=CHECKPIX, answers=(cut_head("HTTP/1.1 200 OK", "Content-Type: appl"),)),

    Row("CONNECT never answered", 1, transport_error(), 0, setup=tunnel(math.inf), seconds=(14.8, 15.6)),

    # The warning line: only once the request went out, and not for a refusal.
    Row("reset inside the handshake", 1, transport_error(), 0, setup=tunnel(reset=True)),
    Row("reset after the request was read", 1, transport_error(), 1, True, answers=(Reset(),), protocols=BOTH),
    # Over HTTP/2, a DATA frame that ends inside its payload.
    Row("body cut short", 1, transport_error(), 1, True, answers=(CutOff(SUCCESS, sent=10),), protocols=BOTH),
    Row("500", 1, FAILED(500).encode(), 1, True, answers=(Response(500, b'{"error":"indisponivel"}'),),
        protocols=BOTH),
    Row("200 that is not JSON", 1, "Erro: falha ao parsear resposta: ".encode(), 1, True,
        answers=(Response(200, b"<html>"),)),
    Row("200 without an identifier", 1, "Erro: resposta inválida: saque sem identificador".encode(), 1, True,
        answers=(Response(200, b'{"data":{"status":"PENDING"}}'),)),
    Row("400", 1, FAILED(400).encode(), 1, answers=(Response(400, b'{"error":"chave invalida"}'),)),
    Row("error in the envelope", 1, b"Erro: erro ao criar saque: saldo insuficiente", 1,
        answers=(Response(200, b'{"data":null,"error":{"message":"saldo insuficiente"}}'),)),
    Row("success", 0, b"", 1, answers=(SUCCESS,), stdout=PRINTED, protocols=BOTH),
    Row("pix answered 500", 1, FAILED(500).encode(), 1, argv=PIX, answers=(Response(500, b"{}"),), protocols=BOTH),

    # Only the answer to a request that carried the withdrawal can say that the service refused it: after a
    # 301, 302 or 303 the service had the whole POST, and a failure of the GET says nothing of it.
    Row("303, then the GET answered 404", 1, FAILED(404).encode(), 2, True, gets=1,
        answers=(redirect(DONE, status=303), Response(404, b"")), protocols=BOTH),
    Row("302, then the GET answered 401", 1, FAILED(401).encode(), 2, True, gets=1,
        answers=(redirect(DONE, status=302), Response(401, b'{"error":"token"}')), protocols=BOTH),
    Row("301, then an error in the envelope of the GET", 1, b"Erro: erro ao criar saque: saldo insuficiente", 2,
        True, gets=1, answers=(redirect(DONE, status=301), REFUSED), protocols=BOTH),
    Row("307, then the repeated POST answered 404", 1, FAILED(404).encode(), 2, answers=(AGAIN, Response(404, b"")),
        protocols=BOTH),
    Row("307, then an error in the envelope of the repeated POST", 1,
        b"Erro: erro ao criar saque: saldo insuficiente", 2, answers=(AGAIN, REFUSED), protocols=BOTH),

    # A call that blocks inside a library, where the client's clocks cannot reach it, ends at the backstop
    # with the time limit's error line; the warning follows once the withdrawal went out.
    Row("a handshake held by a pipe in the trust store", 1, transport_error(), 0, env=trust_store_turning_into_a_pipe(0),
        seconds=BACKSTOP, reason=TIME_LIMIT),
    Row("307 to another host, whose handshake a pipe in the trust store holds", 1, transport_error(ELSEWHERE_URL), 1,
        True, answers=(ELSEWHERE,), env=trust_store_turning_into_a_pipe(1), seconds=BACKSTOP, reason=TIME_LIMIT),
    Row("checkpix, a handshake held by a pipe in the trust store", 1, transport_error(CHECK_URL, "Get"), 0,
        argv=CHECKPIX, env=trust_store_turning_into_a_pipe(0), seconds=BACKSTOP, reason=TIME_LIMIT),

    # HTTP/2's own endings of a stream. A stream refused unprocessed is one libcurl would send again on a new
    # connection; the payout request never is.
    Row("RST_STREAM INTERNAL_ERROR after the body", 1, transport_error(), 1, True,
        answers=(StreamReset(INTERNAL_ERROR), SUCCESS), protocols=(HTTP2,)),
    Row("RST_STREAM REFUSED_STREAM after the body", 1, transport_error(), 1, True,
        answers=(StreamReset(REFUSED_STREAM), SUCCESS), reason=NOT_SENT_AGAIN, protocols=(HTTP2,)),
    Row("307, then REFUSED_STREAM for the redirected POST", 1, transport_error(AGAIN_URL), 2, True,
        answers=(AGAIN, StreamReset(REFUSED_STREAM), SUCCESS), reason=NOT_SENT_AGAIN, protocols=(HTTP2,)),
    Row("GOAWAY with last stream 0 after the body", 1, transport_error(), 1, True,
        answers=(GoAway(0), SUCCESS), protocols=(HTTP2,)),
    Row("GOAWAY with last stream 1, then no answer", 1, transport_error(), 1, True,
        answers=(GoAway(1), SUCCESS), protocols=(HTTP2,)),
    Row("GOAWAY with last stream 1, then the answer", 0, b"", 1, answers=(GoAway(1, SUCCESS),), stdout=PRINTED,
        protocols=(HTTP2,)),
]


class NetworkFaultsTest(ServiceTestCase):
    def test_network_faults(self):
        self.assertEqual(len({row.name for row in ROWS}), len(ROWS))
        runs = [(row, protocol) for row in ROWS for protocol in row.protocols]
        services, jobs = [], []
        for number, (row, protocol) in enumerate(runs):
            service = FakeService(protocol=protocol).start()
            self.addCleanup(service.stop)
            service.answer(*row.answers)
            if row.setup:
                row.setup(service)
            workdir = os.path.join(self.workdir, str(number))
            os.mkdir(workdir)
            env = {**base_environment(), **service.environment(), "TORVELIN_API_KEY": API_KEY}
            if row.env:
                env.update(row.env(service, workdir))
            services.append(service)
            jobs.append(Job(row.argv, workdir, env, KILL_AFTER))
        for (row, protocol), service, run in zip(runs, services, run_at_once(jobs)):
            with self.subTest(row.name, protocol=protocol):
                self.check(row, protocol, service, run)

    def check(self, row: Row, protocol: str, service: FakeService, run: MeasuredRun) -> None:
        requests = [(request.method, request.target) for request in service.requests]
        self.assertEqual({request.protocol for request in service.requests}, {protocol} if requests else set())
        self.assertEqual(run.status, row.status, (run.stderr, run.stdout, requests))
        self.assertEqual(run.stdout, row.stdout)
        if row.error:
            line, _, rest = run.stderr.partition(b"\n")
            self.assertTrue(line.startswith(row.error), run.stderr)
            self.assertEqual(rest, WARNING if row.warning else b"", run.stderr)
            if row.reason:
                self.assertRegex(line[len(row.error):], row.reason)
        else:
            self.assertEqual(run.stderr, b"")
        self.assertNotIn(API_KEY.encode(), run.stderr)
        self.assertEqual(len(requests), row.requests, requests)
        if row.argv == WITHDRAW:
            self.assertEqual(sum(method == "GET" for method, _ in requests), row.gets, requests)
            self.assertTrue(all(method in ("POST", "GET") for method, _ in requests), requests)
            # Each POST on a connection of its own, which no earlier exchange left for libcurl to retry on.
            posts = [request.connection for request in service.requests if request.method == "POST"]
            self.assertEqual(len(set(posts)), len(posts), requests)
        low, high = row.seconds
        self.assertTrue(low <= run.seconds <= high, f"{run.seconds:.2f} s, not within {low} to {high} s")


if __name__ == "__main__":
    unittest.main()
