"""quenvo-sandbox as a user of the package runs it: installed with the client, state in the user's folders."""

import os
import re
import subprocess
import tempfile
import unittest

from harness import base_environment
from sandbox_case import port_is_closed
from test_install import InstalledTreeCase

SESSION = """\
eval "$(quenvo-sandbox start --pay-after never)"
id=$(quenvo-cli pix 10,50 Pedido 600 | sed -n 's/^ID: //p')
quenvo-cli checkpix "$id"
quenvo-sandbox pay "$id"
quenvo-cli checkpix "$id"
quenvo-cli withdraw 25 email ana@example.com Aluguel
quenvo-sandbox status
echo "proxy $HTTPS_PROXY"
eval "$(quenvo-sandbox stop)"
echo "after stop: ${HTTPS_PROXY-unset} ${SSL_CERT_FILE-unset} ${TORVELIN_API_KEY-unset}"
quenvo-cli checkpix "$id"
"""


class InstalledSandboxTest(InstalledTreeCase):
    def setUp(self):
        home = tempfile.TemporaryDirectory(prefix="home-", dir=self.scratch.name)
        self.addCleanup(home.cleanup)
        self.home = home.name
        self.runtime = os.path.join(self.home, "run")
        os.mkdir(self.runtime, 0o700)
        self.env = {**base_environment(), "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime,
                    "PATH": os.path.join(self.prefix, "bin") + ":" + base_environment()["PATH"]}
        self.addCleanup(self.sandbox, "stop")

    def sandbox(self, *args, env=None):
        done = subprocess.run([os.path.join(self.prefix, "bin", "quenvo-sandbox"), *args], capture_output=True,
                              env=env or self.env, cwd=self.home, timeout=60)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_a_session_through_the_installed_client(self):
        done = subprocess.run(["bash", "-e", "-c", SESSION], capture_output=True, env=self.env, cwd=self.home,
                              timeout=120)
        out, err = done.stdout.decode(), done.stderr.decode()
        self.assertEqual(done.returncode, 1, (out, err))     # the last checkpix, with the sandbox gone
        state = os.path.join(self.home, ".local", "share", "quenvo-cli", "sandbox", "state.json")
        self.assertRegex(out, "^" + re.escape(
            "status=PENDING\nstatus=PAID\nstatus=PAID\n") + r"SUCESSO wd_[0-9a-f]{24} status=COMPLETED amount=25\.00 "
            r"receipt=https://api\.torvelin\.com/receipts/wd_[0-9a-f]{24}\n"
            r"running: http://127\.0\.0\.1:\d+ \(process \d+\)\n" + re.escape(
                f"state: {state} (1 charges, 1 withdrawals)\n") + r"proxy http://127\.0\.0\.1:(\d+)\n"
            + re.escape("after stop: unset unset unset\n") + "$")
        self.assertEqual(err, "Erro: variável de ambiente TORVELIN_API_KEY não definida\n")
        port = int(re.search(r"proxy http://127\.0\.0\.1:(\d+)", out).group(1))
        self.assertTrue(port_is_closed(port))
        # Nothing of the service is left; the charges are kept; no bytecode was written anywhere.
        self.assertEqual(os.listdir(self.runtime), [])
        self.assertTrue(os.path.exists(state))
        written = [root for root, dirs, _ in os.walk(self.scratch.name) if "__pycache__" in dirs]
        self.assertEqual(written, [])

    def test_start_is_idempotent_and_recovers_from_a_killed_service(self):
        status, first, _ = self.sandbox("start")
        self.assertEqual(status, 0)
        self.assertRegex(first, r"^export HTTPS_PROXY=http://127\.0\.0\.1:\d+\n"
                                r"export SSL_CERT_FILE=\S+/quenvo-sandbox/ca/ca\.pem\n"
                                r"export TORVELIN_API_KEY=sandbox-key\n$")
        self.assertEqual(self.sandbox("start"), (0, first, ""))
        self.assertEqual(self.sandbox("env"), (0, first, ""))
        directory = os.path.join(self.runtime, "quenvo-sandbox")
        self.assertEqual(os.stat(directory).st_mode & 0o777, 0o700)
        with open(os.path.join(directory, "pid")) as f:
            os.kill(int(f.read()), 9)
        status, out, _ = self.sandbox("status")
        self.assertEqual((status, out.splitlines()[0]), (3, "not running"))
        self.assertEqual(self.sandbox("env")[0], 1)
        status, second, _ = self.sandbox("start")
        self.assertEqual(status, 0)
        self.assertNotEqual(second, first)
        self.assertEqual(self.sandbox("stop"), (0, "unset HTTPS_PROXY SSL_CERT_FILE TORVELIN_API_KEY\n", ""))
        self.assertFalse(os.path.exists(directory))
        self.assertEqual(self.sandbox("stop"), (0, "unset HTTPS_PROXY SSL_CERT_FILE TORVELIN_API_KEY\n", ""))

    def test_usage_and_bad_settings(self):
        status, out, err = self.sandbox("help")
        self.assertEqual((status, err), (0, ""))
        self.assertIn('eval "$(quenvo-sandbox start)"', out)
        cases = [
            (("start", "--pay-after", "soon"), None,
             'quenvo-sandbox: --pay-after must be a number of seconds or "never", not "soon"\n'),
            (("start",), {"QUENVO_SANDBOX_PAY_AFTER": "abc"},
             'quenvo-sandbox: QUENVO_SANDBOX_PAY_AFTER must be a number of seconds or "never", not "abc"\n'),
            (("pagar",), None, "quenvo-sandbox: unknown command: pagar (try quenvo-sandbox help)\n"),
            (("pay",), None, "quenvo-sandbox: wrong arguments for pay (try quenvo-sandbox help)\n"),
        ]
        for args, settings, message in cases:
            with self.subTest(args=args, settings=settings):
                self.assertEqual(self.sandbox(*args, env={**self.env, **(settings or {})}), (2, "", message))
        self.assertEqual(os.listdir(self.runtime), ["quenvo-sandbox"])  # made, but nothing started
        missing = os.path.join(self.home, "gone")
        self.assertEqual(self.sandbox("start", env={**self.env, "XDG_RUNTIME_DIR": missing}),
                         (1, "", f"quenvo-sandbox: {missing}/quenvo-sandbox: No such file or directory\n"))

    def test_a_runtime_folder_others_can_open_is_refused(self):
        directory = os.path.join(self.runtime, "quenvo-sandbox")
        os.mkdir(directory, 0o755)
        os.chmod(directory, 0o755)
        status, out, err = self.sandbox("start")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"quenvo-sandbox: {directory} is not a private folder of this user "
                              "(a directory of mode 0700); remove it\n")


if __name__ == "__main__":
    unittest.main()
