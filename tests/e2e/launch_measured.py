"""Runs one program and writes its exit status, peak resident memory and wall time to a file.

    python3 launch_measured.py REPORT ADDRESS_SPACE PROGRAM [ARG...]

A fresh, small process of its own, so that the peak memory that wait4 reports is the program's and not
that of a large parent whose pages a fork would have copied. ADDRESS_SPACE (bytes, 0 for none) becomes
the program's RLIMIT_AS. REPORT gets one line: "<wait status> <peak KiB> <seconds>".
"""

import os
import resource
import sys
import time


def main() -> None:
    report, address_space, program = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if address_space:
        resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    started = time.monotonic()
    child = os.posix_spawn(program, sys.argv[3:], os.environ)
    _, status, usage = os.wait4(child, 0)
    seconds = time.monotonic() - started
    with open(report, "w") as f:
        f.write(f"{status} {usage.ru_maxrss} {seconds}\n")


if __name__ == "__main__":
    main()
