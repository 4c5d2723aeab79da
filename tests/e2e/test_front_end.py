"""Start-up, usage text, dispatch of the command word and the error exit of the real binary."""

import os
import signal
import subprocess
import unittest

from harness import BINARY, USAGE, SIGPIPE_STATUS, CliTestCase, base_environment


class FrontEndTest(CliTestCase):
    def test_no_arguments_prints_usage_and_fails(self):
        self.assertOutcome(self.run_cli(), stdout=USAGE, status=1)

    def test_help_words_print_usage(self):
        for args in (["help"], ["-h"], ["--help"], ["help", "pix", "x"], ["--help", ""]):
            with self.subTest(args=args):
                self.assertOutcome(self.run_cli(*args), stdout=USAGE, status=0)

    def test_other_words_are_unknown_commands(self):
        for word in (b"PIX", b"Help", b"-help", b"", b"pi\nx", b"\xff", b"help "):
            with self.subTest(word=word):
                self.assertOutcome(self.run_cli(word, "10"),
                                   stderr=b"Erro: comando desconhecido: " + word + b"\n", status=1)

    def test_env_file_is_loaded_before_arguments_are_looked_at(self):
        os.mkdir(os.path.join(self.workdir, ".env"))
        expected = b"Erro: falha ao carregar .env: read .env: is a directory\n"
        for args in ((), ("help",), ("nada",)):
            with self.subTest(args=args):
                self.assertOutcome(self.run_cli(*args), stderr=expected, status=1)

    def test_unreadable_env_file_fails_even_for_help(self):
        os.symlink(".env", os.path.join(self.workdir, ".env"))
        self.assertOutcome(self.run_cli("help"),
                           stderr=b"Erro: falha ao carregar .env: open .env: too many levels of symbolic links\n",
                           status=1)

    def test_missing_or_dangling_env_file_is_fine(self):
        self.assertOutcome(self.run_cli("help"), stdout=USAGE)
        os.symlink("nowhere", os.path.join(self.workdir, ".env"))
        self.assertOutcome(self.run_cli("help"), stdout=USAGE)

    def test_env_file_error_line_is_reported_with_its_line(self):
        self.write_file(".env", b"A=1\nB=" + b"x" * 70000 + b"\n")
        outcome = self.run_cli("help")
        self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
        self.assertTrue(outcome.stderr.startswith(b"Erro: falha ao carregar .env: read .env: linha 2 "), outcome.stderr)
        self.assertEqual(outcome.stderr.count(b"\n"), 1)

    def test_broken_pipe_ends_the_process_by_signal_even_when_ignored_at_start(self):
        # The reader closes at once; the usage text is then written to a pipe without reader.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([BINARY, "help"], cwd=self.workdir, env=base_environment(),
                                  stdout=write_end, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN), timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual((done.returncode, done.stderr), (SIGPIPE_STATUS, b""))


if __name__ == "__main__":
    unittest.main()
