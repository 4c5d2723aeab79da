"""Memory running out at each large allocation of a withdrawal in turn, from end to end: the run always
ends as a failure with its error line, never by a signal, and says that the payout may have been made
whenever the service may have seen the request; never when nothing went out.

A preloaded allocator (tests/fault/failing_allocator.c) fails the Nth allocation of at least a given size.
The withdrawal runs with N = 1, 2, 3, ... until a run gets past every such allocation and succeeds.
"""

import os
import unittest

from harness import BINARY, CliTestCase, Outcome, base_environment, not_in_this_build
from quenvo_fake.http_types import Response
from quenvo_fake.service import FakeService
from service_case import API_KEY
from test_network_faults import AGAIN, SUCCESS, WARNING
from test_withdraw import PRINTED

ALLOCATOR = os.environ.get("QUENVO_FAILING_ALLOCATOR", "")
MOST = 80  # runs at the most: far more than the allocations of that size that a withdrawal makes


# A large description makes every copy of the request large: the copies made before it goes out, and the one
# for the POST that a 307 repeats, after it went out (the exchange then ends by the exception, not by an error
# value that carries what it reported).
ARGV = ("withdraw", "10,50", "email", "a@b.com", "d" * (100 << 10))
ANSWERS = (AGAIN, SUCCESS)
SIZE = 96 << 10  # bytes: the allocations counted are those of at least this size
PAID = Response(200, b'{"data":{"status":"PAID"},"error":null}')


def uses_sanitizers() -> bool:
    with open(BINARY, "rb") as f:
        return b"libasan.so" in f.read()


class AllocationFailuresTest(CliTestCase):
    def test_each_large_allocation_failing_in_turn(self):
        if not ALLOCATOR or uses_sanitizers():
            not_in_this_build(self, "the sanitizers' allocator cannot be replaced")
        outcomes: list[Outcome] = []
        for number in range(1, MOST + 1):
            outcomes.append(self.run_failing(number))
            if outcomes[-1].status == 0:
                self.assertEqual(outcomes[-1].stdout, PRINTED)
                break
        else:
            self.fail(f"still failing after {MOST} allocations")
        # Both sides of the moment the request went out were tried.
        self.assertIn(b"", [outcome.stderr.partition(b"\n")[2] for outcome in outcomes[:-1]])
        self.assertIn(WARNING, [outcome.stderr.partition(b"\n")[2] for outcome in outcomes[:-1]])

    def test_allocations_failing_before_any_answer_are_not_taken_for_one(self):
        """libcurl's and OpenSSL's buffers (16 KiB and more) failing in turn on a status request, until the
        TLS handshake is under way: while nothing has come back, no cause speaks of the answer."""
        if not ALLOCATOR or uses_sanitizers():
            not_in_this_build(self, "the sanitizers' allocator cannot be replaced")
        failed_unsent = 0
        for number in range(1, MOST + 1):
            with self.subTest(allocation=number):
                outcome, requests = self.run_failing_request(("checkpix", "x"), (PAID,), 16 << 10, number)
                self.assertIn(outcome.status, (0, 1))
                if requests == 0:
                    self.assertNotIn(b"response header", outcome.stderr)
                    failed_unsent += outcome.status
            # The first allocations of that size may come before or after the request went out.
            if failed_unsent > 0 and (requests > 0 or b"SSL" in outcome.stderr or outcome.status == 0):
                break
        self.assertGreater(failed_unsent, 0)

    def run_failing_request(self, argv: tuple[str, ...], answers: tuple, size: int, number: int
                            ) -> tuple[Outcome, int]:
        service = FakeService().start()  # a fresh script and record for each run
        try:
            service.answer(*answers)
            env = {**base_environment(), **service.environment(), "TORVELIN_API_KEY": API_KEY, "LD_PRELOAD": ALLOCATOR,
                   "QUENVO_FAIL_ALLOCATION": f"{size}:{number}"}
            return self.run_cli(*argv, env=env), len(service.requests)
        finally:
            service.stop()

    def run_failing(self, number: int) -> Outcome:
        service = FakeService().start()  # a fresh script and record for each run
        try:
            service.answer(*ANSWERS)
            env = {**base_environment(), **service.environment(), "TORVELIN_API_KEY": API_KEY, "LD_PRELOAD": ALLOCATOR,
                   "QUENVO_FAIL_ALLOCATION": f"{SIZE}:{number}"}
            outcome = self.run_cli(*ARGV, env=env)
        finally:
            service.stop()
        requests, tunnels = len(service.requests), len(service.tunnels)
        context = (number, outcome.status, outcome.stderr[:300], requests, tunnels)
        self.assertIn(outcome.status, (0, 1), context)
        if outcome.status == 1:
            line, _, rest = outcome.stderr.partition(b"\n")
            self.assertTrue(line.startswith(b"Erro: "), context)
            if requests > 0:
                self.assertEqual(rest, WARNING, context)
            if tunnels == 0:
                self.assertEqual(rest, b"", context)
        return outcome

if __name__ == "__main__":
    unittest.main()
