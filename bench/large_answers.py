#!/usr/bin/env python3
"""Peak memory of runs against large answers under the body limit, each checked for its exact output.

    bench/large_answers.py BUILD_DIR [RUNS]

BUILD_DIR holds quenvo-cli and bench/measure (configured with -DQUENVO_BENCH=ON). Each case runs the
binary against the fake payment service on the loopback address (through its proxy, over TLS), started
by bench/measure, which reports the peak resident memory of the child from wait4. The cases:

- small:     an ordinary status answer; its peak is the process's ordinary peak.
- ff status: 60 MiB of 0xFF bytes inside the status string, which decode to 180 MiB of U+FFFD that
             checkpix prints.
- 400 echo:  a 400 answer with a 64 MiB body, which the error line echoes.
- ff error:  an envelope error whose message is 60 MiB of 0xFF bytes (180 MiB decoded), in the error line.
- ff receipt: a withdrawal whose identifier is 60 MiB of 0xFF bytes (180 MiB decoded), in the receipt.

Each row gives the worst peak, that peak over the ordinary one, and the bound over the ordinary peak:
1.25 x (the body plus the largest text made from it).
"""

import os
import sys
from collections.abc import Iterator

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from quenvo_fake.http_types import Response  # noqa: E402
from quenvo_fake.service import FakeService  # noqa: E402
from one_run import measure  # noqa: E402

MIB = 1 << 20
FFFD = "\ufffd".encode()


CHECKPIX = ("checkpix", "x")
WITHDRAW = ("withdraw", "10", "email", "k")


def cases() -> Iterator[tuple[str, tuple[str, ...], Response, int, bytes, bytes, float, float]]:
    """(name, arguments, answer, expected status, stdout, stderr, body MiB, largest text MiB)."""
    ff = 60 * MIB
    status_body = b'{"data":{"status":"' + b"\xff" * ff + b'"},"error":null}'
    yield ("small", CHECKPIX, Response(200, b'{"data":{"status":"PAID"},"error":null}'), 0, b"status=PAID\n", b"", 0, 0)
    yield ("ff status", CHECKPIX, Response(200, status_body), 0, b"status=" + FFFD * ff + b"\n", b"",
           len(status_body) / MIB, 3 * ff / MIB)
    echo = b"x" * (64 * MIB)
    yield ("400 echo", CHECKPIX, Response(400, echo), 1, b"", "Erro: requisição falhou (400): ".encode() + echo + b"\n",
           64, 64)
    error_body = b'{"data":null,"error":{"message":"' + b"\xff" * ff + b'","code":"E1"}}'
    yield ("ff error", CHECKPIX, Response(200, error_body), 1, b"",
           "Erro: erro ao checar QRCode: ".encode() + FFFD * ff + b" (E1)\n", len(error_body) / MIB, 3 * ff / MIB)
    receipt_body = b'{"data":{"id":"' + b"\xff" * ff + b'"},"error":null}'
    yield ("ff receipt", WITHDRAW, Response(200, receipt_body), 0,
           b"SUCESSO " + FFFD * ff + b" status= amount=0.00 receipt=\n", b"", len(receipt_body) / MIB, 3 * ff / MIB)


def main() -> None:
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    service = FakeService().start()
    env = {"PATH": "/usr/bin:/bin", "TORVELIN_API_KEY": "bench", **service.environment()}
    print(f"{'case':<10} {'status':>6} {'max MiB':>8} {'over ordinary':>13} {'bound':>6}  output")
    ordinary: float | None = None
    failed = False
    try:
        for name, argv, answer, want_status, want_out, want_err, body_mib, text_mib in cases():
            results = []
            for _ in range(runs):
                service.answer(answer)
                results.append(measure(build, env, *argv))
            exact = all(r.status == want_status and r.stdout == want_out and r.stderr == want_err for r in results)
            worst = max(r.peak_mib for r in results)
            if ordinary is None:
                ordinary = worst
            bound = 1.25 * (body_mib + text_mib)
            over = worst - ordinary
            held = exact and (name == "small" or over <= bound)
            failed |= not held
            print(f"{name:<10} {results[-1].status:>6} {worst:8.1f} {over:13.1f} {bound:6.0f}  "
                  f"{'exact' if exact else 'WRONG'}{'' if held else '  FAIL'}")
    finally:
        service.stop()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
