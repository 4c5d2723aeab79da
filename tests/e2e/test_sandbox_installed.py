"""quenvo-sandbox as a user of the package runs it: installed with the client, state in the user's folders."""

import json
import os
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
from collections.abc import Mapping
from typing import Any

from harness import base_environment, must
from sandbox_case import port_is_closed, wait_until
from terminal import on_terminal
from test_install import InstalledTreeCase, build_dir

KEY = r"sandbox_[0-9a-f]{32}"
# What the user's shell had before: start must replace these and stop put them back, unset ones unset.
BEFORE = {"HTTPS_PROXY": "http://127.0.0.1:9", "NO_PROXY": ".corp.example",
          "SSL_CERT_DIR": "/etc/ssl/certs"}
POINTED = ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "SSL_CERT_FILE", "TORVELIN_API_KEY",
           "NO_PROXY", "no_proxy", "SSL_CERT_DIR")
SHOW = " ".join(f"{name}=${{{name}-unset}}" for name in POINTED)

SESSION = f"""\
eval "$(quenvo-sandbox start --pay-after never)"
id=$(quenvo-cli pix 10,50 Pedido 600 | sed -n 's/^ID: //p')
quenvo-cli checkpix "$id"
quenvo-sandbox pay "$id"
quenvo-cli checkpix "$id"
quenvo-cli withdraw 25 email ana@example.com Aluguel
quenvo-sandbox status
echo "proxy $HTTPS_PROXY"
eval "$(quenvo-sandbox stop)"
echo "after stop: {SHOW}"
TORVELIN_API_KEY=sandbox-key quenvo-cli checkpix "$id"
"""

# The same in fish, with the lines meant for it.
FISH_SESSION = f"""\
quenvo-sandbox start --pay-after never --fish | source
set id (quenvo-cli pix 5 Teste | string replace -rf '^ID: ' '')
quenvo-sandbox pay $id
quenvo-cli checkpix $id
quenvo-sandbox stop --fish | source
for name in {" ".join(POINTED)}
    if set -q $name; set -a shown "$name=$$name"; else; set -a shown "$name=unset"; end
end
echo "after stop: $shown"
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

    def sandbox(self, *args: str, env: Mapping[str, str] | None = None) -> tuple[int, str, str]:
        done = subprocess.run([os.path.join(self.prefix, "bin", "quenvo-sandbox"), *args], capture_output=True,
                              env=env or self.env, cwd=self.home, timeout=60)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def sandbox_to_terminal(self, *args: str, env: Mapping[str, str] | None = None) -> tuple[int, bytes, str]:
        """quenvo-sandbox with its standard output on a terminal: (status, what the terminal got, standard error)."""
        leader, follower = os.openpty()
        try:
            done = subprocess.run([os.path.join(self.prefix, "bin", "quenvo-sandbox"), *args],
                                  stdin=subprocess.DEVNULL, stdout=follower, stderr=subprocess.PIPE, env=env or self.env,
                                  cwd=self.home, timeout=60)
        finally:
            os.close(follower)
        screen = b""
        try:
            while select.select([leader], [], [], 0)[0]:
                chunk = os.read(leader, 65536)
                if not chunk:
                    break
                screen += chunk
        except OSError:      # the terminal has nothing more to give
            pass
        finally:
            os.close(leader)
        return done.returncode, screen, done.stderr.decode()

    def record(self, runtime: str | None = None) -> dict[str, Any]:
        with open(os.path.join(runtime or os.path.join(self.runtime, "quenvo-sandbox"), "service.json")) as f:
            record: dict[str, Any] = json.load(f)
        return record

    def expected_after_stop(self) -> str:
        return "after stop: " + " ".join(f"{name}={BEFORE.get(name, 'unset')}" for name in POINTED) + "\n"

    def test_a_session_in_bash_and_in_fish_puts_the_shell_back(self):
        state = os.path.join(self.home, ".local", "share", "quenvo-cli", "sandbox", "state.json")
        env = {**self.env, **BEFORE}
        done = subprocess.run(["bash", "-e", "-c", SESSION], capture_output=True, env=env, cwd=self.home,
                              timeout=120)
        out, err = done.stdout.decode(), done.stderr.decode()
        self.assertEqual(done.returncode, 1, (out, err))     # the last checkpix, with the sandbox gone
        self.assertRegex(out, "^" + re.escape(
            "status=PENDING\nstatus=PAID\nstatus=PAID\n") + r"SUCESSO wd_[0-9a-f]{24} status=COMPLETED amount=25\.00 "
            r"receipt=https://api\.torvelin\.com/receipts/wd_[0-9a-f]{24}\n"
            r"rodando: http://127\.0\.0\.1:\d+ \(processo \d+\)\n" + re.escape(
                f"estado: {state} (1 cobrança, 1 saque)\n") + r"proxy http://127\.0\.0\.1:(\d+)\n"
            + re.escape(self.expected_after_stop()) + "$")
        # The shell's own proxy is back, and it is a dead one here.
        self.assertRegex(err, r"^Erro: [^\n]+\n$")
        port = int(must(re.search(r"proxy http://127\.0\.0\.1:(\d+)", out)).group(1))
        self.assertTrue(port_is_closed(port))
        # Nothing of the service is left, no lock file either; the charges are kept; no bytecode anywhere.
        self.assertEqual(os.listdir(self.runtime), [])
        self.assertEqual(os.listdir(os.path.dirname(state)), ["state.json"])
        written = [root for root, dirs, _ in os.walk(self.scratch.name) if "__pycache__" in dirs]
        self.assertEqual(written, [])

        done = subprocess.run(["fish", "--no-config", "-c", FISH_SESSION], capture_output=True, env=env,
                              cwd=self.home, timeout=120)
        out, err = done.stdout.decode(), done.stderr.decode()
        self.assertEqual((done.returncode, err), (0, ""), out)
        self.assertEqual(out, "status=PAID\nstatus=PAID\n" + self.expected_after_stop())
        self.assertEqual(os.listdir(self.runtime), [])

    def test_run_and_shell_point_one_command_only(self):
        # The service that run starts is not left to the command as a child of its own.
        self.assertEqual(self.sandbox("run", "sh", "-c", "exec cat /proc/$$/task/$$/children"), (0, "", ""))
        show = ["sh", "-c", f'echo "{SHOW}"']
        status, out, err = self.sandbox("run", *show, env={**self.env, **BEFORE})
        self.assertEqual((status, err), (0, ""))
        proxy = r"http://127\.0\.0\.1:\d+"
        self.assertRegex(out, rf"^HTTPS_PROXY=({proxy}) https_proxy=\1 HTTP_PROXY=\1 http_proxy=\1 "
                              rf"SSL_CERT_FILE=\S+/quenvo-sandbox/ca/ca\.pem TORVELIN_API_KEY={KEY} "
                              "NO_PROXY=unset no_proxy=unset SSL_CERT_DIR=unset\n$")
        # The sandbox that run started stays for the next command; shell uses it too.
        self.assertEqual(self.sandbox("run", "quenvo-cli", "checkpix", "pix_nope")[0], 1)
        done = subprocess.run([os.path.join(self.prefix, "bin", "quenvo-sandbox"), "shell"], capture_output=True,
                              input=b'quenvo-cli pix 1 | sed -n "s/^ID: //p"\necho "$TORVELIN_API_KEY"\nexit 5\n',
                              env={**self.env, "SHELL": "/bin/bash"}, cwd=self.home, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (5, b""))
        self.assertRegex(done.stdout.decode(), rf"^pix_[0-9a-f]{{24}}\n{KEY}\n$")
        self.assertIn(done.stdout.decode().split()[1], out)
        self.assertIn("shell", os.listdir(os.path.join(self.runtime, "quenvo-sandbox")))
        cases = [(("run", "no-such-command"), 127, "quenvo-sandbox: no-such-command: No such file or directory\n"),
                 (("run", "sh", "-c", "exit 7"), 7, "")]
        for args, status, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.sandbox(*args), (status, "", message))
        # stop takes the shell's start-up files away with the rest.
        self.assertEqual(self.sandbox("stop"), (0, "", ""))
        self.assertEqual(os.listdir(self.runtime), [])

    def test_the_service_keeps_nothing_of_the_callers_environment(self):
        caller = {**self.env, "TORVELIN_API_KEY": "sk_live_SECRETKEY123", "HTTPS_PROXY": "http://ana:Pw-7xQ@127.0.0.1:9",
                  "https_proxy": "http://ana:Pw-7xQ@127.0.0.1:9", "ALL_PROXY": "socks5://ana:Pw-7xQ@127.0.0.1:9",
                  "AWS_SECRET_ACCESS_KEY": "aws-SECRET", "PYTHONPATH": "/nowhere", "LC_ALL": "C.UTF-8"}
        status, lines, err = self.sandbox("start", env=caller)
        self.assertEqual((status, err), (0, ""))
        with open(f"/proc/{self.record()['pid']}/environ", "rb") as f:
            environment = dict(entry.decode().split("=", 1) for entry in f.read().split(b"\0") if entry)
        self.assertEqual(sorted(environment), ["HOME", "LC_ALL", "PATH", "PYTHONDONTWRITEBYTECODE", "PYTHONPATH"])
        self.assertEqual(environment["PYTHONPATH"], os.path.join(self.prefix, "share", "quenvo-cli"))
        # The shell that start pointed still gets back what it had.
        pointed = {**caller, **{name: value for name, _, value in (word.partition("=") for word in (
            shlex.split(line)[1] for line in lines.splitlines() if line.startswith("export ")))}}
        status, back, _ = self.sandbox("stop", env=pointed)
        self.assertEqual(status, 0)
        self.assertIn("export TORVELIN_API_KEY=sk_live_SECRETKEY123\n", back)
        self.assertIn("export HTTPS_PROXY=http://ana:Pw-7xQ@127.0.0.1:9\n", back)

    def test_removing_the_installed_files_stops_a_sandbox_left_running(self):
        # An install of its own, whose files go as removing the package (or the README's removal) takes them.
        prefix = os.path.join(self.home, "removed-prefix")
        subprocess.run(["cmake", "--install", build_dir(), "--prefix", prefix], check=True, capture_output=True)
        done = subprocess.run([os.path.join(prefix, "bin", "quenvo-sandbox"), "start"], capture_output=True,
                              env=self.env, cwd=self.home, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        pid = self.record()["pid"]
        ca = os.path.dirname(must(re.search(r"SSL_CERT_FILE=(\S+)", done.stdout.decode())).group(1))
        port = int(must(re.search(r"HTTPS_PROXY=http://127\.0\.0\.1:(\d+)", done.stdout.decode())).group(1))
        time.sleep(1.5)
        self.assertTrue(os.path.exists(f"/proc/{pid}"), "the service must run while its files are there")
        shutil.rmtree(prefix)
        self.assertTrue(wait_until(lambda: not os.path.exists(ca), 10), "the service did not stop")
        self.assertTrue(port_is_closed(port))
        self.assertEqual(self.sandbox("status")[0], 3)

    def test_start_is_idempotent_refuses_other_settings_and_recovers_from_a_killed_service(self):
        status, first, _ = self.sandbox("start")
        self.assertEqual(status, 0)
        self.assertRegex(first, r"^export QUENVO_SANDBOX_SAVED=[A-Za-z0-9+/=]+\n"
                                r"export HTTPS_PROXY=http://127\.0\.0\.1:\d+\n(export \S+\n){3}"
                                r"export SSL_CERT_FILE=\S+/quenvo-sandbox/ca/ca\.pem\n"
                                rf"export TORVELIN_API_KEY={KEY}\n"
                                r"unset NO_PROXY\nunset no_proxy\nunset SSL_CERT_DIR\n$")
        self.assertEqual(self.sandbox("start"), (0, first, ""))
        self.assertEqual(self.sandbox("env"), (0, first, ""))
        self.assertEqual(self.sandbox("start", "--pay-after", "30"), (0, first, ""))
        refused = ("quenvo-sandbox: o sandbox já está rodando com --pay-after 30, não 1; "
                   "para mudar: quenvo-sandbox stop e então quenvo-sandbox start\n")
        self.assertEqual(self.sandbox("start", "--pay-after", "1"), (1, "", refused))
        self.assertEqual(self.sandbox("run", "true", env={**self.env, "QUENVO_SANDBOX_PAY_AFTER": "1"}),
                         (1, "", refused))
        directory = os.path.join(self.runtime, "quenvo-sandbox")
        self.assertEqual(os.stat(directory).st_mode & 0o777, 0o700)
        os.kill(self.record()["pid"], 9)
        status, out, _ = self.sandbox("status")
        self.assertEqual((status, out.splitlines()[0]), (3, "parado"))
        self.assertEqual(self.sandbox("env")[0], 1)
        status, second, _ = self.sandbox("start", "--pay-after", "1")
        self.assertEqual(status, 0)
        self.assertNotEqual(second, first)
        # Without the record that start's lines leave in the shell, stop unsets only what is the sandbox's.
        theirs = {**self.env, "TORVELIN_API_KEY": "sk_live_theirs",
                  "SSL_CERT_FILE": must(re.search(r"SSL_CERT_FILE=(\S+)", second)).group(1)}
        self.assertEqual(self.sandbox("stop", env=theirs), (0, "unset SSL_CERT_FILE\n", ""))
        self.assertFalse(os.path.exists(directory))
        self.assertEqual(self.sandbox("stop"), (0, "", ""))
        # Looking makes nothing again.
        self.assertEqual(self.sandbox("status")[0], 3)
        self.assertEqual(self.sandbox("env")[0], 1)
        self.assertFalse(os.path.exists(directory))

    def test_on_a_terminal_start_env_and_stop_print_no_values(self):
        real = {**self.env, "TORVELIN_API_KEY": "sk_live_real"}
        pointing = "apontam o shell para o sandbox"
        restoring = "devolvem ao shell o que start trocou, e o sandbox continua rodando"

        def refused(command: str, words: str, what: str) -> str:
            return (f'quenvo-sandbox: {command} não mostra na tela as linhas que {what}; rode: eval "$(quenvo-sandbox '
                    f'{words})" (no fish: quenvo-sandbox {words} --fish | source)\n')

        self.assertEqual(self.sandbox_to_terminal("start", env=real), (1, b"", refused("start", "start", pointing)))
        self.assertEqual(os.listdir(self.runtime), [])       # nothing started
        # The shell that eval pointed, with the real key kept in QUENVO_SANDBOX_SAVED.
        status, lines, _ = self.sandbox("start", "--pay-after", "never", env=real)
        self.assertEqual(status, 0)
        pointed = dict(real)
        for words in map(shlex.split, lines.splitlines()):
            if words[0] == "export":
                name, value = words[1].split("=", 1)
                pointed[name] = value
            else:
                pointed.pop(words[1], None)
        cases = [
            (("start", "--pay-after", "never"), refused("start", "start --pay-after never", pointing)),
            (("start", "--fish"), refused("start", "start", pointing)),
            (("env",), refused("env", "env", pointing)),
            (("stop",), refused("stop", "stop", restoring)),
            (("stop", "--fish"), refused("stop", "stop", restoring)),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.sandbox_to_terminal(*args, env=pointed), (1, b"", message))
        self.assertEqual(self.sandbox("status")[0], 0)         # still running for the pointed shell
        # A shell that start did not point has nothing to put back: there, a bare stop stops it.
        self.assertEqual(self.sandbox_to_terminal("stop"), (0, b"", ""))
        self.assertEqual(self.sandbox("status")[0], 3)

    def test_shell_marks_the_prompt_of_bash_zsh_and_fish_over_the_users_own(self):
        probe = b'echo "key=$TORVELIN_API_KEY"\n'
        cases = [
            ("bash", ".bashrc", "PS1='mine$ '\n", b"(sandbox) mine$ ", probe, rf"key={KEY}\r\n"),
            ("zsh", ".zshrc", "PROMPT='mine%% '\n", b"(sandbox) mine% ",
             b'echo "key=$TORVELIN_API_KEY zdotdir=${ZDOTDIR-unset}"\n', rf"key={KEY} zdotdir=unset\r\n"),
            ("fish", ".config/fish/config.fish", "function fish_prompt; printf 'mine> '; end\n", b"(sandbox) mine> ",
             probe, rf"key={KEY}\r\n"),
        ]
        for shell, rc_file, rc_text, prompt, typed, answer in cases:
            with self.subTest(shell=shell):
                path = os.path.join(self.home, rc_file)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(rc_text)
                program = shutil.which(shell)
                assert program is not None, shell
                status, screen = on_terminal([os.path.join(self.prefix, "bin", "quenvo-sandbox"), "shell"],
                                             {**self.env, "SHELL": program, "TERM": "dumb"}, self.home,
                                             [(prompt, typed), (prompt, b"exit\n")])
                self.assertEqual(status, 0, screen)
                self.assertRegex(screen.decode(errors="replace"), answer)

    def test_a_forgotten_sandbox_stops_by_itself(self):
        status, out, _ = self.sandbox("start", env={**self.env, "QUENVO_SANDBOX_IDLE": "1"})
        self.assertEqual(status, 0)
        ca = os.path.dirname(must(re.search(r"SSL_CERT_FILE=(\S+)", out)).group(1))
        port = int(must(re.search(r"HTTPS_PROXY=http://127\.0\.0\.1:(\d+)", out)).group(1))
        self.assertTrue(os.path.exists(os.path.join(ca, "ca.key")))
        self.assertTrue(wait_until(lambda: not os.path.exists(ca), 20), ca)
        self.assertTrue(port_is_closed(port))
        self.assertEqual(self.sandbox("status")[0], 3)

    def test_a_runtime_name_taken_in_the_shared_folder_falls_back_to_a_private_one(self):
        shared = os.path.join(self.home, "tmp")
        os.mkdir(shared)
        taken = os.path.join(shared, f"quenvo-sandbox-{os.getuid()}")
        os.mkdir(taken, 0o777)
        os.chmod(taken, 0o777)       # as another user's folder would be: not ours to trust
        env = {**self.env, "TMPDIR": shared}
        del env["XDG_RUNTIME_DIR"]
        status, out, err = self.sandbox("start", env=env)
        self.assertEqual(status, 0, err)
        fallback = re.fullmatch(rf"quenvo-sandbox: {re.escape(taken)} não é uma pasta privada deste usuário; "
                                rf"usando ({re.escape(taken)}-\w+)\n", err)
        assert fallback is not None, err
        folder = fallback.group(1)
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        self.assertIn(f"SSL_CERT_FILE={folder}/ca/ca.pem", out)
        self.assertEqual(os.listdir(taken), [])
        # Later commands find it without a word; stop removes it.
        self.assertEqual(self.sandbox("env", env=env)[1:], (out, ""))
        self.assertEqual(self.sandbox("status", env=env)[0], 0)
        self.assertEqual(self.sandbox("stop", env=env)[0], 0)
        self.assertEqual(sorted(os.listdir(shared)), [os.path.basename(taken)])

    def test_usage_and_bad_settings(self):
        status, out, err = self.sandbox("help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("Uso:\n  quenvo-sandbox run <comando> [argumento...]\n"), out)
        self.assertEqual([line for line in out.splitlines() if len(line) > 80], [])
        cases = [
            (("start", "--pay-after", "soon"), None,
             'quenvo-sandbox: --pay-after deve ser um número de segundos ou "never", não "soon"\n'),
            (("start",), {"QUENVO_SANDBOX_PAY_AFTER": "abc"},
             'quenvo-sandbox: QUENVO_SANDBOX_PAY_AFTER deve ser um número de segundos ou "never", não "abc"\n'),
            (("start",), {"QUENVO_SANDBOX_IDLE": "0"},
             'quenvo-sandbox: QUENVO_SANDBOX_IDLE deve ser um número de segundos maior que zero, não "0"\n'),
            (("pagar",), None, "quenvo-sandbox: comando desconhecido: pagar (veja quenvo-sandbox help)\n"),
            (("pay",), None, "quenvo-sandbox: argumentos errados para pay (veja quenvo-sandbox help)\n"),
            (("run",), None, "quenvo-sandbox: argumentos errados para run (veja quenvo-sandbox help)\n"),
        ]
        for args, settings, message in cases:
            with self.subTest(args=args, settings=settings):
                self.assertEqual(self.sandbox(*args, env={**self.env, **(settings or {})}), (2, "", message))
        self.assertEqual(self.sandbox("pay", "pix_nope"),
                         (1, "", "quenvo-sandbox: cobrança não encontrada: pix_nope\n"))
        state = os.path.join(self.home, ".local", "share", "quenvo-cli", "sandbox", "state.json")
        os.makedirs(os.path.dirname(state), exist_ok=True)
        with open(state, "w") as f:
            f.write("{damaged")
        damaged = f"quenvo-sandbox: o estado {state} não é JSON válido; apague-o para começar do zero\n"
        for args in (("pay", "pix_nope"), ("status",)):
            with self.subTest(args=args):
                self.assertEqual(self.sandbox(*args), (1, "", damaged))
        os.remove(state)
        self.assertEqual(os.listdir(self.runtime), [])      # refused settings and looking make nothing
        missing = os.path.join(self.home, "gone")
        self.assertEqual(self.sandbox("start", env={**self.env, "XDG_RUNTIME_DIR": missing}),
                         (1, "", f"quenvo-sandbox: {missing}/quenvo-sandbox: No such file or directory\n"))

    def test_a_runtime_folder_others_can_open_is_refused(self):
        directory = os.path.join(self.runtime, "quenvo-sandbox")
        os.mkdir(directory, 0o755)
        os.chmod(directory, 0o755)
        status, out, err = self.sandbox("start")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, f"quenvo-sandbox: {directory} não é uma pasta privada deste usuário "
                              "(um diretório de modo 0700); apague-a\n")


if __name__ == "__main__":
    unittest.main()
