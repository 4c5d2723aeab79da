"""A throwaway certificate authority that signs a certificate for whatever host a client asks for."""

import atexit
import hashlib
import ipaddress
import os
import shutil
import subprocess
import tempfile
import threading

_OPENSSL_CONFIG = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"


class CertificateAuthority:
    """A throwaway CA in a private directory; makes and caches a certificate per host name.

    `directory` must not exist yet or be empty; it is made with mode 0700 and holds the CA's key,
    so remove() it (the service's command line does on every exit it can see).
    """

    def __init__(self, directory: str | None = None) -> None:
        if directory is None:
            self.directory = tempfile.mkdtemp(prefix="quenvo-fake-ca-")
        else:
            os.makedirs(directory, mode=0o700, exist_ok=True)
            os.chmod(directory, 0o700)
            self.directory = directory
        self._lock = threading.Lock()
        self._leaves: dict[str, tuple[str, str]] = {}
        self._config = os.path.join(self.directory, "openssl.cnf")
        self.ca_file = os.path.join(self.directory, "ca.pem")
        self._ca_key = os.path.join(self.directory, "ca.key")
        try:
            with open(self._config, "w") as f:
                f.write(_OPENSSL_CONFIG)
            self._openssl("-keyout", self._ca_key, "-out", self.ca_file,
                          "-subj", f"/CN=quenvo test CA {os.urandom(4).hex()}",
                          "-addext", "basicConstraints=critical,CA:TRUE",
                          "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        except BaseException:
            self.remove()
            raise

    def _openssl(self, *args: str) -> None:
        subprocess.run(["openssl", "req", "-x509", "-new", "-config", self._config, "-days", "3",
                        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", *args],
                       check=True, capture_output=True)

    def certificate_for(self, host: str) -> tuple[str, str]:
        """(certificate file, key file) for `host`, a DNS name or an IP address."""
        with self._lock:
            if host not in self._leaves:
                stem = os.path.join(self.directory, hashlib.sha256(host.encode()).hexdigest()[:16])
                san = _subject_alt_name(host)
                self._openssl("-keyout", stem + ".key", "-out", stem + ".pem", "-subj", "/CN=quenvo test host",
                              "-CA", self.ca_file, "-CAkey", self._ca_key,
                              "-addext", f"subjectAltName={san}",
                              "-addext", "basicConstraints=critical,CA:FALSE",
                              "-addext", "keyUsage=critical,digitalSignature",
                              "-addext", "extendedKeyUsage=serverAuth")
                self._leaves[host] = (stem + ".pem", stem + ".key")
            return self._leaves[host]

    def self_signed_for(self, host: str) -> tuple[str, str]:
        """(certificate file, key file) for `host` signed by its own key: no CA vouches for it."""
        stem = os.path.join(self.directory, "self-" + hashlib.sha256(host.encode()).hexdigest()[:16])
        with self._lock:
            if not os.path.exists(stem + ".pem"):
                self._openssl("-keyout", stem + ".key", "-out", stem + ".pem", "-subj", "/CN=quenvo self-signed",
                              "-addext", f"subjectAltName={_subject_alt_name(host)}",
                              "-addext", "extendedKeyUsage=serverAuth")
        return stem + ".pem", stem + ".key"

    def remove(self) -> None:
        shutil.rmtree(self.directory, ignore_errors=True)


def _subject_alt_name(host: str) -> str:
    try:
        ipaddress.ip_address(host)
        return f"IP:{host}"
    except ValueError:
        return f"DNS:{host}"


_shared_authority: CertificateAuthority | None = None
_shared_lock = threading.Lock()


def shared_authority() -> CertificateAuthority:
    """The CA of this test run (one per process), removed when the process ends."""
    global _shared_authority
    with _shared_lock:
        if _shared_authority is None:
            _shared_authority = CertificateAuthority()
            atexit.register(_shared_authority.remove)
        return _shared_authority
