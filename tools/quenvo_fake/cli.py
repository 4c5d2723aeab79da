"""The fake service's command line: serves one handler until it is told to stop.

    python3 -m quenvo_fake [--handler MODULE[:FACTORY]] [--option NAME=VALUE ...] [--port N] [--lifetime S]
                           [--idle S]

MODULE is looked up as quenvo_fake.MODULE, then as MODULE. FACTORY (default: make_handler, else
the first class of the module with a handle method) is called with the options as keyword
arguments (values read as JSON when they parse, as text otherwise) and returns the handler. Once
listening, it prints one line on standard output, shell-quoted assignments ready for `env` or
`export`:
    HTTPS_PROXY=http://127.0.0.1:PORT HTTP_PROXY=http://127.0.0.1:PORT SSL_CERT_FILE=/tmp/.../ca.pem
followed by the handler's own (its `assignments()`, such as the sandbox's TORVELIN_API_KEY),
and serves until it gets SIGTERM, SIGINT or SIGHUP (or --lifetime runs out, or --idle seconds pass
without a connection or a request), then removes its CA
directory (a temporary one, or --ca-dir). A handler that refuses its options, or a CA that cannot
be made, ends it with one line on standard error and status 2.
"""

import argparse
import importlib
import inspect
import json
import shlex
import signal
import subprocess
import sys
import time

from quenvo_fake.authority import CertificateAuthority
from quenvo_fake.service import FakeService


def _load_factory(handler_name):
    module_name, _, factory_name = handler_name.partition(":")
    try:
        module = importlib.import_module(f"quenvo_fake.{module_name}")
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
    parser = argparse.ArgumentParser(prog="python3 -m quenvo_fake",
                                     description="Fake payment service: HTTPS proxy playing every server.")
    parser.add_argument("--handler", help="MODULE[:FACTORY] that makes the handler")
    parser.add_argument("--option", action="append", default=[], type=_option, metavar="NAME=VALUE",
                        help="keyword argument for the factory (JSON or text)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--ca-dir", metavar="DIR", help="keep the throwaway CA here (made 0700, removed at the end)")
    parser.add_argument("--lifetime", type=float, default=None, metavar="SECONDS",
                        help="stop by itself after this long")
    parser.add_argument("--idle", type=float, default=None, metavar="SECONDS",
                        help="stop by itself after this long without a connection or a request")
    args = parser.parse_args(argv)

    # A plain flag: a handler that took a lock (Event.set) could deadlock against the main thread that
    # holds it at the moment the signal comes.
    stopping = []
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: stopping.append(True))
    try:
        handler = _load_factory(args.handler)(**dict(args.option)) if args.handler else None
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
    service = FakeService(handler=handler, authority=authority).start(args.port)
    assignments = {**service.environment(), **(handler.assignments() if hasattr(handler, "assignments") else {})}
    print(" ".join(f"{name}={shlex.quote(value)}" for name, value in assignments.items()), flush=True)
    deadline = None if args.lifetime is None else time.monotonic() + args.lifetime
    try:
        while not stopping:
            if deadline is not None and time.monotonic() >= deadline:
                break
            if args.idle is not None and time.monotonic() - service.last_activity >= args.idle:
                break
            time.sleep(0.05)
    finally:
        service.stop()
        authority.remove()
    return 0
