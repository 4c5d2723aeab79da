"""Running scripts/sandbox as a user would, with its state and temporary files in a scratch directory."""

import os
import re
import socket
import subprocess
import tempfile
import time
import unittest
from collections.abc import Callable, Mapping, Sequence

from harness import BINARY, SOURCE_ROOT, base_environment, require_binary

SCRIPT = os.path.join(SOURCE_ROOT, "scripts", "sandbox")
RECEIPT_LINE = re.compile(rb"SUCESSO (wd_[0-9a-f]{24}) status=COMPLETED amount=25\.00 "
                          rb"receipt=(https://api\.torvelin\.com/receipts/wd_[0-9a-f]{24})\n")
CHARGE_LINES = re.compile(rb"(000201[^\n]+)\nID: (pix_[0-9a-f]{24})\n")


def charge_id(stdout: bytes) -> str:
    """The identifier in the two lines that pix prints."""
    match = CHARGE_LINES.fullmatch(stdout)
    if match is None:
        raise AssertionError(f"not the lines of a new charge: {stdout!r}")
    return match.group(2).decode()


def port_is_closed(port: int) -> bool:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
    except ConnectionRefusedError:
        return True
    return False


def wait_until(condition: Callable[[], object], seconds: float = 15) -> bool:
    """True as soon as condition() holds, False if it still does not after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class SandboxScriptCase(unittest.TestCase):
    """scripts/sandbox with the binary under test; state in a scratch directory, no automatic payment.

    TMPDIR points into the scratch directory too, so a test sees every temporary file the sandbox leaves.
    """

    def setUp(self) -> None:
        require_binary()
        scratch = tempfile.TemporaryDirectory(prefix="quenvo-sandbox-script-")
        self.addCleanup(scratch.cleanup)
        self.scratch = scratch.name
        self.sandbox_dir = os.path.join(self.scratch, "sandbox")
        self.tmp = os.path.join(self.scratch, "tmp")
        os.mkdir(self.tmp)
        self.env = {**base_environment(), "QUENVO_BIN": BINARY, "QUENVO_SANDBOX_DIR": self.sandbox_dir,
                    "QUENVO_SANDBOX_PAY_AFTER": "never", "TMPDIR": self.tmp}

    def sandbox(self, *args: str, stdin: bytes | None = None,
                env: Mapping[str, str] | None = None) -> tuple[int, bytes, bytes]:
        done = subprocess.run([SCRIPT, *args], input=stdin, capture_output=True, env=env or self.env,
                              cwd=self.scratch, timeout=240)
        return done.returncode, done.stdout, done.stderr

    def at_once(self, commands: Sequence[Sequence[str]],
                env: Mapping[str, str] | None = None) -> list[tuple[int, bytes, bytes]]:
        """Starts every command (a tuple of arguments) at the same time; [(status, stdout, stderr)] in order."""
        runs = [subprocess.Popen([SCRIPT, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env or self.env, cwd=self.scratch)
                for args in commands]
        results: list[tuple[int, bytes, bytes]] = []
        for run in runs:
            out, err = run.communicate(timeout=240)
            results.append((run.returncode, out, err))
        return results

    def leftovers(self) -> list[str]:
        """What the sandbox left in the temporary directory."""
        return sorted(os.listdir(self.tmp))
