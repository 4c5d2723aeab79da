"""The fake service's command line: serves one handler until it is told to stop.

    python3 -m quenvo_fake [--handler NAME] [--option NAME=VALUE ...] [--port N] [--lifetime S] [--idle S]
                           [--watch PATH] [--http2]

NAME is one of HANDLERS below; its factory is called with the options as keyword arguments (values
read as JSON when they parse, as text otherwise) and returns the handler. Without one, every
request is answered 500 and recorded as unanswered. Once
listening, it prints one line on standard output, shell-quoted assignments ready for `env` or
`export`:
    HTTPS_PROXY=http://127.0.0.1:PORT HTTP_PROXY=http://127.0.0.1:PORT SSL_CERT_FILE=/tmp/.../ca.pem
followed by the handler's own (its `assignments()`, such as the sandbox's TORVELIN_API_KEY),
and serves until it gets SIGTERM, SIGINT or SIGHUP (or --lifetime runs out, or --idle seconds pass
without a connection or a request, or the file --watch names is gone), then removes its CA
directory (a temporary one, or --ca-dir). A handler that refuses its options, or a CA that cannot
be made, ends it with one line on standard error and status 2. With --http2 its tunnels offer HTTP/2
(h2) through ALPN besides HTTP/1.1, which needs python3-h2.
"""

import argparse
import json
import os
import shlex
import signal
import subprocess
import sys
import time
from collections.abc import Callable, Sequence
from typing import Any

from quenvo_fake import sandbox
from quenvo_fake.authority import CertificateAuthority
from quenvo_fake.http_types import HTTP1, HTTP2
from quenvo_fake.service import FakeService

# The handlers the command line serves, by the name --handler gives, with the factory that makes each
# from the options.
HANDLERS: dict[str, Callable[..., sandbox.SandboxService]] = {
    "sandbox": sandbox.make_handler,
}


def _option(text: str) -> tuple[str, Any]:
    name, _, value = text.partition("=")
    try:
        return name, json.loads(value)
    except ValueError:
        return name, value


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m quenvo_fake",
                                     description="Fake payment service: HTTPS proxy playing every server.")
    parser.add_argument("--handler", choices=sorted(HANDLERS), help="the handler to serve")
    parser.add_argument("--option", action="append", default=[], type=_option, metavar="NAME=VALUE",
                        help="keyword argument for the factory (JSON or text)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--ca-dir", metavar="DIR", help="keep the throwaway CA here (made 0700, removed at the end)")
    parser.add_argument("--lifetime", type=float, default=None, metavar="SECONDS",
                        help="stop by itself after this long")
    parser.add_argument("--idle", type=float, default=None, metavar="SECONDS",
                        help="stop by itself after this long without a connection or a request")
    parser.add_argument("--watch", metavar="PATH",
                        help="stop by itself within a second once PATH is gone (the program that started it)")
    parser.add_argument("--http2", action="store_true",
                        help="offer HTTP/2 through ALPN besides HTTP/1.1 (needs python3-h2)")
    args = parser.parse_args(argv)
    if args.http2:
        try:
            import quenvo_fake.http2  # noqa: F401  (failing here, not at the first connection)
        except ImportError as error:
            print(f"{parser.prog}: --http2 needs python3-h2: {error}", file=sys.stderr)
            return 2

    # A plain flag: a handler that took a lock (Event.set) could deadlock against the main thread that
    # holds it at the moment the signal comes.
    stopping: list[bool] = []
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: stopping.append(True))
    try:
        handler = HANDLERS[args.handler](**dict(args.option)) if args.handler else None
    except (TypeError, ValueError) as error:
        print(f"{parser.prog}: {args.handler}: {error}", file=sys.stderr)
        return 2
    try:
        authority = CertificateAuthority(args.ca_dir)
    except (OSError, subprocess.CalledProcessError) as error:
        detail = error.stderr.decode(errors="replace").strip() if isinstance(error, subprocess.CalledProcessError) \
            else str(error)
        print(f"{parser.prog}: cannot make the throwaway CA: {detail}", file=sys.stderr)
        return 2
    service = FakeService(handler=handler, authority=authority, protocol=HTTP2 if args.http2 else HTTP1)
    service.start(args.port)
    assignments = {**service.environment(), **(handler.assignments() if handler is not None else {})}
    print(" ".join(f"{name}={shlex.quote(value)}" for name, value in assignments.items()), flush=True)
    deadline = None if args.lifetime is None else time.monotonic() + args.lifetime
    watched_at = time.monotonic()
    try:
        while not stopping:
            now = time.monotonic()
            if deadline is not None and now >= deadline:
                break
            if args.idle is not None and now - service.last_activity >= args.idle:
                break
            if args.watch is not None and now - watched_at >= 0.5:
                watched_at = now
                if not os.path.lexists(args.watch):
                    break
            time.sleep(0.05)
    finally:
        service.stop()
        authority.remove()
    return 0
