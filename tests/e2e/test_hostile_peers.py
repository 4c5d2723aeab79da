"""Hostile peers from end to end, as one table: a proxy or a server that sends without end, or answers
that are large but under the body cap. Every run ends within 15.5 seconds with its status and error
line, and its peak resident memory stays within the ordinary run's peak plus what the row may hold.

The rows run at once, each against its own fake service. Outside the sanitizer builds each run also
gets an address space of 1 GiB, so that a row gone wrong fails instead of taking the machine's memory;
under the sanitizers, whose shadow memory and quarantine change every figure, the memory bounds and
the out-of-memory row are left out and AddressSanitizer's own RSS limit stands in.
"""

import os
import unittest
from dataclasses import dataclass

from harness import BINARY, base_environment, not_in_this_build
from measured_run import Job, MeasuredRun, run_at_once
from quenvo_fake.answers import Answer, Endless, Scripted
from quenvo_fake.http_types import Response
from quenvo_fake.service import FakeService
from service_case import API_HOST, API_KEY, ServiceTestCase
from test_hostile_input import sanitized

MiB = 1 << 20
CHECKPIX = ("checkpix", "x")
CHECK_ERROR = b'Erro: Get "https://api.torvelin.com/v1/pixQrCode/check?id=x": '
TIME_LIMIT = 15.5  # seconds for every row
KILL_AFTER = 20  # seconds; a row still running then is killed and fails on its time
SAFETY_LIMIT = 1 << 30  # bytes of address space for each run outside the sanitizer builds
SANITIZER_RSS_LIMIT_MIB = 1536
OUT_OF_MEMORY_LIMIT = 200 * MiB  # bytes: room for the body, none for the text decoded from it

CHUNK = b"x" * 65536
CHUNKED = [("Transfer-Encoding", "chunked")]
FFFD_BYTES = 60 * MiB  # invalid UTF-8 bytes in a string: each decodes to U+FFFD, three bytes
INVALID_TEXT = Response(200, b'{"data":{"status":"' + b"\xff" * FFFD_BYTES + b'"},"error":null}')
INVALID_WITHDRAWAL = Response(200, b'{"data":{"id":"' + b"\xff" * FFFD_BYTES + b'"},"error":null}')
WITHDRAW = ("withdraw", "10", "email", "k")
MAY_HAVE_BEEN_MADE = "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir.\n".encode()
ERROR_BODY = 64 * MiB  # the largest body under the cap, echoed by the error line
FAILED_400 = "Erro: requisição falhou (400): ".encode()


@dataclass
class Row:
    name: str
    status: int
    error: bytes  # the beginning of the first line of standard error; empty: standard error stays empty
    extra_mib: float | None  # peak resident memory allowed over the ordinary run's; None: not bounded
    answers: tuple[Scripted, ...] = ()  # the service's answers, in order
    tunnel_answer: Answer | None = None  # the proxy's answer to CONNECT, in place of the tunnel
    output: bytes = b""  # the beginning of standard output
    output_size: int = 0  # bytes of standard output
    error_size: int | None = None  # bytes of standard error, when checked
    memory_limit: int = SAFETY_LIMIT
    argv: tuple = CHECKPIX


ORDINARY = "ordinary answer"

ROWS = [
    Row(ORDINARY, 0, b"", 0, answers=(Response(200, b'{"data":{"status":"PAID"}}'),), output=b"status=PAID\n",
        output_size=12),

    # The proxy's refusal comes with a body that never ends; reading it is bounded by the 15 seconds.
    Row("407 with a Content-Length of 100 GB", 1, CHECK_ERROR, 16,
        tunnel_answer=Endless(Response(407, headers=[("Content-Length", "100000000000")]), chunk=CHUNK)),
    Row("407 with an endless chunked body", 1, CHECK_ERROR, 16,
        tunnel_answer=Endless(Response(407, headers=CHUNKED), chunk=b"10000\r\n" + CHUNK + b"\r\n")),

    # Trailers count against the header limit.
    Row("endless chunked trailers", 1, CHECK_ERROR, 16,
        answers=(Endless(Response(200, headers=CHUNKED), prefix=b"0\r\n",
                         chunk=(b"X-Trailer: " + b"a" * 1000 + b"\r\n") * 64),)),

    # Large answers under the cap cost about 1.25 times the body plus the largest text made from it.
    Row("60 MiB of invalid UTF-8 in a string", 0, b"", 1.25 * (60 + 180), answers=(INVALID_TEXT,),
        output="status=\ufffd\ufffd".encode(), output_size=len("status=\n") + 3 * FFFD_BYTES),
    Row("400 with a 64 MiB body", 1, FAILED_400 + b"xxxx", 1.25 * (64 + 64),
        answers=(Response(400, b"x" * ERROR_BODY),), error_size=len(FAILED_400) + ERROR_BODY + 1),

    # Running out of memory is an error line, not an abort.
    Row("out of memory", 1, "Erro: memória insuficiente\n".encode(), None, answers=(INVALID_TEXT,),
        memory_limit=OUT_OF_MEMORY_LIMIT),
    # ... and after a withdrawal went out, it says that the payout may have been made.
    Row("out of memory after a withdrawal went out", 1, "Erro: memória insuficiente\n".encode() + MAY_HAVE_BEEN_MADE,
        None, answers=(INVALID_WITHDRAWAL,), memory_limit=OUT_OF_MEMORY_LIMIT, argv=WITHDRAW),
]


class HostilePeersTest(ServiceTestCase):
    def test_hostile_peers(self):
        self.run_rows(ROWS)

    def run_rows(self, rows: list[Row]) -> None:
        """Runs the rows at once, each against a fake service of its own, and checks each against the row
        named ORDINARY."""
        self.assertEqual(len({row.name for row in rows}), len(rows))
        self.sanitized = sanitized(BINARY)
        jobs = []
        for number, row in enumerate(rows):
            service = FakeService().start()
            self.addCleanup(service.stop)
            service.answer(*row.answers)
            if row.tunnel_answer is not None:
                service.tunnel_answers[API_HOST] = row.tunnel_answer
            workdir = os.path.join(self.workdir, str(number))
            os.mkdir(workdir)
            jobs.append(Job(row.argv, workdir, self.environment(service),
                            KILL_AFTER, None if self.sanitized else row.memory_limit))
        runs = dict(zip((row.name for row in rows), run_at_once(jobs)))
        ordinary_peak = runs[ORDINARY].peak_mib
        for row in rows:
            with self.subTest(row.name):
                if self.sanitized and row.memory_limit != SAFETY_LIMIT:
                    not_in_this_build(self, "the sanitizers' allocator has its own answer to a memory limit")
                self.check(row, runs[row.name], ordinary_peak)

    def environment(self, service: FakeService) -> dict[str, str]:
        env = {**base_environment(), **service.environment(), "TORVELIN_API_KEY": API_KEY}
        if self.sanitized:
            options = env.get("ASAN_OPTIONS", "")
            env["ASAN_OPTIONS"] = f"{options}:hard_rss_limit_mb={SANITIZER_RSS_LIMIT_MIB}".lstrip(":")
        return env

    def check(self, row: Row, run: MeasuredRun, ordinary_peak: float) -> None:
        self.assertLess(run.seconds, TIME_LIMIT)
        self.assertEqual(run.status, row.status, run.stderr[:300])
        if row.error:
            self.assertTrue(run.stderr.startswith(row.error), run.stderr[:300])
            self.assertEqual(run.stderr.count(b"\n"), max(1, row.error.count(b"\n")), run.stderr[:300])
        else:
            self.assertEqual(run.stderr, b"")
        if row.error_size is not None:
            self.assertEqual(len(run.stderr), row.error_size)
        self.assertTrue(run.stdout.startswith(row.output), run.stdout[:100])
        self.assertEqual(run.stdout_size, row.output_size)
        self.assertNotIn(API_KEY.encode(), run.stderr)
        if row.extra_mib is not None and not self.sanitized:
            bound = ordinary_peak + row.extra_mib
            self.assertLessEqual(run.peak_mib, bound, f"peak {run.peak_mib:.0f} MiB, over {bound:.0f} MiB")


if __name__ == "__main__":
    unittest.main()
