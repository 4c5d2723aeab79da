"""Peers that echo the run's secrets, as one table: secrets chosen to collide with the client's own words ×
every route by which a peer's text reaches standard error. The secret is both the API key and the proxy's
password. In every row the client's own words (the "Erro:" prefixes, "requisição falhou (N)", the URL built
from what the user typed, the proxy's and the withdrawal's lines) stand exactly as they do for a secret that
collides with nothing, and the peer's text after them holds the secret in none of its forms."""

import base64
import re
import socket
import unittest
import urllib.parse
from collections.abc import Callable
from dataclasses import dataclass

from chained_proxy import ChainedProxy
from harness import Outcome
from quenvo_fake.answers import redirect
from quenvo_fake.http_types import Response
from service_case import API_HOST, ServiceTestCase

PORT = "{port}"  # stands for the port of the proxy that the row goes through
SECRETS = ["1", "e", "v1", PORT, "com", "Get", "api", "sk_live_SECRETKEY123"]
BENIGN = "Zq9Xw"  # a secret that collides with nothing
USER = "ana"
CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
CREATE_URL = "https://api.torvelin.com/v1/withdraw/create"
CHECKPIX = ("checkpix", "x")
PIX = ("pix", "10")
WITHDRAW = ("withdraw", "10", "email", "k")
PREFIXES = {CHECKPIX: "erro ao checar QRCode: ", PIX: "erro ao criar QRCode: ", WITHDRAW: "erro ao criar saque: "}
MAY_HAVE_BEEN_MADE = "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir."
ESCAPE = re.compile(r"\\u([0-9a-fA-F]{4})")


def escaped(text: str) -> str:
    """Every character of `text` as a JSON \\u escape."""
    return "".join(f"\\u{ord(c):04x}" for c in text)


Setup = Callable[["HostileEchoTest", str, int], None]


@dataclass
class Route:
    name: str
    argv: tuple[str, ...]
    own: str  # the client's words before the peer's text on the error line
    setup: Setup  # scripts the peers for the secret, given the port of the proxy
    # The lines below the error line; None: those of the run with the benign secret, which the row checks
    # against the others'.
    notices: list[str] | None = None
    after: str = ""  # the client's words after the peer's text on the error line
    scheme: str = "http"  # of the proxy's URL
    # Starts the proxy that the row goes through and returns its port: the fake service's by default.
    proxy: Callable[["HostileEchoTest"], int] = lambda test: test.service.port


def envelope(value: Callable[[str], str]) -> Setup:
    def setup(test: "HostileEchoTest", secret: str, port: int) -> None:
        test.answer(Response(200, ('{"data":null,"error":' + value(secret) + "}").encode()))
    return setup


def body(status: int) -> Setup:
    def setup(test: "HostileEchoTest", secret: str, port: int) -> None:
        test.answer(Response(status, f'chave {secret} recusada; {{"detail":"{escaped(secret)}"}}'.encode()))
    return setup


def proxy_echo_after_redirect(test: "HostileEchoTest", secret: str, port: int) -> None:
    credentials = base64.b64encode(f"{USER}:{secret}".encode()).decode()
    test.answer(redirect("http://plain.torvelin.com/v1/pixQrCode/check?id=x", 307),
                Response(403, f"denied: {USER}:{secret} (Basic {credentials})".encode()))


def refused_tunnel(test: "HostileEchoTest", secret: str, port: int) -> None:
    test.service.tunnel_answers[API_HOST] = Response(403, f"no {secret}".encode())


def location(test: "HostileEchoTest", secret: str, port: int) -> None:
    test.answer(redirect(f"ftp://files.example/{secret}", 302))


def nothing(test: "HostileEchoTest", secret: str, port: int) -> None:
    pass


def closed_port(test: "HostileEchoTest") -> int:
    s = socket.socket()
    test.addCleanup(s.close)
    s.bind(("127.0.0.1", 0))
    port: int = s.getsockname()[1]
    return port


def refusing_proxy(test: "HostileEchoTest") -> int:
    proxy = ChainedProxy(test.service, "http", (USER, "another")).start()
    test.addCleanup(proxy.stop)
    return proxy.port


def refusing_socks_proxy(test: "HostileEchoTest") -> int:
    proxy = ChainedProxy(test.service, "socks5", (USER, "another")).start()
    test.addCleanup(proxy.stop)
    return proxy.port


def certificate_for_another_name(test: "HostileEchoTest", secret: str, port: int) -> None:
    test.service.certificate_names[API_HOST] = f"{secret}.example"


ROUTES = [
    *[Route(f"envelope error {kind} ({argv[0]})", argv, "Erro: " + PREFIXES[argv], envelope(value), notices=[])
      for argv in (CHECKPIX, PIX, WITHDRAW)
      for kind, value in [
          ("as a string", lambda s: f'"chave {s} invalida"'),
          ("as an object", lambda s: f'{{"message":"chave {s}","code":"{s}"}}'),
          ("escaped in a string", lambda s: f'"chave {escaped(s)}"'),
          ("escaped in an object", lambda s: f'{{"detail":"chave {escaped(s)}","{escaped(s)}":1}}'),
      ]],
    Route("401 body", CHECKPIX, "Erro: requisição falhou (401): ", body(401), notices=[]),
    Route("500 body of a withdrawal", WITHDRAW, "Erro: requisição falhou (500): ", body(500),
          notices=[MAY_HAVE_BEEN_MADE]),
    Route("proxy echo after a redirect to http", CHECKPIX, "Erro: requisição falhou (403): ",
          proxy_echo_after_redirect, notices=[]),
    Route("a redirect's Location", CHECKPIX, 'Erro: Get "', location, notices=[],
          after='": unsupported protocol scheme "ftp"'),
    Route("libcurl's message for a failed connect", CHECKPIX, f'Erro: Get "{CHECK_URL}": ', nothing,
          proxy=closed_port),
    Route("libcurl's message for refused credentials", CHECKPIX, f'Erro: Get "{CHECK_URL}": ', nothing,
          proxy=refusing_proxy),
    Route("libcurl's message for refused SOCKS5 credentials", CHECKPIX, f'Erro: Get "{CHECK_URL}": ', nothing,
          proxy=refusing_socks_proxy, scheme="socks5h"),
    Route("OpenSSL's words for a certificate of another name", CHECKPIX, f'Erro: Get "{CHECK_URL}": ',
          certificate_for_another_name),
    Route("libcurl's message for a refused tunnel", WITHDRAW, f'Erro: Post "{CREATE_URL}": ', refused_tunnel),
]


class HostileEchoTest(ServiceTestCase):
    def run_route(self, route: Route, secret: str) -> tuple[Outcome, str, list[str]]:
        """Runs the row; returns its outcome, the secret as it was used (the port put in) and the lines of
        standard error, with the proxy's port written as {port} below the first."""
        self.service.tunnel_answers.clear()
        self.service.certificate_names.clear()
        self.service.requests.clear()
        port = route.proxy(self)
        secret = secret.replace(PORT, str(port))
        route.setup(self, secret, port)
        url = f"{route.scheme}://{USER}:{urllib.parse.quote(secret, safe='')}@127.0.0.1:{port}"
        outcome = self.run_with_service(*route.argv, key=secret, extra_env={"HTTPS_PROXY": url, "HTTP_PROXY": url})
        lines = outcome.stderr.decode().split("\n")
        return outcome, secret, lines[:1] + [line.replace(str(port), PORT) for line in lines[1:]]

    def assertForeignTextHoldsNoSecret(self, text: str, secret: str) -> None:
        unescaped = ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)
        credentials = base64.b64encode(f"{USER}:{secret}".encode()).decode()
        for form in {secret, urllib.parse.quote(secret, safe=""), credentials}:
            self.assertNotIn(form, text)
            self.assertNotIn(form, unescaped)

    def test_no_secret_shows_and_the_clients_words_are_intact(self):
        for route in ROUTES:
            benign, _, benign_lines = self.run_route(route, BENIGN)
            notices = benign_lines[1:-1] if route.notices is None else route.notices
            with self.subTest(route=route.name, secret=BENIGN):
                self.assertEqual((benign.status, benign.stdout), (1, b""))
                self.assertTrue(benign_lines[0].startswith(route.own) and benign_lines[0].endswith(route.after),
                                benign.stderr)
                self.assertEqual(benign_lines[1:], notices + [""])
                self.assertNotIn(BENIGN, benign.stderr.decode())
            for secret in SECRETS:
                with self.subTest(route=route.name, secret=secret):
                    outcome, used, lines = self.run_route(route, secret)
                    self.assertEqual((outcome.status, outcome.stdout), (1, b""))
                    self.assertTrue(lines[0].startswith(route.own) and lines[0].endswith(route.after), outcome.stderr)
                    self.assertEqual(lines[1:], notices + [""], outcome.stderr)
                    self.assertForeignTextHoldsNoSecret(lines[0][len(route.own):len(lines[0]) - len(route.after)], used)

    def test_the_json_readers_words_quote_no_secret_of_an_answer_that_does_not_read(self):
        key = "9" * 25  # a key that an answer can echo as a number
        for body, error in [(f'{{"data":{{"id":"w","amount":{key}}}}}', "number *** overflows integer field"),
                            (f'{{"data":{{"id":"w","amount":{key}.5}}}}', "cannot read number ***.5 into integer field")]:
            with self.subTest(body=body):
                self.answer(Response(200, body.encode()))
                outcome = self.run_with_service(*WITHDRAW, key=key)
                self.assertEqual((outcome.status, outcome.stdout), (1, b""))
                self.assertTrue(outcome.stderr.startswith(f"Erro: falha ao parsear resposta: {error}".encode()),
                                outcome.stderr)
                self.assertTrue(outcome.stderr.endswith(f"\n{MAY_HAVE_BEEN_MADE}\n".encode()), outcome.stderr)
                self.assertNotIn(key.encode(), outcome.stderr)


if __name__ == "__main__":
    unittest.main()
