"""The request and answer records shared by the fake payment service and its handlers."""

from dataclasses import dataclass, field
from typing import Protocol

Headers = list[tuple[str, str]]   # [(name, value)] in order, names as sent

# The protocols the service speaks, by their ALPN names.
HTTP1 = "http/1.1"
HTTP2 = "h2"


@dataclass
class Request:
    """One HTTP request as the service received it, after the proxy and TLS."""
    host: str                 # host name the client connected to (from CONNECT or the Host header)
    port: int
    tls: bool                 # True when it came over TLS (through CONNECT)
    method: str
    target: str               # path and query, as sent: "/v1/pixQrCode/check?id=x"
    headers: Headers = field(default_factory=list)   # in the order received; over HTTP/2, pseudo-headers first
    body: bytes = b""
    protocol: str = HTTP1     # HTTP1 or HTTP2, as the connection negotiated it
    connection: int = 0       # the connection it came on: 1 for the service's first, and so on

    def header(self, name: str) -> str | None:
        """The first value of the header `name` (case-insensitive), or None."""
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


@dataclass
class Response:
    """What the service answers. Handlers return one of these."""
    status: int = 200
    body: bytes = b""
    headers: Headers = field(default_factory=list)   # Content-Length is added when absent
    content_type: str = "application/json"

    def write_to(self, writer: "AnswerWriter") -> bool:
        return writer.response(self)


class AnswerWriter(Protocol):
    """Writes the answers to one request on one protocol (HTTP/1.1, or a stream of HTTP/2): one method per kind
    of answer (quenvo_fake.answers), each returning False when the connection must end afterwards. An answer
    that has no form on the protocol raises TypeError."""

    def response(self, response: Response) -> bool: ...
    def silent(self) -> bool: ...
    def hangup(self) -> bool: ...
    def reset(self) -> bool: ...
    def reset_while_writing(self) -> bool: ...
    def cut_off(self, response: Response, sent: int) -> bool: ...
    def cut_head(self, head: bytes) -> bool: ...
    def endless(self, response: Response, chunk: bytes, prefix: bytes) -> bool: ...
    def trickle(self, response: Response, chunk: int, delay: float) -> bool: ...
    def stream_reset(self, error_code: int) -> bool: ...
    def go_away(self, last_stream: int, then: Response | None) -> bool: ...
