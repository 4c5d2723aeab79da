"""quenvo-cli against curl and against programs that do nothing: paired whole-process runs, round trips, targets.

    PYTHONPATH=tools:bench python3 bench/compare.py --build BUILD_DIR [--pairs N] [--startup-pairs N] [--delay SECONDS]

BUILD_DIR holds quenvo-cli, bench/return0, bench/minimal and bench/measure (a Release build with
-DQUENVO_BENCH=ON; bench/run makes one). The sandbox payment service is started through the fake
service's launcher (tools/quenvo_fake), on 127.0.0.1 only, and stopped at the end (it also stops by
itself after a few minutes, and when this process dies). The pairs run A B, B A, A B, ... so that the
machine's drift cancels in the per-pair ratios and neither side always goes first; the figures are medians with the 25th-75th
percentile spread.

The CPU targets are judged by instructions (valgrind's callgrind: the same count on a loaded machine
as on an idle one; the kernel's share is left out). A target on a paired ratio (wall time, peak
memory) is judged by the 95 % confidence interval of the median ratio: it holds when the whole
interval is within the limit and fails when the whole interval is beyond it; while the interval
straddles the limit, more pairs are run (up to --max-pairs), and a target still straddling it then is
reported as undecided, which does not fail the run.
"""

import argparse
import math
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Mapping, Sequence
from types import FrameType

from quenvo_fake.launcher import Launched, LaunchError, launch
from relay import LatencyRelay

Ratios = dict[str, tuple[float, float, float, float, float]]   # {metric: (median ratio, q1, q3, 95 % low, high)}

API = "https://api.torvelin.com/v1"
API_KEY = "bench-key"
PIX_BODY = b'{"amount":1050,"expiresIn":600,"description":"Pedido"}'
WITHDRAW_ARGUMENTS = ["10,50", "cpf", "12345678909"]
# quenvo-cli's TLS key-exchange groups, in its order, offered by curl too: curl would otherwise offer what
# the system's openssl.cnf says (P-384 first on Debian's test machines), a dearer handshake.
TLS_GROUPS = "X25519:P-256:P-384:P-521"
# The locale conditions of the peak-memory rows: a C library locale that every Debian system has (curl
# maps its files), and none at all.
LOCALES: dict[str, str | None] = {"LANG=C.UTF-8": "C.UTF-8", "LANG unset": None}
SERVICE_LIFETIME = 600          # seconds; the sandbox ends by itself after this
FLOOR_ROUND_TRIPS = 4           # TCP, proxy CONNECT, TLS 1.3 handshake, request
# The system trust store: instructions of quenvo-cli against curl's, per release, 15 % above what was measured
# (0.122 and 0.357, bench/README.md). The client looks the CA up in the hashed directory and costs the same on
# both; curl parses the whole system bundle, which takes OpenSSL 3.0 (Debian 12) 192M instructions and
# OpenSSL 3.5 (Debian 13) 58M.
TRUST_STORE_LIMITS = {"bookworm": 0.14, "trixie": 0.41}


class Sample:
    """One run as bench/measure reports it."""

    def __init__(self, line: str) -> None:
        wall, user, system, rss, faults, status = (int(x) for x in line.split())
        self.wall = wall / 1e6                      # ms
        self.cpu = (user + system) / 1e3            # ms
        self.rss = rss                              # KiB
        self.faults = faults
        self.status = status


class Runner:
    def __init__(self, build: str, env: dict[str, str], workdir: str) -> None:
        self.measure = os.path.join(build, "bench", "measure")
        self.env = env
        self.workdir = workdir
        self.out = os.path.join(workdir, "out")
        self.err = os.path.join(workdir, "err")

    def run(self, argv: Sequence[str], env: dict[str, str] | None = None, expect: int = 0) -> Sample:
        done = subprocess.run([self.measure, self.out, self.err, *argv], capture_output=True,
                              env=env or self.env, cwd=self.workdir, timeout=60)
        if done.returncode != 0:
            raise SystemExit(f"measure failed for {argv}: {done.stderr.decode()}")
        sample = Sample(done.stdout.decode())
        code = os.waitstatus_to_exitcode(sample.status)
        if code != expect:
            with open(self.out, "rb") as out, open(self.err, "rb") as err:
                raise SystemExit(f"{argv} exited with {code}, not {expect}:\n{out.read().decode(errors='replace')}"
                                 f"{err.read().decode(errors='replace')}")
        return sample

    def output(self) -> bytes:
        with open(self.out, "rb") as f:
            return f.read()


def percentile(values: Sequence[float], fraction: float) -> float:
    ordered = sorted(values)
    position = (len(ordered) - 1) * fraction
    low = int(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def spread(values: Sequence[float]) -> tuple[float, float]:
    return percentile(values, 0.25), percentile(values, 0.75)


def paired(runner: Runner, a: Sequence[str], b: Sequence[str], pairs: int, expect_a: int = 0, expect_b: int = 0,
           warmup: int = 3) -> tuple[list[Sample], list[Sample]]:
    for _ in range(warmup):
        runner.run(a, expect=expect_a)
        runner.run(b, expect=expect_b)
    samples_a: list[Sample] = []
    samples_b: list[Sample] = []
    # A B, then B A: neither side always runs first (after the other has warmed the service and the caches).
    for index in range(pairs):
        if index % 2 == 0:
            samples_a.append(runner.run(a, expect=expect_a))
            samples_b.append(runner.run(b, expect=expect_b))
        else:
            samples_b.append(runner.run(b, expect=expect_b))
            samples_a.append(runner.run(a, expect=expect_a))
    return samples_a, samples_b


def per_pair(samples_a: Sequence[Sample], samples_b: Sequence[Sample], metric: str) -> list[float]:
    return [getattr(x, metric) / getattr(y, metric) for x, y in zip(samples_a, samples_b) if getattr(y, metric) > 0]


def paired_until_decided(runner: Runner, a: Sequence[str], b: Sequence[str], pairs: int, max_pairs: int,
                         watched: Sequence[tuple[str, float]], expect_a: int = 0) -> tuple[list[Sample], list[Sample]]:
    """`pairs` pairs, then more, `pairs` at a time up to `max_pairs`, while the confidence interval of a
    watched ratio (metric, limit) straddles its limit."""
    samples_a, samples_b = paired(runner, a, b, pairs, expect_a=expect_a)
    while len(samples_a) < max_pairs and any(
            verdict(median_interval(per_pair(samples_a, samples_b, metric)), limit) == "UNSURE"
            for metric, limit in watched):
        more_a, more_b = paired(runner, a, b, min(pairs, max_pairs - len(samples_a)), expect_a=expect_a, warmup=0)
        samples_a += more_a
        samples_b += more_b
    return samples_a, samples_b


def instructions(argv: Sequence[str], env: Mapping[str, str], workdir: str) -> int:
    """Instructions of one run under callgrind (user space only), from the totals line of its output."""
    out_file = os.path.join(workdir, "callgrind.count")
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", *argv], env=env,
                          cwd=workdir, capture_output=True, timeout=600)
    if done.returncode != 0:
        raise SystemExit(f"callgrind failed for {argv}:\n{done.stderr.decode(errors='replace')[-2000:]}")
    with open(out_file) as f:
        for line in f:
            if line.startswith(("summary:", "totals:")):
                return int(line.split()[1])
    raise SystemExit(f"no total in callgrind's output for {argv}")


def instruction_ratio(label: str, a: Sequence[str], b: Sequence[str], env: Mapping[str, str], workdir: str,
                      runs: int) -> tuple[float, float, float]:
    """Median instructions of `a` over those of `b`, with the lowest and highest ratio of the runs taken in turn."""
    counts_a: list[int] = []
    counts_b: list[int] = []
    for _ in range(runs):
        counts_a.append(instructions(a, env, workdir))
        counts_b.append(instructions(b, env, workdir))
    ratios = [x / y for x, y in zip(counts_a, counts_b)]
    figure = statistics.median(counts_a) / statistics.median(counts_b)
    print(f"  {label:44} {statistics.median(counts_a) / 1e6:8.2f}M {statistics.median(counts_b) / 1e6:8.2f}M "
          f"{figure:7.3f}  ({min(ratios):.3f}–{max(ratios):.3f} over {runs} runs each)")
    return figure, min(ratios), max(ratios)


def release_codename() -> str:
    """The Debian release (VERSION_CODENAME of /etc/os-release), or an empty string."""
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("VERSION_CODENAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return ""


def describe(name: str, label_a: str, label_b: str, samples_a: Sequence[Sample], samples_b: Sequence[Sample]) -> Ratios:
    """Prints medians, spreads and per-pair ratios; returns {metric: (median ratio, q1, q3, 95 % interval)}."""
    print(f"\n{name}  ({len(samples_a)} pairs, A = {label_a}, B = {label_b})")
    print(f"  {'':10} {'A median':>10} {'A q1-q3':>17} {'B median':>10} {'B q1-q3':>17} {'A/B':>6} {'A/B q1-q3':>13}")
    ratios: Ratios = {}
    for metric, unit in (("wall", "ms"), ("cpu", "ms"), ("rss", "KiB")):
        va = [getattr(s, metric) for s in samples_a]
        vb = [getattr(s, metric) for s in samples_b]
        rs = [x / y for x, y in zip(va, vb) if y > 0]
        qa, qb, qr = spread(va), spread(vb), spread(rs)
        ratios[metric] = (statistics.median(rs), *qr, *median_interval(rs))
        digits = 2 if unit == "ms" else 0
        print(f"  {metric + ' ' + unit:10} {statistics.median(va):10.{digits}f} {qa[0]:8.{digits}f}-{qa[1]:<8.{digits}f} "
              f"{statistics.median(vb):10.{digits}f} {qb[0]:8.{digits}f}-{qb[1]:<8.{digits}f} {ratios[metric][0]:6.2f} "
              f"{qr[0]:6.2f}-{qr[1]:<6.2f}")
    return ratios


def median_interval(values: Sequence[float]) -> tuple[float, float]:
    """The 95 % confidence interval of the median of `values`, distribution-free: from the j-th to the k-th
    smallest, j = floor(n/2 - 1.96 sqrt(n)/2) and k = ceil(1 + n/2 + 1.96 sqrt(n)/2)."""
    ordered = sorted(values)
    n = len(ordered)
    half_width = 1.96 * math.sqrt(n) / 2
    j = max(1, math.floor(n / 2 - half_width))
    k = min(n, math.ceil(1 + n / 2 + half_width))
    return ordered[j - 1], ordered[k - 1]


def verdict(interval: tuple[float, float], limit: float) -> str:
    """PASS when the whole interval is within `limit`, FAIL when it is all beyond it, else UNSURE."""
    if interval[1] <= limit:
        return "PASS"
    if interval[0] > limit:
        return "FAIL"
    return "UNSURE"


class Targets:
    def __init__(self) -> None:
        self.rows: list[tuple[str, str, str, str, str]] = []   # name, figure, spread, limit, verdict

    def check(self, name: str, figure: float | int, limit: str, passed: bool, unit: str = "×",
              spread: str = "") -> None:
        self.add(name, figure, limit, "PASS" if passed else "FAIL", unit, spread)

    def add(self, name: str, figure: float | int, limit: str, outcome: str, unit: str = "×", spread: str = "") -> None:
        shown = f"{figure:.3f}{unit}" if isinstance(figure, float) else f"{figure}{unit}"
        self.rows.append((name, shown, spread, limit, outcome))

    def ratio(self, name: str, ratios: "Ratios", metric: str, limit: float) -> None:
        """A target on a paired ratio, judged by the confidence interval of its median."""
        median, _, _, low, high = ratios[metric]
        self.add(name, median, f"≤ {limit:.2f}×", verdict((low, high), limit), spread=f"95 % {low:.3f}–{high:.3f}")

    def print(self) -> int:
        print("\nTargets")
        for name, shown, spread, limit, outcome in self.rows:
            print(f"  {outcome:6}  {name:56} {shown:>9}  {spread:19}  (target {limit})")
        failed = sum(1 for row in self.rows if row[4] == "FAIL")
        unsure = sum(1 for row in self.rows if row[4] == "UNSURE")
        print(f"  {len(self.rows) - failed - unsure} of {len(self.rows)} targets hold, {failed} fail, "
              f"{unsure} undecided (the interval straddles the limit)")
        return failed


def start_sandbox(workdir: str) -> tuple[Launched, dict[str, str]]:
    with open(os.path.join(workdir, "sandbox.log"), "wb") as log:
        try:
            launched = launch("sandbox", [f"api_key={API_KEY}", "pay_after=never"],
                              extra=["--lifetime", str(SERVICE_LIFETIME)], stderr=log)
        except LaunchError as error:
            with open(os.path.join(workdir, "sandbox.log"), "rb") as f:
                raise SystemExit(f"{error}:\n" + f.read().decode(errors="replace")) from None
    return launched, launched.assignments


def withdraw_body(external_id: str) -> bytes:
    """The body quenvo-cli sends for `withdraw 10,50 cpf 12345678909` (fields in its order, no description)."""
    return (f'{{"externalId":"{external_id}","method":"PIX","amount":1050,'
            f'"pix":{{"type":"CPF","key":"12345678909"}}}}').encode()


def with_locale(env: Mapping[str, str], lang: str | None) -> dict[str, str]:
    """`env` with LANG set to `lang` and no other locale variable, or with none at all."""
    chosen = {name: value for name, value in env.items() if name != "LANG" and not name.startswith("LC_")}
    if lang is not None:
        chosen["LANG"] = lang
    return chosen


def client_environment(assignments: Mapping[str, str]) -> dict[str, str]:
    env = {name: os.environ[name] for name in ("PATH", "HOME", "TMPDIR") if name in os.environ}
    env["LANG"] = "C.UTF-8"
    env.update(assignments)
    env["https_proxy"] = assignments["HTTPS_PROXY"]
    env["TORVELIN_API_KEY"] = API_KEY
    return env


def curl_get(curl: str, ca_file: str, url: str, out: str = "/dev/null") -> list[str]:
    return [curl, "-q", "-s", "-o", out, "--curves", TLS_GROUPS, "--cacert", ca_file, "-H", f"Authorization: Bearer {API_KEY}",
            "-H", "Accept: application/json", url]


def curl_get_capath(curl: str, ca_directory: str, url: str) -> list[str]:
    return [curl, "-q", "-s", "-o", "/dev/null", "--curves", TLS_GROUPS, "--capath", ca_directory, "-H",
            f"Authorization: Bearer {API_KEY}",
            "-H", "Accept: application/json", url]


def hashed_directory(ca_file: str, workdir: str) -> str:
    """A trust-store directory holding the CA under its subject hash, as /etc/ssl/certs does."""
    directory = os.path.join(workdir, "certs")
    os.makedirs(directory, exist_ok=True)
    subject_hash = subprocess.run(["openssl", "x509", "-noout", "-subject_hash", "-in", ca_file],
                                  check=True, capture_output=True, text=True).stdout.strip()
    os.symlink(ca_file, os.path.join(directory, subject_hash + ".0"))
    return directory


def curl_post(curl: str, ca_file: str, url: str, body_file: str, out: str = "/dev/null") -> list[str]:
    return [curl, "-q", "-s", "-o", out, "--curves", TLS_GROUPS, "--cacert", ca_file, "-H",
            f"Authorization: Bearer {API_KEY}", "-H", "Content-Type: application/json", "--data-binary", f"@{body_file}",
            url]


def loaded_libraries(binary: str, argv: Sequence[str], env: Mapping[str, str], workdir: str) -> list[str]:
    """The shared objects the dynamic loader opens for one run (LD_DEBUG=files)."""
    done = subprocess.run([binary, *argv], env={**env, "LD_DEBUG": "files"}, cwd=workdir, capture_output=True,
                          timeout=30)
    names: list[str] = []
    for line in done.stderr.decode(errors="replace").splitlines():
        if "file=" in line and "[0];  needed by" in line or "file=" in line and "[0];  dynamically loaded by" in line:
            name = line.split("file=", 1)[1].split()[0]
            if name not in names:
                names.append(name)
    return names


def round_trips(relay: LatencyRelay, runner: Runner, prompt_runner: Runner, argv: Sequence[str],
                runs: int) -> tuple[float, float]:
    """Round trips of one run through `relay`: counted from its traffic, and from the wall time that the
    delay adds (against the same run through the relay without delay, which takes out the time the
    client and the machine spend working), both medians of `runs`."""
    counted: list[int] = []
    by_time: list[float] = []
    for _ in range(runs):
        relay.reset()
        delayed = runner.run(argv)
        time.sleep(3 * relay.delay)         # let the relay see the last bytes
        counted.append(relay.round_trips())
        prompt = prompt_runner.run(argv)
        by_time.append((delayed.wall - prompt.wall) / (2 * relay.delay * 1000))
    return statistics.median(counted), statistics.median(by_time)


def whole_round_trips(by_time: float) -> int:
    """Every round trip costs the relay's full delay and a loaded machine only adds to it, so the count is
    rounded down, after a quarter of a round trip for the jitter of the subtracted run."""
    return math.floor(by_time + 0.25)


def stop_on_signals() -> None:
    """SIGTERM and SIGHUP end the run like Ctrl-C does, through the `finally` that stops the sandbox."""
    def leave(number: int, _frame: FrameType | None) -> None:
        for name in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            signal.signal(name, signal.SIG_IGN)   # a second signal must not cut the clean-up short
        raise SystemExit(128 + number)

    for name in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(name, leave)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--pairs", type=int, default=41, help="pairs per exchange comparison")
    parser.add_argument("--startup-pairs", type=int, default=301, help="pairs per start-up comparison")
    parser.add_argument("--delay", type=float, default=0.05, help="one-way delay of the relay, seconds")
    parser.add_argument("--relay-runs", type=int, default=5)
    parser.add_argument("--max-pairs", type=int, default=0,
                        help="pairs at most while a target's interval straddles its limit (default 4 x the pairs)")
    parser.add_argument("--instruction-runs", type=int, default=3, help="callgrind runs of each client per count")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    quenvo = os.path.join(build, "quenvo-cli")
    return0 = os.path.join(build, "bench", "return0")
    minimal = os.path.join(build, "bench", "minimal")
    curl = shutil.which("curl")
    for path in (quenvo, return0, minimal, os.path.join(build, "bench", "measure")):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"missing {path}: build with -DQUENVO_BENCH=ON first (bench/run does)")
    if curl is None:
        raise SystemExit("curl is not installed")
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind is not installed (scripts/install-deps bench installs it)")
    release = release_codename()

    stop_on_signals()
    workdir = tempfile.mkdtemp(prefix="quenvo-bench-")     # no .env here: the client reads one from its cwd
    service: Launched | None = None
    relays: list[LatencyRelay] = []
    targets = Targets()
    try:
        service, assignments = start_sandbox(workdir)
        env = client_environment(assignments)
        runner = Runner(build, env, workdir)
        ca_file = assignments["SSL_CERT_FILE"]
        body_file = os.path.join(workdir, "pix-body.json")
        with open(body_file, "wb") as f:
            f.write(PIX_BODY)
        withdraw_file = os.path.join(workdir, "withdraw-body.json")
        with open(withdraw_file, "wb") as f:
            f.write(withdraw_body(f"withdraw-{int(time.time())}"))
        print(f"quenvo-cli: {quenvo}")
        print(f"curl:       {subprocess.run([curl, '--version'], capture_output=True).stdout.decode().splitlines()[0]}")
        print(f"sandbox:    {assignments['HTTPS_PROXY']} (CA {ca_file})")

        # One charge to check, and the same answers from both clients.
        runner.run([quenvo, "pix", "10,50", "Pedido", "600"])
        charge_id = runner.output().decode().splitlines()[1].removeprefix("ID: ")
        check_url = f"{API}/pixQrCode/check?id={charge_id}"
        runner.run([quenvo, "checkpix", charge_id])
        quenvo_says = runner.output()
        got = subprocess.run(curl_get(curl, ca_file, check_url, out="-"), capture_output=True, env=env, cwd=workdir, timeout=30).stdout
        if quenvo_says != b"status=PENDING\n" or b'"status":"PENDING"' not in got:
            raise SystemExit(f"the clients disagree: quenvo-cli {quenvo_says!r}, curl {got!r}")
        withdraw_argv = [quenvo, "withdraw", *WITHDRAW_ARGUMENTS]
        runner.run(withdraw_argv)
        quenvo_says = runner.output()
        got = subprocess.run(curl_post(curl, ca_file, f"{API}/withdraw/create", withdraw_file, out="-"),
                             capture_output=True, env=env, cwd=workdir, timeout=30).stdout
        if (not quenvo_says.startswith(b"SUCESSO wd_") or b" status=COMPLETED amount=10.50 " not in quenvo_says
                or b'"status":"COMPLETED"' not in got):
            raise SystemExit(f"the clients disagree: quenvo-cli {quenvo_says!r}, curl {got!r}")
        checkpix_argv = [quenvo, "checkpix", charge_id]
        pix_argv = [quenvo, "pix", "10,50", "Pedido", "600"]
        curl_get_argv = curl_get(curl, ca_file, check_url)
        curl_post_argv = curl_post(curl, ca_file, f"{API}/pixQrCode/create", body_file)
        curl_withdraw_argv = curl_post(curl, ca_file, f"{API}/withdraw/create", withdraw_file)

        # The targets' exchanges go through a relay without delay that acknowledges every segment at once,
        # as a server with TCP_NODELAY would let it: then neither client waits for a delayed ACK.
        port = int(assignments["HTTPS_PROXY"].rsplit(":", 1)[1])
        prompt = LatencyRelay(port, 0.0, lifetime=SERVICE_LIFETIME).start()
        relays.append(prompt)
        prompt_env = {**env, "HTTPS_PROXY": prompt.proxy_url, "https_proxy": prompt.proxy_url}
        prompt_runner = Runner(build, prompt_env, workdir)
        # Each exchange with and without a locale: curl maps the locale's files when LANG names one,
        # quenvo-cli never sets a locale.
        exchanges = (("checkpix", "authenticated GET", "quenvo-cli checkpix ID", checkpix_argv, "curl GET",
                      curl_get_argv),
                     ("pix", "authenticated POST", "quenvo-cli pix 10,50 Pedido 600", pix_argv, "curl POST",
                      curl_post_argv),
                     ("withdraw", "authenticated POST of a payout", "quenvo-cli withdraw " + " ".join(WITHDRAW_ARGUMENTS),
                      withdraw_argv, "curl POST", curl_withdraw_argv))
        measured: dict[tuple[str, str], Ratios] = {}
        max_pairs = args.max_pairs or 4 * args.pairs
        for locale, lang in LOCALES.items():
            locale_runner = Runner(build, with_locale(prompt_env, lang), workdir)
            for name, what, label_a, argv_a, label_b, argv_b in exchanges:
                watched = [("rss", 1.0)] + ([("wall", 1.0)] if name in ("checkpix", "pix") and lang else [])
                measured[name, locale] = describe(
                    f"{name}, {locale}: {what}, through the relay that acknowledges at once", label_a, label_b,
                    *paired_until_decided(locale_runner, argv_a, argv_b, args.pairs, max_pairs, watched))
        checkpix = measured["checkpix", "LANG=C.UTF-8"]
        pix = measured["pix", "LANG=C.UTF-8"]

        startup_watched = [("wall", 1.5), ("cpu", 1.5)]
        startup_max = args.max_pairs or 4 * args.startup_pairs
        usage = describe("usage: no arguments", "quenvo-cli", "return0",
                         *paired_until_decided(runner, [quenvo], [return0], args.startup_pairs, startup_max,
                                               startup_watched, expect_a=1))
        help_ = describe("help: no request", "quenvo-cli help", "return0",
                         *paired_until_decided(runner, [quenvo, "help"], [return0], args.startup_pairs, startup_max,
                                               startup_watched))
        argument_error = describe("argument error: no request", "quenvo-cli pix", "return0",
                                  *paired_until_decided(runner, [quenvo, "pix"], [return0], args.startup_pairs,
                                                        startup_max, startup_watched, expect_a=1))
        help_minimal = describe("help against a program printing one line with the shared C++ runtime",
                                "quenvo-cli help", "minimal",
                                *paired(runner, [quenvo, "help"], [minimal], args.startup_pairs))

        # The system trust store as users have it: SSL_CERT_FILE unset, so the system bundle is in
        # force for both clients; the sandbox's CA comes from a hashed directory (SSL_CERT_DIR).
        directory = hashed_directory(ca_file, workdir)
        system_env = {**{k: v for k, v in env.items() if k != "SSL_CERT_FILE"}, "SSL_CERT_DIR": directory}
        system_runner = Runner(build, system_env, workdir)
        curl_capath_argv = curl_get_capath(curl, directory, check_url)
        system_store = describe("checkpix with the system trust store (system bundle + SSL_CERT_DIR)",
                                "quenvo-cli checkpix ID", "curl --capath DIR GET",
                                *paired(system_runner, checkpix_argv, curl_capath_argv, args.pairs))

        # Instructions (callgrind): what the CPU targets are judged by.
        print(f"\nInstructions of one exchange (callgrind, user space), quenvo-cli against curl, median of "
              f"{args.instruction_runs} runs each")
        counts = {name: instruction_ratio(name, argv_a, argv_b, prompt_env, workdir, args.instruction_runs)
                  for name, _, _, argv_a, _, argv_b in exchanges[:2]}
        counts["system trust store"] = instruction_ratio("checkpix, system trust store", checkpix_argv,
                                                         curl_capath_argv, system_env, workdir,
                                                         args.instruction_runs)

        # The sandbox itself writes small TLS records without TCP_NODELAY: a client that delays its ACKs
        # (curl) waits 40 ms for each answer, quenvo-cli does not.
        direct = describe("checkpix straight to the sandbox (curl waits for its delayed ACKs)",
                          "quenvo-cli checkpix ID", "curl GET",
                          *paired(runner, checkpix_argv, curl_get_argv, max(11, args.pairs // 2)))

        relay = LatencyRelay(port, args.delay, lifetime=SERVICE_LIFETIME).start()
        relays.append(relay)
        relay_env = {**env, "HTTPS_PROXY": relay.proxy_url, "https_proxy": relay.proxy_url}
        relay_runner = Runner(build, relay_env, workdir)
        print(f"\nRound trips through a relay adding {args.delay * 1000:.0f} ms each way (median of "
              f"{args.relay_runs}; floor {FLOOR_ROUND_TRIPS}: TCP, CONNECT, TLS 1.3, request); by wall time: the "
              f"time the delay adds to a run, against the same run without delay, in round trips")
        trips: dict[str, tuple[float, float]] = {}
        for label, argv in (("quenvo-cli checkpix", checkpix_argv), ("curl GET", curl_get_argv),
                            ("quenvo-cli pix", pix_argv), ("curl POST", curl_post_argv)):
            counted, by_time = round_trips(relay, relay_runner, prompt_runner, argv, args.relay_runs)
            trips[label] = (counted, by_time)
            print(f"  {label:22} counted {counted:.0f}   by wall time {by_time:.2f} "
                  f"(whole round trips {whole_round_trips(by_time)})")

        libraries = loaded_libraries(quenvo, ["help"], env, workdir)
        print("\nLibraries loaded by quenvo-cli help: " + ", ".join(os.path.basename(n) for n in libraries))
        beyond_libc = [n for n in libraries if not os.path.basename(n).startswith(("libc.so", "ld-linux"))]

        for name in ("checkpix", "pix"):
            figure, low, high = counts[name]
            targets.check(f"{name}: CPU (instructions) vs curl", figure, "≤ 1.00×", figure <= 1.0,
                          spread=f"runs {low:.3f}–{high:.3f}")
            targets.ratio(f"{name}: wall time vs curl", measured[name, "LANG=C.UTF-8"], "wall", 1.0)
        for (name, locale), ratios in measured.items():
            targets.ratio(f"{name}, {locale}: peak memory vs curl", ratios, "rss", 1.0)
        figure, low, high = counts["system trust store"]
        if release in TRUST_STORE_LIMITS:
            limit = TRUST_STORE_LIMITS[release]
            targets.check(f"checkpix, system trust store ({release}): instructions vs curl", figure, f"≤ {limit:.2f}×",
                          figure <= limit, spread=f"runs {low:.3f}–{high:.3f}")
        else:
            print(f"\nThe system trust store has no target on this system ({release or 'not Debian'}): "
                  f"{figure:.3f}× curl's instructions")
        for label in ("quenvo-cli checkpix", "quenvo-cli pix"):
            counted, by_time = trips[label]
            targets.check(f"{label}: round trips (counted)", int(counted), f"= {FLOOR_ROUND_TRIPS}",
                          counted <= FLOOR_ROUND_TRIPS, unit="")
            targets.check(f"{label}: round trips (by wall time)", whole_round_trips(by_time),
                          f"= {FLOOR_ROUND_TRIPS}", whole_round_trips(by_time) <= FLOOR_ROUND_TRIPS, unit="")
        for name, ratios in (("usage", usage), ("help", help_), ("argument error", argument_error)):
            for metric, label in (("wall", "wall"), ("cpu", "CPU")):
                targets.ratio(f"{name}: {label} time vs return0", ratios, metric, 1.5)
        targets.check("help: libraries loaded besides libc", len(beyond_libc), "= 0", not beyond_libc, unit="")

        print("\nFor comparison (no targets; medians, 25th–75th percentile in brackets)")
        for name, ratios in (("checkpix, LANG=C.UTF-8, quenvo-cli / curl", checkpix),
                             ("pix, LANG=C.UTF-8, quenvo-cli / curl", pix),
                             ("help / minimal (shared C++ runtime)", help_minimal),
                             ("system trust store, quenvo-cli / curl", system_store),
                             ("straight to the sandbox, quenvo-cli / curl", direct)):
            print(f"  {name:52} " + "  ".join(
                f"{label} {ratios[metric][0]:.2f}× [{ratios[metric][1]:.2f}–{ratios[metric][2]:.2f}]"
                for metric, label in (("wall", "wall"), ("cpu", "CPU"), ("rss", "peak memory"))))
    finally:
        for relay in relays:
            relay.stop()
        if service is not None:
            service.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    failed = targets.print()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
