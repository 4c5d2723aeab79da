"""Redirects from end to end: which are followed, the headers they carry, where the credential goes; the main
ones over HTTP/1.1 and HTTP/2."""

import itertools
import unittest
from typing import Any

from content_codings import ACCEPT_ENCODING
from quenvo_fake.answers import redirect
from quenvo_fake.http_types import Request, Response
from service_case import API_HOST, API_KEY, PROTOCOLS, USER_AGENT, ServiceTestCase

FIRST = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
PAID = b'{"data":{"status":"PAID"},"error":null}'
BEARER = "Bearer " + API_KEY


def quoted(text: str) -> str:
    """`text` as the client's messages quote it, for the characters that these tests use."""
    escapes = {"\t": "\\t", "\v": "\\v", "\f": "\\f", "\x01": "\\x01", "\x7f": "\\x7f", '"': '\\"', "\\": "\\\\"}
    return '"' + "".join(escapes.get(c, c) for c in text) + '"'


def summary(request: Request) -> tuple[bool, str, int, str, str | None, str | None]:
    return (request.tls, request.host, request.port, request.target, request.header("Authorization"),
            request.header("Referer"))


class RedirectTest(ServiceTestCase):
    def run_check(self, expected: bytes = b"status=PAID\n", **kwargs: Any) -> list[Request]:
        self.assertOutcome(self.run_with_service("checkpix", "x", **kwargs), stdout=expected)
        return self.requests

    def test_the_credential_follows_to_the_same_host_and_its_subdomains(self):
        for protocol in PROTOCOLS:
            with self.over(protocol):
                self.answer(redirect("/v1/moved", 301), redirect("https://sub.api.torvelin.com:8443/a", 302),
                            redirect("https://b\u00fccher.api.torvelin.com/b", 303),
                            redirect("//api.torvelin.com/c", 307), redirect("d?e=f", 308), Response(200, PAID))
                requests = self.run_check()
                self.assertEqual([summary(r) for r in requests], [
                    (True, API_HOST, 443, "/v1/pixQrCode/check?id=x", BEARER, None),
                    (True, API_HOST, 443, "/v1/moved", BEARER, FIRST),
                    (True, "sub.api.torvelin.com", 8443, "/a", BEARER, "https://api.torvelin.com/v1/moved"),
                    (True, "xn--bcher-kva.api.torvelin.com", 443, "/b", BEARER,
                     "https://sub.api.torvelin.com:8443/a"),
                    (True, API_HOST, 443, "/c", BEARER, "https://xn--bcher-kva.api.torvelin.com/b"),
                    (True, API_HOST, 443, "/d?e=f", BEARER, "https://api.torvelin.com/c"),
                ])
                for request in requests[1:]:
                    self.assertEqual(request.method, "GET")
                    self.assertEqual(request.header("Accept"), "application/json")
                    self.assertEqual(request.body, b"")

    def test_another_host_gets_no_credential_even_when_the_chain_comes_back(self):
        for protocol in PROTOCOLS:
            with self.over(protocol):
                self.answer(redirect("https://torvelin.com/a"), redirect("https://api.torvelin.com/b"),
                            Response(200, PAID))
                requests = self.run_check()
                self.assertEqual([summary(r) for r in requests], [
                    (True, API_HOST, 443, "/v1/pixQrCode/check?id=x", BEARER, None),
                    (True, "torvelin.com", 443, "/a", None, FIRST),
                    (True, API_HOST, 443, "/b", None, "https://torvelin.com/a"),
                ])
                self.assertEqual(requests[1].header("Accept"), "application/json")
                self.assertEqual([r.header("User-Agent") for r in requests], [USER_AGENT] * 3)

    def test_names_that_only_look_alike_get_no_credential(self):
        for location in ["https://API.TORVELIN.COM/a", "https://evilapi.torvelin.com/a",
                         "https://api.torvelin.com.evil.example/a", "https://api.torvelin.com@evil.example/a",
                         "https://192.0.2.1/a"]:
            with self.subTest(location=location):
                self.service.requests.clear()
                self.answer(redirect(location), Response(200, PAID))
                requests = self.run_check()
                self.assertEqual(len(requests), 2)
                # A user name in the URL may bring its own Basic credential, never the bearer one.
                self.assertNotEqual(requests[1].header("Authorization"), BEARER)

    def test_plain_http_never_carries_the_credential_or_a_referer(self):
        self.answer(redirect("http://api.torvelin.com/plain"), redirect("/again"),
                    redirect("https://api.torvelin.com/secure"), Response(200, PAID))
        requests = self.run_check()
        self.assertEqual([r.header("User-Agent") for r in requests], [USER_AGENT] * 4)
        self.assertEqual([summary(r) for r in requests], [
            (True, API_HOST, 443, "/v1/pixQrCode/check?id=x", BEARER, None),
            (False, API_HOST, 80, "/plain", None, None),
            (False, API_HOST, 80, "/again", None, "http://api.torvelin.com/plain"),
            (True, API_HOST, 443, "/secure", None, "http://api.torvelin.com/again"),
        ])

    def test_the_location_loses_only_the_spaces_and_tabs_around_it(self):
        self.answer(redirect(" \t/v1/p\u00a0\t "), redirect("/v1/q\u3000"), Response(200, PAID))
        requests = self.run_check()
        self.assertEqual([r.target for r in requests[1:]], ["/v1/p%C2%A0", "/v1/q%E3%80%80"])

    def test_a_path_escapes_what_no_url_holds_raw(self):
        self.answer(redirect("/v1/a\\b|c"), Response(200, PAID))
        self.assertEqual([r.target for r in self.run_check()[1:]], ["/v1/a%5Cb%7Cc"])

    def test_each_plain_http_hop_names_its_own_host_on_a_shared_proxy_connection(self):
        chains = [
            ["http://[2001:db8::1]/a", "http://api.torvelin.com/b", "http://[2001:db8::1]:8080/c"],
            ["http://api.torvelin.com/b", "http://[2001:db8::1]/a", "http://plain.torvelin.com:8080/c"],
        ]
        for chain in chains:
            with self.subTest(chain=chain):
                self.service.requests.clear()
                self.answer(*[redirect(location) for location in chain], Response(200, PAID))
                hosts = [r.header("Host") for r in self.run_check()[1:]]
                self.assertEqual(hosts, [location.split("/")[2] for location in chain])

    def test_the_tenth_redirect_answer_ends_the_exchange(self):
        for protocol in PROTOCOLS:
            with self.over(protocol):
                self.answer(*[redirect(f"/v1/r{n}", 302, body=b"moved " * 100) for n in range(1, 11)])
                outcome = self.run_with_service("checkpix", "x")
                self.assertFailure(outcome, 'Get "https://api.torvelin.com/v1/r10": stopped after 10 redirects')
                self.assertEqual(len(self.requests), 10)

    def test_nine_redirects_are_followed(self):
        for protocol in PROTOCOLS:
            with self.over(protocol):
                self.answer(*[redirect(f"/v1/r{n}", 307) for n in range(1, 10)], Response(200, PAID))
                self.assertEqual(self.run_check()[-1].target, "/v1/r9")
                self.assertEqual(len(self.requests), 10)

    def test_answers_that_are_not_followed_are_decoded(self):
        for status in [300, 301, 302, 303, 305, 306, 307, 308]:
            with self.subTest(status=status):
                self.service.requests.clear()
                headers = [("Location", "/elsewhere")] if status in (300, 305, 306) else []
                self.answer(Response(status, PAID, headers=headers))
                self.assertEqual(len(self.run_check()), 1)

    def test_a_redirect_without_location_and_without_body_fails_to_parse(self):
        self.answer(Response(302, b""))
        outcome = self.run_with_service("checkpix", "x")
        self.assertEqual(outcome.status, 1)
        self.assertTrue(outcome.stderr.startswith("Erro: falha ao parsear resposta: ".encode()), outcome.stderr)

    def test_locations_that_cannot_be_followed(self):
        cases = [
            ("ftp://files.example/x", 'Get "ftp://files.example/x": unsupported protocol scheme "ftp"'),
            ("https://evil.example%2F.api.torvelin.com/", f'Get "{FIRST}": failed to parse Location header '
                                                         '"https://evil.example%2F.api.torvelin.com/": '
                                                         'invalid URL escape "%2F"'),
        ]
        # Refused before anything goes to them: a URL that parsers read apart, and user information that
        # would become a Basic credential for another host.
        refused = [("/v1/a%zz", 'invalid URL escape "%zz"'), ("/%/", 'invalid URL escape "%/"')]
        refused += [(f"/v1/a{c}b", "net/url: invalid control character in URL") for c in "\t\v\f\x01\x7f"]
        refused += [("https://us er:pw@other.example/x", "net/url: invalid userinfo")]
        for location, reason in refused:
            cases.append((location, f'Get "{FIRST}": failed to parse Location header {quoted(location)}: {reason}'))
        for location, message in cases:
            with self.subTest(location=location):
                self.service.requests.clear()
                self.answer(redirect(location))
                self.assertFailure(self.run_with_service("checkpix", "x"), message)
                self.assertEqual(len(self.requests), 1)

    def test_an_error_status_after_a_redirect_shows_its_body(self):
        self.answer(redirect("/v1/other"), Response(404, b"not here\n"))
        self.assertFailure(self.run_with_service("checkpix", "x"), "requisição falhou (404): not here")


CHARGE = (b'{"data":{"id":"pix_1","brCode":"000201","status":"PENDING"},"error":null}')
CREATE_BODY = b'{"amount":1050,"expiresIn":1800}'


class PostRedirectTest(ServiceTestCase):
    """Redirects of a POST, through the pix command."""

    def run_pix(self) -> list[Request]:
        self.assertOutcome(self.run_with_service("pix", "10,50"), stdout=b"000201\nID: pix_1\n")
        return self.requests

    def test_exact_headers_of_a_post(self):
        for protocol in PROTOCOLS:
            with self.over(protocol):
                self.answer(Response(201, CHARGE))
                self.assertHeaders(self.run_pix()[0], [
                    ("Host", API_HOST),
                    ("Accept-Encoding", ACCEPT_ENCODING),
                    ("User-Agent", USER_AGENT),
                    ("Authorization", BEARER),
                    ("Content-Type", "application/json"),
                    ("Content-Length", str(len(CREATE_BODY))),
                ])

    def test_found_and_see_other_turn_the_post_into_a_get_without_body(self):
        for protocol, status in itertools.product(PROTOCOLS, [301, 302, 303]):
            with self.over(protocol), self.subTest(status=status):
                self.answer(redirect("/v1/created", status), Response(200, CHARGE))
                first, second = self.run_pix()
                self.assertEqual((first.method, first.body), ("POST", CREATE_BODY))
                self.assertEqual((second.method, second.target, second.body), ("GET", "/v1/created", b""))
                # The first request's headers go along, Content-Type included; only the body and its length go.
                self.assertHeaders(second, [("Host", API_HOST), ("Accept-Encoding", ACCEPT_ENCODING),
                                            ("User-Agent", USER_AGENT),
                                            ("Authorization", BEARER), ("Content-Type", "application/json"),
                                            ("Referer", "https://api.torvelin.com/v1/pixQrCode/create")])

    def test_temporary_and_permanent_redirects_repeat_the_post(self):
        for protocol, status in itertools.product(PROTOCOLS, [307, 308]):
            with self.over(protocol), self.subTest(status=status):
                self.answer(redirect("https://sub.api.torvelin.com/v2/create", status), Response(201, CHARGE))
                first, second = self.run_pix()
                self.assertEqual((second.method, second.host, second.target, second.body),
                                 ("POST", "sub.api.torvelin.com", "/v2/create", CREATE_BODY))
                self.assertEqual(second.header("Content-Type"), "application/json")
                self.assertEqual(second.header("Authorization"), BEARER)

    def test_a_body_dropped_once_stays_dropped(self):
        self.answer(redirect("/v1/a", 303), redirect("/v1/b", 307), redirect("/v1/c", 308), Response(200, CHARGE))
        requests = self.run_pix()
        self.assertEqual([(r.method, r.target, r.body, r.header("Content-Type")) for r in requests], [
            ("POST", "/v1/pixQrCode/create", CREATE_BODY, "application/json"),
            ("GET", "/v1/a", b"", "application/json"),
            ("GET", "/v1/b", b"", "application/json"),
            ("GET", "/v1/c", b"", "application/json"),
        ])

    def test_errors_after_a_redirect_name_the_post_and_the_failing_url(self):
        for protocol in PROTOCOLS:
            with self.over(protocol):
                self.answer(*[redirect(f"/v1/r{n}", 307) for n in range(1, 11)])
                self.assertFailure(self.run_with_service("pix", "10,50"),
                                   'Post "https://api.torvelin.com/v1/r10": stopped after 10 redirects')
                # One POST for each of the ten hops, never one more.
                self.assertEqual([(r.method, r.body) for r in self.requests], [("POST", CREATE_BODY)] * 10)


if __name__ == "__main__":
    unittest.main()
