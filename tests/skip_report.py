"""Names every test that a run of ctest skipped in the given build trees, and why: the Python tests'
skips that tests/unittest_run.py wrote down, and the tests that ctest itself did not run (GoogleTest's
GTEST_SKIP, a test disabled or not run), from its JUnit report.

    python3 tests/skip_report.py [--step TEXT]... BUILD_DIR...

--step names a part of the run that was left out as a whole (TEXT says which and why). Under CI=true,
where everything the tests need was installed, any skip is a failure (exit status 1): it means that an
install step is missing. A test left out of one kind of build by design (its reason starts with "not in
this build: ", as harness.not_in_this_build writes it) is named apart and fails nothing.
"""

import argparse
import glob
import os
import sys
import xml.etree.ElementTree as ElementTree
from collections.abc import Sequence

BY_DESIGN = "not in this build: "     # the prefix of tests/e2e/harness.py's not_in_this_build


def python_skips(tree: str) -> list[tuple[str, str]]:
    """(test, reason) of each Python test skipped in the last ctest run of `tree`."""
    found = []
    for record in sorted(glob.glob(os.path.join(tree, "Testing", "skipped", "*.skipped"))):
        with open(record, encoding="utf-8") as f:
            for line in f:
                test, _, reason = line.rstrip("\n").partition("\t")
                found.append((test, reason))
    return found


def ctest_skips(tree: str) -> list[tuple[str, str]]:
    """(test, reason) of each test that the last ctest run of `tree` did not run, from its JUnit report."""
    report = os.path.join(tree, "Testing", "junit.xml")
    if not os.path.exists(report):
        return []
    found = []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if case.get("status") not in ("notrun", "disabled") and skipped is None:
            continue
        output = case.findtext("system-out") or ""
        # GoogleTest writes "FILE:LINE: Skipped" and then the message given to GTEST_SKIP.
        said = output.partition("Skipped\n")[2].partition("[  SKIPPED ]")[0].strip()
        reason = said or (skipped.get("message", "") if skipped is not None else "") or case.get("status", "")
        found.append((case.get("name", "?"), " ".join(reason.split())))
    return found


def report(trees: Sequence[str], steps: Sequence[str], ci: bool) -> tuple[str, int]:
    """The report's text and the exit status."""
    skipped: list[str] = []
    by_design: list[str] = []
    for tree in trees:
        for test, reason in ctest_skips(tree) + python_skips(tree):
            line = f"  {tree}: {test}: {reason.removeprefix(BY_DESIGN)}"
            (by_design if reason.startswith(BY_DESIGN) else skipped).append(line)
    skipped += [f"  {step}" for step in steps]
    lines = []
    if by_design:
        lines += [f"== left out of one kind of build by design ({len(by_design)}):", *by_design]
    if skipped:
        lines += [f"== skipped ({len(skipped)}):", *skipped]
    else:
        lines.append("== no test was skipped")
    status = 0
    if skipped and ci:
        lines.append(f"skip_report: CI=true and {len(skipped)} skipped: an install step is missing")
        status = 1
    return "".join(line + "\n" for line in lines), status


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="skip_report.py")
    parser.add_argument("--step", action="append", default=[], help="a part of the run left out, and why")
    parser.add_argument("trees", nargs="*", metavar="BUILD_DIR")
    args = parser.parse_args(argv)
    text, status = report(args.trees, args.step, os.environ.get("CI") == "true")
    sys.stdout.write(text)
    return status


if __name__ == "__main__":
    sys.exit(main())
