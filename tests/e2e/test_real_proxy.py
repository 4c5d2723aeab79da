"""The proxy settings and the proxy's lines against a real squid, where one is installed: Basic
credentials with special characters, its 407 without or with wrong credentials, its refusal of a tunnel to
another port, and the README's recipes run through it. Skipped when squid is absent."""

import unittest
from urllib.parse import quote

import test_recipes
from harness import Outcome
from quenvo_fake.answers import redirect
from quenvo_fake.http_types import Response
from real_proxy import Squid
from service_case import API_HOST, ServiceTestCase

CREDENTIALS = ("ana", "p@ss w\u00f6rd:%#")
ENCODED = ":".join(quote(part, safe="") for part in CREDENTIALS)
CHECK_ERROR = 'Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": '
PAID = b'{"data":{"status":"PAID"},"error":null}'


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
