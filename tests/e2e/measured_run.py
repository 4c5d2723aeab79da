"""Runs of the built binary that report their wall time and peak resident memory, several at once.

    runs = run_at_once([Job(argv, cwd, env, limit=20), ...])     # [MeasuredRun], in the order given

Each job's standard output and standard error go to files in its working directory, so that an answer
of many megabytes costs the test little; the peak memory is the child's own, from wait4.
"""

import os
import resource
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

from harness import BINARY

HEAD = 1 << 20  # bytes of standard output kept in memory


@dataclass
class Job:
    argv: tuple  # the arguments after the binary's name
    cwd: str
    env: dict
    limit: float  # seconds; the run is killed once they are past
    memory_limit: int = None  # bytes of address space for the run, or None


@dataclass
class MeasuredRun:
    status: int  # exit status, or minus the signal that ended the run (-9 once killed at the limit)
    stdout: bytes  # standard output, or its first MiB when it is longer
    stdout_size: int
    stderr: bytes
    seconds: float
    peak_mib: float  # peak resident memory of the process


def run_measured(job: Job) -> MeasuredRun:
    out_path, err_path = os.path.join(job.cwd, "stdout"), os.path.join(job.cwd, "stderr")
    memory = job.memory_limit

    def limit_the_child():
        resource.setrlimit(resource.RLIMIT_AS, (memory, memory))

    argv = [BINARY, *[a if isinstance(a, bytes) else a.encode() for a in job.argv]]
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        started = time.monotonic()
        child = subprocess.Popen(argv, cwd=job.cwd, env=job.env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                 preexec_fn=limit_the_child if memory else None)
    killer = threading.Timer(job.limit, child.kill)
    killer.start()
    try:
        _, wait_status, usage = os.wait4(child.pid, 0)
    finally:
        killer.cancel()
    seconds = time.monotonic() - started
    child.returncode = os.waitstatus_to_exitcode(wait_status)
    with open(out_path, "rb") as f:
        stdout = f.read(HEAD)
    with open(err_path, "rb") as f:
        stderr = f.read()
    return MeasuredRun(child.returncode, stdout, os.path.getsize(out_path), stderr, seconds, usage.ru_maxrss / 1024)


def run_at_once(jobs):
    """Runs every job at the same time, so that a table takes as long as its slowest row."""
    with ThreadPoolExecutor(max_workers=max(1, len(jobs))) as pool:
        return list(pool.map(run_measured, jobs))
