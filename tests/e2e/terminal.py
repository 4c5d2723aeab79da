"""Programs run on a pseudo-terminal, as at a person's terminal: typed input, and the screen they write."""

import errno
import fcntl
import os
import select
import subprocess
import termios
import time
from collections.abc import Mapping, Sequence


def _take_terminal() -> None:
    """In the child, after setsid: the pseudo-terminal on its standard input becomes its controlling one."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def on_terminal(argv: Sequence[str], env: Mapping[str, str], cwd: str, typed: Sequence[tuple[bytes, bytes]],
                timeout: float = 60) -> tuple[int, bytes]:
    """Runs `argv` with a new pseudo-terminal as its controlling terminal and its three standard
    streams. For each (wait_for, then) of `typed`, once `wait_for` has appeared on the screen after
    what was awaited before, `then` is typed. Returns the exit status and everything written to the
    screen; fails when a wait or the whole run takes more than `timeout` seconds."""
    leader, follower = os.openpty()
    try:
        process = subprocess.Popen(argv, stdin=follower, stdout=follower, stderr=follower, env=dict(env), cwd=cwd,
                                   start_new_session=True, preexec_fn=_take_terminal)
    finally:
        os.close(follower)
    screen = b""
    seen = 0
    pending = list(typed)
    deadline = time.monotonic() + timeout
    try:
        while True:
            if pending and pending[0][0] in screen[seen:]:
                seen = screen.index(pending[0][0], seen) + len(pending[0][0])
                os.write(leader, pending.pop(0)[1])
                continue
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"{argv}: still waiting for {pending[:1]!r} after {timeout} s; screen: {screen!r}")
            if not select.select([leader], [], [], remaining)[0]:
                continue
            try:
                chunk = os.read(leader, 65536)
            except OSError as error:   # every holder of the follower side has closed it
                if error.errno != errno.EIO:
                    raise
                chunk = b""
            if not chunk:
                break
            screen += chunk
        if pending:
            raise AssertionError(f"{argv} ended while waiting for {pending[0][0]!r}; screen: {screen!r}")
        return process.wait(timeout=max(deadline - time.monotonic(), 1)), screen
    finally:
        os.close(leader)
        if process.poll() is None:
            process.kill()
            process.wait()
