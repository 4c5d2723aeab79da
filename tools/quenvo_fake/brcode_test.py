"""The sandbox's BR Codes: valid checksums under an independent CRC, and the fields a decoder expects."""

import binascii
import unittest
from typing import Any

from quenvo_fake.brcode import BRCodeError, build_brcode, crc16_ccitt_false, decode_brcode


def sample(**overrides: Any) -> str:
    args: dict[str, Any] = dict(key="7d9f0335-8dcc-4054-9bf9-0dbd61c36906", amount_cents=1050,
                merchant_name="TORVELIN SANDBOX", merchant_city="SAO PAULO", txid="abc123")
    args.update(overrides)
    return build_brcode(**args)


class ChecksumTest(unittest.TestCase):
    def test_crc_matches_the_standard_check_value(self):
        self.assertEqual(crc16_ccitt_false(b"123456789"), 0x29B1)

    def test_checksum_agrees_with_an_independent_crc(self):
        for cents in (1, 99, 1050, 350, 10_000_000):
            with self.subTest(cents=cents):
                code = sample(amount_cents=cents)
                self.assertEqual(code[-8:-4], "6304")
                # binascii.crc_hqx is CRC-CCITT without reflection; with 0xFFFF it is CCITT-FALSE.
                expected = binascii.crc_hqx(code[:-4].encode("ascii"), 0xFFFF)
                self.assertEqual(code[-4:], f"{expected:04X}")

    def test_decoder_rejects_damaged_payloads(self):
        code = sample()
        self.assertEqual(code[-4:], "9F34")  # has letters, so the lower-case case differs
        damaged = {
            "one character changed": code.replace("10.50", "10.60"),
            "checksum in lower case": code[:-4] + code[-4:].lower(),
            "truncated": code[:-10] + code[-8:],
            "no checksum field": code[:-8],
        }
        for name, text in damaged.items():
            with self.subTest(name):
                with self.assertRaises(BRCodeError):
                    decode_brcode(text)


class FieldTest(unittest.TestCase):
    def test_fields_in_order_with_their_values(self):
        code = sample()
        self.assertEqual(list(decode_brcode(code)),
                         ["00", "26", "52", "53", "54", "58", "59", "60", "62", "63"])
        self.assertEqual(decode_brcode(code), {
            "00": "01",
            "26": {"00": "br.gov.bcb.pix", "01": "7d9f0335-8dcc-4054-9bf9-0dbd61c36906"},
            "52": "0000",
            "53": "986",
            "54": "10.50",
            "58": "BR",
            "59": "TORVELIN SANDBOX",
            "60": "SAO PAULO",
            "62": {"05": "abc123"},
            "63": code[-4:],
        })
        self.assertTrue(code.startswith("000201"))

    def test_amount_is_reais_with_two_decimals(self):
        for cents, text in ((1, "0.01"), (10, "0.10"), (350, "3.50"), (1050, "10.50"),
                            (10_000_000, "100000.00")):
            with self.subTest(cents=cents):
                self.assertEqual(decode_brcode(sample(amount_cents=cents))["54"], text)

    def test_texts_are_fitted_to_the_field_limits(self):
        cases = [
            (dict(merchant_name="Loja de Exemplo Com Nome Muito Comprido"), "59", "Loja de Exemplo Com Nome "),
            (dict(merchant_name="Açaí & Cia"), "59", "Acai & Cia"),
            (dict(merchant_city="São José dos Campos"), "60", "Sao Jose dos Ca"),
        ]
        for overrides, tag, expected in cases:
            with self.subTest(overrides):
                self.assertEqual(decode_brcode(sample(**overrides))[tag], expected)

    def test_transaction_id_is_alphanumeric_and_at_most_25(self):
        cases = [("pix_0123456789abcdef01234567", "pix0123456789abcdef012345"), ("", "***")]
        for txid, expected in cases:
            with self.subTest(txid=txid):
                self.assertEqual(decode_brcode(sample(txid=txid))["62"], {"05": expected})


if __name__ == "__main__":
    unittest.main()
