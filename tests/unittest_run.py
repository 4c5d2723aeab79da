"""Runs one module's unittest tests as `python3 -m unittest -v MODULE` does, and writes down each test it
skipped and why, for scripts/test to name at the end of a run.

    python3 tests/unittest_run.py --skips DIR MODULE

DIR/MODULE.skipped gets one line per skip, `TEST<TAB>REASON` (a test, a subtest, or a class or module
whose set-up skipped); it is removed first, and left absent when nothing was skipped.
"""

import argparse
import os
import sys
import unittest


def one_line(text: str) -> str:
    return " ".join(text.split())


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="unittest_run.py")
    parser.add_argument("--skips", required=True, metavar="DIR", help="where to write down the skipped tests")
    parser.add_argument("module")
    args = parser.parse_args(argv)
    # As `python3 -m unittest`: the working directory is where modules are found first.
    sys.path[0] = os.getcwd()
    os.makedirs(args.skips, exist_ok=True)
    record = os.path.join(args.skips, args.module + ".skipped")
    if os.path.exists(record):
        os.remove(record)
    runner = unittest.TextTestRunner(verbosity=2)
    result = unittest.main(module=None, argv=[sys.argv[0], args.module], testRunner=runner, exit=False).result
    # (test, reason) of each skip: a test, a subtest, or the class or module whose set-up skipped.
    if result.skipped:
        with open(record, "w", encoding="utf-8") as f:
            f.writelines(f"{one_line(test.id())}\t{one_line(reason)}\n" for test, reason in result.skipped)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
