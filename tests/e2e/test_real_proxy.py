"""The proxy settings and the proxy's lines against a real squid, where one is installed: Basic
credentials with special characters, its 407 without or with wrong credentials, its refusal of a tunnel to
another port, and the README's recipes run through it. Skipped when squid is absent."""

import time
import unittest
from urllib.parse import quote

import test_recipes
from harness import Outcome
from quenvo_fake.answers import redirect
from quenvo_fake.http_types import Response
from real_proxy import Kdc, Squid
from service_case import API_HOST, ServiceTestCase

CREDENTIALS = ("ana", "p@ss w\u00f6rd:%#")
ENCODED = ":".join(quote(part, safe="") for part in CREDENTIALS)
CHECK_ERROR = 'Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": '
PAID = b'{"data":{"status":"PAID"},"error":null}'
WITHDRAWAL = b'{"data":{"id":"wd_1","status":"DONE","amount":1050,"receiptUrl":"https://r.example/1"},"error":null}'


class SquidTest(ServiceTestCase):
    def setUp(self) -> None:
        super().setUp()
        self.squid = Squid.or_skip(self, CREDENTIALS).start(self.service.port)
        self.address = f"127.0.0.1:{self.squid.port}"

    def run_through_squid(self, userinfo: str, *argv: str) -> Outcome:
        proxy = f"http://{userinfo}@{self.address}" if userinfo else f"http://{self.address}"
        return self.run_with_service(*(argv or ("checkpix", "x")), extra_env={"HTTPS_PROXY": proxy})

    def test_credentials_with_special_characters_get_through(self):
        self.answer(Response(200, PAID))
        self.assertOutcome(self.run_through_squid(ENCODED), stdout=b"status=PAID\n")
        self.assertEqual(len(self.requests), 1)

    def test_its_407_says_how_to_give_the_credentials(self):
        self.assertFailure(self.run_through_squid(""), CHECK_ERROR + "CONNECT tunnel failed, response 407\n"
                           f"O proxy {self.address} pede autenticação (407): ponha usuário e senha em HTTPS_PROXY, "
                           f"como http://usuário:senha@{self.address}, com os caracteres especiais escritos como %XX "
                           "(@ como %40, : como %3A).")
        outcome = self.run_through_squid("ana:p@ss")  # the "@" unencoded: refused before anything is sent
        self.assertIn("variável de ambiente HTTPS_PROXY inválida".encode(), outcome.stderr)
        self.assertFailure(self.run_through_squid("ana:errada"), CHECK_ERROR + "CONNECT tunnel failed, response 407\n"
                           f"O proxy {self.address} recusou o usuário e a senha de HTTPS_PROXY (407, autenticação "
                           "Basic): confira-os, com os caracteres especiais escritos como %XX (@ como %40, : como "
                           "%3A).")
        self.assertEqual((self.service.tunnels, self.requests), ([], []))

    def test_a_password_that_collides_with_its_lines_leaves_them_whole(self):
        # Its port, and words of the lines: the client's words read as for any wrong password (libcurl's
        # may lose the password).
        wrong = self.run_through_squid("ana:errada").stderr.decode().split("\n")
        self.assertTrue(wrong[1].startswith(f"O proxy {self.address} "), wrong)
        for password in [str(self.squid.port), "127", "O", "proxy"]:
            with self.subTest(password=password):
                lines = self.run_through_squid("ana:" + password).stderr.decode().split("\n")
                self.assertTrue(lines[0].startswith("Erro: " + CHECK_ERROR), lines)
                self.assertEqual(lines[1:], wrong[1:])

    def test_an_https_url_for_it_says_that_it_speaks_no_tls(self):
        outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": f"https://{self.address}"})
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        self.assertEqual(outcome.stderr.decode().split("\n")[1:], [
            f"O proxy {self.address} de HTTPS_PROXY não respondeu em TLS: se ele é um proxy HTTP sem TLS, escreva "
            "http:// no lugar de https:// em HTTPS_PROXY.", ""])

    def test_its_refusal_of_a_tunnel_names_the_status(self):
        self.answer(redirect(f"https://{API_HOST}:8443/v1/pixQrCode/check?id=x", 302))
        outcome = self.run_through_squid(ENCODED)
        self.assertFailure(outcome, f'Get "https://{API_HOST}:8443/v1/pixQrCode/check?id=x": CONNECT tunnel failed, '
                           f"response 403\nO proxy {self.address} recusou o túnel até {API_HOST}:8443 com o status "
                           "403.")
        self.assertEqual(len(self.requests), 1)


USER = ("ana", "s3nha")
RIGHT = "ana:s3nha"


def refused(address: str, method: str, status: int = 407) -> str:
    if method == "Negotiate":
        return (f"O proxy {address} recusou a autenticação Negotiate ({status}): confira o bilhete Kerberos com klist, "
                "ou obtenha um com kinit.")
    return (f"O proxy {address} recusou o usuário e a senha de HTTPS_PROXY ({status}, autenticação {method}): "
            "confira-os, com os caracteres especiais escritos como %XX (@ como %40, : como %3A).")


class SquidAuthenticationTest(ServiceTestCase):
    """Each method against a squid that offers it alone (and one that offers Basic and Digest), through an
    http:// and an https:// proxy, with right and wrong credentials: what gets through, the line of a
    refusal, and the requests the proxy answered (Basic goes at once; a method it prefers, once more)."""

    def setUp(self) -> None:
        super().setUp()
        self.kdc = Kdc.or_skip(self)
        self.kdc.kinit()

    def squid(self, schemes: tuple[str, ...], tls: bool) -> Squid:
        certificate = self.service.authority.certificate_for("127.0.0.1") if tls else None
        return Squid.or_skip(self, USER, schemes=schemes, kdc=self.kdc, tls=certificate).start(self.service.port)

    def proxy_saw(self, squid: Squid, expected: list[str]) -> None:
        """The statuses of the requests squid logged, in order; a tunnel is logged when it closes."""
        deadline = time.monotonic() + 5
        while True:
            seen = [" ".join(line.split()[:2]) for line in squid.requests() if not line.startswith("-")]
            if seen == expected or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(seen, expected)

    def test_each_method_gets_through_once_and_names_itself_when_refused(self):
        no_ticket = {"KRB5CCNAME": f"FILE:{self.kdc.directory}/none"}
        cases: list[tuple[tuple[str, ...], str, dict[str, str], list[str], str | None]] = [
            # (methods squid offers, user information, environment, CONNECT statuses squid answered, the
            # method named in the line of the refusal; None: it gets through)
            (("basic",), RIGHT, {}, ["200"], None),
            (("basic", "digest"), RIGHT, {}, ["200"], None),  # Basic at once, though Digest is offered
            (("basic", "digest"), "ana:errada", {}, ["407"], "Basic"),
            (("digest",), RIGHT, {}, ["407", "200"], None),
            (("digest",), "ana:errada", {}, ["407", "407"], "Digest"),
            (("ntlm",), RIGHT, {}, ["407", "407", "200"], None),
            (("ntlm",), "bia:s3nha", {}, ["407", "407", "407"], "NTLM"),  # its helper takes any password
            (("negotiate",), "", self.kdc.environment, ["407", "200"], None),  # a ticket needs no user
            (("negotiate",), RIGHT, self.kdc.environment, ["407", "200"], None),
            (("negotiate",), "", {**self.kdc.environment, **no_ticket}, ["407", "407"], "Negotiate"),
        ]
        for schemes, userinfo, environment, connects, method in cases:
            for tls in (False, True):
                # Both commands, both kinds of proxy: a withdrawal through http:// where it gets through,
                # through https:// where it is refused, and a status check the other way round.
                withdraw = tls == (method is not None)
                with self.subTest(schemes=schemes, userinfo=userinfo, tls=tls, withdraw=withdraw):
                    squid = self.squid(schemes, tls)
                    address = f"127.0.0.1:{squid.port}"
                    self.service.requests.clear()
                    argv = ("withdraw", "10,50", "email", "a@b.c") if withdraw else ("checkpix", "x")
                    if method is None:
                        self.answer(Response(200, WITHDRAWAL if withdraw else PAID))
                    proxy = f"{'https' if tls else 'http'}://{userinfo + '@' if userinfo else ''}{address}"
                    outcome = self.run_with_service(*argv, extra_env={"HTTPS_PROXY": proxy, **environment})
                    if method is None:
                        self.assertEqual((outcome.stderr, outcome.status), (b"", 0))
                        self.assertEqual(len(self.requests), 1)
                    else:
                        url = ('Post "https://api.torvelin.com/v1/withdraw/create"' if withdraw
                               else CHECK_ERROR.removesuffix(": "))
                        self.assertFailure(outcome, f"{url}: CONNECT tunnel failed, response 407\n"
                                                    + refused(address, method))
                        self.assertEqual(self.requests, [])
                    self.proxy_saw(squid, [f"CONNECT {status}" for status in connects])
                    squid.stop()

    def test_a_later_tunnel_of_the_exchange_goes_with_the_method_learned(self):
        # A redirected withdrawal goes on a connection of its own, through a tunnel of its own.
        squid = self.squid(("digest",), False)
        self.answer(redirect("https://api.torvelin.com/v1/withdraw/again", 307), Response(200, WITHDRAWAL))
        outcome = self.run_with_service("withdraw", "10,50", "email", "a@b.c",
                                        extra_env={"HTTPS_PROXY": f"http://{RIGHT}@127.0.0.1:{squid.port}"})
        self.assertEqual((outcome.stderr, outcome.status), (b"", 0))
        self.assertEqual(len(self.requests), 2)
        self.proxy_saw(squid, ["CONNECT 407", "CONNECT 200", "CONNECT 200"])

    def test_kerberos_variables_come_from_the_shell_never_from_env(self):
        squid = self.squid(("negotiate",), False)
        address = f"127.0.0.1:{squid.port}"
        self.write_file(".env", "".join(f"{name}={value}\n" for name, value in self.kdc.environment.items()).encode())
        self.assertFailure(self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": f"http://{address}"}),
                           CHECK_ERROR + "CONNECT tunnel failed, response 407\n" + refused(address, "Negotiate"))
        self.answer(Response(200, PAID))
        outcome = self.run_with_service("checkpix", "x", extra_env={"HTTPS_PROXY": f"http://{address}",
                                                                     **self.kdc.environment})
        self.assertOutcome(outcome, stdout=b"status=PAID\n")

    def test_a_plain_request_through_http_proxy_is_sent_again_only_without_a_body(self):
        squid = self.squid(("digest",), False)
        address = f"127.0.0.1:{squid.port}"
        proxies = {"HTTP_PROXY": f"http://{RIGHT}@{address}"}
        self.answer(redirect("http://plain.torvelin.com/v1/paid"), Response(200, PAID))
        self.assertOutcome(self.run_with_service("checkpix", "x", extra_env=proxies), stdout=b"status=PAID\n")
        self.proxy_saw(squid, ["GET 407", "GET 200"])
        # Refused once more: the proxy's answer is the request's, and its line names the method.
        self.answer(redirect("http://plain.torvelin.com/v1/paid"))
        outcome = self.run_with_service("checkpix", "x", extra_env={"HTTP_PROXY": f"http://ana:errada@{address}"})
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        lines = outcome.stderr.decode().split("\n")
        self.assertTrue(lines[0].startswith("Erro: requisição falhou (407): "), lines[0])
        self.assertEqual(lines[-2:], [refused(address, "Digest").replace("HTTPS_PROXY", "HTTP_PROXY"), ""])
        self.proxy_saw(squid, ["GET 407", "GET 200", "GET 407", "GET 407"])
        # The body went to the proxy with Basic; Digest would send it again.
        self.answer(redirect("http://plain.torvelin.com/v1/paid", 307))
        outcome = self.run_with_service("withdraw", "10,50", "email", "a@b.c", extra_env=proxies)
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        lines = outcome.stderr.decode().split("\n")
        self.assertTrue(lines[0].startswith("Erro: requisição falhou (407): "), lines[0])
        self.assertIn(f"O proxy {address} de HTTP_PROXY pede autenticação Digest (407), que enviaria o corpo do "
                      "pedido uma segunda vez: o cliente não o reenviou.", lines)
        self.proxy_saw(squid, ["GET 407", "GET 200", "GET 407", "GET 407", "POST 407"])
        self.assertEqual(len(self.requests), 4)  # the three redirects and the status check


class RecipesThroughSquidTest(test_recipes.RecipeTest):
    """The README's recipes in a sandbox shell whose HTTPS_PROXY is a squid with credentials, in front of
    the sandbox."""

    def sandbox_session(self, session: str) -> tuple[dict[str, str], dict[str, str]]:
        squid = Squid.or_skip(self, CREDENTIALS)
        start = squid.shell_start("${HTTPS_PROXY##*:}")
        through = f"export HTTPS_PROXY=http://{ENCODED}@127.0.0.1:{squid.port}"
        return super().sandbox_session("\n".join([start, through, session, squid.shell_stop(), ""]))

    # The man page's recipes are the README's: through squid they are run once, as the README's.
    test_man_page_recipes = None


if __name__ == "__main__":
    unittest.main()
