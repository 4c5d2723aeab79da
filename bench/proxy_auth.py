"""Round trips that each proxy authentication method costs: quenvo-cli checkpix through a real squid
that offers one method, behind a relay that adds a fixed delay each way.

    PYTHONPATH=tools:tests/e2e:bench python3 bench/proxy_auth.py --binary build/dev/quenvo-cli [--runs 5]

The client's HTTPS_PROXY is the relay, the relay's upstream is squid (the end-to-end tests' fixture,
tests/e2e/real_proxy.py, with a KDC of its own for Negotiate), and squid's parent is the fake service.
For each method: the round trips that the relay counts, and those that the wall time shows (the run
through the delaying relay less the same run through a relay without delay, in round trips of twice
the delay), medians of the runs; then what each costs more than Basic. Needs squid and MIT Kerberos
(scripts/install-deps proxy).
"""

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from quenvo_fake.http_types import Response
from quenvo_fake.service import FakeService
from real_proxy import Kdc, Squid
from relay import LatencyRelay

PAID = b'{"data":{"status":"PAID"},"error":null}'
USER = ("ana", "s3nha")

# (label, the methods squid offers, the proxy URL's user information)
METHODS = [
    ("Basic", ("basic",), "ana:s3nha@"),
    ("Basic, with Digest offered too", ("basic", "digest"), "ana:s3nha@"),
    ("Digest", ("digest",), "ana:s3nha@"),
    ("NTLM", ("ntlm",), "ana:s3nha@"),
    ("Negotiate, no user in the URL", ("negotiate",), ""),
    ("Negotiate, a user in the URL", ("negotiate",), "ana:s3nha@"),
]


class _Holder(unittest.TestCase):
    """Gives the fixtures' or_skip and addCleanup a test case to work with."""

    def runTest(self) -> None:
        pass


def run_once(binary: str, environment: dict[str, str], workdir: str) -> float:
    started = time.monotonic()
    done = subprocess.run([binary, "checkpix", "x"], env=environment, cwd=workdir, capture_output=True, timeout=30)
    wall = time.monotonic() - started
    if done.returncode != 0 or done.stdout != b"status=PAID\n":
        raise SystemExit(f"run failed: {done.returncode} {done.stdout!r} {done.stderr!r}")
    return wall


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--delay", type=float, default=0.05, help="one-way delay of the relay, seconds")
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    holder = _Holder()
    service = FakeService().start()
    holder.addCleanup(service.stop)
    kdc = Kdc.or_skip(holder)
    kdc.kinit()
    workdir = tempfile.mkdtemp(prefix="quenvo-bench-proxy-")
    results: list[tuple[str, float, int]] = []
    try:
        for label, schemes, userinfo in METHODS:
            squid = Squid.or_skip(holder, USER, schemes=schemes, kdc=kdc).start(service.port)
            delayed = LatencyRelay(squid.port, args.delay).start()
            prompt = LatencyRelay(squid.port, 0.0).start()
            environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TORVELIN_API_KEY": "bench-key",
                           **service.environment(), **kdc.environment}
            counted: list[int] = []
            by_time: list[float] = []
            for _ in range(args.runs):
                for relay in (delayed, prompt):
                    service.answer(Response(200, PAID))
                    relay.reset()
                    url = relay.proxy_url.replace("http://", "http://" + userinfo)
                    wall = run_once(args.binary, {**environment, "HTTPS_PROXY": url}, workdir)
                    if relay is delayed:
                        time.sleep(3 * args.delay)
                        counted.append(delayed.round_trips())
                        delayed_wall = wall
                    else:
                        by_time.append((delayed_wall - wall) / (2 * args.delay))
            delayed.stop()
            prompt.stop()
            squid.stop()
            results.append((label, statistics.median(counted), math.floor(statistics.median(by_time) + 0.25)))
    finally:
        holder.doCleanups()
    basic = results[0][2]
    print(f"Round trips of checkpix through squid, {args.delay * 1000:.0f} ms each way, median of {args.runs}")
    print(f"{'method':<34} {'counted':>8} {'by time':>8} {'more than Basic':>16}")
    for label, counted_median, by_time_whole in results:
        print(f"{label:<34} {counted_median:>8.0f} {by_time_whole:>8d} {by_time_whole - basic:>16d}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
