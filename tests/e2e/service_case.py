"""A test case that runs the binary against a fresh fake payment service (quenvo_fake.service).

    class MyTest(ServiceTestCase):
        def test_something(self):
            self.answer_json({"data": {"status": "PAID"}, "error": None})
            outcome = self.run_with_service("checkpix", "abc")            # key API_KEY is set
            self.assertOutcome(outcome, stdout=b"status=PAID\\n")
            request = self.only_request()                                  # quenvo_fake.http_types.Request
            self.assertEqual(request.target, "/v1/pixQrCode/check?id=abc")

`self.service` is the FakeService (script it with self.service.answer(...), read self.service.requests);
override make_handler() to answer from a handler object instead of a script. It speaks HTTP/1.1; a test runs
over HTTP/2 too with

            for protocol in PROTOCOLS:
                with self.over(protocol):                                  # a subtest of its own
                    ...
"""

import json
from collections.abc import Iterable, Iterator, Mapping
from contextlib import contextmanager
from typing import Any

from harness import CliTestCase, Outcome, base_environment, project_version
from quenvo_fake.http_types import HTTP1, HTTP2, Headers, Request, Response
from quenvo_fake.answers import Scripted
from quenvo_fake.service import FakeService, Handler

API_KEY = "test-key-7f3a9c"
API_HOST = "api.torvelin.com"
USER_AGENT = "quenvo-cli/" + project_version()
PROTOCOLS = (HTTP1, HTTP2)


class ServiceTestCase(CliTestCase):
    """Starts a FakeService for each test; runs the binary with its proxy, its CA and an API key."""

    def setUp(self) -> None:
        super().setUp()
        self.service = FakeService(handler=self.make_handler()).start()
        self.addCleanup(self.service.stop)

    def make_handler(self) -> Handler | None:
        """The handler for answers beyond the script; None: every request must be scripted."""
        return None

    # --- scripting ---

    @contextmanager
    def over(self, protocol: str) -> Iterator[None]:
        """Runs the block in a subtest with the service offering `protocol` and no request recorded yet; then
        checks that every request that came over TLS came over that protocol (the client negotiated it)."""
        with self.subTest(protocol=protocol):
            self.service.protocol = protocol
            self.service.requests.clear()
            yield
            protocols = [request.protocol for request in self.requests if request.tls]
            self.assertEqual(protocols, [protocol] * len(protocols))

    def answer(self, *answers: Scripted) -> None:
        self.service.answer(*answers)

    def answer_json(self, value: object, status: int = 200, headers: Iterable[tuple[str, str]] = ()) -> None:
        """Queues an answer whose body is `value` as compact JSON (bytes and str are sent as they are)."""
        if isinstance(value, bytes):
            body = value
        elif isinstance(value, str):
            body = value.encode()
        else:
            body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()
        self.service.answer(Response(status=status, body=body, headers=list(headers)))

    # --- running ---

    def service_environment(self, key: str | None = API_KEY,
                            extra_env: Mapping[str, str] | None = None) -> dict[str, str]:
        """The base environment plus the proxy, the CA and TORVELIN_API_KEY (left out when key is None)."""
        env = base_environment()
        env.update(self.service.environment())
        if key is not None:
            env["TORVELIN_API_KEY"] = key
        if extra_env:
            env.update(extra_env)
        return env

    def run_with_service(self, *args: str | bytes, key: str | None = API_KEY,
                         extra_env: Mapping[str, str] | None = None, **run_args: Any) -> Outcome:
        return self.run_cli(*args, env=self.service_environment(key, extra_env), **run_args)

    # --- inspecting ---

    @property
    def requests(self) -> list[Request]:
        return list(self.service.requests)

    def only_request(self) -> Request:
        requests = self.requests
        self.assertEqual(len(requests), 1, [(r.method, r.host, r.target) for r in requests])
        return requests[0]

    def assertHeaders(self, request: Request, expected: Headers) -> None:
        """The request's header fields are `expected` as HTTP/1.1 writes them. Over HTTP/2 the Host field is
        :authority among the pseudo-header fields, which come first, and the others follow in lower case."""
        if request.protocol == HTTP1:
            self.assertEqual(request.headers, expected)
            return
        pseudo = {name: value for name, value in request.headers if name.startswith(":")}
        self.assertEqual(request.headers[:len(pseudo)], list(pseudo.items()))
        host = next(value for name, value in expected if name.lower() == "host")
        self.assertEqual(pseudo, {":method": request.method, ":path": request.target, ":scheme": "https",
                                  ":authority": host})
        self.assertEqual(request.headers[len(pseudo):],
                         [(name.lower(), value) for name, value in expected if name.lower() != "host"])

    def assertFailure(self, outcome: Outcome, message: str | bytes, stdout: bytes = b"") -> None:
        """The run failed with the error line "Erro: <message>" and status 1."""
        if isinstance(message, str):
            message = message.encode()
        self.assertOutcome(outcome, stdout=stdout, stderr=b"Erro: " + message + b"\n", status=1)
