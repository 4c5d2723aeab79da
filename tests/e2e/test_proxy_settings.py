"""The proxy variables from end to end: every URL form that libcurl reads goes through the proxy it names
with its credentials decoded once; anything else is refused before anything is sent, naming the variable
and hiding the password; and a proxy's failure comes with a line that says it is the proxy's."""

import socket
import unittest

from chained_proxy import REFUSED_407, ChainedProxy
from harness import Outcome
from quenvo_fake.answers import redirect
from quenvo_fake.http_types import Response
from service_case import API_HOST, API_KEY, ServiceTestCase

CHECK_ERROR = 'Erro: Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": '
PAID = b'{"data":{"status":"PAID"},"error":null}'
WITHDRAWAL = b'{"data":{"id":"wd_1","status":"DONE","amount":1050,"receiptUrl":"https://r.example/1"},"error":null}'
MAY_HAVE_BEEN_MADE = "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir."
HINT = ("no usuário e na senha, escreva os caracteres especiais como %XX (por exemplo, @ como %40, # como %23, "
        "/ como %2F, ? como %3F, : como %3A e % como %25)")
CONTROL = "a senha tem um caractere de controle"
PASSWORD = "segredo"


class ProxyTestCase(ServiceTestCase):
    def chained(self, protocol: str, credentials: tuple[str, str] | None = None,
                close_in_handshake: bool = False, refusal: bytes = REFUSED_407,
                certificate: tuple[str, str] | None = None) -> ChainedProxy:
        proxy = ChainedProxy(self.service, protocol, credentials, close_in_handshake, refusal, certificate).start()
        self.addCleanup(proxy.stop)
        return proxy

    def closed_port(self) -> int:
        """A loopback port that nothing listens on, kept bound until the test ends."""
        s = socket.socket()
        self.addCleanup(s.close)
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port


class ProxyUrlTest(ProxyTestCase):
    def test_every_form_reaches_its_proxy_with_its_credentials_decoded_once(self):
        cases = [
            # (protocol, credentials the proxy requires, the variable's value with {port} for the proxy's port)
            ("http", None, "http://127.0.0.1:{port}"),
            ("http", None, "127.0.0.1:{port}"),
            ("http", None, "HTTP://127.0.0.1:{port}/"),
            ("http", ("ana", "p#ss@:%/? "), "http://ana:p%23ss%40%3A%25%2F%3F%20@127.0.0.1:{port}"),
            ("http", ("ana", "%41"), "ana:%2541@127.0.0.1:{port}"),  # "%" once decoded, never twice
            ("http", ("ana", ""), "http://ana@127.0.0.1:{port}"),
            ("http", ("jos\u00e9", "\u00e7\u00e3o"), "http://jos%C3%A9:\u00e7\u00e3o@127.0.0.1:{port}"),
            ("https", ("ana", "s3nha"), "https://ana:s3nha@127.0.0.1:{port}"),
            ("socks5", None, "socks5h://127.0.0.1:{port}"),
            ("socks5", ("ana", "p@ss"), "socks5h://ana:p%40ss@127.0.0.1:{port}"),
            ("socks4a", None, "socks4a://127.0.0.1:{port}"),
        ]
        for protocol, credentials, template in cases:
            with self.subTest(url=template):
                proxy = self.chained(protocol, credentials)
                self.service.requests.clear()
                self.answer(Response(200, PAID))
                outcome = self.run_with_service("checkpix", "x",
                                                extra_env={"HTTPS_PROXY": template.format(port=proxy.port)})
                self.assertOutcome(outcome, stdout=b"status=PAID\n")
                self.assertEqual(proxy.seen, [credentials])
                self.assertEqual(len(self.requests), 1)

    def test_a_proxy_certificate_that_fails_its_check_gets_no_credentials(self):
        # The proxy's certificate is checked as the service's is: its authority, then its name.
        cases = [("self-signed", self.service.authority.self_signed_for("127.0.0.1")),
                 ("for another name", self.service.authority.certificate_for("proxy.example"))]
        for kind, certificate in cases:
            with self.subTest(certificate=kind):
                proxy = self.chained("https", ("alice", "s3cret"), certificate=certificate)
                outcome = self.run_with_service(
                    "checkpix", "x", extra_env={"HTTPS_PROXY": f"https://alice:s3cret@127.0.0.1:{proxy.port}"})
                self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
                self.assertTrue(outcome.stderr.startswith(CHECK_ERROR.encode()), outcome.stderr)
                self.assertIn(b"certificate", outcome.stderr)
                self.assertNotIn(b"s3cret", outcome.stderr)
                self.assertEqual(proxy.seen, [])  # no CONNECT came, and no Proxy-Authorization with it
                self.assertEqual(self.service.tunnels, [])

    def test_anything_else_is_refused_before_anything_is_sent(self):
        live = f"127.0.0.1:{self.service.port}"
        cases = [
            # (the variable's value, the URL as the error shows it, the reason)
            (f"http://ana:p#{PASSWORD}@{live}", f"http://ana:***@{live}", HINT),
            (f"http://ana:p/{PASSWORD}@{live}", f"http://ana:***@{live}", HINT),
            (f"http://ana:p?{PASSWORD}@{live}", f"http://ana:***@{live}", HINT),
            (f"http://ana:p@{PASSWORD}@{live}", f"http://ana:***@{live}", HINT),
            (f"http://ana:p {PASSWORD}@{live}", f"http://ana:***@{live}", "a URL tem espaço ou caractere de controle"),
            (f"http://{live} ", f"http://{live} ", "a URL tem espaço ou caractere de controle"),
            (f"http://ana:{PASSWORD}@127.0.0.1:70000", "http://ana:***@127.0.0.1:70000",
             "porta inválida (use um número de 1 a 65535); " + HINT),
            (f"ftp://ana:{PASSWORD}@{live}", f"ftp://ana:***@{live}",
             'esquema "ftp" não suportado (use http, https, socks4, socks4a, socks5 ou socks5h)'),
            # An encoded control character made libcurl drop the proxy and go direct.
            *[(f"http://ana:{PASSWORD}{code}@{live}", f"http://ana:***@{live}", CONTROL)
              for code in ["%00", "%01", "%09", "%0a", "%0D"]],
            (f"http://an%0Aa:{PASSWORD}@{live}", f"http://an%0Aa:***@{live}", "o usuário tem um caractere de controle"),
            # Typos: a slash or a colon missing, an IPv6 address without brackets, a "#" in the password
            # before a path with an "@" (the host shown is the one typed).
            (f"http:/ana:{PASSWORD}@{live}", f"http:***@{live}",
             'esquema malformado (escreva "http://", com dois-pontos e duas barras)'),
            (f"http//ana:{PASSWORD}@{live}", f"http//ana:***@{live}",
             'esquema malformado (escreva "http://", com dois-pontos e duas barras)'),
            (f"http://ana:{PASSWORD}@::1:3128", "http://ana:***@::1:3128",
             "host inválido: um endereço IPv6 vai entre colchetes, como [::1]:3128"),
            (f"http://ana:{PASSWORD}@{live}/x:P#@evil.invalid:1", f"http://ana:***@{live}/x:P#@evil.invalid:1", HINT),
        ]
        for value, shown, reason in cases:
            with self.subTest(value=value):
                outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": value})
                self.assertFailure(outcome, f'variável de ambiente HTTPS_PROXY inválida: "{shown}": {reason}')
        self.assertEqual((self.service.tunnels, self.requests), ([], []))

    def test_the_error_names_the_variable_read_and_a_withdrawal_is_not_sent(self):
        value = f"http://ana:{PASSWORD}%0a@127.0.0.1:{self.service.port}"
        expected = (f'variável de ambiente https_proxy inválida: "http://ana:***@127.0.0.1:{self.service.port}": '
                    f"{CONTROL}")
        for argv in [("checkpix", "x"), ("pix", "10"), ("withdraw", "10", "email", "a@b.c")]:
            with self.subTest(command=argv[0]):
                self.assertFailure(self.run_with_service(*argv, extra_env={"HTTPS_PROXY": "", "https_proxy": value}),
                                   expected)
        self.write_file(".env", f"HTTPS_PROXY={value}\n".encode())
        self.assertFailure(self.run_with_service("checkpix", "x"), expected.replace("https_proxy", "HTTPS_PROXY"))
        self.assertEqual((self.service.tunnels, self.requests), ([], []))

    def test_the_http_proxy_is_read_only_for_a_plain_http_hop_and_carries_its_credentials(self):
        broken = f"http://ana:{PASSWORD}%0d@127.0.0.1:{self.service.port}"
        # Never needed: the exchange stays on HTTPS.
        self.answer(Response(200, PAID))
        self.assertOutcome(self.run_with_service("checkpix", "x", extra_env={"HTTP_PROXY": broken}),
                           stdout=b"status=PAID\n")
        # Needed after a redirect to plain HTTP: refused then, after the first request went out.
        self.answer(redirect("http://plain.torvelin.com/v1/paid", 307))
        outcome = self.run_with_service("withdraw", "10,50", "email", "a@b.c", extra_env={"HTTP_PROXY": broken})
        self.assertFailure(outcome, f'variável de ambiente HTTP_PROXY inválida: "http://ana:***@127.0.0.1:'
                                    f'{self.service.port}": {CONTROL}\n{MAY_HAVE_BEEN_MADE}')
        self.assertEqual(len(self.requests), 2)
        # A working one gets the plain request with its credentials, decoded once.
        self.answer(redirect("http://plain.torvelin.com/v1/paid"), Response(200, PAID))
        working = f"http://ana:p%40%2541@127.0.0.1:{self.service.port}"
        self.assertOutcome(self.run_with_service("checkpix", "x", extra_env={"HTTP_PROXY": working}),
                           stdout=b"status=PAID\n")
        plain = self.requests[-1]
        self.assertEqual((plain.tls, plain.host), (False, "plain.torvelin.com"))
        self.assertEqual(plain.header("Proxy-Authorization"), "Basic YW5hOnBAJTQx")  # ana:p@%41

    def test_no_error_line_holds_the_password_or_the_key(self):
        closed = f"http://ana:{PASSWORD}@127.0.0.1:{self.closed_port()}"
        refusing = self.chained("http", ("ana", "outra"))
        wrong = f"http://ana:{PASSWORD}@127.0.0.1:{refusing.port}"
        for value in [closed, wrong, f"socks5h://ana:{PASSWORD}@127.0.0.1:{self.chained('socks5', ('a', 'b')).port}"]:
            with self.subTest(value=value):
                outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": value})
                self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
                self.assertTrue(outcome.stderr.startswith(CHECK_ERROR.encode()), outcome.stderr)
                self.assertNotIn(PASSWORD.encode(), outcome.stderr)
        # A service that echoes the key in its error shows it as *** too.
        self.answer(Response(401, f'{{"error":"chave {API_KEY} recusada"}}'.encode()))
        self.assertFailure(self.run_with_service("checkpix", "x"),
                           'requisição falhou (401): {"error":"chave *** recusada"}')


class ProxyNoticeTest(ProxyTestCase):
    def assertProxyFailure(self, outcome: Outcome, cause: str, *notices: str) -> None:
        self.assertFailure(outcome, cause + "".join("\n" + notice for notice in notices))

    def test_a_proxy_that_asks_for_credentials_says_how_to_give_them(self):
        proxy = self.chained("http", ("ana", "s3nha"))
        address = f"127.0.0.1:{proxy.port}"
        outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": "", "https_proxy": address})
        self.assertProxyFailure(
            outcome, CHECK_ERROR[6:] + "CONNECT tunnel failed, response 407",
            f"O proxy {address} pede autenticação (407): ponha usuário e senha em https_proxy, como "
            f"http://usuário:senha@{address}, com os caracteres especiais escritos como %XX (@ como %40, : como %3A).")
        outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": f"http://ana:{PASSWORD}@{address}"})
        self.assertProxyFailure(
            outcome, CHECK_ERROR[6:] + "CONNECT tunnel failed, response 407",
            f"O proxy {address} recusou o usuário e a senha de HTTPS_PROXY (407, autenticação Basic): confira-os, "
            "com os caracteres especiais escritos como %XX (@ como %40, : como %3A).")
        self.assertEqual(proxy.seen, [None, ("ana", PASSWORD)])
        self.assertEqual(self.requests, [])

    def test_the_proxys_line_says_what_the_proxy_answered(self):
        digest = b'Proxy-Authenticate: Digest realm="q", nonce="n1", qop="auth"\r\n'
        cases = [
            # (the proxy's answer to wrong credentials, credentials given, its line with {address})
            (b'HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm="Tinyproxy"\r\n', True,
             "O proxy {address} recusou o usuário e a senha de HTTPS_PROXY (401, autenticação Basic): confira-os, "
             "com os caracteres especiais escritos como %XX (@ como %40, : como %3A)."),
            # Tried once more with the method offered, and refused again.
            (b"HTTP/1.1 407 Proxy Authentication Required\r\n" + digest, True,
             "O proxy {address} recusou o usuário e a senha de HTTPS_PROXY (407, autenticação Digest): confira-os, "
             "com os caracteres especiais escritos como %XX (@ como %40, : como %3A)."),
            (b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n", False,
             "O proxy {address} recusou a autenticação Negotiate (407): confira o bilhete Kerberos com klist, ou "
             "obtenha um com kinit."),
            # Only methods that the client does not speak.
            (b'HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Bearer realm="q"\r\n', True,
             "O proxy {address} aceita só métodos de autenticação que o cliente não usa (407; ele usa Basic, Digest, "
             "NTLM e Negotiate): o usuário e a senha de HTTPS_PROXY não chegaram a ser testados."),
        ]
        for refusal, with_credentials, line in cases:
            with self.subTest(refusal=refusal):
                proxy = self.chained("http", ("ana", "outra"), refusal=refusal + b"Content-Length: 0\r\n\r\n")
                address = f"127.0.0.1:{proxy.port}"
                value = f"http://ana:{PASSWORD}@{address}" if with_credentials else address
                outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": value})
                status = refusal[9:12].decode()
                self.assertProxyFailure(outcome, CHECK_ERROR[6:] + f"CONNECT tunnel failed, response {status}",
                                        line.format(address=address))
        self.assertEqual(self.requests, [])

    def test_socks_failures_have_their_line(self):
        socks = self.chained("socks5", ("ana", "s3nha"))
        address = f"127.0.0.1:{socks.port}"
        cases = [
            (f"socks5h://{address}", "No authentication method was acceptable.",
             f"O proxy {address} pede autenticação (SOCKS5): ponha usuário e senha em HTTPS_PROXY, como "
             f"socks5h://usuário:senha@{address}, com os caracteres especiais escritos como %XX (@ como %40, : como "
             "%3A)."),
            (f"socks5h://ana:{PASSWORD}@{address}", "User was rejected by the SOCKS5 server (1 1).",
             f"O proxy {address} recusou o usuário e a senha de HTTPS_PROXY (SOCKS5): confira-os, com os caracteres "
             "especiais escritos como %XX (@ como %40, : como %3A)."),
        ]
        for value, cause, line in cases:
            with self.subTest(value=value):
                outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": value})
                self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
                lines = outcome.stderr.decode().split("\n")
                self.assertTrue(lines[0].startswith(CHECK_ERROR) and lines[0].endswith(cause), lines)
                self.assertEqual(lines[1:], [line, ""])
        self.assertEqual(self.requests, [])

    def test_a_refused_tunnel_and_a_tunnel_closed_in_the_handshake_are_the_proxys(self):
        address = f"127.0.0.1:{self.service.port}"
        for status in [403, 500, 502]:
            with self.subTest(status=status):
                self.service.tunnel_answers[API_HOST] = Response(status, b"no")
                self.assertProxyFailure(self.run_with_service("checkpix", "x"),
                                        CHECK_ERROR[6:] + f"CONNECT tunnel failed, response {status}",
                                        f"O proxy {address} recusou o túnel até {API_HOST}:443 com o status {status}.")
        # "200" to CONNECT, then the connection closed (by a FIN) once the ClientHello came.
        closing = self.chained("http", close_in_handshake=True)
        outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": f"127.0.0.1:{closing.port}"})
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        self.assertEqual(outcome.stderr.decode().split("\n")[1:], [
            f"O proxy 127.0.0.1:{closing.port} abriu o túnel até {API_HOST}:443, mas fechou a conexão durante o "
            "handshake TLS com o serviço.", ""])
        # A reset may come from the network or the service as well: no line blames the proxy.
        del self.service.tunnel_answers[API_HOST]
        self.service.reset_tls(API_HOST)
        self.assertEqual(self.run_with_service("checkpix", "x").stderr.count(b"\n"), 1)
        self.assertEqual(self.requests, [])

    def test_after_a_withdrawal_went_out_the_proxys_line_comes_before_the_warning(self):
        self.service.tunnel_answers["outro.torvelin.com"] = Response(500, b"no")
        self.answer(redirect("https://outro.torvelin.com/v1/withdraw/create", 307))
        outcome = self.run_with_service("withdraw", "10,50", "email", "a@b.c")
        self.assertProxyFailure(
            outcome, 'Post "https://outro.torvelin.com/v1/withdraw/create": CONNECT tunnel failed, response 500',
            f"O proxy 127.0.0.1:{self.service.port} recusou o túnel até outro.torvelin.com:443 com o status 500.",
            MAY_HAVE_BEEN_MADE)
        self.assertEqual(len(self.requests), 1)

    def test_the_service_failing_through_the_proxy_adds_no_line(self):
        self.answer(Response(200, WITHDRAWAL[:20]))
        outcome = self.run_with_service("checkpix", "x")
        self.assertEqual(outcome.stderr.count(b"\n"), 1, outcome.stderr)


if __name__ == "__main__":
    unittest.main()
