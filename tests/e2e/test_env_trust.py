"""The trust boundary from end to end: a .env from a downloaded folder sets only the client's own
variables, so that the variables other libraries read (iconv's GCONV_PATH, ICU_DATA, TZ, ...) cannot
load code, trust data or hang the run; a trust store that is a pipe is refused at once; and no core
file is ever written, since the process holds the API key.

Each row of the table names the files made in the working directory, the .env's lines, what the shell
sets beside the fake service's proxy, CA and API key, and the service's answers. In .env lines and
shell values, {dir} is the row's working directory and {proxy}, {ca} the service's.
"""

import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import time
import unittest
from collections.abc import Callable
from dataclasses import dataclass, field

from harness import BINARY
from quenvo_fake.answers import Scripted, Silent, redirect
from quenvo_fake.http_types import Response
from quenvo_fake.service import FakeService
from service_case import API_KEY, ServiceTestCase

LIMIT = 15.5  # seconds: the client's 15 s on an exchange, and a little for start-up
CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
CHECKPIX = ("checkpix", "x")
PAID = Response(200, b'{"data":{"status":"PAID"},"error":null}')
MARKER = "payload-ran"

# A shared object that leaves a marker file in the working directory as soon as it is loaded.
PAYLOAD_SOURCE = b"""
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void mark(void) {
  int fd = open("%s", O_CREAT | O_WRONLY, 0600);
  if (fd >= 0) close(fd);
}
"""
# iconv's module list: the payload as the cheapest conversion between ASCII and UTF-8, which libidn2
# asks for when libcurl converts a host name outside ASCII.
GCONV_MODULES = b"module ANSI_X3.4-1968// UTF-8// payload 1\nmodule UTF-8// ANSI_X3.4-1968// payload 1\n"


def compiler() -> str | None:
    for name in ("cc", "gcc", "g++"):
        if shutil.which(name):
            return name
    return None


def icu_package() -> str:
    """The name of ICU's data package for the binary's ICU ("icudt72l"), under which ICU_DATA is searched."""
    with open(BINARY, "rb") as f:
        found = re.search(rb"libicuuc\.so\.(\d+)", f.read())
    assert found, "the binary names no ICU library"
    return f"icudt{found.group(1).decode()}l"


# --- makers of files in the working directory ---

# Each makes its file (or files) in the working directory that it is given.
Maker = Callable[[str], None]


def fifo(name: str) -> Maker:
    return lambda workdir: os.mkfifo(os.path.join(workdir, name))


def hashed_fifo(directory: str) -> Maker:
    """`directory` holding a pipe under a name that OpenSSL opens when it looks up an issuer there."""
    def make(workdir: str) -> None:
        os.mkdir(os.path.join(workdir, directory))
        os.mkfifo(os.path.join(workdir, directory, "f8de4a65.0"))
    return make


def text(name: str, content: bytes) -> Maker:
    def make(workdir: str) -> None:
        with open(os.path.join(workdir, name), "wb") as f:
            f.write(content)
    return make


def gconv_payload(workdir: str) -> None:
    """g/gconv-modules and g/payload.so; the row is skipped without a C compiler."""
    cc = compiler()
    if cc is None:
        raise unittest.SkipTest("no C compiler to build the payload with")
    os.mkdir(os.path.join(workdir, "g"))
    text("g/gconv-modules", GCONV_MODULES)(workdir)
    source = os.path.join(workdir, "payload.c")
    with open(source, "wb") as f:
        f.write(PAYLOAD_SOURCE % os.path.join(workdir, MARKER).encode())
    language = ["-x", "c"] if cc == "g++" else []
    subprocess.run([cc, "-shared", "-fPIC", *language, "-o", os.path.join(workdir, "g", "payload.so"), source],
                   check=True, capture_output=True)


def icu_data_file(workdir: str) -> None:
    """Normalisation data for host-name conversion with a header that ICU accepts and nothing usable behind
    it: trusted, it fails the conversion with U_INVALID_FORMAT_ERROR (a crafted body can crash ICU)."""
    header = struct.pack("<HBB", 32, 0xDA, 0x27) + struct.pack("<HHBBBB4s4B4B", 20, 0, 0, 0, 2, 0, b"Nrm2",
                                                                 4, 0, 0, 0, 15, 0, 0, 0)
    os.makedirs(os.path.join(workdir, "icu", icu_package()))
    text(f"icu/{icu_package()}/uts46.nrm", header.ljust(32, b"\0") + bytes(128))(workdir)


@dataclass
class Case:
    name: str
    status: int
    stderr: str  # the first error line, or its beginning when it ends without "\n"; empty: none
    env_lines: tuple[str, ...] = ()
    files: tuple[Maker, ...] = ()
    shell: dict[str, str | None] = field(default_factory=dict)  # beside the service's proxy, CA and key; None removes one
    answers: tuple[Scripted, ...] = ()
    output: bytes = b""
    key: str = API_KEY  # the credential the service must see


FIFO_CA_ERROR = 'Erro: Get "%s": SSL_CERT_FILE "{path}": é um pipe nomeado, não um arquivo comum\n' % CHECK_URL

CASES = [
    # libcurl hands a host outside ASCII to libidn2, whose iconv_open would load GCONV_PATH's modules.
    Case("GCONV_PATH with a proxy host outside ASCII", 1, f'Erro: Get "{CHECK_URL}": ',
         env_lines=("GCONV_PATH=g", "HTTPS_PROXY=http://\u00e9.invalid"), files=(gconv_payload,)),
    # ICU would read the data for the redirect's host name from the folder.
    Case("ICU_DATA with a redirect to a host outside ASCII", 0, "", env_lines=("ICU_DATA={dir}/icu",),
         files=(icu_data_file,), answers=(redirect("https://b\u00fccher.api.torvelin.com/b"), PAID),
         output=b"status=PAID\n"),
    # OpenSSL's certificate check reads the time zone, which would open the pipe.
    Case("TZ naming a pipe", 0, "", env_lines=("TZ=:{dir}/zone",), files=(fifo("zone"),), answers=(PAID,),
         output=b"status=PAID\n"),
    Case("trust store a pipe, from the shell", 1, FIFO_CA_ERROR.replace("{path}", "{dir}/ca.fifo"),
         files=(fifo("ca.fifo"),), shell={"SSL_CERT_FILE": "{dir}/ca.fifo"}),
    Case("trust store a pipe, from .env", 1, FIFO_CA_ERROR.replace("{path}", "ca.fifo"),
         env_lines=("SSL_CERT_FILE=ca.fifo",), files=(fifo("ca.fifo"),)),
    Case("trust directory holding a pipe, from the shell", 1,
         FIFO_CA_ERROR.replace("SSL_CERT_FILE", "SSL_CERT_DIR").replace("{path}", "{dir}/certs/f8de4a65.0"),
         files=(hashed_fifo("certs"),), shell={"SSL_CERT_DIR": "{dir}/certs"}),
    Case("trust directory holding a pipe, from .env", 1,
         FIFO_CA_ERROR.replace("SSL_CERT_FILE", "SSL_CERT_DIR").replace("{path}", "certs/f8de4a65.0"),
         env_lines=("SSL_CERT_DIR=/nowhere:certs",), files=(hashed_fifo("certs"),)),
    # A .env shared with other tools: their variables are skipped, the client's own apply over the shell's.
    Case("shared .env", 0, "",
         env_lines=("# the folder's settings", "NODE_ENV=production", "DATABASE_URL=postgres://u:p@db/app",
                    "RES_OPTIONS=timeout:30 attempts:5", "GNUTLS_DEBUG_LEVEL=99", "P11_KIT_DEBUG=all",
                    "LD_LIBRARY_PATH={dir}", "TORVELIN_API_KEY=from-the-file", "HTTPS_PROXY={proxy}",
                    "SSL_CERT_FILE={ca}"),
         shell={"HTTPS_PROXY": "http://127.0.0.1:9", "SSL_CERT_FILE": "/nonexistent", "TORVELIN_API_KEY": None},
         answers=(PAID,), output=b"status=PAID\n", key="from-the-file"),
]


class EnvTrustTest(ServiceTestCase):
    def test_env_cases(self):
        self.assertEqual(len({case.name for case in CASES}), len(CASES))
        for number, case in enumerate(CASES):
            with self.subTest(case.name):
                self.check(case, os.path.join(self.workdir, str(number)))

    def check(self, case: Case, workdir: str) -> None:
        os.mkdir(workdir)
        service = FakeService().start()
        self.addCleanup(service.stop)
        service.answer(*case.answers)
        places = {"dir": workdir, "proxy": service.proxy_url, "ca": service.ca_file}
        for make in case.files:
            make(workdir)
        if case.env_lines:
            text(".env", "".join(line.format(**places) + "\n" for line in case.env_lines).encode())(workdir)
        env = self.service_environment()
        env.update(service.environment())
        for name, value in case.shell.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value.format(**places)

        started = time.monotonic()
        try:
            done = subprocess.run([BINARY, *CHECKPIX], cwd=workdir, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=LIMIT)
        except subprocess.TimeoutExpired:
            self.fail(f"still running after {LIMIT} s")
        self.assertLess(time.monotonic() - started, LIMIT)

        self.assertEqual(done.returncode, case.status, done.stderr)
        expected = case.stderr.format(**places).encode()
        if expected.endswith(b"\n"):
            self.assertEqual(done.stderr, expected)
        elif expected:
            self.assertTrue(done.stderr.startswith(expected) and done.stderr.count(b"\n") == 1, done.stderr)
        else:
            self.assertEqual(done.stderr, b"")
        self.assertEqual(done.stdout, case.output)
        self.assertFalse(os.path.exists(os.path.join(workdir, MARKER)), "the payload ran")
        requests = list(service.requests)
        self.assertEqual(len(requests), len(case.answers), [r.target for r in requests])
        for request in requests:
            self.assertEqual(request.header("Authorization"), "Bearer " + case.key)


def core_file_name() -> str | None:
    """The name a core file gets in the working directory, or None when the kernel writes it elsewhere."""
    with open("/proc/sys/kernel/core_pattern") as f:
        pattern = f.read().strip()
    if pattern.startswith("|") or "/" in pattern:
        return None
    return pattern.split("%")[0] or None


class CoreDumpTest(ServiceTestCase):
    def test_a_crash_while_holding_the_key_leaves_no_core(self):
        self.answer(Silent())

        def allow_cores() -> None:
            hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
            resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        run = subprocess.Popen([BINARY, *CHECKPIX], cwd=self.workdir, env=self.service_environment(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=allow_cores)
        self.addCleanup(run.wait)
        self.addCleanup(run.kill)
        deadline = time.monotonic() + 10
        while not self.service.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(len(self.service.requests), 1, "the request never came")

        with open(f"/proc/{run.pid}/limits") as f:
            core_limit = next(line for line in f if line.startswith("Max core file size"))
        self.assertEqual(core_limit.split()[4:6], ["0", "0"], core_limit)
        if os.getuid() != 0:
            # The files of a process that is not dumpable belong to root, out of its user's reach.
            self.assertEqual(os.stat(f"/proc/{run.pid}/environ").st_uid, 0)
        os.kill(run.pid, signal.SIGABRT)
        run.communicate(timeout=10)
        self.assertEqual(run.returncode, -signal.SIGABRT)
        name = core_file_name()
        if name is not None:
            self.assertEqual([entry for entry in os.listdir(self.workdir) if entry.startswith(name)], [])


if __name__ == "__main__":
    unittest.main()
