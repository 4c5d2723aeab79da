"""scripts/sandbox as a user runs it: one command per run, a shell session, parallel runs, every way of ending."""

import os
import re
import signal
import subprocess
import unittest

from harness import must
from sandbox_case import (CHARGE_LINES, RECEIPT_LINE, SCRIPT, SandboxScriptCase, charge_id, port_is_closed,
                          wait_until)


class ScriptTest(SandboxScriptCase):
    def test_separate_runs_share_the_sandbox(self):
        status, out, err = self.sandbox("pix", "10,50", "Pedido", "600")
        self.assertEqual((status, err), (0, b""))
        charge = charge_id(out)
        self.assertEqual(self.sandbox("checkpix", charge), (0, b"status=PENDING\n", b""))
        self.assertEqual(self.sandbox("pay", charge), (0, b"status=PAID\n", b""))
        self.assertEqual(self.sandbox("checkpix", charge), (0, b"status=PAID\n", b""))
        status, out, err = self.sandbox("withdraw", "25", "email", "ana@example.com", "Aluguel")
        self.assertEqual((status, err), (0, b""))
        self.assertRegex(out, RECEIPT_LINE)

        self.assertEqual(self.sandbox("reset"), (0, b"", b""))
        status, out, err = self.sandbox("checkpix", charge)
        self.assertEqual((status, out), (1, b""))
        self.assertRegex(err, rb"^Erro: requisi\xc3\xa7\xc3\xa3o falhou \(404\): .*PIX_QR_CODE_NOT_FOUND")
        self.assertEqual(self.leftovers(), [])

    def test_a_env_file_in_the_callers_directory_cannot_redirect_it(self):
        with open(os.path.join(self.scratch, ".env"), "w") as f:
            f.write("TORVELIN_API_KEY=sk_live_real\nHTTPS_PROXY=http://127.0.0.1:9\n")
        status, out, err = self.sandbox("pix", "5")
        self.assertEqual((status, err), (0, b""), err)
        self.assertRegex(out, CHARGE_LINES)

    def test_the_service_keeps_nothing_of_the_callers_environment(self):
        # From the shell: the service is the launcher's other child, the one that runs quenvo_fake.
        session = (b'for child in $(cat /proc/$PPID/task/$PPID/children); do\n'
                   b'  if grep -q quenvo_fake /proc/$child/cmdline; then tr "\\0" "\\n" < /proc/$child/environ; fi\n'
                   b'done\n')
        caller = {**self.env, "TORVELIN_API_KEY": "sk_live_SECRETKEY123", "HTTPS_PROXY": "http://ana:Pw-7xQ@127.0.0.1:9",
                  "AWS_SECRET_ACCESS_KEY": "aws-SECRET"}
        status, out, err = self.sandbox("shell", stdin=session, env=caller)
        self.assertEqual((status, err), (0, b""))
        names = sorted(line.split(b"=", 1)[0].decode() for line in out.splitlines())
        self.assertIn("PYTHONPATH", names)
        kept = ("HOME", "LC_ALL", "PATH", "PYTHONDONTWRITEBYTECODE", "PYTHONPATH", "TMPDIR")
        self.assertEqual([name for name in names if name not in kept], [])

    def test_shell_session_and_the_service_stops_after_it(self):
        session = (b'id=$(quenvo-cli pix 5 Teste | sed -n "s/^ID: //p")\n'
                   b'quenvo-cli checkpix "$id"\n'
                   b'sandbox-pay "$id"\n'
                   b'quenvo-cli checkpix "$id"\n'
                   b'echo "$TORVELIN_API_KEY"\n'
                   b'echo "$HTTPS_PROXY"\n'
                   b'exit 7\n')
        status, out, err = self.sandbox("shell", stdin=session)
        self.assertEqual((status, err), (7, b""))
        lines = out.split(b"\n")
        self.assertEqual(lines[:3], [b"status=PENDING", b"status=PAID", b"status=PAID"])
        self.assertRegex(lines[3], rb"^sandbox_[0-9a-f]{32}$")   # the key this sandbox made
        port = int(must(re.fullmatch(rb"http://127\.0\.0\.1:(\d+)", lines[4])).group(1))
        self.assertEqual(lines[5:], [b""])
        self.assertTrue(port_is_closed(port))
        self.assertEqual(self.leftovers(), [])

    def test_usage_unknown_words_and_bad_settings(self):
        status, out, _ = self.sandbox("help")
        self.assertEqual(status, 0)
        self.assertIn(b"scripts/sandbox pix", out)
        # Within 80 columns, but for the path of the state, which is as long as the folders make it.
        self.assertEqual([line for line in out.splitlines() if len(line) > 80 and b"state.json" not in line], [])
        for args in ((), ("pagar",), ("pay",), ("reset", "x")):
            with self.subTest(args=args):
                status, out, err = self.sandbox(*args)
                self.assertEqual((status, out), (1, b""))
                self.assertTrue(err)
        cases = [
            ({"QUENVO_SANDBOX_PAY_AFTER": "abc"},
             b'scripts/sandbox: QUENVO_SANDBOX_PAY_AFTER must be a number of seconds or "never", not "abc"\n'),
            ({"QUENVO_SANDBOX_PAY_AFTER": "-1"},
             b'scripts/sandbox: QUENVO_SANDBOX_PAY_AFTER must be a number of seconds or "never", not "-1"\n'),
            ({"QUENVO_BIN": "/nonexistent/quenvo-cli"},
             b"scripts/sandbox: QUENVO_BIN is not an executable file: /nonexistent/quenvo-cli\n"),
        ]
        for settings, message in cases:
            with self.subTest(settings=settings):
                self.assertEqual(self.sandbox("pix", "5", env={**self.env, **settings}), (1, b"", message))
        self.assertEqual(self.sandbox("pix", "5", env={**self.env, "QUENVO_SANDBOX_PAY_AFTER": "2.5"})[0], 0)
        # In English, like the rest of the script and the README.
        self.assertEqual(self.sandbox("pay", "pix_nope"), (1, b"", b"scripts/sandbox: no such charge: pix_nope\n"))


class ParallelTest(SandboxScriptCase):
    def test_a_dozen_runs_at_once_share_one_sandbox(self):
        made = self.at_once([("pix", f"{n},00", f"Pedido {n}", "600") for n in range(1, 13)])
        self.assertEqual([(status, err) for status, _, err in made], [(0, b"")] * 12)
        charges = [charge_id(out) for _, out, _ in made]
        self.assertEqual(len(set(charges)), 12)

        # Half are paid while the other half are checked and withdrawals are made, all at once. The
        # withdrawals are alike, since the client's external identifier is the same within a second.
        mixed = self.at_once([("pay", c) for c in charges[:6]] + [("checkpix", c) for c in charges[6:]]
                             + [("withdraw", "25", "email", "ana@example.com", "Aluguel")] * 6)
        self.assertEqual(mixed[:12], [(0, b"status=PAID\n", b"")] * 6 + [(0, b"status=PENDING\n", b"")] * 6)
        for status, out, err in mixed[12:]:
            self.assertEqual((status, err), (0, b""))
            self.assertRegex(out, RECEIPT_LINE)

        checked = self.at_once([("checkpix", c) for c in charges])
        self.assertEqual(checked, [(0, b"status=PAID\n", b"")] * 6 + [(0, b"status=PENDING\n", b"")] * 6)
        self.assertEqual(self.leftovers(), [])


class EndingTest(SandboxScriptCase):
    """However a shell session ends, the service stops and its CA (private key included) is removed."""

    def start_shell(self) -> "tuple[subprocess.Popen[bytes], str, int]":
        shell = subprocess.Popen([SCRIPT, "shell"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=self.env, cwd=self.scratch, start_new_session=True)
        self.addCleanup(self.end_group, shell)
        assert shell.stdin is not None and shell.stdout is not None
        shell.stdin.write(b'echo "$SSL_CERT_FILE $HTTPS_PROXY"\nsleep 120\n')
        shell.stdin.close()
        ca_file, proxy = shell.stdout.readline().decode().split()
        port = int(proxy.rsplit(":", 1)[1])
        self.assertTrue(os.path.exists(ca_file))
        return shell, os.path.dirname(ca_file), port

    def end_group(self, shell: "subprocess.Popen[bytes]") -> None:
        try:
            os.killpg(shell.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        shell.wait(timeout=30)
        if shell.stdout:
            shell.stdout.close()
        if shell.stderr:
            shell.stderr.close()

    def test_every_way_of_ending_removes_the_ca(self):
        cases = [
            ("terminal closed", lambda shell: os.killpg(shell.pid, signal.SIGHUP)),
            ("Ctrl-C", lambda shell: os.killpg(shell.pid, signal.SIGINT)),
            ("terminated", lambda shell: os.kill(shell.pid, signal.SIGTERM)),
            ("killed", lambda shell: os.kill(shell.pid, signal.SIGKILL)),
        ]
        for name, end in cases:
            with self.subTest(name):
                shell, ca_directory, port = self.start_shell()
                end(shell)
                self.assertTrue(wait_until(lambda: not os.path.exists(ca_directory)), ca_directory)
                self.assertTrue(wait_until(lambda: port_is_closed(port)))
                self.end_group(shell)
                self.assertEqual(self.leftovers(), [])


if __name__ == "__main__":
    unittest.main()
