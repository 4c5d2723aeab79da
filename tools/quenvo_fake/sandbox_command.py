"""The quenvo-sandbox command: a sandbox payment service in the background, for an installed quenvo-cli.

Its charges and withdrawals live in $XDG_DATA_HOME/quenvo-cli/sandbox (~/.local/share/... by
default); while it runs, its process id, its address and its throwaway CA (private key included)
live in a private runtime folder, $XDG_RUNTIME_DIR/quenvo-sandbox or $TMPDIR/quenvo-sandbox-<uid>,
removed when it stops.
"""

import argparse
import contextlib
import fcntl
import os
import shlex
import shutil
import signal
import stat
import sys
import time

from quenvo_fake import sandbox
from quenvo_fake.launcher import LaunchError, launch, parse_assignments

PROG = "quenvo-sandbox"
API_KEY = sandbox.DEFAULT_API_KEY
EXPORTED = ("HTTPS_PROXY", "SSL_CERT_FILE", "TORVELIN_API_KEY")
NOT_RUNNING = 3       # the status of `status` when the service does not run, as init scripts use

USAGE = f"""\
Usage:
  {PROG} start [--pay-after SECONDS|never]
                         start the sandbox service in the background and print the export lines
                         that point quenvo-cli at it:  eval "$({PROG} start)"
  {PROG} env             print those export lines again
  {PROG} status          say whether the sandbox runs, and how many charges it keeps
  {PROG} pay <pix_id>    pay a pending charge, as the payer's bank would
  {PROG} reset           forget every charge and withdrawal
  {PROG} stop            stop the service and print the line that undoes the exports:
                         eval "$({PROG} stop)"
  {PROG} help            show this text

The sandbox answers quenvo-cli like the payment service, on 127.0.0.1 only, with the API key
"{API_KEY}"; nothing leaves the machine. A charge pays itself 30 seconds after it was made
(--pay-after, or QUENVO_SANDBOX_PAY_AFTER) and expires if it is still unpaid when its time runs out.
"""


class Failure(Exception):
    """One line for the user, and the exit status."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def _absolute(variable):
    value = os.environ.get(variable, "")
    return value if os.path.isabs(value) else None


def data_directory():
    """Where the charges and withdrawals are kept between runs."""
    base = _absolute("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(base, "quenvo-cli", "sandbox")


def runtime_directory():
    """The private folder of the running service; made with mode 0700, and refused if anyone else could use it."""
    base = _absolute("XDG_RUNTIME_DIR")
    path = os.path.join(base, "quenvo-sandbox") if base else \
        os.path.join(_absolute("TMPDIR") or "/tmp", f"quenvo-sandbox-{os.getuid()}")
    with contextlib.suppress(FileExistsError):
        os.mkdir(path, 0o700)
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid() or stat.S_IMODE(info.st_mode) & 0o077:
        raise Failure(f"{path} is not a private folder of this user (a directory of mode 0700); remove it")
    return path


class Sandbox:
    def __init__(self):
        self.data = data_directory()
        self.state = os.path.join(self.data, "state.json")
        self.runtime = runtime_directory()
        self.pid_file = os.path.join(self.runtime, "pid")
        self.env_file = os.path.join(self.runtime, "env")
        self.ca = os.path.join(self.runtime, "ca")
        self.log = os.path.join(self.runtime, "service.log")

    @contextlib.contextmanager
    def locked(self):
        """One start or stop at a time. A stop removes the runtime folder, lock included, so a lock
        taken on a file that is no longer there is let go and taken again on a new one."""
        while True:
            self.runtime = runtime_directory()
            lock = os.path.join(self.runtime, "lock")
            fd = os.open(lock, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
            fcntl.flock(fd, fcntl.LOCK_EX)
            try:
                current = os.stat(lock)
            except FileNotFoundError:
                current = None
            opened = os.fstat(fd)
            if current is not None and (current.st_dev, current.st_ino) == (opened.st_dev, opened.st_ino):
                break
            os.close(fd)
        try:
            yield
        finally:
            os.close(fd)

    def remove_runtime_directory(self):
        """With the lock held: nothing of the service is left."""
        self.forget_runtime_files()
        for name in ("service.log", "lock"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.runtime, name))
        with contextlib.suppress(OSError):
            os.rmdir(self.runtime)

    def running(self):
        """(pid, assignments) of the running service, or None."""
        try:
            with open(self.pid_file) as f:
                pid = int(f.read())
            with open(self.env_file) as f:
                assignments = parse_assignments(f.read())
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read()
        except (OSError, ValueError):
            return None
        if b"quenvo_fake" not in command or not _alive(pid) or not all(name in assignments for name in ("HTTPS_PROXY", "SSL_CERT_FILE")):
            return None
        return pid, assignments

    def forget_runtime_files(self):
        shutil.rmtree(self.ca, ignore_errors=True)
        for path in (self.pid_file, self.env_file):
            with contextlib.suppress(FileNotFoundError):
                os.remove(path)

    def start(self, pay_after):
        with self.locked():
            found = self.running()
            if found:
                return found[1], False
            self.forget_runtime_files()
            os.makedirs(self.data, exist_ok=True)
            options = [f"state_file={self.state}", f"pay_after={pay_after}", f"api_key={API_KEY}"]
            with open(self.log, "wb") as log:
                try:
                    launched = launch("sandbox", options, extra=["--ca-dir", self.ca], stderr=log, detach=True,
                                      cwd="/")
                except LaunchError as error:
                    self.forget_runtime_files()
                    raise Failure(f"{error}; its log is {self.log}") from None
            _write(self.env_file, launched.line + "\n")
            _write(self.pid_file, f"{launched.process.pid}\n")
            launched.process.stdout.close()
            return launched.assignments, True

    def stop(self):
        """True when a running service was stopped."""
        with self.locked():
            found = self.running()
            if found:
                pid = found[0]
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGTERM)
                deadline = time.monotonic() + 10
                while _alive(pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
            self.remove_runtime_directory()
            return found is not None


def _alive(pid):
    """Whether process `pid` runs (a zombie, ended but not yet reaped, does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _write(path, text):
    temporary = path + ".new"
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600), "w") as f:
        f.write(text)
    os.replace(temporary, path)


def export_lines(assignments):
    values = {"HTTPS_PROXY": assignments["HTTPS_PROXY"], "SSL_CERT_FILE": assignments["SSL_CERT_FILE"],
              "TORVELIN_API_KEY": API_KEY}
    return "".join(f"export {name}={shlex.quote(value)}\n" for name, value in values.items())


def pay_after_setting(given):
    text = given if given is not None else os.environ.get("QUENVO_SANDBOX_PAY_AFTER", "30")
    source = "--pay-after" if given is not None else "QUENVO_SANDBOX_PAY_AFTER"
    try:
        value = sandbox.read_pay_after(text)
    except ValueError:
        raise Failure(f'{source} must be a number of seconds or "never", not "{text}"', 2) from None
    return "never" if value is None else repr(value)


def hint(text):
    """A note for a person at a terminal; scripts that capture the output do not get it."""
    if sys.stdout.isatty():
        print(f"{PROG}: {text}", file=sys.stderr)


def run(args):
    if args.command in ("pay", "reset"):
        sandbox_args = ["pay", "--state", Sandbox().state, args.id] if args.command == "pay" else \
            ["reset", "--state", Sandbox().state]
        return sandbox.main(sandbox_args)
    box = Sandbox()
    if args.command == "start":
        assignments, started = box.start(pay_after_setting(args.pay_after))
        sys.stdout.write(export_lines(assignments))
        hint(f'{"started" if started else "already running"}; to point this shell at it: eval "$({PROG} env)"')
        return 0
    if args.command == "env":
        found = box.running()
        if not found:
            raise Failure(f'not running (start it with: eval "$({PROG} start)")')
        sys.stdout.write(export_lines(found[1]))
        return 0
    if args.command == "status":
        charges, withdrawals = sandbox.SandboxService(pay_after=None, state_file=box.state).counts()
        found = box.running()
        if found:
            print(f"running: {found[1]['HTTPS_PROXY']} (process {found[0]})")
        else:
            print("not running")
        print(f"state: {box.state} ({charges} charges, {withdrawals} withdrawals)")
        return 0 if found else NOT_RUNNING
    if args.command == "stop":
        stopped = box.stop()
        print("unset " + " ".join(EXPORTED))
        if not stopped:
            hint("was not running")
        return 0
    raise AssertionError(args.command)


def parse(argv):
    """The command, its charge identifier and its --pay-after value, from the arguments after the program name."""
    command, rest = argv[0], argv[1:]
    pay_after = None
    if command == "start":
        if rest[:1] == ["--pay-after"] and len(rest) == 2:
            pay_after, rest = rest[1], []
        elif len(rest) == 1 and rest[0].startswith("--pay-after="):
            pay_after, rest = rest[0].partition("=")[2], []
    if command not in ("start", "env", "status", "pay", "reset", "stop"):
        raise Failure(f"unknown command: {command} (try {PROG} help)", 2)
    if len(rest) != (1 if command == "pay" else 0):
        raise Failure(f"wrong arguments for {command} (try {PROG} help)", 2)
    return argparse.Namespace(command=command, id=rest[0] if rest else None, pay_after=pay_after)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv[:1] in (["help"], ["-h"], ["--help"]):
        sys.stdout.write(USAGE)
        return 0
    if not argv:
        sys.stderr.write(USAGE)
        return 2
    try:
        return run(parse(argv))
    except Failure as failure:
        print(f"{PROG}: {failure}", file=sys.stderr)
        return failure.status
    except sandbox.ApiError as error:
        print(f"{PROG}: {error.message}", file=sys.stderr)
        return 1
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        print(f"{PROG}: {where}{error.strerror or error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
