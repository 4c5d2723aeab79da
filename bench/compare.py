"""quenvo-cli against curl and against programs that do nothing: paired whole-process runs, round trips, targets.

    PYTHONPATH=tools:bench python3 bench/compare.py --build BUILD_DIR [--pairs N] [--startup-pairs N] [--delay SECONDS]

BUILD_DIR holds quenvo-cli, bench/return0, bench/minimal and bench/measure (a Release build with
-DQUENVO_BENCH=ON; bench/run makes one). The sandbox payment service is started through the fake
service's launcher (tools/quenvo_fake), on 127.0.0.1 only, and stopped at the end (it also stops by
itself after a few minutes, and when this process dies). Every pair runs A then B (A B A B ...), so that the machine's drift cancels in the
per-pair ratios; the figures are medians with the 25th-75th percentile spread.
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

Ratios = dict[str, tuple[float, float, float]]   # {metric: (median ratio, q1, q3)}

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
    for _ in range(pairs):
        samples_a.append(runner.run(a, expect=expect_a))
        samples_b.append(runner.run(b, expect=expect_b))
    return samples_a, samples_b


def describe(name: str, label_a: str, label_b: str, samples_a: Sequence[Sample], samples_b: Sequence[Sample]) -> Ratios:
    """Prints medians, spreads and per-pair ratios; returns {metric: (median ratio, q1, q3)}."""
    print(f"\n{name}  ({len(samples_a)} pairs, A = {label_a}, B = {label_b})")
    print(f"  {'':10} {'A median':>10} {'A q1-q3':>17} {'B median':>10} {'B q1-q3':>17} {'A/B':>6} {'A/B q1-q3':>13}")
    ratios: Ratios = {}
    for metric, unit in (("wall", "ms"), ("cpu", "ms"), ("rss", "KiB")):
        va = [getattr(s, metric) for s in samples_a]
        vb = [getattr(s, metric) for s in samples_b]
        rs = [x / y for x, y in zip(va, vb) if y > 0]
        qa, qb, qr = spread(va), spread(vb), spread(rs)
        ratios[metric] = (statistics.median(rs), *qr)
        digits = 2 if unit == "ms" else 0
        print(f"  {metric + ' ' + unit:10} {statistics.median(va):10.{digits}f} {qa[0]:8.{digits}f}-{qa[1]:<8.{digits}f} "
              f"{statistics.median(vb):10.{digits}f} {qb[0]:8.{digits}f}-{qb[1]:<8.{digits}f} {ratios[metric][0]:6.2f} "
              f"{qr[0]:6.2f}-{qr[1]:<6.2f}")
    return ratios


class Targets:
    def __init__(self) -> None:
        self.rows: list[tuple[str, float, str, bool, str]] = []

    def check(self, name: str, figure: float, limit: str, passed: bool, unit: str = "×") -> None:
        self.rows.append((name, figure, limit, passed, unit))

    def print(self) -> int:
        print("\nTargets")
        for name, figure, limit, passed, unit in self.rows:
            shown = f"{figure:.2f}{unit}" if isinstance(figure, float) else f"{figure}{unit}"
            print(f"  {'PASS' if passed else 'FAIL'}  {name:58} {shown:>9}  (target {limit})")
        failed = sum(1 for row in self.rows if not row[3])
        print(f"  {len(self.rows) - failed} of {len(self.rows)} targets hold")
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
        for locale, lang in LOCALES.items():
            locale_runner = Runner(build, with_locale(prompt_env, lang), workdir)
            for name, what, label_a, argv_a, label_b, argv_b in exchanges:
                measured[name, locale] = describe(
                    f"{name}, {locale}: {what}, through the relay that acknowledges at once", label_a, label_b,
                    *paired(locale_runner, argv_a, argv_b, args.pairs))
        checkpix = measured["checkpix", "LANG=C.UTF-8"]
        pix = measured["pix", "LANG=C.UTF-8"]

        usage = describe("usage: no arguments", "quenvo-cli", "return0",
                         *paired(runner, [quenvo], [return0], args.startup_pairs, expect_a=1))
        help_ = describe("help: no request", "quenvo-cli help", "return0",
                         *paired(runner, [quenvo, "help"], [return0], args.startup_pairs))
        argument_error = describe("argument error: no request", "quenvo-cli pix", "return0",
                                  *paired(runner, [quenvo, "pix"], [return0], args.startup_pairs, expect_a=1))
        help_minimal = describe("help against a program printing one line with the shared C++ runtime",
                                "quenvo-cli help", "minimal",
                                *paired(runner, [quenvo, "help"], [minimal], args.startup_pairs))

        # The system trust store as users have it: SSL_CERT_FILE unset, so the system bundle is in
        # force for both clients; the sandbox's CA comes from a hashed directory (SSL_CERT_DIR).
        directory = hashed_directory(ca_file, workdir)
        system_env = {**{k: v for k, v in env.items() if k != "SSL_CERT_FILE"}, "SSL_CERT_DIR": directory}
        system_runner = Runner(build, system_env, workdir)
        system_store = describe("checkpix with the system trust store (system bundle + SSL_CERT_DIR)",
                                "quenvo-cli checkpix ID", "curl --capath DIR GET",
                                *paired(system_runner, checkpix_argv, curl_get_capath(curl, directory, check_url),
                                        args.pairs))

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

        for name, ratios in (("checkpix", checkpix), ("pix", pix)):
            targets.check(f"{name}: CPU time vs curl", ratios["cpu"][0], "≤ 1.00×", ratios["cpu"][0] <= 1.0)
            targets.check(f"{name}: wall time vs curl", ratios["wall"][0], "≤ 1.00×", ratios["wall"][0] <= 1.0)
        for (name, locale), ratios in measured.items():
            targets.check(f"{name}, {locale}: peak memory vs curl", ratios["rss"][0], "≤ 1.00×",
                          ratios["rss"][0] <= 1.0)
        targets.check("checkpix, system trust store: CPU time vs curl", system_store["cpu"][0], "≤ 0.35×",
                      system_store["cpu"][0] <= 0.35)
        for label in ("quenvo-cli checkpix", "quenvo-cli pix"):
            counted, by_time = trips[label]
            targets.check(f"{label}: round trips (counted)", int(counted), f"= {FLOOR_ROUND_TRIPS}",
                          counted <= FLOOR_ROUND_TRIPS, unit="")
            targets.check(f"{label}: round trips (by wall time)", whole_round_trips(by_time),
                          f"= {FLOOR_ROUND_TRIPS}", whole_round_trips(by_time) <= FLOOR_ROUND_TRIPS, unit="")
        for name, ratios in (("usage", usage), ("help", help_), ("argument error", argument_error)):
            for metric, label in (("wall", "wall"), ("cpu", "CPU")):
                targets.check(f"{name}: {label} time vs return0", ratios[metric][0], "≤ 1.50×",
                              ratios[metric][0] <= 1.5)
        targets.check("help: libraries loaded besides libc", len(beyond_libc), "= 0", not beyond_libc, unit="")

        print("\nFor comparison (no targets)")
        for name, ratios in (("help / minimal (shared C++ runtime)", help_minimal),
                             ("system trust store, quenvo-cli / curl", system_store),
                             ("straight to the sandbox, quenvo-cli / curl", direct)):
            print(f"  {name:52} wall {ratios['wall'][0]:.2f}×  CPU {ratios['cpu'][0]:.2f}×  "
                  f"peak memory {ratios['rss'][0]:.2f}×")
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
