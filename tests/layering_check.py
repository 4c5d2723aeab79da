#!/usr/bin/env python3
"""Fails when a source under src/ includes a module that its own module may not depend on."""

from __future__ import annotations

import re
import sys
from pathlib import Path

# Which modules each module may include besides itself; the arrows run one way only.
ALLOWED: dict[str, frozenset[str]] = {
    "main": frozenset({"cli", "commands", "common"}),
    "commands": frozenset({"api", "json", "common"}),
    "api": frozenset({"http", "json", "common"}),
    "http": frozenset({"common"}),
    "json": frozenset({"common"}),
    "cli": frozenset({"common"}),
    "common": frozenset(),
}

# Headers of the libraries that one module alone wraps: no other module sees them.
LIBRARY_OWNERS: dict[str, str] = {
    "curl/": "http",
    "unicode/": "common",
}

SOURCE_SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def module_of(source: Path, root: Path) -> str | None:
    """The module a source under `root` belongs to: its directory, or "main" for main.cpp."""
    parts = source.relative_to(root).parts
    if len(parts) == 1:
        return "main" if parts[0] == "main.cpp" else None
    return parts[0]


def violations_in(source: Path, root: Path) -> list[str]:
    """One line per include of `source` that breaks the layering, as "path:line: reason"."""
    module = module_of(source, root)
    where = source.relative_to(root)
    if module not in ALLOWED:
        return [f"{where}: not in a known module ({', '.join(sorted(ALLOWED))})"]
    found = []
    text = source.read_text(encoding="utf-8")
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if match is None:
            continue
        delimiter, target = match.groups()
        included = target.split("/")[0] if "/" in target else None
        if delimiter == "<":
            owner = next((o for prefix, o in LIBRARY_OWNERS.items() if target.startswith(prefix)), None)
            if owner is not None and owner != module:
                found.append(f"{where}:{number}: {module} includes <{target}>, which only {owner} may use")
            # A header of the project's own reached through the include path keeps to the arrows too.
            if included in ALLOWED and included != module and included not in ALLOWED[module]:
                found.append(f"{where}:{number}: {module} may not include {included} (<{target}>)")
            continue
        if included is None or included not in ALLOWED or ".." in target.split("/"):
            found.append(f'{where}:{number}: "{target}" is not named as module/file from the source root')
        elif included != module and included not in ALLOWED[module]:
            found.append(f'{where}:{number}: {module} may not include {included} ("{target}")')
    return found


def check(root: Path) -> list[str]:
    """Every layering violation of the sources under `root`."""
    sources = sorted(p for p in root.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    if not sources:
        return [f"{root}: no sources found"]
    return [line for source in sources for line in violations_in(source, root)]


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: layering_check.py SOURCE_ROOT", file=sys.stderr)
        return 2
    found = check(Path(argv[1]))
    for line in found:
        print(line, file=sys.stderr)
    if found:
        print(f"layering: {len(found)} include(s) against the module arrows", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
