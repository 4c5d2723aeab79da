"""Instructions of one exchange, quenvo-cli against curl, by phase and by library (valgrind's callgrind).

    PYTHONPATH=tools:bench python3 bench/profile.py --build BUILD_DIR [--keep DIR]

Runs `quenvo-cli checkpix ID` and the identical curl GET once each under callgrind, against the
sandbox, and prints two tables: instructions by phase (inclusive counts of the functions that start
each phase) and instructions by library (exclusive counts of each shared object); then the
instructions of the start-up paths (usage, help, an argument error) against bench/return0. Instruction
counts do not depend on the machine's load, so one run is enough; they leave out the kernel's
share (exec, mmap, page faults), which the wall and CPU times of bench/compare.py include.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
from collections.abc import Mapping, Sequence

import compare
from quenvo_fake.launcher import Launched

# Phase name, and the functions whose inclusive cost makes it (the first found counts).
PHASES = [
    ("start-up: loading and linking the executable's libraries", ["dl_main"]),
    ("loading libcurl and its ~30 libraries (dlopen)", ["http::loadCurlLibrary", "loadCurlLibrary"]),
    ("curl_global_init: OpenSSL init, openssl.cnf", ["curl_global_init"]),
    # The client drives the transfer with curl_multi_perform (and waits in curl_multi_poll); curl's
    # curl_easy_perform runs the same curl_multi_perform inside.
    ("curl_multi_perform: the exchange", ["curl_multi_perform"]),
    ("  of which: DRBG set-up (first algorithm fetch)", ["RAND_status"]),
    ("  of which: SSL_CTX_new", ["SSL_CTX_new"]),
    ("  of which: reading the CA file", ["X509_STORE_load_file"]),
    ("  of which: TLS handshake (SSL_connect)", ["SSL_connect"]),
    ("exit: clean-up handlers and destructors", ["exit"]),
]
TOP_LEVEL = [0, 1, 2, 3, 8]     # disjoint phases; the rest of the program is "other"


def callgrind(argv: Sequence[str], env: Mapping[str, str], workdir: str, out_file: str, check: bool = True) -> None:
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", *argv],
                          env=env, cwd=workdir, capture_output=True, timeout=300)
    if check and done.returncode != 0:
        raise SystemExit(f"callgrind failed for {argv}:\n{done.stderr.decode(errors='replace')[-2000:]}")


def inclusive_costs(out_file: str) -> tuple[int, dict[str, int]]:
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out_file],
                          capture_output=True, text=True, check=True).stdout
    total = 0
    costs: dict[str, int] = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([\d,]+) (?:\([^)]*\))?\s+(.*?)(?: \[(.*)\])?$", line)
        if not m:
            continue
        value = int(m.group(1).replace(",", ""))
        name = m.group(2)
        if name == "PROGRAM TOTALS":
            total = value
            continue
        function = name.split(":", 1)[1] if ":" in name else name
        if "'" in function:
            continue                    # a recursive call's second level: already counted
        base = re.split(r"[(@ ]", function, maxsplit=1)[0]
        costs[base] = max(costs.get(base, 0), value)
    return total, costs


def exclusive_by_object(out_file: str) -> collections.Counter[str]:
    """Self cost of each shared object, from the callgrind file (names may be defined in cob= lines)."""
    names: dict[str, dict[str, str]] = {"ob": {}, "fn": {}}
    current: str | None = None
    in_call = False
    totals: collections.Counter[str] = collections.Counter()

    def name(kind: str, rest: str) -> str | None:
        m = re.match(r"\((\d+)\)(?: (.*))?", rest)
        if not m:
            return rest
        if m.group(2) is not None:
            names[kind][m.group(1)] = m.group(2)
        return names[kind].get(m.group(1))

    with open(out_file, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("ob="):
                current = name("ob", line[3:])
            elif line.startswith("cob="):
                name("ob", line[4:])
            elif line.startswith("calls="):
                in_call = True
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                if in_call:
                    in_call = False     # the cost line of a call: inclusive, counted in the callee
                    continue
                parts = line.split()
                if len(parts) >= 2:
                    totals[os.path.basename(current or "???")] += int(parts[1])
    return totals


def library_group(name: str, program: str) -> str:
    if name == program:
        return "the program itself"
    for prefix in ("ld-linux", "libcrypto", "libssl", "libc.so", "libcurl", "libstdc++", "libicuuc", "libtasn1",
                   "libgnutls", "libm.so"):
        if name.startswith(prefix):
            return name.split(".so")[0]
    return "other libraries"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", help="directory to keep the callgrind files in")
    args = parser.parse_args()
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind is not installed (bench/run --profile installs it)")

    build = os.path.abspath(args.build)
    quenvo = os.path.join(build, "quenvo-cli")
    curl = shutil.which("curl")
    if curl is None:
        raise SystemExit("curl is not installed")
    workdir = tempfile.mkdtemp(prefix="quenvo-profile-")
    keep = os.path.abspath(args.keep) if args.keep else workdir
    os.makedirs(keep, exist_ok=True)
    compare.stop_on_signals()
    service: Launched | None = None
    try:
        service, assignments = compare.start_sandbox(workdir)
        env = compare.client_environment(assignments)
        runner = compare.Runner(build, env, workdir)
        runner.run([quenvo, "pix", "10,50", "Pedido", "600"])
        charge_id = runner.output().decode().splitlines()[1].removeprefix("ID: ")
        url = f"{compare.API}/pixQrCode/check?id={charge_id}"
        runs = {"quenvo-cli": [quenvo, "checkpix", charge_id],
                "curl": compare.curl_get(curl, assignments["SSL_CERT_FILE"], url)}
        results: dict[str, tuple[tuple[int, dict[str, int]], collections.Counter[str], str]] = {}
        for label, argv in runs.items():
            out_file = os.path.join(keep, f"callgrind.{label}.out")
            callgrind(argv, env, workdir, out_file)
            results[label] = (inclusive_costs(out_file), exclusive_by_object(out_file), os.path.basename(argv[0]))
        # The start-up paths, against the program that only returns 0.
        startup: dict[str, int] = {}
        for label, argv in (("quenvo-cli (usage)", [quenvo]), ("quenvo-cli help", [quenvo, "help"]),
                            ("quenvo-cli pix (argument error)", [quenvo, "pix"]),
                            ("return0", [os.path.join(build, "bench", "return0")]),
                            ("minimal (shared C++ runtime)", [os.path.join(build, "bench", "minimal")])):
            out_file = os.path.join(keep, f"callgrind.startup.{len(startup)}.out")
            callgrind(argv, env, workdir, out_file, check=False)
            startup[label] = inclusive_costs(out_file)[0]
    finally:
        if service is not None:
            service.stop()
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)

    labels = list(results)
    print("\nInstructions of one checkpix exchange (callgrind), by phase")
    print(f"  {'phase':58} " + " ".join(f"{label:>14}" for label in labels))
    for index, (phase, functions) in enumerate(PHASES):
        cells = []
        for label in labels:
            _, costs = results[label][0]
            value = next((costs[f] for f in functions if f in costs), 0)
            cells.append(f"{value / 1e6:13.2f}M" if value else f"{'-':>14}")
        print(f"  {phase:58} " + " ".join(cells))
    cells = []
    for label in labels:
        total, costs = results[label][0]
        listed = sum(next((costs[f] for f in PHASES[i][1] if f in costs), 0) for i in TOP_LEVEL)
        cells.append(f"{(total - listed) / 1e6:13.2f}M")
    print(f"  {'other (the rest of main, option parsing, kernel entry)':58} " + " ".join(cells))
    print(f"  {'total':58} " + " ".join(f"{results[l][0][0] / 1e6:13.2f}M" for l in labels))
    ratio = results[labels[0]][0][0] / results[labels[1]][0][0]
    print(f"  {'ratio ' + labels[0] + ' / ' + labels[1]:58} {ratio:14.2f}")

    print("\nInstructions by library (exclusive)")
    groups: dict[str, collections.Counter[str]] = {}
    for label in labels:
        grouped: collections.Counter[str] = collections.Counter()
        for name, value in results[label][1].items():
            grouped[library_group(name, results[label][2])] += value
        groups[label] = grouped
    order = sorted(set[str]().union(*groups.values()), key=lambda g: -max(groups[l][g] for l in labels))
    print(f"  {'library':58} " + " ".join(f"{label:>14}" for label in labels))
    for group in order:
        print(f"  {group:58} " + " ".join(f"{groups[l][group] / 1e6:13.2f}M" for l in labels))

    print("\nInstructions of the start-up paths (no request)")
    floor = startup["return0"]
    for label, total in startup.items():
        print(f"  {label:58} {total / 1e6:13.3f}M {total / floor:8.2f}× return0")
    if args.keep:
        print(f"\ncallgrind files in {keep} (callgrind_annotate --inclusive=yes FILE)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
