"""A fake payment service for end-to-end tests: an HTTP proxy on 127.0.0.1 that plays every server.

The client under test is pointed at it with HTTPS_PROXY (and HTTP_PROXY for plain-http redirect
targets) and trusts its throwaway CA through SSL_CERT_FILE. For CONNECT it answers "200", then
terminates TLS itself with a certificate made on demand for the requested host, so any host name
(api.torvelin.com, a subdomain, another host) reaches this one process. Plain-HTTP requests are
served too, in absolute form (through the proxy) and in origin form (straight to this port). Every
request is recorded, and answered from a per-test script or by a handler.

Python API
----------
    service = FakeService(handler=None, authority=None)
    service.start()                       # binds a free port; returns the service
    service.proxy_url                     # "http://127.0.0.1:<port>"
    service.ca_file                       # PEM file of the CA that signs the hosts' certificates
    service.environment()                 # {"HTTPS_PROXY": ..., "HTTP_PROXY": ..., "SSL_CERT_FILE": ...}
    service.answer(*answers)              # queue answers; each request takes the next one
    service.requests                      # [Request] in arrival order (http_types.Request)
    service.tunnels                       # ["host:port"] of every CONNECT, in order
    service.unanswered                    # requests that found neither a scripted answer nor a handler
    service.direct                        # plain-HTTP requests that came straight, not through the proxy
    service.stop()

An answer is one of:
    Response(status, body, headers, content_type)   from fake.http_types (Content-Length is added)
    redirect(location, status=302)                  a Response with a Location header
    Silent()                   read the request and never answer (the client's time limit must end it)
    CutOff(response, sent)     announce the whole body but send only `sent` bytes of it, then close
    Trickle(response, chunk, delay)   send the body `chunk` bytes at a time, `delay` seconds apart
    Endless(response, chunk)   send the head without a length, then `chunk` over and over until the client goes
    Hangup()                   read the request, then close without answering
    ResetWhileWriting()        read only the request head, then reset the connection (no body read)
    a callable taking the Request and returning one of the above

When the script is empty, the handler answers: any callable `handler(request) -> answer` or an
object with `handle(request) -> answer` (such as fake.sandbox.SandboxService). Without either, the
request is recorded in `unanswered` and gets a 500.

Further knobs: `service.stall_tls(host)` accepts the CONNECT for `host` but never starts TLS;
`service.certificate_names[host] = "other.example"` serves a certificate made for another name.

Command line
------------
    python3 -m fake.fake_service [--handler MODULE[:FACTORY]] [--option NAME=VALUE ...] [--port N]

MODULE is looked up as fake.MODULE, then as MODULE. FACTORY (default: make_handler, else the first
class of the module with a handle method) is called with the options as keyword arguments (values
read as JSON when they parse, as text otherwise) and returns the handler. Once listening, it prints
one line on standard output, shell-quoted assignments ready for `env` or `export`:
    HTTPS_PROXY=http://127.0.0.1:PORT HTTP_PROXY=http://127.0.0.1:PORT SSL_CERT_FILE=/tmp/.../ca.pem
and serves until it gets SIGTERM or SIGINT, then removes its CA directory.
"""

import argparse
import atexit
import hashlib
import http
import importlib
import inspect
import ipaddress
import json
import os
import select
import shlex
import shutil
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from urllib.parse import urlsplit

from fake.http_types import Request, Response

MAX_LINE = 65536

# --- certificates ------------------------------------------------------------------------------

_OPENSSL_CONFIG = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n"


class CertificateAuthority:
    """A throwaway CA in a temporary directory; makes and caches a certificate per host name."""

    def __init__(self, directory=None):
        self.directory = directory or tempfile.mkdtemp(prefix="quenvo-fake-ca-")
        self._lock = threading.Lock()
        self._leaves = {}
        self._config = os.path.join(self.directory, "openssl.cnf")
        with open(self._config, "w") as f:
            f.write(_OPENSSL_CONFIG)
        self.ca_file = os.path.join(self.directory, "ca.pem")
        self._ca_key = os.path.join(self.directory, "ca.key")
        self._openssl("-keyout", self._ca_key, "-out", self.ca_file,
                      "-subj", f"/CN=quenvo test CA {os.urandom(4).hex()}",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def _openssl(self, *args):
        subprocess.run(["openssl", "req", "-x509", "-new", "-config", self._config, "-days", "3",
                        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", *args],
                       check=True, capture_output=True)

    def certificate_for(self, host):
        """(certificate file, key file) for `host`, a DNS name or an IP address."""
        with self._lock:
            if host not in self._leaves:
                stem = os.path.join(self.directory, hashlib.sha256(host.encode()).hexdigest()[:16])
                try:
                    ipaddress.ip_address(host)
                    san = f"IP:{host}"
                except ValueError:
                    san = f"DNS:{host}"
                self._openssl("-keyout", stem + ".key", "-out", stem + ".pem", "-subj", "/CN=quenvo test host",
                              "-CA", self.ca_file, "-CAkey", self._ca_key,
                              "-addext", f"subjectAltName={san}",
                              "-addext", "basicConstraints=critical,CA:FALSE",
                              "-addext", "keyUsage=critical,digitalSignature",
                              "-addext", "extendedKeyUsage=serverAuth")
                self._leaves[host] = (stem + ".pem", stem + ".key")
            return self._leaves[host]

    def remove(self):
        shutil.rmtree(self.directory, ignore_errors=True)


_shared_authority = None
_shared_lock = threading.Lock()


def shared_authority():
    """The CA of this test run (one per process), removed when the process ends."""
    global _shared_authority
    with _shared_lock:
        if _shared_authority is None:
            _shared_authority = CertificateAuthority()
            atexit.register(_shared_authority.remove)
        return _shared_authority


# --- answers -----------------------------------------------------------------------------------

def redirect(location, status=302, body=b"", headers=()):
    return Response(status=status, body=body, headers=[("Location", location), *headers], content_type="")


@dataclass
class Silent:
    """Never answers; holds the connection until the client gives up or the service stops."""


@dataclass
class Hangup:
    """Closes the connection without answering."""


@dataclass
class ResetWhileWriting:
    """Resets the connection after the request head, while the client is still sending its body."""


@dataclass
class CutOff:
    response: Response
    sent: int = 0             # bytes of the body actually sent before the connection closes


@dataclass
class Endless:
    response: Response        # its head is sent without Content-Length, its body is ignored
    chunk: bytes = b"x" * 65536


@dataclass
class Trickle:
    response: Response
    chunk: int = 1
    delay: float = 0.01


def _phrase(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def _head_bytes(response: Response, announce_length=True):
    headers = list(response.headers)
    names = {name.lower() for name, _ in headers}
    if response.content_type and "content-type" not in names:
        headers.insert(0, ("Content-Type", response.content_type))
    no_body = response.status in (204, 304) or 100 <= response.status < 200
    if announce_length and not no_body and "content-length" not in names and "transfer-encoding" not in names:
        headers.append(("Content-Length", str(len(response.body))))
    lines = [f"HTTP/1.1 {response.status} {_phrase(response.status)}"]
    lines += [f"{name}: {value}" for name, value in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8", "surrogateescape")


# --- the service -------------------------------------------------------------------------------

class _Closed(Exception):
    """The peer closed the connection, or the request could not be read."""


class _Reader:
    """Buffered reading of lines and byte counts from a socket (plain or TLS)."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise _Closed()
        self.buffer += data

    def line(self):
        while b"\n" not in self.buffer:
            if len(self.buffer) > MAX_LINE:
                raise _Closed()
            self._fill()
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.rstrip(b"\r")

    def exactly(self, count):
        while len(self.buffer) < count:
            self._fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data


def _read_head(reader):
    """(method, target, headers) of the next request; None when the peer closed between requests."""
    try:
        request_line = reader.line()
    except (_Closed, OSError, ssl.SSLError):
        return None
    parts = request_line.decode("latin-1").split(" ")
    if len(parts) != 3:
        raise _Closed()
    headers = []
    while True:
        line = reader.line()
        if not line:
            break
        name, _, value = line.decode("utf-8", "surrogateescape").partition(":")
        headers.append((name, value.strip(" \t")))
    return parts[0], parts[1], headers


def _read_body(reader, headers):
    values = {name.lower(): value for name, value in headers}
    if values.get("transfer-encoding", "").lower() == "chunked":
        body = b""
        while True:
            size = int(reader.line().split(b";")[0], 16)
            if size == 0:
                while reader.line():
                    pass
                return body
            body += reader.exactly(size)
            reader.exactly(2)
    return reader.exactly(int(values.get("content-length", "0")))


def _split_host_port(authority, default_port):
    if authority.startswith("["):
        host, _, rest = authority[1:].partition("]")
        return host, int(rest[1:]) if rest.startswith(":") else default_port
    host, _, port = authority.rpartition(":")
    if not host:
        return authority, default_port
    return host, int(port)


class FakeService:
    def __init__(self, handler=None, authority=None):
        self.handler = handler
        self.authority = authority or shared_authority()
        self.requests = []
        self.tunnels = []
        self.unanswered = []
        self.direct = []
        self.certificate_names = {}
        self._stalled_hosts = set()
        self._script = []
        self._lock = threading.Lock()
        self._contexts = {}
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # --- life cycle ---

    def start(self, port=0):
        service = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                service._serve_connection(self.request)

        class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
            daemon_threads = True
            allow_reuse_address = True
            block_on_close = False

        self._server = Server(("127.0.0.1", port), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def proxy_url(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def ca_file(self):
        return self.authority.ca_file

    def environment(self):
        return {"HTTPS_PROXY": self.proxy_url, "HTTP_PROXY": self.proxy_url, "SSL_CERT_FILE": self.ca_file}

    # --- scripting ---

    def answer(self, *answers):
        with self._lock:
            self._script.extend(answers)

    def stall_tls(self, host):
        self._stalled_hosts.add(host)

    def _next_scripted(self, peek=False):
        with self._lock:
            if not self._script:
                return None
            return self._script[0] if peek else self._script.pop(0)

    def _answer_for(self, request):
        answer = self._next_scripted()
        if answer is None and self.handler is not None:
            answer = self.handler.handle if hasattr(self.handler, "handle") else self.handler
        if answer is None:
            with self._lock:
                self.unanswered.append(request)
            return Response(500, b'{"data":null,"error":"fake service: no answer scripted"}')
        while callable(answer):
            answer = answer(request)
        return answer

    # --- connections ---

    def _serve_connection(self, sock):
        try:
            reader = _Reader(sock)
            head = _read_head(reader)
            if head is None:
                return
            method, target, headers = head
            if method == "CONNECT":
                self._serve_tunnel(sock, reader, target)
            else:
                self._serve_requests(sock, reader, None, head)
        except (_Closed, OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def _serve_tunnel(self, sock, reader, target):
        host, port = _split_host_port(target, 443)
        with self._lock:
            self.tunnels.append(f"{host}:{port}")
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if host in self._stalled_hosts:
            self._hold(sock)
            return
        if reader.buffer:
            raise _Closed()  # the client must wait for the tunnel before it starts TLS
        tls = self._context_for(self.certificate_names.get(host, host)).wrap_socket(sock, server_side=True)
        try:
            self._serve_requests(tls, _Reader(tls), (host, port), None)
        finally:
            tls.close()

    def _context_for(self, name):
        with self._lock:
            if name not in self._contexts:
                certificate, key = self.authority.certificate_for(name)
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                context.load_cert_chain(certificate, key)
                self._contexts[name] = context
            return self._contexts[name]

    def _serve_requests(self, sock, reader, tunnel, head):
        while not self._stopping.is_set():
            if head is None:
                head = _read_head(reader)
                if head is None:
                    return
            method, target, headers = head
            head = None
            if tunnel is not None:
                host, port, path, tls = tunnel[0], tunnel[1], target, True
            elif target.startswith("/"):
                # Origin form: the client came straight here, not through the proxy.
                host_header = next((value for name, value in headers if name.lower() == "host"), "")
                (host, port), path, tls = _split_host_port(host_header, 80), target, False
            else:
                url = urlsplit(target)
                host, port = _split_host_port(url.netloc, 80)
                path = (url.path or "/") + (f"?{url.query}" if url.query else "")
                tls = False
            request = Request(host=host, port=port, tls=tls, method=method, target=path, headers=headers)
            if tunnel is None and target.startswith("/"):
                with self._lock:
                    self.direct.append(request)
            if isinstance(self._next_scripted(peek=True), ResetWhileWriting):
                self._next_scripted()
                with self._lock:
                    self.requests.append(request)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            request.body = _read_body(reader, headers)
            with self._lock:
                self.requests.append(request)
            if not self._send(sock, self._answer_for(request)):
                return
            if any(name.lower() == "connection" and value.lower() == "close" for name, value in headers):
                return

    def _send(self, sock, answer):
        """Writes the answer; False when the connection must end afterwards."""
        if isinstance(answer, Silent):
            self._hold(sock)
            return False
        if isinstance(answer, Hangup):
            return False
        if isinstance(answer, CutOff):
            sock.sendall(_head_bytes(answer.response) + answer.response.body[:answer.sent])
            return False
        if isinstance(answer, Endless):
            sock.sendall(_head_bytes(answer.response, announce_length=False))
            while not self._stopping.is_set():
                sock.sendall(answer.chunk)
            return False
        if isinstance(answer, Trickle):
            sock.sendall(_head_bytes(answer.response))
            body = answer.response.body
            for start in range(0, len(body), answer.chunk):
                time.sleep(answer.delay)
                sock.sendall(body[start:start + answer.chunk])
            return True
        if isinstance(answer, Response):
            sock.sendall(_head_bytes(answer) + answer.body)
            return True
        raise TypeError(f"not an answer: {answer!r}")

    def _hold(self, sock):
        """Keeps the connection open, reading and ignoring, until the peer closes or the service stops."""
        raw = sock
        while not self._stopping.is_set():
            readable, _, _ = select.select([raw], [], [], 0.1)
            if readable:
                try:
                    if not raw.recv(65536):
                        return
                except (OSError, ssl.SSLError):
                    return


# --- command line ------------------------------------------------------------------------------

def _load_factory(handler_name):
    module_name, _, factory_name = handler_name.partition(":")
    try:
        module = importlib.import_module(f"fake.{module_name}")
    except ModuleNotFoundError:
        module = importlib.import_module(module_name)
    if factory_name:
        return getattr(module, factory_name)
    if hasattr(module, "make_handler"):
        return module.make_handler
    for _, member in inspect.getmembers(module, inspect.isclass):
        if member.__module__ == module.__name__ and hasattr(member, "handle"):
            return member
    raise SystemExit(f"{handler_name}: no make_handler and no class with a handle method")


def _option(text):
    name, _, value = text.partition("=")
    try:
        return name, json.loads(value)
    except ValueError:
        return name, value


def main(argv=None):
    parser = argparse.ArgumentParser(description="Fake payment service: HTTPS proxy playing every server.")
    parser.add_argument("--handler", help="MODULE[:FACTORY] that makes the handler")
    parser.add_argument("--option", action="append", default=[], type=_option, metavar="NAME=VALUE",
                        help="keyword argument for the factory (JSON or text)")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args(argv)

    handler = _load_factory(args.handler)(**dict(args.option)) if args.handler else None
    authority = CertificateAuthority()
    service = FakeService(handler=handler, authority=authority).start(args.port)
    done = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: done.set())
    print(" ".join(f"{name}={shlex.quote(value)}" for name, value in service.environment().items()), flush=True)
    try:
        while not done.wait(0.5):
            pass
    finally:
        service.stop()
        authority.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
