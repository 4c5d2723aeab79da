"""HTTP/2 on a tunnel whose TLS handshake chose "h2": the same requests, answers and fault modes as HTTP/1.1.

The frames come from python3-h2, except where a fault needs bytes that no well-behaved server writes (a DATA
frame cut inside its payload, a GOAWAY that comes before the answer); those are written by hand, and the
connection ends right after them or carries only the answer that follows. One request is answered at a time,
in the order its stream ended.
"""

import select
import socket
import struct
import threading
import time
from typing import Protocol

import h2.config
import h2.connection
import h2.events
import h2.exceptions

from quenvo_fake.answers import Answer, write
from quenvo_fake.http_types import HTTP2, Headers, Request, Response
from quenvo_fake.sockets import hold, reset
from quenvo_fake.wire import MAX_BODY, TOO_LARGE, Closed

DATA_FRAME = 0x0
GOAWAY_FRAME = 0x7
# Fields that belong to an HTTP/1.1 connection and that HTTP/2 forbids (RFC 9113, 8.2.2).
CONNECTION_FIELDS = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}
DRAIN_SECONDS = 2  # how long a closing connection reads what the client still sends, before it closes


class Service(Protocol):
    """What an HTTP/2 connection asks of the service it serves (quenvo_fake.service.FakeService)."""

    @property
    def stopping(self) -> threading.Event: ...

    def record(self, request: Request) -> None: ...

    def answer_for(self, request: Request) -> Answer: ...

    def takes_reset_while_writing(self) -> bool:
        """True, and the answer is taken, when the next scripted answer is ResetWhileWriting."""
        ...


def serve(service: Service, sock: socket.socket, tunnel: tuple[str, int], connection: int) -> None:
    """Serves the HTTP/2 requests of one connection until the client or an answer ends it."""
    _Connection(service, sock, tunnel, connection).serve()


def frame(kind: int, stream_id: int, payload: bytes, length: int | None = None) -> bytes:
    """A frame with no flags whose header announces `length` bytes (by default the payload's)."""
    announced = len(payload) if length is None else length
    return struct.pack(">I", announced)[1:] + bytes([kind, 0]) + struct.pack(">I", stream_id) + payload


class _Connection:
    def __init__(self, service: Service, sock: socket.socket, tunnel: tuple[str, int], connection: int) -> None:
        self.service = service
        self.sock = sock
        self.host, self.port = tunnel
        self.number = connection
        self.h2 = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding=None))
        self.open: dict[int, Request] = {}  # streams whose request has not ended yet

    def serve(self) -> None:
        self.h2.initiate_connection()
        self.flush()
        try:
            while not self.service.stopping.is_set():
                for event in self.receive():
                    if not self.on_event(event):
                        return
                self.flush()
        except (Closed, OSError, h2.exceptions.H2Error):
            pass

    def receive(self) -> list[h2.events.Event]:
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        events: list[h2.events.Event] = self.h2.receive_data(data)
        return events

    def flush(self) -> None:
        self.sock.sendall(self.h2.data_to_send())

    def on_event(self, event: h2.events.Event) -> bool:
        """Takes one event; False when the connection must end."""
        if isinstance(event, h2.events.RequestReceived):
            return self.on_request(event.stream_id, event.headers)
        if isinstance(event, h2.events.DataReceived):
            self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            request = self.open.get(event.stream_id)
            if request is not None:
                request.body += event.data
                if len(request.body) > MAX_BODY:
                    self.send(event.stream_id, TOO_LARGE)
                    self.finish()
                    return False
            return True
        if isinstance(event, h2.events.StreamEnded):
            request = self.open.pop(event.stream_id, None)
            if request is None:
                return True
            self.service.record(request)
            return self.send(event.stream_id, self.service.answer_for(request))
        if isinstance(event, h2.events.StreamReset):
            self.open.pop(event.stream_id, None)
            return True
        return not isinstance(event, h2.events.ConnectionTerminated)

    def on_request(self, stream_id: int, raw: list[tuple[bytes, bytes]]) -> bool:
        headers: Headers = [(name.decode("utf-8", "surrogateescape"), value.decode("utf-8", "surrogateescape"))
                            for name, value in raw]
        fields = dict(headers)
        request = Request(host=self.host, port=self.port, tls=True, method=fields.get(":method", ""),
                          target=fields.get(":path", ""), headers=headers, protocol=HTTP2, connection=self.number)
        if self.service.takes_reset_while_writing():
            self.service.record(request)
            reset(self.sock)
            return False
        self.open[stream_id] = request
        return True

    # --- answers ---

    def send(self, stream_id: int, answer: Answer) -> bool:
        """Writes the answer on the stream; False when the connection must end afterwards."""
        return write(answer, _StreamWriter(self, stream_id))

    def send_response(self, stream_id: int, response: Response) -> None:
        no_body = response.status in (204, 304) or 100 <= response.status < 200
        self.send_head(stream_id, response, None if no_body else len(response.body), end_stream=not response.body)
        if response.body:
            self.send_data(stream_id, response.body, end_stream=True)

    def send_head(self, stream_id: int, response: Response, length: int | None, end_stream: bool = False) -> None:
        """The answer's HEADERS: its status, its fields without those of HTTP/1.1 connections, and Content-Type
        and Content-Length (when `length` is given) added when absent."""
        fields = [(name.lower(), value) for name, value in response.headers if name.lower() not in CONNECTION_FIELDS]
        names = {name for name, _ in fields}
        if response.content_type and "content-type" not in names:
            fields.insert(0, ("content-type", response.content_type))
        if length is not None and "content-length" not in names:
            fields.append(("content-length", str(length)))
        self.h2.send_headers(stream_id, [(":status", str(response.status)), *fields], end_stream=end_stream)
        self.flush()

    def send_data(self, stream_id: int, data: bytes, end_stream: bool) -> None:
        """DATA frames as the client's flow-control windows let them go, waiting for its WINDOW_UPDATEs."""
        if not data and not end_stream:
            return
        while True:
            size = min(len(data), self.h2.local_flow_control_window(stream_id), self.h2.max_outbound_frame_size)
            if data and size == 0:
                for event in self.receive():
                    if isinstance(event, (h2.events.StreamReset, h2.events.ConnectionTerminated)):
                        raise Closed()
                continue
            last = size == len(data)
            self.h2.send_data(stream_id, data[:size], end_stream=end_stream and last)
            self.flush()
            data = data[size:]
            if last:
                return

    def finish(self) -> None:
        """Ends the connection with a FIN (no close_notify) that no late frame of the client turns into a reset:
        what it still sends is read and dropped until it closes too."""
        self.sock.shutdown(socket.SHUT_WR)
        deadline = time.monotonic() + DRAIN_SECONDS
        while not self.service.stopping.is_set() and time.monotonic() < deadline:
            readable, _, _ = select.select([self.sock], [], [], 0.1)
            if readable and not socket.socket.recv(self.sock, 65536):
                return


class _StreamWriter:
    """The AnswerWriter (quenvo_fake.http_types) of one stream of an HTTP/2 connection."""

    def __init__(self, connection: _Connection, stream_id: int) -> None:
        self.connection = connection
        self.stream_id = stream_id

    def response(self, response: Response) -> bool:
        self.connection.send_response(self.stream_id, response)
        return True

    def silent(self) -> bool:
        hold(self.connection.sock, self.connection.service.stopping)
        return False

    def hangup(self) -> bool:
        self.connection.finish()
        return False

    def reset(self) -> bool:
        reset(self.connection.sock)
        return False

    def reset_while_writing(self) -> bool:
        raise TypeError("an answer with no HTTP/2 form: ResetWhileWriting")

    def cut_off(self, response: Response, sent: int) -> bool:
        connection, body = self.connection, response.body
        connection.send_head(self.stream_id, response, len(body))
        announced = min(len(body), connection.h2.max_outbound_frame_size)
        assert sent < announced, "a cut DATA frame must leave some of its payload unsent"
        connection.sock.sendall(frame(DATA_FRAME, self.stream_id, body[:sent], length=announced))
        connection.finish()
        return False

    def cut_head(self, head: bytes) -> bool:
        raise TypeError(f"an answer with no HTTP/2 form: CutHead({head!r})")

    def endless(self, response: Response, chunk: bytes, prefix: bytes) -> bool:
        connection = self.connection
        connection.send_head(self.stream_id, response, None)
        connection.send_data(self.stream_id, prefix, end_stream=False)
        while not connection.service.stopping.is_set():
            connection.send_data(self.stream_id, chunk, end_stream=False)
        return False

    def trickle(self, response: Response, chunk: int, delay: float) -> bool:
        connection, body = self.connection, response.body
        connection.send_head(self.stream_id, response, len(body), end_stream=not body)
        for start in range(0, len(body), chunk):
            time.sleep(delay)
            connection.send_data(self.stream_id, body[start:start + chunk], end_stream=start + chunk >= len(body))
        return True

    def stream_reset(self, error_code: int) -> bool:
        self.connection.h2.reset_stream(self.stream_id, error_code)
        self.connection.flush()
        return True

    def go_away(self, last_stream: int, then: Response | None) -> bool:
        connection = self.connection
        connection.sock.sendall(frame(GOAWAY_FRAME, 0, struct.pack(">II", last_stream, 0)))
        if then is not None:
            connection.send_response(self.stream_id, then)
        connection.finish()
        return False
