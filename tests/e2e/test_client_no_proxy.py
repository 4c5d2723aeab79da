"""Proxy exceptions from end to end, in a network namespace of the test's own where api.torvelin.com
is a TLS server on 127.0.0.1:443 (through a hosts file of its own) and the proxy a closed port.

The test re-runs this file inside the namespace (`--inside`), which serves the API host, runs the
binary once per row and prints the outcomes as JSON; the test then checks them. It skips when the
namespace cannot be made (not root, no unshare, or a kernel that refuses)."""

import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import unittest

from harness import BINARY, CliTestCase, base_environment
from net_namespace import bring_loopback_up, namespace_prefix
from quenvo_fake.authority import shared_authority
from quenvo_fake.http_types import Response
from quenvo_fake.wire import Reader, head_bytes, read_head

API_HOST = "api.torvelin.com"
PAID = b'{"data":{"status":"PAID"},"error":null}'
DEAD_PROXY = "http://127.0.0.1:9"  # nothing listens inside the namespace
ROWS: list[tuple[dict[str, str], bool]] = [  # (variables beside HTTPS_PROXY, whether the run goes direct)
    ({"NO_PROXY": "*.torvelin.com"}, True),
    ({"NO_PROXY": "api.torvelin.com:443"}, True),
    ({"NO_PROXY": "example.com,*"}, True),
    ({"NO_PROXY": "", "no_proxy": " EXAMPLE.com , .Torvelin.COM "}, True),
    # Both set: the upper-case one wins, either way round.
    ({"NO_PROXY": "api.torvelin.com", "no_proxy": "example.com"}, True),
    ({"NO_PROXY": "example.com", "no_proxy": "api.torvelin.com"}, False),
    ({}, False),
    ({"NO_PROXY": "api.torvelin.com:8443"}, False),
    ({"NO_PROXY": "example.com,torvelin.com.example"}, False),
    # A leading dot names the subdomains alone (libcurl's own reading would take the host itself too).
    ({"NO_PROXY": ".api.torvelin.com"}, False),
    ({"HTTPS_PROXY": "", "ALL_PROXY": DEAD_PROXY, "all_proxy": DEAD_PROXY}, True),  # libcurl's own: never read
]


class NoProxyTest(CliTestCase):
    def setUp(self):
        super().setUp()
        hosts_file = self.write_file("hosts", f"127.0.0.1 localhost {API_HOST}\n".encode())
        self.prefix = namespace_prefix(self, {"/etc/hosts": hosts_file})

    def test_the_exception_forms_go_direct_and_the_others_to_the_proxy(self):
        authority = shared_authority()
        certificate, key = authority.certificate_for(API_HOST)
        inside = subprocess.run(
            [*self.prefix, sys.executable, "-B", os.path.abspath(__file__), "--inside", authority.ca_file,
             certificate, key],
            cwd=self.workdir, env={**os.environ, "QUENVO_BIN": BINARY}, capture_output=True, timeout=120)
        self.assertEqual(inside.returncode, 0, inside.stderr.decode(errors="replace"))
        outcomes = json.loads(inside.stdout)
        self.assertEqual(len(outcomes), len(ROWS))
        for (variables, direct), outcome in zip(ROWS, outcomes):
            with self.subTest(variables=variables):
                if direct:
                    self.assertEqual((outcome["stdout"], outcome["stderr"], outcome["status"]),
                                     ("status=PAID\n", "", 0))
                    self.assertEqual(outcome["served"], 1)
                else:
                    self.assertEqual((outcome["stdout"], outcome["status"], outcome["served"]), ("", 1, 0))
                    self.assertTrue(outcome["stderr"].startswith(
                        f'Erro: Get "https://{API_HOST}/v1/pixQrCode/check?id=x": '), outcome["stderr"])


# --- inside the namespace ---

def serve_api_host(certificate: str, key: str, served: list[int]) -> None:
    """Answers every request on 127.0.0.1:443 over TLS with a paid charge; counts them in `served`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)

    class Handler(socketserver.BaseRequestHandler):
        def handle(self) -> None:
            try:
                with context.wrap_socket(self.request, server_side=True) as tls:
                    if read_head(Reader(tls)) is not None:
                        served.append(1)
                        tls.sendall(head_bytes(Response(200, PAID)) + PAID)
            except (OSError, ssl.SSLError):
                pass

    server = socketserver.ThreadingTCPServer(("127.0.0.1", 443), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()


def run_rows(ca_file: str, certificate: str, key: str) -> None:
    bring_loopback_up()
    served: list[int] = []
    serve_api_host(certificate, key, served)
    outcomes: list[dict[str, object]] = []
    for variables, _ in ROWS:
        env = {**base_environment(), "TORVELIN_API_KEY": "test-key", "SSL_CERT_FILE": ca_file,
               "HTTPS_PROXY": DEAD_PROXY, **variables}
        before = len(served)
        done = subprocess.run([os.environ["QUENVO_BIN"], "checkpix", "x"], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=60)
        outcomes.append({"stdout": done.stdout.decode(errors="replace"), "stderr": done.stderr.decode(errors="replace"),
                         "status": done.returncode, "served": len(served) - before})
    json.dump(outcomes, sys.stdout)


if __name__ == "__main__" and sys.argv[1:2] == ["--inside"]:
    run_rows(*sys.argv[2:5])
