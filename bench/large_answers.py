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
- objects:   a status answer that also holds 60 MiB of small objects, which the reader checks and skips.
- skipped:   a status answer that also holds one string of 60 MiB of ASCII letters, checked and skipped.
- lt desc:   a charge whose description is 131 071 bytes of '<' (the longest argument Linux passes), which
             the request body carries as 786 426 bytes of \u003c.

Each row gives the worst peak, that peak over the ordinary one, and the bound over the ordinary peak:
1.25 x (the body plus the largest text made from it), for the answers that are large; then the median CPU time (user + sys) of the runs,
and for the answers that curl can fetch alike (a GET written to /dev/null), curl's and the ratio. CPU
times depend on the machine's load; the instruction counts that follow do not.

With valgrind installed, each of JSON reading and writing of a large text is then counted alone under
callgrind (BUILD/bench/json_cost, 4 MiB each): instructions per byte of the text read or written.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from collections.abc import Iterator

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))

from quenvo_fake.http_types import Response  # noqa: E402
from quenvo_fake.service import FakeService  # noqa: E402
from one_run import measure, measure_command  # noqa: E402

MIB = 1 << 20
FFFD = "\ufffd".encode()


CHECKPIX = ("checkpix", "x")
WITHDRAW = ("withdraw", "10", "email", "k")
LONGEST_ARGUMENT = 131071           # Linux's MAX_ARG_STRLEN less the terminating NUL
PIX_LT = ("pix", "10,50", "<" * LONGEST_ARGUMENT)
CHECK_URL = "https://api.torvelin.com/v1/pixQrCode/check?id=x"
COST_BYTES = 4 * MIB
COST_CASES = [("small-objects", "reading small objects, skipped"), ("skip-string", "reading a long string, skipped"),
              ("read-string", "reading a long string, kept"), ("read-ff", "reading a string of 0xFF bytes, kept"),
              ("write-lt", "writing a text of '<'"),
              ("write-plain", "writing a text of ASCII letters")]


def small_objects(size: int) -> bytes:
    """A status answer that also holds about `size` bytes of small objects (as bench/json_cost.cpp makes)."""
    pieces = [b'{"data":{"status":"PAID","history":[']
    total = len(pieces[0])
    i = 0
    while total < size:
        piece = b'{"at":"2026-12-20T10:00:00Z","event":"created","n":%d,"ok":true,"fee":-1.5e2,"note":null},' % i
        pieces.append(piece)
        total += len(piece)
        i += 1
    pieces.append(b'{}]},"error":null}')
    return b"".join(pieces)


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
    objects = small_objects(ff)
    yield ("objects", CHECKPIX, Response(200, objects), 0, b"status=PAID\n", b"", len(objects) / MIB, 0)
    skipped = b'{"data":{"status":"PAID","note":"' + b"abcdefghijklmnopqrstuvwxyz" * (ff // 26) + b'"},"error":null}'
    yield ("skipped", CHECKPIX, Response(200, skipped), 0, b"status=PAID\n", b"", len(skipped) / MIB, 0)
    charge = b'{"data":{"id":"pix_1","amount":1050,"status":"PENDING","brCode":"000201"},"error":null}'
    yield ("lt desc", PIX_LT, Response(200, charge), 0, b"000201\nID: pix_1\n", b"", 0, 0)


def instructions_per_byte(build: str, case: str) -> float:
    """Instructions of one reading or writing alone (bench/json_cost under callgrind), per byte of its text."""
    with tempfile.TemporaryDirectory() as scratch:
        out_file = os.path.join(scratch, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=quenvo_measured",
                        f"--callgrind-out-file={out_file}", os.path.join(build, "bench", "json_cost"), case,
                        str(COST_BYTES)], check=True, capture_output=True, timeout=600)
        text = subprocess.run(["callgrind_annotate", out_file], check=True, capture_output=True, text=True).stdout
    found = re.search(r"^\s*([\d,]+) .*PROGRAM TOTALS", text, re.MULTILINE)
    if found is None:
        raise SystemExit(f"no total in callgrind's output for {case}")
    return int(found.group(1).replace(",", "")) / COST_BYTES


def main() -> None:
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    curl = shutil.which("curl")
    service = FakeService().start()
    env = {"PATH": "/usr/bin:/bin", "TORVELIN_API_KEY": "bench", **service.environment()}
    print(f"{'case':<10} {'status':>6} {'max MiB':>8} {'over ordinary':>13} {'bound':>6}  {'output':<6} "
          f"{'CPU s':>6} {'curl s':>6} {'ratio':>6}")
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
            # The ordinary answers (and the request whose body is large) are there for their CPU time.
            held = exact and (body_mib == 0 or over <= bound)
            failed |= not held
            cpu = statistics.median(r.cpu_seconds for r in results)
            against = ""
            if curl is not None and argv == CHECKPIX and answer.status == 200:
                curl_cpu = []
                for _ in range(runs):
                    service.answer(answer)
                    curl_cpu.append(measure_command(build, env, [curl, "-q", "-s", "-o", "/dev/null", "--cacert",
                                                                 env["SSL_CERT_FILE"], CHECK_URL]).cpu_seconds)
                against = f"{statistics.median(curl_cpu):6.2f} {cpu / statistics.median(curl_cpu):5.2f}×"
            shown = f"{bound:6.0f}" if body_mib else f"{'-':>6}"
            print(f"{name:<10} {results[-1].status:>6} {worst:8.1f} {over:13.1f} {shown}  "
                  f"{'exact' if exact else 'WRONG':<6} {cpu:6.2f} {against}{'' if held else '  FAIL'}")
    finally:
        service.stop()
    if shutil.which("valgrind") is not None and os.access(os.path.join(build, "bench", "json_cost"), os.X_OK):
        print(f"\nInstructions per byte of the text, each reading or writing alone (callgrind, {COST_BYTES // MIB} MiB)")
        for case, what in COST_CASES:
            print(f"  {what:<36} {instructions_per_byte(build, case):7.2f}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
