"""Answers that outgrow what a client may expect, as rows of the hostile-peers table: bodies that inflate
far past the body cap (a few KiB in a content coding that decode to more than 100 MiB), a Content-Length
that a chunked body then overruns, and a header line past libcurl's limit. Each stops within the 15
seconds and costs at most the cap and 16 MiB over the ordinary run's peak; for a brotli answer, the cap and
its decoder's state (its window of up to 16 MiB, and a fraction of a MiB of tables and code)."""

import unittest

import test_hostile_peers as peers
from content_codings import DECODED, bomb, encode
from quenvo_fake.answers import Endless
from quenvo_fake.http_types import Response
from test_hostile_peers import CHECK_ERROR, CHUNK, CHUNKED, MAY_HAVE_BEEN_MADE, MiB, ORDINARY, ROWS, WITHDRAW, Row

PAID = b'{"data":{"status":"PAID"}}'
BOMB_SIZE = 128 * MiB  # decoded: twice the cap
TOO_LARGE = b"response body too large (over 67108864 bytes)"
CAP = 64  # MiB
CAP_AND_MARGIN = CAP + 16  # MiB over the ordinary run's peak
BROTLI_STATE = 16 + 1  # MiB: the largest window brotli allows, then its tables and code
WITHDRAW_ERROR = b'Erro: Post "https://api.torvelin.com/v1/withdraw/create": '


def bomb_rows() -> list[Row]:
    rows = []
    for coding in ["gzip", "gzip, gzip", "br", "zstd"]:
        body = bomb(coding, BOMB_SIZE)
        if body is None:
            continue
        answer = Response(200, body, headers=[("Content-Encoding", coding)])
        # zstd is declined: its decoder would hold a window as large as the frame asks (here 128 MiB).
        declined = f'response in an unsupported content coding "zstd" (supported: {", ".join(DECODED)})'
        error = TOO_LARGE if coding != "zstd" else declined.encode()
        margin = CAP + BROTLI_STATE if coding == "br" else CAP_AND_MARGIN
        rows.append(Row(f"{coding} bomb of {len(body)} bytes", 1, CHECK_ERROR + error, margin, answers=(answer,)))
        if coding == "gzip":
            # The withdrawal went out: the line after the error says that it may have been made.
            rows.append(Row("gzip bomb after a withdrawal went out", 1,
                            WITHDRAW_ERROR + TOO_LARGE + b"\n" + MAY_HAVE_BEEN_MADE, CAP_AND_MARGIN,
                            answers=(answer,), argv=WITHDRAW))
    # Stacks that libcurl 7 decodes but the client declines: a second brotli window, and zstd under
    # Transfer-Encoding (which libcurl 8 refuses itself); each is refused before it inflates.
    once = bomb("br", BOMB_SIZE)
    twice = None if once is None else encode("br", once)
    if twice is not None and "br" in DECODED:
        stacked = b"response in more than one brotli coding (at most one is decoded, for the memory of its window)"
        rows.append(Row(f"br, br bomb of {len(twice)} bytes", 1, CHECK_ERROR + stacked, CAP_AND_MARGIN,
                        answers=(Response(200, twice, headers=[("Content-Encoding", "br, br")]),)))
    zstd = bomb("zstd", BOMB_SIZE)
    if zstd is not None:
        unsupported = b'response in an unsupported transfer coding "zstd" (supported: chunked)'
        chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(zstd), zstd)
        rows.append(Row(f"zstd bomb of {len(zstd)} bytes under Transfer-Encoding", 1, CHECK_ERROR + unsupported,
                        CAP_AND_MARGIN, answers=(Response(200, chunked, headers=[("Transfer-Encoding", "zstd, chunked")]),)))
    return rows


def rows() -> list[Row]:
    ordinary = next(row for row in ROWS if row.name == ORDINARY)
    # A length announced under Transfer-Encoding frames nothing, and sizes nothing either.
    overrun = Row("Content-Length of 60000000, then chunked data without end", 1, CHECK_ERROR + TOO_LARGE,
                  CAP_AND_MARGIN, answers=(Endless(Response(200, headers=[("Content-Length", "60000000"), *CHUNKED]),
                                                   chunk=b"10000\r\n" + CHUNK + b"\r\n"),))
    # libcurl takes header lines shorter than 100 KiB, line end included.
    longest = Row("a header line of 100 KiB less a byte", 0, b"", 1, output=b"status=PAID\n", output_size=12,
                  answers=(Response(200, PAID, headers=[("X-Long", "a" * (102400 - 11))]),))
    too_long = Row("a header line of 100 KiB", 1, CHECK_ERROR + b"response header line too long (102400 bytes or more)",
                   1, answers=(Response(200, PAID, headers=[("X-Long", "a" * (102400 - 10))]),))
    return [ordinary, overrun, longest, too_long, *bomb_rows()]


class HostileBodiesTest(peers.HostilePeersTest):
    def test_hostile_peers(self):
        """This table's rows in place of the hostile-peers table's own."""
        self.run_rows(rows())


if __name__ == "__main__":
    unittest.main()
