"""A test case that runs the binary against a fresh fake payment service (fake.fake_service).

    class MyTest(ServiceTestCase):
        def test_something(self):
            self.answer_json({"data": {"status": "PAID"}, "error": None})
            outcome = self.run_with_service("checkpix", "abc")            # key API_KEY is set
            self.assertOutcome(outcome, stdout=b"status=PAID\\n")
            request = self.only_request()                                  # fake.http_types.Request
            self.assertEqual(request.target, "/v1/pixQrCode/check?id=abc")

`self.service` is the FakeService (script it with self.service.answer(...), read self.service.requests);
override make_handler() to answer from a handler object instead of a script.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from e2e.harness import CliTestCase, base_environment  # noqa: E402
from fake.fake_service import (CutOff, FakeService, Hangup, ResetWhileWriting, Silent, Trickle,  # noqa: E402,F401
                               redirect)
from fake.http_types import Request, Response  # noqa: E402,F401

API_KEY = "test-key-7f3a9c"
API_HOST = "api.torvelin.com"


def _project_version():
    """The version as the build has it: the one of the project in the top CMakeLists.txt."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
        return re.search(r"project\(quenvo-cli VERSION ([0-9.]+)", f.read()).group(1)


USER_AGENT = "quenvo-cli/" + _project_version()


class ServiceTestCase(CliTestCase):
    """Starts a FakeService for each test; runs the binary with its proxy, its CA and an API key."""

    def setUp(self):
        super().setUp()
        self.service = FakeService(handler=self.make_handler()).start()
        self.addCleanup(self.service.stop)

    def make_handler(self):
        """The handler for answers beyond the script; None: every request must be scripted."""
        return None

    # --- scripting ---

    def answer(self, *answers):
        self.service.answer(*answers)

    def answer_json(self, value, status=200, headers=()):
        """Queues an answer whose body is `value` as compact JSON (bytes and str are sent as they are)."""
        if isinstance(value, bytes):
            body = value
        elif isinstance(value, str):
            body = value.encode()
        else:
            body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()
        self.service.answer(Response(status=status, body=body, headers=list(headers)))

    # --- running ---

    def service_environment(self, key=API_KEY, extra_env=None):
        """The base environment plus the proxy, the CA and TORVELIN_API_KEY (left out when key is None)."""
        env = base_environment()
        env.update(self.service.environment())
        if key is not None:
            env["TORVELIN_API_KEY"] = key
        if extra_env:
            env.update(extra_env)
        return env

    def run_with_service(self, *args, key=API_KEY, extra_env=None, **run_args):
        return self.run_cli(*args, env=self.service_environment(key, extra_env), **run_args)

    # --- inspecting ---

    @property
    def requests(self):
        return list(self.service.requests)

    def only_request(self) -> Request:
        requests = self.requests
        self.assertEqual(len(requests), 1, [(r.method, r.host, r.target) for r in requests])
        return requests[0]

    def assertFailure(self, outcome, message, stdout=b""):
        """The run failed with the error line "Erro: <message>" and status 1."""
        if isinstance(message, str):
            message = message.encode()
        self.assertOutcome(outcome, stdout=stdout, stderr=b"Erro: " + message + b"\n", status=1)
