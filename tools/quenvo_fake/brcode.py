"""Builds and reads PIX BR Codes: the EMV merchant-presented QR payload with its CRC16 checksum."""

import unicodedata
from typing import Any

PIX_GUI = "br.gov.bcb.pix"

# Field identifiers of the merchant-presented payload.
PAYLOAD_FORMAT = "00"
MERCHANT_ACCOUNT = "26"
CATEGORY_CODE = "52"
CURRENCY = "53"
AMOUNT = "54"
COUNTRY = "58"
MERCHANT_NAME = "59"
MERCHANT_CITY = "60"
ADDITIONAL_DATA = "62"
CRC = "63"

# Sub-fields of the merchant account (26) and additional data (62) templates.
ACCOUNT_GUI = "00"
ACCOUNT_KEY = "01"
TRANSACTION_ID = "05"

# Identifiers whose values are themselves lists of fields.
TEMPLATE_IDS = {f"{n:02d}" for n in range(26, 52)} | {"62"} | {f"{n:02d}" for n in range(80, 100)}

MAX_NAME = 25
MAX_CITY = 15
MAX_TXID = 25


def crc16_ccitt_false(data: bytes) -> int:
    """CRC16/CCITT-FALSE: polynomial 0x1021, initial value 0xFFFF, no reflection, no final XOR."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
            crc &= 0xFFFF
    return crc


def field(tag: str, value: str) -> str:
    """One TLV field: two-digit tag, two-digit length, value."""
    if len(value) > 99:
        raise ValueError(f"field {tag} is longer than 99 characters")
    return f"{tag}{len(value):02d}{value}"


def plain_ascii(text: str, limit: int) -> str:
    """Payload texts are kept to printable ASCII (accents dropped) so every reader counts lengths alike."""
    decomposed = unicodedata.normalize("NFKD", text)
    ascii_only = "".join(c for c in decomposed if " " <= c <= "~")
    return ascii_only[:limit]


def format_amount(cents: int) -> str:
    """The amount field's form: reais with a point and two decimals, e.g. 1050 -> "10.50"."""
    if cents < 0:
        raise ValueError("amount must not be negative")
    return f"{cents // 100}.{cents % 100:02d}"


def build_brcode(*, key: str, amount_cents: int, merchant_name: str, merchant_city: str,
                 txid: str) -> str:
    """The full BR Code of a charge, checksum included."""
    account = field(ACCOUNT_GUI, PIX_GUI) + field(ACCOUNT_KEY, key)
    txid_clean = "".join(c for c in txid if c.isascii() and c.isalnum())[:MAX_TXID] or "***"
    body = (field(PAYLOAD_FORMAT, "01")
            + field(MERCHANT_ACCOUNT, account)
            + field(CATEGORY_CODE, "0000")
            + field(CURRENCY, "986")
            + field(AMOUNT, format_amount(amount_cents))
            + field(COUNTRY, "BR")
            + field(MERCHANT_NAME, plain_ascii(merchant_name, MAX_NAME))
            + field(MERCHANT_CITY, plain_ascii(merchant_city, MAX_CITY))
            + field(ADDITIONAL_DATA, field(TRANSACTION_ID, txid_clean))
            + CRC + "04")
    return body + f"{crc16_ccitt_false(body.encode('ascii')):04X}"


class BRCodeError(ValueError):
    """The text is not a well-formed BR Code."""


def parse_fields(text: str) -> list[tuple[str, str]]:
    """Splits a run of TLV fields into [(tag, value)], in order."""
    fields: list[tuple[str, str]] = []
    pos = 0
    while pos < len(text):
        header = text[pos:pos + 4]
        if len(header) < 4 or not header.isdigit():
            raise BRCodeError(f"bad field header at offset {pos}: {header!r}")
        tag, length = header[:2], int(header[2:])
        value = text[pos + 4:pos + 4 + length]
        if len(value) != length:
            raise BRCodeError(f"field {tag} runs past the end")
        fields.append((tag, value))
        pos += 4 + length
    return fields


def decode_brcode(text: str) -> dict[str, Any]:
    """Checks the checksum and returns {tag: value}, with templates as nested {tag: value} dicts."""
    if len(text) < 8 or text[-8:-4] != CRC + "04":
        raise BRCodeError("payload does not end with a CRC field")
    expected = f"{crc16_ccitt_false(text[:-4].encode('utf-8')):04X}"
    if text[-4:] != expected:
        raise BRCodeError(f"checksum {text[-4:]} does not match {expected}")
    decoded: dict[str, str | dict[str, str]] = {}
    for tag, value in parse_fields(text):
        if tag in decoded:
            raise BRCodeError(f"field {tag} occurs twice")
        decoded[tag] = dict(parse_fields(value)) if tag in TEMPLATE_IDS else value
    if decoded.get(PAYLOAD_FORMAT) != "01" or next(iter(decoded)) != PAYLOAD_FORMAT:
        raise BRCodeError("payload does not start with format indicator 01")
    return decoded
