"""Answers in a content coding from end to end, for each command: asked for or not, stacked, undecodable,
or corrupt. The client asks for every coding its libcurl decodes and decodes them whatever it asked for."""

import json
import unittest
from dataclasses import dataclass

from content_codings import ACCEPT_ENCODING, DECODED, encode
from quenvo_fake.http_types import HTTP1, Response
from service_case import PROTOCOLS, ServiceTestCase

MAY_HAVE_BEEN_MADE = "Atenção: o saque pode ter sido feito; confira o extrato da conta antes de repetir."


@dataclass
class Command:
    argv: tuple[str, ...]
    url: str
    method: str
    answer: bytes  # the service's envelope
    output: bytes  # what the command prints for it
    notice: str = ""  # the line after a transport error, once the request went out


COMMANDS = [
    Command(("checkpix", "x"), "https://api.torvelin.com/v1/pixQrCode/check?id=x", "Get",
            b'{"data":{"status":"PAID"},"error":null}', b"status=PAID\n"),
    Command(("pix", "10,50"), "https://api.torvelin.com/v1/pixQrCode/create", "Post",
            json.dumps({"data": {"id": "pix_1", "brCode": "000201" + "\u00e7" * 40}, "error": None}).encode(),
            ("000201" + "\u00e7" * 40 + "\nID: pix_1\n").encode()),
    Command(("withdraw", "10,50", "email", "a@b.c"), "https://api.torvelin.com/v1/withdraw/create", "Post",
            b'{"data":{"id":"wd_1","status":"DONE","amount":1050,"receiptUrl":"https://r.example/1"},"error":null}',
            b"SUCESSO wd_1 status=DONE amount=10.50 receipt=https://r.example/1\n", MAY_HAVE_BEEN_MADE),
]


def encoded(codings: str, data: bytes) -> bytes | None:
    """`data` in the codings of a Content-Encoding value, applied in their order; None when one has no
    encoder here."""
    for coding in (name.strip().lower() for name in codings.split(",")):
        if coding == "identity":
            continue
        result = encode(coding, data)
        if result is None:
            return None
        data = result
    return data


class ContentCodingTest(ServiceTestCase):
    def test_every_coding_libcurl_decodes_is_asked_for_and_decoded_for_each_command(self):
        self.assertTrue({"deflate", "gzip"} <= set(DECODED), DECODED)
        # Those it asks for, an alias and letter case it does not name, two codings stacked, and the identity.
        values = [*DECODED, "x-gzip", "GZIP", "gzip, deflate", "identity"]
        if "br" in DECODED:
            values.append("gzip, br")
        for command in COMMANDS:
            for value in values:
                with self.subTest(command=command.argv[0], coding=value):
                    body = encoded(value, command.answer)
                    if body is None:
                        self.skipTest(f"no encoder for {value} here")
                    self.service.requests.clear()
                    self.answer(Response(200, body, headers=[("Content-Encoding", value)]))
                    self.assertOutcome(self.run_with_service(*command.argv), stdout=command.output)
                    self.assertEqual(self.only_request().header("Accept-Encoding"), ACCEPT_ENCODING)

    def test_a_coding_libcurl_cannot_decode_is_a_transport_error_that_names_it(self):
        supported = ", ".join(DECODED)
        # zstd too, which libcurl may decode: its decoder's window is not bounded.
        cases = [("compress", "compress"), ("gzip, x-custom", "x-custom"), ("zstd", "zstd")]
        for command in COMMANDS:
            for value, named in cases:
                with self.subTest(command=command.argv[0], coding=value):
                    body = encoded(value, command.answer) if value == "zstd" else command.answer
                    self.answer(Response(200, body or command.answer, headers=[("Content-Encoding", value)]))
                    cause = f'response in an unsupported content coding "{named}" (supported: {supported})'
                    notice = command.notice + "\n" if command.notice else ""
                    self.assertOutcome(self.run_with_service(*command.argv), status=1,
                                       stderr=f'Erro: {command.method} "{command.url}": {cause}\n{notice}'.encode())

    def test_a_transfer_coding_or_a_second_brotli_layer_is_refused_before_it_decodes(self):
        """The client asks for no transfer coding: one besides chunked (zstd, which libcurl 7 would decode there)
        is refused, by the client or by libcurl 8 in its stead, in the same words; and one brotli window in
        all keeps the memory bound."""
        stacked = "response in more than one brotli coding (at most one is decoded, for the memory of its window)"
        transfer_zstd = 'response in an unsupported transfer coding "zstd" (supported: chunked)'
        transfer_br = 'response in an unsupported transfer coding "br" (supported: chunked)'
        # (Content-Encoding, Transfer-Encoding's codings before chunked, the cause)
        cases = [("", "zstd", transfer_zstd), ("br, br", "", stacked), ("br", "br", transfer_br),
                 ("gzip, br, gzip, br", "", stacked)]
        for command in COMMANDS:
            for content, transfer, cause in cases:
                with self.subTest(command=command.argv[0], content=content, transfer=transfer):
                    body = encoded(", ".join(filter(None, [content, transfer])), command.answer)
                    if body is None or ("br" in content + transfer and "br" not in DECODED):
                        self.skipTest(f"no encoder or decoder for {content} {transfer} here")
                    headers = [("Content-Encoding", content)] if content else []
                    if transfer:
                        body = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
                        headers.append(("Transfer-Encoding", f"{transfer}, chunked"))
                    self.answer(Response(200, body, headers=headers))
                    notice = command.notice + "\n" if command.notice else ""
                    self.assertOutcome(self.run_with_service(*command.argv), status=1,
                                       stderr=f'Erro: {command.method} "{command.url}": {cause}\n{notice}'.encode())

    def test_a_refusal_whose_body_cannot_be_decoded_keeps_its_status(self):
        supported = ", ".join(DECODED)
        # A coding the client declines, and a body labelled gzip that is plain. (A transfer coding that it does
        # not read is refused by libcurl 8 before the header block ends, with no answer to keep.)
        cases = [
            ("declined coding", [("Content-Encoding", "zstd")], b"(zstd frame)", PROTOCOLS,
             f'response in an unsupported content coding "zstd" (supported: {supported})'),
            ("plain body labelled gzip", [("Content-Encoding", "gzip")], b'{"error":"no"}', PROTOCOLS, None),
        ]
        for command in COMMANDS:
            for name, headers, body, protocols, cause in cases:
                for protocol in protocols:
                    for status in (401, 422, 500):
                        with self.over(protocol), self.subTest(command=command.argv[0], case=name, status=status):
                            self.answer(Response(status, body, headers=headers))
                            outcome = self.run_with_service(*command.argv)
                            self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
                            line, _, rest = outcome.stderr.decode().partition("\n")
                            head = f"Erro: requisição falhou ({status}): corpo ilegível: "
                            self.assertTrue(line.startswith(head), line)
                            if cause is not None:
                                self.assertEqual(line, head + cause)
                            # The service refused the withdrawal unless it failed (5xx).
                            self.assertEqual(rest, command.notice + "\n" if status >= 500 and command.notice else "")

    def test_a_transfer_coding_the_client_does_not_read_is_named_in_its_words(self):
        cases = [("x-custom, chunked", "x-custom"), ("chunked, compress", "compress"), ("gzip, chunked", "gzip")]
        for value, named in cases:
            for status in (200, 401):
                with self.subTest(coding=value, status=status):
                    self.answer(Response(status, b"2\r\n{}\r\n0\r\n\r\n", headers=[("Transfer-Encoding", value)]))
                    cause = f'response in an unsupported transfer coding "{named}" (supported: chunked)'
                    self.assertOutcome(self.run_with_service("checkpix", "x"), status=1,
                                       stderr=f'Erro: Get "{COMMANDS[0].url}": {cause}\n'.encode())

    def test_a_corrupt_body_is_a_transport_error_in_libcurls_words(self):
        for command in COMMANDS:
            with self.subTest(command=command.argv[0]):
                # A gzip header, then a deflate block of the reserved type.
                corrupt = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xff\xff"
                self.answer(Response(200, corrupt, headers=[("Content-Encoding", "gzip")]))
                outcome = self.run_with_service(*command.argv)
                prefix = f'Erro: {command.method} "{command.url}": '.encode()
                self.assertEqual((outcome.stdout, outcome.status), (b"", 1))
                self.assertTrue(outcome.stderr.startswith(prefix), outcome.stderr)
                self.assertNotIn(b"parsear", outcome.stderr)


if __name__ == "__main__":
    unittest.main()
