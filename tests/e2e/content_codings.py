"""The content codings of answers: which ones the libcurl that the client loads decodes, and encoders for each.

    DECODED                       # ["deflate", "gzip", "br"], as the client asks for them (never zstd)
    ACCEPT_ENCODING               # "deflate, gzip, br": the Accept-Encoding header it sends
    encode("br", b"...")          # the bytes in that coding; None when no encoder for it is installed
    bomb("gzip", 128 << 20)       # that many zero bytes in that coding: a few KiB at most
"""

import ctypes
import gzip
import shutil
import subprocess
import zlib

# curl.h's feature bits of the codings that the client decodes: zlib's and brotli's, not zstd's.
_CODINGS_BY_FEATURE = [(1 << 3, ["deflate", "gzip"]), (1 << 23, ["br"])]
# The command-line tools that make the codings without a zlib of their own (Debian's brotli and zstd).
_TOOLS = {"br": ["brotli", "-q", "5", "-c"], "zstd": ["zstd", "-q", "-c"]}


class _VersionInfo(ctypes.Structure):
    # The first fields of curl_version_info_data, there in every version.
    _fields_ = [("age", ctypes.c_int), ("version", ctypes.c_char_p), ("version_num", ctypes.c_uint),
                ("host", ctypes.c_char_p), ("features", ctypes.c_int)]


def _decoded() -> list[str]:
    library = ctypes.CDLL("libcurl.so.4")
    library.curl_version_info.restype = ctypes.POINTER(_VersionInfo)
    features = library.curl_version_info(0).contents.features
    return [coding for bit, codings in _CODINGS_BY_FEATURE if features & bit for coding in codings]


DECODED = _decoded()
ACCEPT_ENCODING = ", ".join(DECODED)


def encode(coding: str, data: bytes) -> bytes | None:
    """`data` in `coding` (gzip, x-gzip, deflate, br or zstd); None when its encoder is not installed."""
    if coding in ("gzip", "x-gzip"):
        return gzip.compress(data)
    if coding == "deflate":
        return zlib.compress(data)
    tool = _TOOLS[coding]
    if shutil.which(tool[0]) is None:
        return None
    return subprocess.run(tool, input=data, capture_output=True, check=True).stdout


def bomb(coding: str, size: int) -> bytes | None:
    """`size` zero bytes (a multiple of 1 MiB) in `coding`, or in gzip twice for "gzip, gzip"; None when
    its encoder is not installed. zstd's frame asks for the largest window a decoder takes by default."""
    if coding == "gzip, gzip":
        once = bomb("gzip", size)
        return None if once is None else gzip.compress(once)
    if coding == "zstd" and shutil.which("zstd") is not None:
        return subprocess.run([*_TOOLS["zstd"], "--long=27"], input=bytes(size), capture_output=True,
                              check=True).stdout
    if coding != "gzip":
        return encode(coding, bytes(size))
    compressor = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    block = bytes(1 << 20)
    parts = [compressor.compress(block) for _ in range(size >> 20)]
    return b"".join(parts) + compressor.flush()
