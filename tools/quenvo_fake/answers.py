"""The answers a test can script besides a plain Response: redirects and ways of failing on the wire."""

from dataclasses import dataclass

from quenvo_fake.http_types import Response


def redirect(location, status=302, body=b"", headers=()):
    """A Response with a Location header."""
    return Response(status=status, body=body, headers=[("Location", location), *headers], content_type="")


@dataclass
class Silent:
    """Never answers; holds the connection until the client gives up or the service stops."""


@dataclass
class Hangup:
    """Reads the whole request, then closes the connection (FIN, no close_notify) without answering."""


@dataclass
class Reset:
    """Reads the whole request, then resets the connection (RST) without answering."""


@dataclass
class ResetWhileWriting:
    """Resets the connection after the request head, while the client is still sending its body."""


@dataclass
class CutOff:
    """Announces the whole body but sends only `sent` bytes of it, then closes."""
    response: Response
    sent: int = 0


@dataclass
class CutHead:
    """Sends `head`, an answer's beginning that stops inside its header block, then closes cleanly
    (close_notify, then FIN)."""
    head: bytes


@dataclass
class Endless:
    """Sends the head without a length, then `prefix`, then `chunk` over and over until the client goes."""
    response: Response        # its body is ignored; its headers may announce a length or chunks
    chunk: bytes = b"x" * 65536
    prefix: bytes = b""


@dataclass
class Trickle:
    """Sends the body `chunk` bytes at a time, `delay` seconds apart."""
    response: Response
    chunk: int = 1
    delay: float = 0.01
