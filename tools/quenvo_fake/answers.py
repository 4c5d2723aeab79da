"""The answers a test can script besides a plain Response: redirects and ways of failing on the wire.

Each answer means the same over HTTP/1.1 and HTTP/2 where it can (CutOff over HTTP/2 cuts a DATA frame
inside its payload); CutHead is HTTP/1.1's alone, StreamReset and GoAway HTTP/2's alone. Each one writes
itself through the AnswerWriter (quenvo_fake.http_types) of the protocol it goes out on.
"""

from collections.abc import Callable, Iterable
from dataclasses import dataclass
from typing import Union, get_args

from quenvo_fake.http_types import AnswerWriter, Request, Response


def redirect(location: str, status: int = 302, body: bytes = b"", headers: Iterable[tuple[str, str]] = ()) -> Response:
    """A Response with a Location header."""
    return Response(status=status, body=body, headers=[("Location", location), *headers], content_type="")


@dataclass
class Silent:
    """Never answers; holds the connection until the client gives up or the service stops."""

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.silent()


@dataclass
class Hangup:
    """Reads the whole request, then closes the connection (FIN, no close_notify) without answering."""

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.hangup()


@dataclass
class Reset:
    """Reads the whole request, then resets the connection (RST) without answering."""

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.reset()


@dataclass
class ResetWhileWriting:
    """Resets the connection after the request head, while the client is still sending its body."""

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.reset_while_writing()


@dataclass
class CutOff:
    """Announces the whole body but sends only `sent` bytes of it, then closes."""
    response: Response
    sent: int = 0

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.cut_off(self.response, self.sent)


@dataclass
class CutHead:
    """Sends `head`, an answer's beginning that stops inside its header block, then closes cleanly
    (close_notify, then FIN)."""
    head: bytes

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.cut_head(self.head)


@dataclass
class Endless:
    """Sends the head without a length, then `prefix`, then `chunk` over and over until the client goes."""
    response: Response        # its body is ignored; its headers may announce a length or chunks
    chunk: bytes = b"x" * 65536
    prefix: bytes = b""

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.endless(self.response, self.chunk, self.prefix)


@dataclass
class Trickle:
    """Sends the body `chunk` bytes at a time, `delay` seconds apart."""
    response: Response
    chunk: int = 1
    delay: float = 0.01

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.trickle(self.response, self.chunk, self.delay)


# HTTP/2 error codes (RFC 9113, 7) that the answers below send.
NO_ERROR = 0x0
INTERNAL_ERROR = 0x2
REFUSED_STREAM = 0x7


@dataclass
class StreamReset:
    """HTTP/2: once the whole request is in, resets its stream (RST_STREAM) with `error_code`; the connection
    stays open."""
    error_code: int

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.stream_reset(self.error_code)


@dataclass
class GoAway:
    """HTTP/2: once the whole request is in, sends GOAWAY naming `last_stream` as the last stream the server
    handles (0: none, so the request was not handled), then `then` as the answer if there is one, then closes
    the connection."""
    last_stream: int
    then: Response | None = None

    def write_to(self, writer: AnswerWriter) -> bool:
        return writer.go_away(self.last_stream, self.then)


# What the service can send for one request.
Answer = Union[Response, Silent, Hangup, Reset, ResetWhileWriting, CutOff, CutHead, Endless, Trickle, StreamReset,
               GoAway]
# What a test can script for one request: an answer, or a callable that makes one (or another callable) from
# the request.
Scripted = Union[Answer, Callable[[Request], "Scripted"]]


def write(answer: Answer, writer: AnswerWriter) -> bool:
    """Writes `answer` through `writer`; False when the connection must end afterwards."""
    if not isinstance(answer, get_args(Answer)):
        raise TypeError(f"not an answer: {answer!r}")
    keep_open: bool = answer.write_to(writer)     # a typed name: the isinstance above leaves `answer` untyped
    return keep_open
