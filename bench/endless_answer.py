#!/usr/bin/env python3
"""Wall time and peak memory of runs against answers whose body never ends, a 200 and a 302.

    bench/endless_answer.py BUILD_DIR [RUNS]

BUILD_DIR holds quenvo-cli and bench/measure (configured with -DQUENVO_BENCH=ON). Each case runs the
binary against the fake payment service on the loopback address (through its proxy, over TLS), started
by bench/measure, which reports the peak resident memory of the child from wait4. "fast" streams as fast as the service
can write (in 64 KiB writes; "odd" in writes of 12345 bytes, which libcurl hands over in pieces of other
sizes than powers of two), so the body limit ends the run; "slow" streams about 1.6 MB/s, never reaching
the limit, so the time limit ends it (one run each: it takes 15 s). A first row, "ordinary", is a plain
status answer: the process's ordinary peak. Targets: exit status 1 in under 15.6 s, and a peak within the
body limit plus 16 MiB over the ordinary one.
"""

import os
import sys
from collections.abc import Callable

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from quenvo_fake.answers import Answer, Endless, Trickle, redirect  # noqa: E402
from quenvo_fake.http_types import Response  # noqa: E402
from quenvo_fake.service import FakeService  # noqa: E402
from one_run import measure  # noqa: E402

LIMIT_MIB = 64
SLOW_BODY = b"x" * (60 << 20)  # announced, within the limit, and never all sent before the time limit


def main() -> None:
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cases: list[tuple[str, Callable[[], Answer], int]] = [
        ("ordinary", lambda: Response(200, b'{"data":{"status":"PAID"}}'), runs),
        ("200 fast", lambda: Endless(Response(200)), runs),
        ("200 odd", lambda: Endless(Response(200), chunk=b"x" * 12345), runs),
        ("302 fast", lambda: Endless(redirect("/v1/next")), runs),
        ("200 slow", lambda: Trickle(Response(200, SLOW_BODY), chunk=16384, delay=0.01), 1),
        ("302 slow", lambda: Trickle(redirect("/v1/next", body=SLOW_BODY), chunk=16384, delay=0.01), 1),
    ]
    service = FakeService().start()
    env = {"PATH": "/usr/bin:/bin", "TORVELIN_API_KEY": "bench", **service.environment()}
    print(f"{'case':<10} {'status':>6} {'max s':>7} {'max MiB':>8} {'over ordinary':>13}  error")
    ordinary: float | None = None
    failed = False
    try:
        for name, answer, count in cases:
            results = []
            for _ in range(count):
                service.answer(answer())
                results.append(measure(build, env))
            statuses = sorted({r.status for r in results})
            worst_time = max(r.seconds for r in results)
            worst_memory = max(r.peak_mib for r in results)
            cause = results[-1].stderr.decode(errors="replace").strip().rsplit(": ", 1)[-1]
            if ordinary is None:
                ordinary = worst_memory
                held = statuses == [0]
            else:
                held = statuses == [1] and worst_time < 15.6 and worst_memory - ordinary <= LIMIT_MIB + 16
            failed |= not held
            print(f"{name:<10} {','.join(map(str, statuses)):>6} {worst_time:7.2f} {worst_memory:8.1f} "
                  f"{worst_memory - ordinary:13.1f}  {cause}{'' if held else '  FAIL'}")
    finally:
        service.stop()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
