"""Runs the built quenvo-cli as a real process in a scratch directory and captures what it does."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any, AnyStr, NoReturn

BINARY = os.environ.get("QUENVO_BIN", "")
# The source tree, as an absolute path without ".." in it.
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def project_version() -> str:
    """The version, written once, in the project() call of the top CMakeLists.txt."""
    with open(os.path.join(SOURCE_ROOT, "CMakeLists.txt")) as f:
        match = re.search(r"project\(quenvo-cli VERSION ([0-9.]+)", f.read())
    assert match is not None, "no version in CMakeLists.txt"
    return match.group(1)


def not_in_this_build(test: unittest.TestCase, reason: str) -> NoReturn:
    """Skips `test` where the kind of build under test (a sanitizer build, say) leaves it out by design:
    scripts/test names such skips apart from those of something missing, which fail a run under CI=true."""
    test.skipTest("not in this build: " + reason)


def must(match: "re.Match[AnyStr] | None") -> "re.Match[AnyStr]":
    """`match`, which the test needs: a pattern that found nothing fails the test."""
    if match is None:
        raise AssertionError("the pattern found nothing")
    return match


def require_binary() -> None:
    """Fails the test (never skips it) when QUENVO_BIN does not name an executable."""
    if not BINARY or not os.access(BINARY, os.X_OK):
        raise AssertionError(f"QUENVO_BIN must name the quenvo-cli binary under test, not {BINARY!r}")


@dataclass
class Outcome:
    stdout: bytes
    stderr: bytes
    status: int  # exit status, or minus the signal number that ended the process


def base_environment() -> dict[str, str]:
    """A small, predictable environment: no API key, no proxy, no trust-store overrides."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


class CliTestCase(unittest.TestCase):
    """Gives each test a fresh working directory; run() starts the binary there."""

    def setUp(self) -> None:
        require_binary()
        self.workdir = tempfile.mkdtemp(prefix="quenvo-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def write_file(self, name: str, content: bytes) -> str:
        path = os.path.join(self.workdir, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def run_cli(self, *args: str | bytes, env: Mapping[str, str] | None = None,
                extra_env: Mapping[str, str] | None = None, timeout: float = 60, **popen_args: Any) -> Outcome:
        environment = base_environment() if env is None else dict(env)
        if extra_env:
            environment.update(extra_env)
        argv: list[str | bytes] = [BINARY, *[a if isinstance(a, bytes) else a.encode() for a in args]]
        done: subprocess.CompletedProcess[bytes] = subprocess.run(argv, cwd=self.workdir, env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, **popen_args)
        return Outcome(done.stdout, done.stderr, done.returncode)

    def assertOutcome(self, outcome: Outcome, stdout: bytes = b"", stderr: bytes = b"", status: int = 0) -> None:
        self.assertEqual((outcome.stdout, outcome.stderr, outcome.status), (stdout, stderr, status))


USAGE = (
    "Uso:\n"
    "  quenvo-cli pix <valor> <descrição opcional> <tempo em segundos>\n"
    "  quenvo-cli withdraw <valor> <tipo de chave> <chave> <descrição opcional>\n"
    "  quenvo-cli checkpix <pix_id>\n"
    "\n"
    "Certifique-se de definir TORVELIN_API_KEY no ambiente.\n"
).encode()

SIGPIPE_STATUS = -signal.SIGPIPE
