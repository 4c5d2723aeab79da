"""A real squid in front of a fake service, where squid is installed: a proxy that nobody here wrote, with
Basic authentication and its own refusals, forwarding every tunnel to the fake service as its parent.

    squid = Squid.or_skip(test, credentials=("ana", "p@ss"))    # skips the test when squid is absent
    squid.start(parent_port)                                     # waits until it listens
    squid.port, squid.stop()
    squid.shell_start("PARENT_PORT_EXPRESSION")                  # the same from a shell session, silent;
    squid.shell_stop()                                           # and its end

It allows CONNECT to port 443 only, and only with the credentials given (any, when there are none).
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import quote

SEARCH_PATH = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])

# A Basic authentication helper: squid hands it "user password", each URL-escaped, one request a line.
HELPER = '''import sys
from urllib.parse import unquote
expected = (unquote(sys.argv[1]), unquote(sys.argv[2]))
for line in sys.stdin:
    user, _, password = line.rstrip("\\n").partition(" ")
    sys.stdout.write("OK\\n" if (unquote(user), unquote(password)) == expected else "ERR\\n")
    sys.stdout.flush()
'''

CONFIG = """http_port 127.0.0.1:{port}
pid_filename {directory}/squid.pid
cache_log {directory}/cache.log
access_log none
cache deny all
cache_mem 4 MB
coredump_dir {directory}
shutdown_lifetime 0 seconds
cache_peer 127.0.0.1 parent {parent} 0 no-query no-digest default
never_direct allow all
acl tls_port port 443
http_access deny CONNECT !tls_port
{authentication}
"""

AUTHENTICATION = """auth_param basic program {python} {directory}/helper.py {user} {password}
auth_param basic children 1 startup=1 idle=1
auth_param basic realm quenvo
acl authenticated proxy_auth REQUIRED
http_access allow authenticated
http_access deny all"""


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port


class Squid:
    def __init__(self, binary: str, credentials: tuple[str, str] | None) -> None:
        self.binary = binary
        self.credentials = credentials
        self.port = free_port()
        # squid drops root for its own user, which must read and write here.
        self.directory = tempfile.mkdtemp(prefix="quenvo-squid-")
        if os.geteuid() == 0:
            user = pwd.getpwnam("proxy")
            os.chown(self.directory, user.pw_uid, user.pw_gid)
        os.chmod(self.directory, 0o755)
        self.process: subprocess.Popen[bytes] | None = None

    @classmethod
    def or_skip(cls, test: unittest.TestCase, credentials: tuple[str, str] | None = None) -> "Squid":
        binary = shutil.which("squid", path=SEARCH_PATH)
        if binary is None:
            test.skipTest("squid is not installed")
        squid = cls(binary, credentials)
        test.addCleanup(squid.stop)
        return squid

    def _write_config(self, parent: str) -> str:
        authentication = ""
        if self.credentials is not None:
            with open(os.path.join(self.directory, "helper.py"), "w") as f:
                f.write(HELPER)
            user, password = (quote(part, safe="") for part in self.credentials)
            # The system's interpreter: squid's user may not reach one installed for root alone.
            python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
            authentication = AUTHENTICATION.format(python=python, directory=self.directory, user=user,
                                                   password=password)
        path = os.path.join(self.directory, "squid.conf")
        with open(path, "w") as f:
            f.write(CONFIG.format(port=self.port, directory=self.directory, parent=parent,
                                  authentication=authentication))
        return path

    def start(self, parent_port: int) -> "Squid":
        config = self._write_config(str(parent_port))
        self.process = subprocess.Popen([self.binary, "-N", "-f", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"squid ended with {self.process.returncode}: {self.log()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return self
            except OSError:
                time.sleep(0.05)
        raise AssertionError(f"squid did not listen within 30 seconds: {self.log()}")

    def shell_start(self, parent_port_expression: str) -> str:
        """Shell lines that write the configuration for that parent port, start squid outside the shell's
        jobs (so that a `wait` does not wait for it) and wait until it listens. They print nothing."""
        config = self._write_config("PARENT_PORT")
        return "\n".join([
            f'sed -i "s/PARENT_PORT/{parent_port_expression}/" {config}',
            f"({self.binary} -N -f {config} </dev/null >/dev/null 2>&1 &)",
            f"for _ in $(seq 600); do (exec 3<>/dev/tcp/127.0.0.1/{self.port}) 2>/dev/null && break; sleep 0.05; done",
        ])

    def shell_stop(self) -> str:
        """The shell line that stops the squid of shell_start."""
        return f'kill "$(cat {self.directory}/squid.pid)"'

    def log(self) -> str:
        try:
            with open(os.path.join(self.directory, "cache.log"), errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None
        # One that a shell started, and that its session did not stop (it timed out, say).
        try:
            with open(os.path.join(self.directory, "squid.pid")) as f:
                os.kill(int(f.read().strip()), signal.SIGKILL)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.directory, ignore_errors=True)
