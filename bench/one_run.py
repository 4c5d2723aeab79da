"""One run of quenvo-cli under bench/measure: its exit status, wall time, peak memory and output."""

import os
import subprocess
import tempfile
from collections.abc import Mapping, Sequence
from dataclasses import dataclass


@dataclass
class Run:
    status: int  # exit status, or minus the signal that ended the run
    seconds: float
    cpu_seconds: float  # user + sys of the child, from wait4
    peak_mib: float  # peak resident memory of the child, from wait4
    stdout: bytes
    stderr: bytes


def measure(build: str, env: Mapping[str, str], *args: str) -> Run:
    """Runs BUILD/quenvo-cli with `args` (checkpix x by default) through BUILD/bench/measure."""
    return measure_command(build, env, [os.path.join(build, "quenvo-cli"), *(args or ("checkpix", "x"))])


def measure_command(build: str, env: Mapping[str, str], argv: Sequence[str]) -> Run:
    """Runs the command `argv` through BUILD/bench/measure."""
    with tempfile.TemporaryDirectory() as scratch:
        out, err = os.path.join(scratch, "out"), os.path.join(scratch, "err")
        done = subprocess.run([os.path.join(build, "bench", "measure"), out, err, *argv],
                              env=env, capture_output=True, check=True)
        wall_ns, user_us, sys_us, maxrss_kb, _, status = map(int, done.stdout.split())
        with open(out, "rb") as f:
            stdout = f.read()
        with open(err, "rb") as f:
            stderr = f.read()
    return Run(os.waitstatus_to_exitcode(status), wall_ns / 1e9, (user_us + sys_us) / 1e6, maxrss_kb / 1024, stdout,
               stderr)
