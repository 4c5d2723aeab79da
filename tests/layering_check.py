#!/usr/bin/env python3
"""Fails when a source under src/ includes a module that its own module may not depend on, directly or
through what the headers it includes bring in."""

from __future__ import annotations

import re
import sys
from pathlib import Path

import source_check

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

# Arrows drawn past the tables above, each to one header or one library: what a module may see through
# the headers of the modules below it, though it may not include it itself. Anything else that a header
# brings in keeps to the tables.
SEEN_THROUGH: dict[str, frozenset[str]] = {
    # The transport's record of how far a request went, which api/service_request.h hands on to a
    # withdrawal: it tells whether the payout may have been made.
    "commands": frozenset({"http/delivery.h"}),
    # ICU's types, which common/icu_library.h hands on with the functions it loaded to the conversion of
    # host names (IDNA) in http/url.cpp.
    "http": frozenset({"unicode/"}),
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


def includes_in(text: str) -> list[tuple[int, str]]:
    """The line and the target of each include of `text`."""
    found = []
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if match is not None:
            found.append((number, match.group(2)))
    return found


def brought_in(header: str, includes: dict[str, list[str]]) -> set[str]:
    """Every header that including the project's `header` brings in besides itself, its libraries' included."""
    reached: set[str] = set()
    pending = list(includes.get(header, []))
    while pending:
        target = pending.pop()
        if target not in reached:
            reached.add(target)
            pending += includes.get(target, [])
    reached.discard(header)
    return reached


def reach_violation(module: str, target: str) -> str | None:
    """Why `module` may not see `target` through another header; None when it may."""
    if any(target.startswith(seen) for seen in SEEN_THROUGH.get(module, frozenset())):
        return None
    owner = next((o for prefix, o in LIBRARY_OWNERS.items() if target.startswith(prefix)), None)
    if owner is not None:
        return None if owner == module else f"<{target}>, which only {owner} may use"
    included = target.split("/")[0]
    if included not in ALLOWED or included == module or included in ALLOWED[module]:
        return None
    return f'{included} ("{target}")'


def indirect_violations_in(source: Path, root: Path, includes: dict[str, list[str]]) -> list[str]:
    """One line per header that an include of `source` brings in against the arrows."""
    module = module_of(source, root)
    if module not in ALLOWED:
        return []
    where = source.relative_to(root)
    found = []
    for number, target in includes_in(source.read_text(encoding="utf-8")):
        included = target.split("/")[0]
        if target not in includes or (included != module and included not in ALLOWED[module]):
            continue  # not one of the project's headers, or already reported as a direct include
        for reached in sorted(brought_in(target, includes)):
            reason = reach_violation(module, reached)
            if reason is not None:
                found.append(f'{where}:{number}: {module} reaches {reason} through "{target}"')
    return found


def check(root: Path) -> list[str]:
    """Every layering violation of the sources under `root`."""
    sources = sorted(p for p in root.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)
    if not sources:
        return [f"{root}: no sources found"]
    # What each of the project's headers includes, by the name that an include gives it.
    includes = {
        source.relative_to(root).as_posix(): [t for _, t in includes_in(source.read_text(encoding="utf-8"))]
        for source in sources
        if source.suffix == ".h"
    }
    return [
        line
        for source in sources
        for line in violations_in(source, root) + indirect_violations_in(source, root, includes)
    ]


def main(argv: list[str]) -> int:
    return source_check.run(argv, check, lambda count: f"layering: {count} include(s) against the module arrows")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
