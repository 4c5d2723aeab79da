"""What the checks over the sources under src/ share: running one from the command line, and writing a tree
of sources for their tests."""

from __future__ import annotations

import sys
import tempfile
from collections.abc import Callable
from pathlib import Path

Check = Callable[[Path], list[str]]


def run(argv: list[str], check: Check, summary: Callable[[int], str]) -> int:
    """Runs `check` on the tree that `argv` names and prints what it found, with `summary` of their count last;
    the exit status: 0 when it found nothing, 1 when it did, 2 on a wrong command line."""
    if len(argv) != 2:
        print(f"usage: {Path(argv[0]).name} SOURCE_ROOT", file=sys.stderr)
        return 2
    found = check(Path(argv[1]))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(summary(len(found)), file=sys.stderr)
        return 1
    return 0


def check_tree(files: dict[str, str], check: Check) -> list[str]:
    """What `check` finds in a tree of `files` (their paths under the root, and their texts)."""
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        return check(root)
