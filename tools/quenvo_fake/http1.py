"""Writing the answers of the fake service on an HTTP/1.1 connection: one method per kind of answer."""

import socket
import threading
import time

from quenvo_fake.http_types import Response
from quenvo_fake.sockets import close_cleanly, hold, reset
from quenvo_fake.wire import head_bytes


class Http1Writer:
    """The AnswerWriter (quenvo_fake.http_types) of an HTTP/1.1 connection, plain or through a tunnel; the
    caller closes the socket once a method returns False."""

    def __init__(self, sock: socket.socket, stopping: threading.Event) -> None:
        self.sock = sock
        self.stopping = stopping

    def response(self, response: Response) -> bool:
        self.sock.sendall(head_bytes(response) + response.body)
        return True

    def silent(self) -> bool:
        hold(self.sock, self.stopping)
        return False

    def hangup(self) -> bool:
        return False

    def reset(self) -> bool:
        reset(self.sock)
        return False

    def reset_while_writing(self) -> bool:
        raise TypeError("ResetWhileWriting is an answer of the script alone, taken before the request's body")

    def cut_off(self, response: Response, sent: int) -> bool:
        self.sock.sendall(head_bytes(response) + response.body[:sent])
        return False

    def cut_head(self, head: bytes) -> bool:
        self.sock.sendall(head)
        close_cleanly(self.sock)
        return False

    def endless(self, response: Response, chunk: bytes, prefix: bytes) -> bool:
        self.sock.sendall(head_bytes(response, announce_length=False) + prefix)
        while not self.stopping.is_set():
            self.sock.sendall(chunk)
        return False

    def trickle(self, response: Response, chunk: int, delay: float) -> bool:
        self.sock.sendall(head_bytes(response))
        body = response.body
        for start in range(0, len(body), chunk):
            time.sleep(delay)
            self.sock.sendall(body[start:start + chunk])
        return True

    def stream_reset(self, error_code: int) -> bool:
        raise TypeError(f"an HTTP/2 answer on an HTTP/1.1 connection: StreamReset({error_code:#x})")

    def go_away(self, last_stream: int, then: Response | None) -> bool:
        raise TypeError(f"an HTTP/2 answer on an HTTP/1.1 connection: GoAway(last_stream={last_stream})")
