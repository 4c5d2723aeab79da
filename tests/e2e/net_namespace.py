"""A network namespace of a test's own, with files of the test bound over the system's (/etc/hosts and
the like), for runs that must meet names, name servers or addresses of the test's choosing."""

import fcntl
import os
import shlex
import shutil
import socket
import struct
import subprocess
import unittest
from collections.abc import Mapping


def namespace_prefix(test: unittest.TestCase, files: Mapping[str, str]) -> list[str]:
    """The command prefix that runs a command in a new network and mount namespace, with each file of
    `files` ({system path: the test's file}) bound over its system path. Skips `test` when such a
    namespace cannot be made (not root, no unshare, or a kernel that refuses)."""
    if os.geteuid() != 0:
        test.skipTest("a network namespace needs root")
    if shutil.which("unshare") is None:
        test.skipTest("no unshare (util-linux) to make a network namespace")
    binds = "".join(f'mount --bind "${number}" {shlex.quote(target)} && '
                    for number, target in enumerate(files, start=1))
    prefix = ["unshare", "--net", "--mount", "--", "sh", "-c", f'{binds}shift {len(files)} && exec "$@"', "sh",
              *files.values()]
    probe = subprocess.run([*prefix, "true"], capture_output=True, timeout=30)
    if probe.returncode != 0:
        test.skipTest(f"cannot make a network namespace: {probe.stderr.decode(errors='replace').strip()}")
    return prefix


def bring_loopback_up() -> None:
    """Inside a new network namespace: its loopback interface starts down."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14s", b"lo", 0, b"")
        flags = struct.unpack("16sH14s", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
        fcntl.ioctl(s, 0x8914, struct.pack("16sH14s", b"lo", flags | 1, b""))  # SIOCSIFFLAGS, IFF_UP
