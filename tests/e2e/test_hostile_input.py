"""Hostile input from end to end, as one table: what the working directory, the parent process and the
service may throw at a run. Every row must end well inside its limit, with its status and error line,
under an address-space limit (except in sanitizer builds, whose shadow memory needs far more), so that
anything held without bound fails loudly instead of slowly filling memory.

A row names its setup: files made in the working directory (see the makers below), where standard
output goes, the signals blocked in the mask that the run inherits, variables the shell sets, and the
fake service's answers in order (each must be asked for). Transport rows script the service with any
answer kind of quenvo_fake.answers (redirect, Endless, Trickle, CutOff, ...).
"""

import json
import os
import resource
import signal
import socket
import ssl
import subprocess
import time
import unittest
from collections.abc import Callable
from dataclasses import dataclass, field

from harness import BINARY, SIGPIPE_STATUS, USAGE
from quenvo_fake.answers import Endless, Scripted, redirect
from quenvo_fake.http_types import Response
from quenvo_fake.service import FakeService, TlsVersions
from service_case import API_HOST, ServiceTestCase

LOCAL_LIMIT = 10  # seconds; a run that needs no service answers at once, so only a hang comes near
SERVICE_LIMIT = 30  # seconds; the client's own limit on an exchange is 15

# Where standard output goes.
CAPTURE = "capture"  # a pipe read by the test
FULL = "/dev/full"  # every write fails with "no space left on device"
CLOSED_PIPE = "closed pipe"  # a pipe whose reading end is already closed

MEMORY_LIMIT = 256 << 20  # bytes of address space for each run

ENV_ERROR = "Erro: falha ao carregar .env: ".encode()
WRITE_ERROR = "Erro: falha ao escrever a saída: no space left on device\n".encode()


def ok(data: object) -> Response:
    """An answer of the service carrying `data` and no error."""
    return Response(200, json.dumps({"data": data, "error": None}, separators=(",", ":")).encode())


def sanitized(path: str) -> bool:
    """True when the binary is built with AddressSanitizer."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


CHARGE = ok({"id": "pix_abc123", "brCode": "000201BR", "status": "PENDING"})
STATUS = ok({"status": "PAID"})
WITHDRAWAL = ok({"id": "wd_42", "status": "PENDING", "amount": 1050, "receiptUrl": "https://r.example/wd_42"})
PIX = ("pix", "10,50")
CHECKPIX = ("checkpix", "pix_abc123")
WITHDRAW = ("withdraw", "10,50", "email", "a@b.com")

CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
CREATE_URL = "https://api.torvelin.com/v1/pixQrCode/create"
NEXT_URL = "https://api.torvelin.com/v1/next"
TOO_LARGE = "response body too large (over 67108864 bytes)"
HEAD_TOO_LARGE = "request line and headers too large (over 16384 bytes)"
HUGE_ID = "x" * 131_000
HUGE_NON_ASCII_ID = "\u00e9" * 20_000
LONG_PATH = "/" + "r" * 20_000


def transport_error(method: str, url: str, cause: str) -> bytes:
    return f'Erro: {method} "{url}": {cause}\n'.encode()


def lengths(*values: str) -> Response:
    """A status answer framed by the given Content-Length headers."""
    body = STATUS.body
    return Response(200, body, headers=[("Content-Length", value.replace("N", str(len(body)))) for value in values])


def with_trailers(*trailers: bytes) -> Response:
    """The status answer in one chunk, followed by the given trailer lines."""
    body = STATUS.body
    chunked = b"%x\r\n%s\r\n0\r\n%s\r\n" % (len(body), body, b"".join(line + b"\r\n" for line in trailers))
    return Response(200, chunked, headers=[("Transfer-Encoding", "chunked")])


# --- makers of files in the working directory: each is called with the directory and the test ---

Maker = Callable[[str, unittest.TestCase], None]


def text(name: str, content: bytes) -> Maker:
    def make(workdir: str, test: unittest.TestCase) -> None:
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(content)
    return make


def fifo(name: str) -> Maker:
    return lambda workdir, test: os.mkfifo(os.path.join(workdir, name))


def link(name: str, target: str) -> Maker:
    return lambda workdir, test: os.symlink(target, os.path.join(workdir, name))


def listening_socket(name: str) -> Maker:
    def make(workdir: str, test: unittest.TestCase) -> None:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        test.addCleanup(listener.close)
        listener.bind(os.path.join(workdir, name))
        listener.listen(1)
    return make


def terminal(name: str) -> Maker:
    """A link to the far end of a fresh pseudo-terminal, which nobody ever types into."""
    def make(workdir: str, test: unittest.TestCase) -> None:
        controller, far_end = os.openpty()
        test.addCleanup(os.close, controller)
        test.addCleanup(os.close, far_end)
        os.symlink(os.ttyname(far_end), os.path.join(workdir, name))
    return make


def env_file(*lines: bytes) -> Maker:
    return text(".env", b"".join(line + b"\n" for line in lines))


def openssl_refusal(line: int, name: str) -> bytes:
    return ENV_ERROR + f".env: linha {line}: {name} não pode ser definida no arquivo".encode()


@dataclass
class Case:
    name: str
    argv: tuple[str | bytes, ...]
    status: int  # exit status, or minus the signal that ended the run
    stderr: bytes  # the beginning of standard error; empty: standard error stays empty
    files: tuple[Maker, ...] = ()
    stdout: str = CAPTURE
    output: bytes | None = None  # standard output exactly, when captured; None: not checked
    blocked: frozenset[signal.Signals] = frozenset()
    env: dict[str, str] = field(default_factory=dict)
    answers: tuple[Scripted, ...] = ()
    limit: float = LOCAL_LIMIT
    notice: bytes = b""  # the line that follows the error line, when one must; empty: none
    tls_versions: TlsVersions | None = None  # those the service speaks, when not its own


# OpenSSL configurations: one that changes nothing the exchange needs, and one that leaves no cipher in
# common with the service, so that its effect shows.
TLS_SETTINGS = b"openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\n"
HARMLESS_CONFIG = TLS_SETTINGS + b"MinProtocol = TLSv1.2\n"
NO_CIPHER_CONFIG = TLS_SETTINGS + b"Ciphersuites = TLS_AES_128_CCM_SHA256\nCipherString = PSK\n"
# ... and one that lets OpenSSL speak TLS 1.0 and 1.1, which the client must still refuse.
OLD_TLS_CONFIG = TLS_SETTINGS + b"MinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n"
NO_COMMON_TLS = ("O servidor api.torvelin.com:443 não tem versão, cifra ou grupo TLS em comum com o cliente: o cliente "
                 "oferece TLS 1.2 e 1.3, com os grupos X25519, P-256, P-384 e P-521.\n").encode()

CASES = [
    # A .env that would block a read forever fails at once; one that reads at once is still an empty file.
    Case("fifo .env", ("help",), 1, ENV_ERROR + "open .env: é um pipe nomeado, não um arquivo comum\n".encode(),
         files=(fifo(".env"),)),
    Case("link to a fifo", ("help",), 1, ENV_ERROR + "open .env: é um pipe nomeado".encode(),
         files=(fifo("pipe"), link(".env", "pipe"))),
    Case("fifo .env before a command", PIX, 1, ENV_ERROR + "open .env: é um pipe nomeado".encode(),
         files=(fifo(".env"),)),
    Case("socket .env", ("help",), 1, ENV_ERROR + "open .env: é um socket, não um arquivo comum\n".encode(),
         files=(listening_socket(".env"),)),
    Case("terminal .env", ("help",), 1, ENV_ERROR + "open .env: é um terminal, não um arquivo comum\n".encode(),
         files=(terminal(".env"),)),
    Case("/dev/null .env", ("help",), 0, b"", files=(link(".env", "/dev/null"),), output=USAGE),

    # Output that never reached its reader is a failure, not a success.
    Case("full disk, help", ("help",), 1, WRITE_ERROR, stdout=FULL),
    Case("full disk, pix", PIX, 1, WRITE_ERROR, stdout=FULL, answers=(CHARGE,), limit=SERVICE_LIMIT),
    Case("full disk, checkpix", CHECKPIX, 1, WRITE_ERROR, stdout=FULL, answers=(STATUS,), limit=SERVICE_LIMIT),
    Case("full disk, withdraw", WITHDRAW, 1, WRITE_ERROR, stdout=FULL, answers=(WITHDRAWAL,),
         limit=SERVICE_LIMIT, notice="Atenção: o saque foi feito (wd_42), mas o recibo não pôde ser escrito.\n".encode()),
    Case("full disk, no arguments", (), 1, b"", stdout=FULL),

    # A .env may not make OpenSSL load code or configuration; earlier lines and the shell's values still work.
    *[Case(f".env sets {name}", ("help",), 1, openssl_refusal(2, name),
           files=(env_file(b"# settings", b"%s=/tmp/evil" % name.encode(), b"TORVELIN_API_KEY=k"),))
      for name in ("OPENSSL_CONF", "OPENSSL_CONF_INCLUDE", "OPENSSL_MODULES", "OPENSSL_ENGINES")],
    Case(".env sets OPENSSL_CONF before a command", PIX, 1, openssl_refusal(1, "OPENSSL_CONF"),
         files=(text("evil.cnf", NO_CIPHER_CONFIG), env_file(b'OPENSSL_CONF="evil.cnf"'))),
    Case("shell sets OPENSSL_CONF", PIX, 0, b"", files=(text("ssl.cnf", HARMLESS_CONFIG),),
         env={"OPENSSL_CONF": "ssl.cnf"}, output=b"000201BR\nID: pix_abc123\n", answers=(CHARGE,),
         limit=SERVICE_LIMIT),
    Case("shell's OPENSSL_CONF takes effect", PIX, 1, b'Erro: Post "https://api.torvelin.com/v1/pixQrCode/create": ',
         files=(text("ssl.cnf", NO_CIPHER_CONFIG),), env={"OPENSSL_CONF": "ssl.cnf"}, limit=SERVICE_LIMIT,
         notice=NO_COMMON_TLS),
    Case("shell's OPENSSL_CONF allows TLS 1.0, a server of TLS 1.0 and 1.1 only", PIX, 1,
         b'Erro: Post "https://api.torvelin.com/v1/pixQrCode/create": ', files=(text("old.cnf", OLD_TLS_CONFIG),),
         env={"OPENSSL_CONF": "old.cnf"}, tls_versions=(ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1),
         limit=SERVICE_LIMIT, notice=NO_COMMON_TLS),

    # An answer body is bounded: an endless one fails at once, wherever it comes in the exchange.
    Case("endless body", ("checkpix", "x"), 1, transport_error("Get", CHECK_URL, TOO_LARGE),
         answers=(Endless(Response(200)),), limit=SERVICE_LIMIT),
    Case("endless body of a redirect", ("checkpix", "x"), 1, transport_error("Get", CHECK_URL, TOO_LARGE),
         answers=(Endless(redirect("/v1/next")),), limit=SERVICE_LIMIT),
    Case("endless body after a redirect", ("checkpix", "x"), 1, transport_error("Get", NEXT_URL, TOO_LARGE),
         answers=(redirect("/v1/next"), Endless(Response(200))), limit=SERVICE_LIMIT),
    Case("endless body of an error answer to a POST", PIX, 1, transport_error("Post", CREATE_URL, TOO_LARGE),
         answers=(Endless(Response(500)),), limit=SERVICE_LIMIT),
    Case("announced length past the limit", ("checkpix", "x"), 1, transport_error("Get", CHECK_URL, TOO_LARGE),
         answers=(Response(200, headers=[("Content-Length", "67108865")]),), limit=SERVICE_LIMIT),

    # Broken framing is a failure, never a success.
    *[Case(f"Content-Length {' and '.join(values)}", ("checkpix", "x"), 1,
           transport_error("Get", CHECK_URL, cause), answers=(lengths(*values),), limit=SERVICE_LIMIT)
      for values, cause in [(("N", "5"), "conflicting Content-Length values"),
                            (("5", "N"), "conflicting Content-Length values"),
                            (("N, 5",), "conflicting Content-Length values"),
                            (("Nabc",), "invalid Content-Length value")]],
    # Trailers come after the answer: one that looks like a status line begins no other answer.
    Case("trailer that looks like a status line", CHECKPIX, 0, b"", output=b"status=PAID\n",
         answers=(with_trailers(b"HTTP/1.1 307 Temporary: Redirect", b"Location: https://elsewhere.example/",
                                b"Content-Length: 99999999999"),), limit=SERVICE_LIMIT),

    # A request too large to send is refused before anything goes out, instead of stalling.
    Case("huge id", ("checkpix", HUGE_ID), 1,
         transport_error("Get", f"https://api.torvelin.com/v1/pixQrCode/check?id={HUGE_ID}", HEAD_TOO_LARGE)),
    Case("huge non-ASCII id", ("checkpix", HUGE_NON_ASCII_ID), 1,
         transport_error("Get", f"https://api.torvelin.com/v1/pixQrCode/check?id={'%C3%A9' * 20_000}",
                         HEAD_TOO_LARGE)),
    Case("redirect to a huge URL", ("checkpix", "x"), 1,
         transport_error("Get", f"https://api.torvelin.com{LONG_PATH}", HEAD_TOO_LARGE),
         answers=(redirect(LONG_PATH),), limit=SERVICE_LIMIT),

    # A reader that went away ends the run by SIGPIPE even when the parent left the signal blocked.
    Case("blocked SIGPIPE, help", ("help",), SIGPIPE_STATUS, b"", stdout=CLOSED_PIPE,
         blocked=frozenset({signal.SIGPIPE})),
    Case("blocked SIGPIPE, checkpix after its request", CHECKPIX, SIGPIPE_STATUS, b"", stdout=CLOSED_PIPE,
         blocked=frozenset({signal.SIGPIPE}), answers=(STATUS,), limit=SERVICE_LIMIT),
]


class HostileInputTest(ServiceTestCase):
    def test_hostile_cases(self):
        names = [case.name for case in CASES]
        self.assertEqual(len(names), len(set(names)))
        self.memory_limit = None if sanitized(BINARY) else MEMORY_LIMIT
        for number, case in enumerate(CASES):
            with self.subTest(case.name):
                self.check(case, os.path.join(self.workdir, str(number)))

    def check(self, case: Case, workdir: str) -> None:
        os.mkdir(workdir)
        for make in case.files:
            make(workdir, self)
        service = FakeService().start()
        self.addCleanup(service.stop)
        service.answer(*case.answers)
        if case.tls_versions:
            service.tls_versions[API_HOST] = case.tls_versions
        self.service = service  # service_environment() points the run at this row's service

        started = time.monotonic()
        stdout, stderr, status = self.run_row(case, workdir)
        elapsed = time.monotonic() - started

        self.assertLess(elapsed, case.limit)
        self.assertEqual(status, case.status, stderr)
        if case.stderr:
            self.assertTrue(stderr.startswith(case.stderr), stderr)
            self.assertTrue(stderr.endswith(case.notice or b"\n"), stderr)
            self.assertEqual(stderr.count(b"\n"), 1 + case.notice.count(b"\n"), stderr)
        else:
            self.assertEqual(stderr, b"")
        if case.output is not None:
            self.assertEqual(stdout, case.output)
        self.assertEqual(len(service.requests), len(case.answers), [r.target for r in service.requests])
        if not case.answers and not case.env:
            self.assertEqual(service.tunnels, [], "nothing may be sent")

    def run_row(self, case: Case, workdir: str) -> tuple[bytes | None, bytes, int]:
        """Runs the row's command; returns (standard output or None, standard error, status)."""
        env = self.service_environment(extra_env=case.env)
        mask, memory = case.blocked, self.memory_limit

        def limit_the_child() -> None:
            if mask:
                signal.pthread_sigmask(signal.SIG_BLOCK, mask)
            if memory:
                resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
        argv = [BINARY, *case.argv]
        if case.stdout == CAPTURE:
            stdout, close = subprocess.PIPE, None
        elif case.stdout == FULL:
            stdout = close = os.open(FULL, os.O_WRONLY)
        else:
            read_end, stdout = os.pipe()
            os.close(read_end)
            close = stdout
        try:
            done = subprocess.run(argv, cwd=workdir, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                  stderr=subprocess.PIPE, timeout=case.limit, preexec_fn=limit_the_child)
        except subprocess.TimeoutExpired:
            self.fail(f"still running after {case.limit} s")
        finally:
            if close is not None:
                os.close(close)
        return done.stdout, done.stderr, done.returncode


if __name__ == "__main__":
    unittest.main()
