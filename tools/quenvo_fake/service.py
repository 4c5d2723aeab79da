"""The fake payment service: an HTTP proxy on 127.0.0.1 that plays every server.

The client under test is pointed at it with HTTPS_PROXY (and HTTP_PROXY for plain-http redirect
targets) and trusts its throwaway CA through SSL_CERT_FILE. For CONNECT it answers "200", then
terminates TLS itself with a certificate made on demand for the requested host, so any host name
(api.torvelin.com, a subdomain, another host) reaches this one process. Plain-HTTP requests are
served too, in absolute form (through the proxy) and in origin form (straight to this port). Every
request is recorded, and answered from a per-test script or by a handler.

    service = FakeService(handler=None, authority=None, protocol=HTTP1)
    service.start()                       # binds a free port; returns the service
    service.proxy_url                     # "http://127.0.0.1:<port>"
    service.ca_file                       # PEM file of the CA that signs the hosts' certificates
    service.environment()                 # {"HTTPS_PROXY": ..., "HTTP_PROXY": ..., "SSL_CERT_FILE": ...}
    service.answer(*answers)              # queue answers; each request takes the next one
    service.requests                      # [Request] in arrival order (quenvo_fake.http_types.Request), each
                                          # with the protocol and the connection it came on
    service.tunnels                       # ["host:port"] of every CONNECT, in order
    service.unanswered                    # requests that found neither a scripted answer nor a handler
    service.direct                        # plain-HTTP requests that came straight, not through the proxy
    service.stop()

An answer is a quenvo_fake.http_types.Response (Content-Length is added), one of the answers of
quenvo_fake.answers (redirect, Silent, CutOff, CutHead, Endless, Trickle, Hangup, Reset, ResetWhileWriting, and
over HTTP/2 StreamReset and GoAway), or a callable taking the Request and returning one of these.

The tunnels speak HTTP/1.1 unless the protocol is HTTP2 (quenvo_fake.http_types): then the TLS handshake offers
"h2" and "http/1.1" through ALPN, as real servers do, and a client that picks h2 is served HTTP/2
(quenvo_fake.http2, which needs python3-h2). Plain-HTTP requests are always HTTP/1.1.

When the script is empty, the handler answers: any callable `handler(request) -> answer` or an
object with `handle(request) -> answer` (such as quenvo_fake.sandbox.SandboxService). Without
either, the request is recorded in `unanswered` and gets a 500.

A request body over 1 MiB is answered 413 without being read, and the connection ends.

What the protocol that serves a connection asks of the service (HTTP/1.1 here, with quenvo_fake.http1's
writer; HTTP/2 in quenvo_fake.http2, which names it as its Service):

    service.stopping                      # threading.Event, set by stop()
    service.record(request)               # adds it to `requests`
    service.answer_for(request)           # the scripted answer, else the handler's (a 500 without either)
    service.takes_reset_while_writing()   # True, and it is taken, when the next scripted answer is that

Further knobs, each for the tunnels to one host:

    service.protocols[host] = HTTP2                     # the protocol offered for this host, over `protocol`
    service.certificate_names[host] = "other.example"   # a certificate made for another name
    service.connect_delays[host] = 6                    # seconds before the CONNECT is answered (math.inf: never)
    service.handshake_delays[host] = 5                  # seconds the TLS handshake waits after the ClientHello
    service.stall_tls(host)                             # the same with math.inf: the handshake never finishes
    service.reset_tls(host)                             # resets the connection once the ClientHello is in
    service.tls_versions[host] = (TLSv1_2, TLSv1_2)     # the versions its TLS speaks (by default 1.2 and 1.3, so
                                                        # TLS 1.3 with the client); below 1.2 at OpenSSL's
                                                        # security level 0, which allows them
    service.hold_server_finished(host)                  # the handshake goes on up to the server's Finished, which
                                                        # never comes (TLS 1.2: after the client's own Finished)
    service.tunnel_answers[host] = answer               # the proxy answers CONNECT with this (say a 407), no tunnel

And for the proxy itself:

    service.tls_proxy = True                            # an https:// proxy: TLS to the proxy, CONNECT inside it
    service.tls_versions["127.0.0.1"] = ...             # the versions of the proxy's own TLS
    service.proxy_handshake_delay = 5                   # seconds its own handshake waits after the ClientHello
"""

import math
import select
import socket
import socketserver
import ssl
import threading
import time
import warnings
from collections.abc import Callable
from typing import Protocol, Union, runtime_checkable
from urllib.parse import urlsplit

from quenvo_fake.answers import Answer, ResetWhileWriting, Scripted, write
from quenvo_fake.authority import CertificateAuthority, shared_authority
from quenvo_fake.http1 import Http1Writer
from quenvo_fake.http_types import HTTP1, HTTP2, Headers, Request, Response
from quenvo_fake.sockets import hold, reset
from quenvo_fake.wire import TOO_LARGE, Closed, Reader, TooLarge, head_bytes, read_body, read_head, split_host_port


@runtime_checkable
class HandlerObject(Protocol):
    """A handler such as quenvo_fake.sandbox.SandboxService."""

    def handle(self, request: Request) -> Scripted: ...


Handler = Union[HandlerObject, Callable[[Request], Scripted]]
TlsVersions = tuple[ssl.TLSVersion, ssl.TLSVersion]  # the lowest and the highest that a TLS server speaks
# TLS record types: ChangeCipherSpec, and application data (all of TLS 1.3's encrypted handshake).
_CHANGE_CIPHER_SPEC, _APPLICATION_DATA = 20, 23


class _Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = False


class FakeService:
    def __init__(self, handler: Handler | None = None, authority: CertificateAuthority | None = None,
                 protocol: str = HTTP1) -> None:
        self.handler = handler
        self.protocol = protocol
        self.protocols: dict[str, str] = {}
        self.authority = authority or shared_authority()
        self.requests: list[Request] = []
        self.tunnels: list[str] = []
        self.unanswered: list[Request] = []
        self.direct: list[Request] = []
        self.certificate_names: dict[str, str] = {}
        self.connect_delays: dict[str, float] = {}
        self.handshake_delays: dict[str, float] = {}
        self.tunnel_answers: dict[str, Answer] = {}
        self.tls_versions: dict[str, TlsVersions] = {}
        self._held_finished: set[str] = set()
        self.tls_proxy = False
        self.proxy_handshake_delay: float = 0
        self._reset_hosts: set[str] = set()
        self._script: list[Scripted] = []
        self._lock = threading.Lock()
        self._contexts: dict[tuple[str, str, TlsVersions | None], ssl.SSLContext] = {}
        self._connections = 0
        self._stopping = threading.Event()
        self._server: _Server | None = None
        self._thread: threading.Thread | None = None
        self.last_activity = time.monotonic()     # when the latest connection or request came

    # --- life cycle ---

    def start(self, port: int = 0) -> "FakeService":
        service = self

        class ConnectionHandler(socketserver.BaseRequestHandler):
            def handle(self) -> None:
                service._serve_connection(self.request)

        self._server = _Server(("127.0.0.1", port), ConnectionHandler)
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stopping.set()
        if self._server is not None and self._thread is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None

    @property
    def port(self) -> int:
        assert self._server is not None, "the service is not started"
        port: int = self._server.server_address[1]
        return port

    @property
    def proxy_url(self) -> str:
        return f"{'https' if self.tls_proxy else 'http'}://127.0.0.1:{self.port}"

    @property
    def ca_file(self) -> str:
        return self.authority.ca_file

    def environment(self) -> dict[str, str]:
        return {"HTTPS_PROXY": self.proxy_url, "HTTP_PROXY": self.proxy_url, "SSL_CERT_FILE": self.ca_file}

    # --- scripting ---

    def answer(self, *answers: Scripted) -> None:
        with self._lock:
            self._script.extend(answers)

    def stall_tls(self, host: str) -> None:
        self.handshake_delays[host] = math.inf

    def reset_tls(self, host: str) -> None:
        self._reset_hosts.add(host)

    def hold_server_finished(self, host: str) -> None:
        self._held_finished.add(host)

    def _next_scripted(self) -> Scripted | None:
        with self._lock:
            return self._script.pop(0) if self._script else None

    # --- what the protocols that serve a connection (HTTP/1.1 here, HTTP/2 in quenvo_fake.http2) ask of it ---

    @property
    def stopping(self) -> threading.Event:
        """Set when the service stops: every connection ends."""
        return self._stopping

    def record(self, request: Request) -> None:
        with self._lock:
            self.requests.append(request)

    def takes_reset_while_writing(self) -> bool:
        """True, and the answer is taken, when the next scripted answer is ResetWhileWriting."""
        with self._lock:
            if self._script and isinstance(self._script[0], ResetWhileWriting):
                self._script.pop(0)
                return True
            return False

    def answer_for(self, request: Request) -> Answer:
        """The next scripted answer, else the handler's, made for `request`; a 500 when there is neither."""
        answer = self._next_scripted()
        handler = self.handler
        if answer is None and handler is not None:
            answer = handler.handle if isinstance(handler, HandlerObject) else handler
        if answer is None:
            with self._lock:
                self.unanswered.append(request)
            return Response(500, b'{"data":null,"error":"fake service: no answer scripted"}')
        while callable(answer):
            answer = answer(request)
        return answer

    # --- connections ---

    def _serve_connection(self, sock: socket.socket) -> None:
        self.last_activity = time.monotonic()
        if self.tls_proxy:
            inner = self._open_proxy_tls(sock)
            if inner is None:
                return
            sock = inner
        with self._lock:
            self._connections += 1
            connection = self._connections
        try:
            reader = Reader(sock)
            head = read_head(reader)
            if head is None:
                return
            method, target, headers = head
            if method == "CONNECT":
                self._serve_tunnel(sock, reader, target, connection)
            else:
                self._serve_requests(sock, reader, None, head, connection)
        except (Closed, OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def _open_proxy_tls(self, sock: socket.socket) -> socket.socket | None:
        """Terminates the client's TLS to the proxy itself; returns the end of a socket pair that carries its
        plain text, to be served as a connection to a plain proxy (None when the handshake failed)."""
        try:
            if self.proxy_handshake_delay:
                select.select([sock], [], [], 10)  # the ClientHello has come
                if not self._pause(sock, self.proxy_handshake_delay):
                    sock.close()
                    return None
            context = self._context_for("127.0.0.1", HTTP1, self.tls_versions.get("127.0.0.1"))
            outer = context.wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError, ValueError):
            sock.close()
            return None
        inner, relayed = socket.socketpair()
        threading.Thread(target=self._relay, args=(outer, relayed), daemon=True).start()
        return inner

    def _relay(self, outer: ssl.SSLSocket, plain: socket.socket) -> None:
        """Copies bytes both ways between the proxy's TLS connection and its plain-text side until either ends."""
        try:
            while not self._stopping.is_set():
                readable = [outer] if outer.pending() else select.select([outer, plain], [], [], 0.1)[0]
                if outer in readable:
                    data = outer.recv(65536)
                    if not data:
                        return
                    plain.sendall(data)
                if plain in readable:
                    data = plain.recv(65536)
                    if not data:
                        return
                    outer.sendall(data)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            for end in (plain, outer):
                try:
                    end.close()
                except OSError:
                    pass

    def _serve_tunnel(self, sock: socket.socket, reader: Reader, target: str, connection: int) -> None:
        host, port = split_host_port(target, 443)
        with self._lock:
            self.tunnels.append(f"{host}:{port}")
        if not self._pause(sock, self.connect_delays.get(host, 0)):
            return
        if host in self.tunnel_answers:
            write(self.tunnel_answers[host], Http1Writer(sock, self._stopping))
            return
        sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if reader.buffer:
            raise Closed()  # the client must wait for the tunnel before it starts TLS
        if host in self._reset_hosts or host in self.handshake_delays:
            select.select([sock], [], [], 10)  # the ClientHello has come: the client's handshake is under way
            if host in self._reset_hosts:
                reset(sock)
                return
            if not self._pause(sock, self.handshake_delays[host]):
                return
        protocol = self.protocols.get(host, self.protocol)
        context = self._context_for(self.certificate_names.get(host, host), protocol, self.tls_versions.get(host))
        if host in self._held_finished:
            sock = self._holding_from_change_cipher_spec(sock)
        tls = context.wrap_socket(sock, server_side=True)
        try:
            if tls.selected_alpn_protocol() == HTTP2:
                from quenvo_fake import http2  # python3-h2 is needed only here
                http2.serve(self, tls, (host, port), connection)
            else:
                self._serve_requests(tls, Reader(tls), (host, port), None, connection)
        finally:
            tls.close()

    def _context_for(self, name: str, protocol: str, versions: TlsVersions | None = None) -> ssl.SSLContext:
        with self._lock:
            if (name, protocol, versions) not in self._contexts:
                certificate, key = self.authority.certificate_for(name)
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                if versions is not None:
                    with warnings.catch_warnings():  # TLS 1.0 and 1.1 are deprecated: that is the point
                        warnings.simplefilter("ignore", DeprecationWarning)
                        context.minimum_version, context.maximum_version = versions
                    if versions[0] < ssl.TLSVersion.TLSv1_2:
                        context.set_ciphers("DEFAULT:@SECLEVEL=0")
                context.load_cert_chain(certificate, key)
                if protocol == HTTP2:
                    context.set_alpn_protocols([HTTP2, HTTP1])
                elif protocol != HTTP1:
                    raise ValueError(f"no such protocol: {protocol!r}")
                self._contexts[(name, protocol, versions)] = context
            return self._contexts[(name, protocol, versions)]

    def _holding_from_change_cipher_spec(self, client: socket.socket) -> socket.socket:
        """The end of a socket pair whose TLS records reach `client` up to the server's first ChangeCipherSpec
        or encrypted record, and never from there: TLS 1.2's last flight, or all of TLS 1.3's after its
        ServerHello. What the client sends goes through."""
        server, relayed = socket.socketpair()

        def relay() -> None:
            pending, holding = b"", False
            try:
                while not self._stopping.is_set():
                    readable = select.select([client, relayed], [], [], 0.1)[0]
                    if client in readable:
                        data = client.recv(65536)
                        if not data:
                            return
                        relayed.sendall(data)
                    if relayed in readable:
                        data = relayed.recv(65536)
                        if not data:
                            return
                        pending += data
                        while not holding and len(pending) >= 5:
                            size = 5 + int.from_bytes(pending[3:5], "big")
                            if pending[0] in (_CHANGE_CIPHER_SPEC, _APPLICATION_DATA):
                                holding = True
                            elif len(pending) >= size:
                                client.sendall(pending[:size])
                                pending = pending[size:]
                            else:
                                break
            except OSError:
                pass
            finally:
                relayed.close()

        threading.Thread(target=relay, daemon=True).start()
        return server

    def _serve_requests(self, sock: socket.socket, reader: Reader, tunnel: tuple[str, int] | None,
                        head: tuple[str, str, Headers] | None, connection: int) -> None:
        while not self._stopping.is_set():
            if head is None:
                head = read_head(reader)
                if head is None:
                    return
            method, target, headers = head
            head = None
            self.last_activity = time.monotonic()
            if tunnel is not None:
                host, port, path, tls = tunnel[0], tunnel[1], target, True
            elif target.startswith("/"):
                # Origin form: the client came straight here, not through the proxy.
                host_header = next((value for name, value in headers if name.lower() == "host"), "")
                (host, port), path, tls = split_host_port(host_header, 80), target, False
            else:
                url = urlsplit(target)
                host, port = split_host_port(url.netloc, 80)
                path = (url.path or "/") + (f"?{url.query}" if url.query else "")
                tls = False
            request = Request(host=host, port=port, tls=tls, method=method, target=path, headers=headers,
                              connection=connection)
            if tunnel is None and target.startswith("/"):
                with self._lock:
                    self.direct.append(request)
            if self.takes_reset_while_writing():
                self.record(request)
                reset(sock)
                return
            try:
                request.body = read_body(reader, headers)
            except TooLarge:
                sock.sendall(head_bytes(TOO_LARGE) + TOO_LARGE.body)
                return
            self.record(request)
            if not write(self.answer_for(request), Http1Writer(sock, self._stopping)):
                return
            if any(name.lower() == "connection" and value.lower() == "close" for name, value in headers):
                return

    def _pause(self, sock: socket.socket, seconds: float) -> bool:
        """Waits `seconds` (math.inf: holds the connection until the peer goes); False when the
        connection must end instead of going on."""
        if seconds == math.inf:
            hold(sock, self._stopping)
            return False
        return not self._stopping.wait(seconds)
