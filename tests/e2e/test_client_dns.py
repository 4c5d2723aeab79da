"""A name server that never answers, from end to end: in a network namespace of the test's own whose
resolver asks 127.0.0.1, where a socket takes the queries and answers none, with waits that would
run for minutes, a run without proxy still ends within its 15 seconds (libcurl must not wait for its
resolver thread when it is done).

The test re-runs this file inside the namespace (`--inside`), which runs the binary and prints the
outcome as JSON. It skips when the namespace cannot be made (not root, no unshare, or a kernel that
refuses)."""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

from harness import BINARY, CliTestCase, base_environment
from net_namespace import bring_loopback_up, namespace_prefix

API_HOST = "api.torvelin.com"
# glibc's resolver: each query waits 30 seconds, five times over.
RESOLV_CONF = b"nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"
TIME_LIMIT = 15.5


class SilentNameServerTest(CliTestCase):
    def setUp(self):
        super().setUp()
        hosts = self.write_file("hosts", b"127.0.0.1 localhost\n")
        resolv = self.write_file("resolv.conf", RESOLV_CONF)
        self.prefix = namespace_prefix(self, {"/etc/hosts": hosts, "/etc/resolv.conf": resolv})

    def test_a_silent_name_server_ends_the_run_within_its_time(self):
        inside = subprocess.run([*self.prefix, sys.executable, "-B", os.path.abspath(__file__), "--inside"],
                                cwd=self.workdir, env={**os.environ, "QUENVO_BIN": BINARY}, capture_output=True,
                                timeout=120)
        self.assertEqual(inside.returncode, 0, inside.stderr.decode(errors="replace"))
        outcome = json.loads(inside.stdout)
        self.assertEqual((outcome["stdout"], outcome["status"]), ("", 1))
        self.assertTrue(outcome["stderr"].startswith(f'Erro: Get "https://{API_HOST}/v1/pixQrCode/check?id=x": '),
                        outcome["stderr"])
        self.assertGreater(outcome["queries"], 0, "the name server was never asked")
        self.assertLess(outcome["seconds"], TIME_LIMIT)


# --- inside the namespace ---

def run_once():
    bring_loopback_up()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as name_server:
        name_server.bind(("127.0.0.1", 53))
        name_server.setblocking(False)
        env = {**base_environment(), "TORVELIN_API_KEY": "test-key"}
        started = time.monotonic()
        done = subprocess.run([os.environ["QUENVO_BIN"], "checkpix", "x"], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=100)
        seconds = time.monotonic() - started
        queries = 0
        while True:
            try:
                name_server.recv(4096)
                queries += 1
            except BlockingIOError:
                break
    json.dump({"stdout": done.stdout.decode(errors="replace"), "stderr": done.stderr.decode(errors="replace"),
               "status": done.returncode, "seconds": seconds, "queries": queries}, sys.stdout)


if __name__ == "__main__" and sys.argv[1:2] == ["--inside"]:
    run_once()
