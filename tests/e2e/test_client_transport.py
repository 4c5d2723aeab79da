"""The transport from end to end: trust, proxies, broken answers, signals and when libcurl is loaded."""

import os
import pathlib
import signal
import socket
import subprocess
import unittest

from harness import BINARY, SIGPIPE_STATUS, Outcome
from quenvo_fake.answers import Answer, CutOff, Hangup, Trickle, redirect
from quenvo_fake.authority import CertificateAuthority
from quenvo_fake.http_types import Response
from service_case import API_KEY, ServiceTestCase

CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
PAID = b'{"data":{"status":"PAID"},"error":null}'


class TransportTest(ServiceTestCase):
    def closed_port(self) -> int:
        """A loopback port that nothing listens on: bound, never listening, and kept until the test ends,
        so that no other test's server can take it meanwhile."""
        s = socket.socket()
        self.addCleanup(s.close)
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port

    def assertTransportError(self, outcome: Outcome, url: str = CHECK_URL, method: str = "Get",
                             contains: str = "") -> None:
        prefix = f'Erro: {method} "{url}": '.encode()
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1), outcome.stderr)
        self.assertTrue(outcome.stderr.startswith(prefix), outcome.stderr)
        self.assertTrue(outcome.stderr.endswith(b"\n") and outcome.stderr.count(b"\n") == 1, outcome.stderr)
        self.assertGreater(len(outcome.stderr), len(prefix) + 1)
        self.assertIn(contains.encode(), outcome.stderr)
        self.assertNotIn(API_KEY.encode(), outcome.stderr)

    def test_a_certificate_from_another_authority_is_refused(self):
        stranger = CertificateAuthority()
        self.addCleanup(stranger.remove)
        outcome = self.run_with_service("checkpix", "x", extra_env={"SSL_CERT_FILE": stranger.ca_file})
        self.assertTransportError(outcome, contains="certificate")
        self.assertEqual(self.requests, [])

    def test_a_certificate_for_another_name_is_refused(self):
        self.service.certificate_names["api.torvelin.com"] = "other.example"
        self.assertTransportError(self.run_with_service("checkpix", "x"))
        self.assertEqual(self.requests, [])

    def test_the_trust_store_directory_comes_from_ssl_cert_dir(self):
        directory = os.path.join(self.workdir, "certs")
        os.mkdir(directory)
        subject_hash = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", self.service.ca_file],
                                      check=True, capture_output=True, text=True).stdout.strip()
        os.symlink(self.service.ca_file, os.path.join(directory, subject_hash + ".0"))
        env = self.service_environment()
        del env["SSL_CERT_FILE"]
        self.assertTransportError(self.run_cli("checkpix", "x", env=env), contains="certificate")
        self.answer(Response(200, PAID))
        self.assertOutcome(self.run_cli("checkpix", "x", env={**env, "SSL_CERT_DIR": directory}),
                           stdout=b"status=PAID\n")

    def test_proxy_and_trust_store_can_come_from_the_environment_file(self):
        env_file = "".join(f"{name}={value}\n" for name, value in self.service.environment().items())
        self.write_file(".env", f"TORVELIN_API_KEY={API_KEY}\n{env_file}".encode())
        self.answer(Response(200, PAID))
        self.assertOutcome(self.run_cli("checkpix", "x"), stdout=b"status=PAID\n")
        self.assertEqual(len(self.requests), 1)

    def test_proxy_variables_in_their_order(self):
        dead = f"http://127.0.0.1:{self.closed_port()}"
        live = self.service.proxy_url
        cases = [
            ({"HTTPS_PROXY": live, "https_proxy": dead}, True),
            ({"HTTPS_PROXY": "", "https_proxy": live}, True),
            ({"https_proxy": live}, True),
            ({"HTTPS_PROXY": dead, "https_proxy": live}, False),
        ]
        for variables, works in cases:
            with self.subTest(variables=variables):
                env = self.service_environment()
                del env["HTTPS_PROXY"]
                env.update(variables)
                if works:
                    self.answer(Response(200, PAID))
                    self.assertOutcome(self.run_cli("checkpix", "x", env=env), stdout=b"status=PAID\n")
                else:
                    self.assertTransportError(self.run_cli("checkpix", "x", env=env), contains="127.0.0.1")

    def test_plain_http_targets_use_the_http_proxy_variables_and_loopback_goes_direct(self):
        named = "http://plain.torvelin.com/direct"
        loopback = f"http://127.0.0.1:{self.service.port}/direct"
        localhost = f"http://localhost:{self.service.port}/direct"
        live = self.service.proxy_url
        dead = f"http://127.0.0.1:{self.closed_port()}"
        cases: list[tuple[str, dict[str, str], bool]] = [
            (named, {}, False),                                    # through HTTP_PROXY
            (named, {"HTTP_PROXY": "", "http_proxy": live}, False),
            (named, {"NO_PROXY": "plain.torvelin.com:443"}, False),  # the exception names another port
            (loopback, {}, True),                                  # loopback never goes through a proxy
            (localhost, {"HTTP_PROXY": dead}, True),
        ]
        # The shorthands of 127.0.0.1 that libcurl connects to as that address are loopback too.
        for shorthand in ["0x7f.1", "127.1", "2130706433", "0177.0.0.1"]:
            cases.append((f"http://{shorthand}:{self.service.port}/direct", {"HTTP_PROXY": dead}, True))
        for target, variables, straight in cases:
            with self.subTest(target=target, variables=variables):
                self.service.requests.clear()
                self.service.direct.clear()
                self.answer(redirect(target), Response(200, PAID))
                self.assertOutcome(self.run_with_service("checkpix", "x", extra_env=variables),
                                   stdout=b"status=PAID\n")
                self.assertEqual(len(self.requests), 2)
                self.assertEqual(len(self.service.direct), 1 if straight else 0)
                self.assertIsNone(self.requests[1].header("Authorization"))

    def tls_server(self, certificate: str, key: str, *options: str) -> int:
        """Starts `openssl s_server` on a loopback port, with `options`; returns the port."""
        server = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate,
                                   "-key", key, "-www", *options], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  env={**os.environ, "OPENSSL_CONF": "/dev/null"})
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        assert server.stdout is not None
        for line in server.stdout:
            if line.startswith("ACCEPT "):
                return int(line.rsplit(":", 1)[1])
        raise AssertionError(f"openssl s_server {' '.join(options)} did not start")

    def test_handshake_failures_that_the_user_can_act_on_are_explained(self):
        authority = CertificateAuthority()
        self.addCleanup(authority.remove)
        leaf, leaf_key = authority.certificate_for("127.0.0.1")
        # A certificate authority's own certificate as the server's, and one whose chain is over 100 KiB.
        ca_as_leaf, ca_key = self.certificate("ca-as-leaf", "basicConstraints=critical,CA:TRUE",
                                              "keyUsage=critical,keyCertSign,cRLSign")
        large, large_key = self.certificate("large", "nsComment=" + "x" * 110_000)
        authorities = [self.service.ca_file, authority.ca_file, ca_as_leaf]
        trusted = self.write_file("trusted.pem", b"".join(pathlib.Path(name).read_bytes() for name in authorities))
        offer = "o cliente oferece TLS 1.2 e 1.3, com os grupos X25519, P-256, P-384 e P-521."
        none_in_common = "não tem versão, cifra ou grupo TLS em comum com o cliente: " + offer
        client_certificate = "exige um certificado de cliente, e o quenvo-cli não apresenta nenhum."
        # The library's words on OpenSSL 3.0 and on 3.5, which renamed the alert "sslv3" to "ssl/tls".
        failure = "alert handshake failure"
        cases = [
            ((leaf, leaf_key, "-tls1_3", "-groups", "ffdhe2048"), failure, none_in_common),
            ((leaf, leaf_key, "-tls1_2", "-cipher", "CAMELLIA128-SHA"), failure, none_in_common),
            ((leaf, leaf_key, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"), "tlsv1 alert protocol version",
             none_in_common),
            ((leaf, leaf_key, "-tls1_2", "-Verify", "1"), failure, client_certificate),
            ((leaf, leaf_key, "-tls1_3", "-Verify", "1"), "tlsv13 alert certificate required", client_certificate),
            ((large, large_key), "excessive message size",
             "mandou no handshake TLS uma mensagem maior do que o OpenSSL aceita, em geral uma cadeia de "
             "certificados de mais de 100 KiB: quem o mantém precisa encurtar a cadeia."),
            ((ca_as_leaf, ca_key), "SSL certificate problem: unsuitable certificate purpose",
             "apresentou um certificado que não é de servidor TLS (o da própria autoridade certificadora no lugar do "
             "seu, por exemplo): quem o mantém precisa instalar nele o certificado do servidor."),
        ]
        for server, words, notice in cases:
            with self.subTest(server=server[2:] or server[0]):
                port = self.tls_server(*server)
                url = f"https://127.0.0.1:{port}/x"
                self.answer(redirect(url))
                outcome = self.run_with_service("checkpix", "x", extra_env={"SSL_CERT_FILE": trusted})
                error, explained = outcome.stderr.decode().splitlines()
                self.assertTrue(error.startswith(f'Erro: Get "{url}": '), error)
                self.assertIn(words, error)
                self.assertEqual(explained, f"O servidor 127.0.0.1:{port} {notice}")
                self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        # The handshake of an https:// proxy is the proxy's.
        port = self.tls_server(leaf, leaf_key, "-groups", "ffdhe2048")
        outcome = self.run_with_service("checkpix", "x", extra_env={"SSL_CERT_FILE": trusted,
                                                                    "HTTPS_PROXY": f"https://127.0.0.1:{port}"})
        error, explained = outcome.stderr.decode().splitlines()
        self.assertTrue(error.startswith(f'Erro: Get "{CHECK_URL}": ') and failure in error, error)
        self.assertEqual(explained, f"O proxy 127.0.0.1:{port} {none_in_common}")

    def certificate(self, name: str, *extensions: str) -> tuple[str, str]:
        """A self-signed certificate for 127.0.0.1 with `extensions`, and its key, in the work directory."""
        certificate, key = os.path.join(self.workdir, name + ".pem"), os.path.join(self.workdir, name + ".key")
        extension_options = [option for extension in extensions for option in ("-addext", extension)]
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "3", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        *extension_options, "-keyout", key, "-out", certificate],
                       check=True, capture_output=True, env={**os.environ, "OPENSSL_CONF": "/dev/null"})
        return certificate, key

    def test_a_proxy_that_refuses_connections(self):
        outcome = self.run_with_service("checkpix", "x",
                                        extra_env={"HTTPS_PROXY": f"http://127.0.0.1:{self.closed_port()}"})
        self.assertTransportError(outcome)

    def test_broken_answers(self):
        answers: list[Answer] = [CutOff(Response(200, PAID), sent=10), Hangup()]
        for answer in answers:
            with self.subTest(answer=type(answer).__name__):
                self.answer(answer)
                self.assertTransportError(self.run_with_service("checkpix", "x"))

    def test_a_body_that_comes_slowly_is_read_whole(self):
        self.answer(Trickle(Response(200, PAID), chunk=4, delay=0.01))
        self.assertOutcome(self.run_with_service("checkpix", "x"), stdout=b"status=PAID\n")

    def test_a_closed_standard_output_still_ends_the_run_by_sigpipe_after_a_request(self):
        self.answer(Response(200, PAID))
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([BINARY, "checkpix", "x"], cwd=self.workdir, env=self.service_environment(),
                                  stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE, timeout=60,
                                  preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        finally:
            os.close(write_end)
        self.assertEqual((done.returncode, done.stderr), (SIGPIPE_STATUS, b""))
        self.assertEqual(len(self.requests), 1)

    def test_no_tls_key_log_is_written_whoever_names_one(self):
        from_shell = os.path.join(self.workdir, "shell-keys.log")
        from_file = os.path.join(self.workdir, "file-keys.log")
        self.answer(Response(200, PAID))
        self.assertOutcome(self.run_with_service("checkpix", "x", extra_env={"SSLKEYLOGFILE": from_shell}),
                           stdout=b"status=PAID\n")
        self.write_file(".env", f"SSLKEYLOGFILE={from_file}\n".encode())
        self.answer(Response(200, PAID))
        self.assertOutcome(self.run_with_service("checkpix", "x", extra_env={"SSLKEYLOGFILE": from_shell}),
                           stdout=b"status=PAID\n")
        self.assertEqual(len(self.requests), 2)
        self.assertFalse(os.path.exists(from_shell))
        self.assertFalse(os.path.exists(from_file))

    def test_libcurl_is_loaded_only_for_a_request(self):
        for args in [("help",), (), ("checkpix",), ("checkpix", " "), ("desconhecido",)]:
            with self.subTest(args=args):
                outcome = self.run_with_service(*args, extra_env={"LD_DEBUG": "libs"})
                self.assertNotIn(b"libcurl", outcome.stderr)
        self.answer(Response(200, PAID))
        outcome = self.run_with_service("checkpix", "x", extra_env={"LD_DEBUG": "libs"})
        self.assertIn(b"libcurl.so.4", outcome.stderr)
        self.assertEqual(outcome.stdout, b"status=PAID\n")


if __name__ == "__main__":
    unittest.main()
