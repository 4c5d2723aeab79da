"""Starts the fake service as a child process and stops it; runs one command pointed at it.

    launched = launch("sandbox", ["state_file=/tmp/s.json", "pay_after=never"])
    launched.assignments            # {"HTTPS_PROXY": ..., "HTTP_PROXY": ..., "SSL_CERT_FILE": ...,
                                    #  "TORVELIN_API_KEY": ...}
    launched.stop()

From a shell, the service lives exactly as long as one command (the command's status is returned;
the service is stopped however the command or this process ends):

    python3 -m quenvo_fake.launcher [--handler H] [--option NAME=VALUE ...] [--cwd DIR] -- COMMAND [ARG...]
"""

import argparse
import ctypes
import os
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable, Iterable, Mapping, Sequence
from types import FrameType
from typing import IO, Any

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PR_SET_PDEATHSIG = 1


class LaunchError(Exception):
    """The service did not start; the message carries what it wrote on standard error."""


def service_environment(base: Mapping[str, str] | None = None) -> dict[str, str]:
    """`base` (default: this process's environment) with this package importable and no bytecode written."""
    env = dict(os.environ if base is None else base)
    env["PYTHONPATH"] = PACKAGE_PARENT + (":" + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


# What a sandbox's service keeps of its caller's environment: what Python and the openssl command need.
# The caller's API key, proxies (with their passwords) and other settings stay out: the service needs
# none of them, and one that `quenvo-sandbox start` leaves running would hold them for hours.
KEPT_FOR_THE_SERVICE = ("PATH", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "TZ", "TMPDIR")


def kept_environment(caller: Mapping[str, str]) -> dict[str, str]:
    """Of the `caller`'s environment, only the names in KEPT_FOR_THE_SERVICE and the locale's LC_*."""
    return {name: value for name, value in caller.items()
            if name in KEPT_FOR_THE_SERVICE or name.startswith("LC_")}


def _end_with_parent(parent: int) -> Callable[[], None]:
    """In the child before exec: SIGTERM when the parent dies, so a killed launcher leaves no service behind."""
    def arrange() -> None:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != parent:      # the parent died before the request took hold
            os._exit(1)
    return arrange


class Launched:
    """A running service: its process and the assignments it printed."""

    def __init__(self, process: "subprocess.Popen[bytes]", assignments: dict[str, str], line: str) -> None:
        self.process = process
        self.assignments = assignments
        self.line = line

    def stop(self, timeout: float = 10) -> None:
        """Asks the service to stop (it removes its CA), and kills it if it does not within `timeout` seconds."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()

    def __enter__(self) -> "Launched":
        return self

    def __exit__(self, *_: object) -> None:
        self.stop()


def service_argv(handler: str | None = None, options: Iterable[str] = (), extra: Iterable[str] = ()) -> list[str]:
    """The command line that runs the service with `handler` and its NAME=VALUE `options`."""
    argv = [sys.executable, "-B", "-m", "quenvo_fake"]
    if handler:
        argv += ["--handler", handler]
    for option in options:
        argv += ["--option", option]
    return argv + list(extra)


def launch(handler: str | None = None, options: Iterable[str] = (), *, extra: Iterable[str] = (),
           env: Mapping[str, str] | None = None, stderr: IO[Any] | None = None, timeout: float = 30,
           detach: bool = False, cwd: str | None = None) -> Launched:
    """Starts the service and waits up to `timeout` seconds for its assignments line.

    `stderr` is a file for the service's standard error (default: kept aside and shown in the
    LaunchError if it does not start). A detached service runs in a session of its own and outlives
    this process; otherwise it gets SIGTERM when this process ends.
    """
    log: IO[Any] = stderr if stderr is not None else tempfile.TemporaryFile()
    process = subprocess.Popen(service_argv(handler, options, extra), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=log, env=service_environment(env),
                               start_new_session=detach, cwd=cwd,
                               preexec_fn=None if detach else _end_with_parent(os.getpid()))
    assert process.stdout is not None
    line = b""
    deadline = time.monotonic() + timeout
    try:
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready = select.select([process.stdout], [], [], max(remaining, 0))[0] if remaining > 0 else []
            if not ready:
                break
            chunk = os.read(process.stdout.fileno(), 4096)
            if not chunk:
                break
            line += chunk
    except BaseException:
        Launched(process, {}, "").stop()
        raise
    if not line.endswith(b"\n"):
        Launched(process, {}, "").stop()
        reason = "did not start in time" if process.returncode is None or process.returncode < 0 else "did not start"
        written = b""
        if stderr is None:
            log.seek(0)
            written = log.read()
        raise LaunchError(f"the sandbox service {reason}" + (":\n" + written.decode(errors="replace").rstrip()
                                                               if written.strip() else ""))
    text = line.decode().strip()
    return Launched(process, parse_assignments(text), text)


def parse_assignments(line: str) -> dict[str, str]:
    """{"NAME": value} of the service's line of shell-quoted NAME=value assignments."""
    return dict(word.split("=", 1) for word in shlex.split(line))


# What pointing a program at the service changes: every proxy variable names it, its CA is the only
# trust store, no host is exempt from the proxy, and the key is the one the service accepts.
POINTED = ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "SSL_CERT_FILE", "TORVELIN_API_KEY",
           "NO_PROXY", "no_proxy", "SSL_CERT_DIR")


def pointed_settings(assignments: Mapping[str, str]) -> dict[str, str | None]:
    """{name: value, or None for unset} of every variable in POINTED, from the service's assignments."""
    settings: dict[str, str | None] = {name: None for name in POINTED}
    settings.update({name: value for name, value in assignments.items() if name in settings})
    settings["https_proxy"] = assignments["HTTPS_PROXY"]
    settings["http_proxy"] = assignments["HTTP_PROXY"]
    return settings


def pointed_environment(assignments: Mapping[str, str], base: Mapping[str, str] | None = None) -> dict[str, str]:
    """`base` (default: this process's environment) with the pointed settings of `assignments` applied."""
    env = dict(os.environ if base is None else base)
    for name, value in pointed_settings(assignments).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return env


class _Ended(Exception):
    def __init__(self, number: int) -> None:
        super().__init__(number)
        self.number = number


def run(handler: str | None, options: Iterable[str], command: Sequence[str], cwd: str | None = None,
        name: str = "quenvo_fake.launcher") -> int:
    """Runs `command` against a fresh service; returns its exit status (128 + N when signal N ended it)."""
    child: "subprocess.Popen[bytes] | None" = None

    def forward(number: int, _frame: FrameType | None) -> None:
        if child is not None and child.poll() is None:
            child.send_signal(number)
        else:
            raise _Ended(number)

    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, forward)
    # The terminal sends Ctrl-C to the command as well; the command decides what it means.
    signal.signal(signal.SIGINT, lambda *_: None)
    launched: Launched | None = None
    try:
        launched = launch(handler, options, env=kept_environment(os.environ))
        try:
            child = subprocess.Popen(command, cwd=cwd, env=pointed_environment(launched.assignments))
        except OSError as error:
            print(f"{name}: {command[0]}: {error.strerror}", file=sys.stderr)
            return 127
        while True:
            try:
                status = child.wait()
                break
            except _Ended:
                continue
        return 128 - status if status < 0 else status
    except LaunchError as error:
        print(f"{name}: {error}", file=sys.stderr)
        return 1
    except _Ended as ended:
        return 128 + ended.number
    finally:
        # A second signal must not cut the clean-up short.
        for number in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        if launched is not None:
            launched.stop()


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quenvo_fake.launcher",
                                     description="Runs one command against a fresh fake service.")
    parser.add_argument("--handler", help="the service's handler, by its name (see quenvo_fake.cli)")
    parser.add_argument("--option", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--cwd", help="directory to run the command in")
    parser.add_argument("--name", default="quenvo_fake.launcher", help="name to begin error lines with")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    return run(args.handler, args.option, command, cwd=args.cwd, name=args.name)


if __name__ == "__main__":
    sys.exit(main())
