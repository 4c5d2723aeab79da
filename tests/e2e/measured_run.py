"""Runs of the built binary that report their wall time and peak resident memory, several at once.

    runs = run_at_once([Job(argv, cwd, env, limit=20), ...])     # [MeasuredRun], in the order given

Each job's standard output and standard error go to files in its working directory, so that an answer
of many megabytes costs the test little. The binary is started by launch_measured.py, whose wait4 gives
the peak memory of the binary alone (a child forked from this large process would count its pages).
"""

import os
import signal
import subprocess
import sys
import threading
from collections.abc import Sequence
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from harness import BINARY

HEAD = 1 << 20  # bytes of standard output kept in memory
LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launch_measured.py")


@dataclass
class Job:
    argv: Sequence[str | bytes]  # the arguments after the binary's name
    cwd: str
    env: dict[str, str]
    limit: float  # seconds; the run is killed once they are past
    memory_limit: int | None = None  # bytes of address space for the run, or None


@dataclass
class MeasuredRun:
    status: int  # exit status, or minus the signal that ended the run (-9 once killed at the limit)
    stdout: bytes  # standard output, or its first MiB when it is longer
    stdout_size: int
    stderr: bytes
    seconds: float
    peak_mib: float  # peak resident memory of the process (0 once killed at the limit)


def kill_session(leader: int) -> None:
    try:
        os.killpg(leader, signal.SIGKILL)
    except ProcessLookupError:
        pass  # it ended just now


def run_measured(job: Job) -> MeasuredRun:
    out_path, err_path = os.path.join(job.cwd, "stdout"), os.path.join(job.cwd, "stderr")
    report = os.path.join(job.cwd, "measured")
    argv: list[str | bytes] = [sys.executable, "-B", LAUNCHER, report, str(job.memory_limit or 0), BINARY,
            *[a if isinstance(a, bytes) else a.encode() for a in job.argv]]
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        # A session of its own, so that the launcher and the run can be killed together.
        launcher = subprocess.Popen(argv, cwd=job.cwd, env=job.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, start_new_session=True)
    killer = threading.Timer(job.limit, kill_session, (launcher.pid,))
    killer.start()
    try:
        launcher.wait()
    finally:
        killer.cancel()
    if os.path.exists(report):
        with open(report) as f:
            wait_status, peak_kib, elapsed = f.read().split()
        status, peak_mib, seconds = os.waitstatus_to_exitcode(int(wait_status)), int(peak_kib) / 1024, float(elapsed)
    else:  # killed at the limit
        status, peak_mib, seconds = launcher.returncode, 0.0, float(job.limit)
    with open(out_path, "rb") as f:
        stdout = f.read(HEAD)
    with open(err_path, "rb") as f:
        stderr = f.read()
    return MeasuredRun(status, stdout, os.path.getsize(out_path), stderr, seconds, peak_mib)


def run_at_once(jobs: Sequence[Job]) -> list[MeasuredRun]:
    """Runs every job at the same time, so that a table takes as long as its slowest row."""
    with ThreadPoolExecutor(max_workers=max(1, len(jobs))) as pool:
        return list(pool.map(run_measured, jobs))
