"""A real squid in front of a fake service, where squid is installed: a proxy that nobody here wrote, with
its own authentication and refusals, forwarding every tunnel to the fake service as its parent; and an MIT
Kerberos KDC of its own realm for squid's Negotiate.

    squid = Squid.or_skip(test, credentials=("ana", "p@ss"))    # skips the test when squid is absent
    Squid.or_skip(test, ("ana", "p"), schemes=("digest",))       # Digest only; or "ntlm", "negotiate", several
    Squid.or_skip(test, tls=(certificate, key))                  # an https:// proxy
    squid.start(parent_port)                                     # waits until it listens
    squid.port, squid.stop()
    squid.requests()                                             # ["CONNECT 407", "CONNECT 200", ...] so far
    squid.shell_start("PARENT_PORT_EXPRESSION")                  # the same from a shell session, silent;
    squid.shell_stop()                                           # and its end

    kdc = Kdc.or_skip(test)            # a realm QUENVO.TEST with the user ana and squid's HTTP/127.0.0.1
    kdc.kinit()                        # ana's ticket in kdc.ccache; kdc.environment: KRB5_CONFIG, KRB5CCNAME
    Squid.or_skip(test, schemes=("negotiate",), kdc=kdc)

It allows CONNECT to port 443 only, and only with the credentials given (any, when there are none): for
Basic and Digest the user and password, for NTLM (whose helper takes any password) the user, for
Negotiate a ticket of the realm.
"""

import hashlib
import os
import pwd
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Callable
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

CONFIG = """{listen}
pid_filename {directory}/squid.pid
cache_log {directory}/cache.log
logformat quenvo %rm %>Hs %un
access_log stdio:{directory}/access.log quenvo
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

SCHEMES = {
    "basic": """auth_param basic program {python} {directory}/helper.py {user} {password}
auth_param basic children 1 startup=1 idle=1
auth_param basic realm quenvo""",
    "digest": """auth_param digest program {helpers}/digest_file_auth -c {directory}/digest.passwd
auth_param digest children 1 startup=1 idle=1
auth_param digest realm quenvo""",
    "ntlm": """auth_param ntlm program {helpers}/ntlm_fake_auth
auth_param ntlm children 1 startup=1 idle=1""",
    "negotiate": """auth_param negotiate program {helpers}/negotiate_kerberos_auth -k {directory}/http.keytab \
-s HTTP/127.0.0.1@{realm} -t none
auth_param negotiate children 1 startup=1 idle=1""",
}

# Who may pass: the one user, or any that authenticates; squid answers 407 to the others, since the line
# that denies them ends with an authentication check.
ACCESS = """acl allowed {check} {allowed}
http_access deny !allowed
http_access allow all"""

HELPERS = "/usr/lib/squid"
REALM = "QUENVO.TEST"

KRB5_CONF = """[libdefaults]
    default_realm = {realm}
    dns_lookup_realm = false
    dns_lookup_kdc = false
    dns_canonicalize_hostname = false
    rdns = false
    udp_preference_limit = 1
[realms]
    {realm} = {{
        kdc = 127.0.0.1:{port}
    }}
"""

KDC_CONF = """[kdcdefaults]
    kdc_ports = {port}
    kdc_tcp_ports = {port}
[realms]
    {realm} = {{
        database_name = {directory}/principal
        key_stash_file = {directory}/stash
        acl_file = {directory}/kadm5.acl
        supported_enctypes = aes256-cts:normal
    }}
[logging]
    kdc = FILE:{directory}/kdc.log
"""


def free_port() -> int:
    """A loopback port that is free now, below the kernel's range of ephemeral ports. Squid and the KDC
    bind it a moment later; a port of that range could meanwhile go to any socket bound to port 0 by a
    test running beside this one, whose answers the client would then get."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        lowest_ephemeral = int(f.read().split()[0])
    for port in random.sample(range(10000, max(lowest_ephemeral, 10001)), 200):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise AssertionError("no free loopback port below the ephemeral range")


def wait_until_listening(process: "subprocess.Popen[bytes]", port: int, name: str,
                         log: Callable[[], str]) -> None:
    """Waits up to 30 seconds until `process` listens on the loopback `port`; fails, with `log()` after its
    words, when it ends first or does not listen in time."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise AssertionError(f"{name} ended with {process.returncode}{log()}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"{name} did not listen within 30 seconds{log()}")


def _make_readable(directory: str) -> None:
    """Gives the directory to squid's user, which squid drops to when run as root."""
    if os.geteuid() == 0:
        user = pwd.getpwnam("proxy")
        for root, _, files in os.walk(directory):
            os.chown(root, user.pw_uid, user.pw_gid)
            for name in files:
                os.chown(os.path.join(root, name), user.pw_uid, user.pw_gid)
    os.chmod(directory, 0o755)


class Kdc:
    """An MIT KDC on a loopback port, with its realm, database, keytab and credential cache in a
    temporary folder: the user ana (password PASSWORD) and squid's service HTTP/127.0.0.1."""

    PASSWORD = "k3rb-senha"

    def __init__(self) -> None:
        self.directory = tempfile.mkdtemp(prefix="quenvo-kdc-")
        os.chmod(self.directory, 0o755)  # squid's helper, as squid's user, reads krb5.conf here
        self.port = free_port()
        self.keytab = os.path.join(self.directory, "http.keytab")
        self.ccache = os.path.join(self.directory, "ccache")
        self.environment = {"KRB5_CONFIG": os.path.join(self.directory, "krb5.conf"),
                            "KRB5_KDC_PROFILE": os.path.join(self.directory, "kdc.conf"),
                            "KRB5CCNAME": "FILE:" + self.ccache, "KRB5RCACHETYPE": "none"}
        self.process: subprocess.Popen[bytes] | None = None

    @classmethod
    def or_skip(cls, test: unittest.TestCase) -> "Kdc":
        for tool in ("krb5kdc", "kdb5_util", "kadmin.local", "kinit"):
            if shutil.which(tool, path=SEARCH_PATH) is None:
                test.skipTest(f"{tool} is not installed (krb5-kdc, krb5-admin-server, krb5-user)")
        kdc = cls()
        test.addCleanup(kdc.stop)
        return kdc.start()

    def _run(self, *argv: str, stdin: bytes = b"") -> None:
        subprocess.run(argv, input=stdin, env={**os.environ, **self.environment}, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)

    def start(self) -> "Kdc":
        values = {"realm": REALM, "port": self.port, "directory": self.directory}
        for name, text in (("krb5.conf", KRB5_CONF), ("kdc.conf", KDC_CONF), ("kadm5.acl", "")):
            with open(os.path.join(self.directory, name), "w") as f:
                f.write(text.format(**values))
        tool = lambda name: shutil.which(name, path=SEARCH_PATH) or name  # noqa: E731
        self._run(tool("kdb5_util"), "create", "-s", "-r", REALM, "-P", "master-" + self.PASSWORD)
        for query in (f"addprinc -pw {self.PASSWORD} ana", "addprinc -randkey HTTP/127.0.0.1",
                      f"ktadd -k {self.keytab} HTTP/127.0.0.1"):
            self._run(tool("kadmin.local"), "-r", REALM, "-q", query)
        self.process = subprocess.Popen([tool("krb5kdc"), "-n", "-r", REALM], env={**os.environ, **self.environment},
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until_listening(self.process, self.port, "krb5kdc", lambda: "")
        return self

    def kinit(self) -> None:
        self._run(shutil.which("kinit", path=SEARCH_PATH) or "kinit", f"ana@{REALM}",
                  stdin=(self.PASSWORD + "\n").encode())

    def stop(self) -> None:
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None
        shutil.rmtree(self.directory, ignore_errors=True)


class Squid:
    def __init__(self, binary: str, credentials: tuple[str, str] | None, schemes: tuple[str, ...] = ("basic",),
                 kdc: Kdc | None = None, tls: tuple[str, str] | None = None) -> None:
        self.binary = binary
        self.tls = tls  # (certificate, key) files: it speaks TLS, as an https:// proxy
        self.credentials = credentials
        self.schemes = schemes
        self.kdc = kdc
        self.port = free_port()
        # squid drops root for its own user, which must read and write here.
        self.directory = tempfile.mkdtemp(prefix="quenvo-squid-")
        _make_readable(self.directory)
        self.process: subprocess.Popen[bytes] | None = None

    @classmethod
    def or_skip(cls, test: unittest.TestCase, credentials: tuple[str, str] | None = None,
                schemes: tuple[str, ...] = ("basic",), kdc: Kdc | None = None,
                tls: tuple[str, str] | None = None) -> "Squid":
        binary = shutil.which("squid", path=SEARCH_PATH)
        if binary is None:
            test.skipTest("squid is not installed")
        squid = cls(binary, credentials, schemes, kdc, tls)
        test.addCleanup(squid.stop)
        return squid

    def _write_config(self, parent: str) -> str:
        authentication = ""
        if self.credentials is not None or "negotiate" in self.schemes:
            user, password = self.credentials or ("", "")
            with open(os.path.join(self.directory, "helper.py"), "w") as f:
                f.write(HELPER)
            with open(os.path.join(self.directory, "digest.passwd"), "w") as f:
                ha1 = hashlib.md5(f"{user}:quenvo:{password}".encode()).hexdigest()
                f.write(f"{user}:quenvo:{ha1}\n")
            if self.kdc is not None:
                shutil.copy(self.kdc.keytab, os.path.join(self.directory, "http.keytab"))
            # The system's interpreter: squid's user may not reach one installed for root alone.
            python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
            values = {"python": python, "directory": self.directory, "helpers": HELPERS, "realm": REALM,
                      "user": quote(user, safe=""), "password": quote(password, safe="")}
            lines = [SCHEMES[scheme].format(**values) for scheme in self.schemes]
            # NTLM's helper takes any password, Negotiate's any ticket of the realm: the user is checked. The
            # NTLM helper shows it within a domain of its own reading ("a\\anaw" for ana, squid 5).
            check, allowed = (("proxy_auth", f"ana@{REALM}") if "negotiate" in self.schemes
                              else ("proxy_auth_regex", user) if "ntlm" in self.schemes
                              else ("proxy_auth", "REQUIRED"))
            authentication = "\n".join(lines + [ACCESS.format(check=check, allowed=allowed)])
        listen = f"http_port 127.0.0.1:{self.port}"
        if self.tls is not None:
            for source, name in zip(self.tls, ("proxy.crt", "proxy.key")):
                shutil.copy(source, os.path.join(self.directory, name))
            listen = (f"https_port 127.0.0.1:{self.port} tls-cert={self.directory}/proxy.crt "
                      f"tls-key={self.directory}/proxy.key")
        path = os.path.join(self.directory, "squid.conf")
        with open(path, "w") as f:
            f.write(CONFIG.format(listen=listen, directory=self.directory, parent=parent,
                                  authentication=authentication))
        _make_readable(self.directory)
        return path

    def _environment(self) -> dict[str, str]:
        return {**os.environ, **(self.kdc.environment if self.kdc is not None else {})}

    def requests(self) -> list[str]:
        """The method and status of each request that squid logged so far; a tunnel is logged once it closes."""
        try:
            with open(os.path.join(self.directory, "access.log")) as f:
                return [line.strip() for line in f if line.strip()]
        except OSError:
            return []

    def start(self, parent_port: int) -> "Squid":
        config = self._write_config(str(parent_port))
        self.process = subprocess.Popen([self.binary, "-N", "-f", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=self._environment())
        wait_until_listening(self.process, self.port, "squid", lambda: ": " + self.log())
        return self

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
