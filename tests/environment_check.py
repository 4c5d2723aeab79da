#!/usr/bin/env python3
"""Fails when a source under src/ reads a variable of the environment that its module does not name on its list.

A module that reads the environment names each variable once, in its `environment.h`; main hands the lists
to the ".env" loader, which sets those variables and no others. A read whose name this check cannot work
out (a computed name, a parameter of a function called from another file) fails too: name it plainly.
"""

from __future__ import annotations

import re
import sys
from dataclasses import dataclass
from pathlib import Path

import source_check

LIST_FILE = "environment.h"
SOURCE_SUFFIXES = {".h", ".cpp"}
# getenv, secure_getenv, and glibc's old name for the latter; `environ` hands out every variable at once.
READER = re.compile(r"\b(?:secure_getenv|__secure_getenv|getenv)\b\s*(\(?)")
WHOLE_ENVIRONMENT = re.compile(r"\b(?:__)?environ\b")
# `constexpr char name[] = "TEXT";` or `constexpr std::string_view name = "TEXT";`
CONSTANT = re.compile(r'\b(\w+)\s*(?:\[\s*\])?\s*=\s*"([^"\\]*)"\s*;')
LITERAL = re.compile(r'^"([^"\\]*)"$')
QUOTED = re.compile(r'"([^"\\]*)"')
IDENTIFIER = re.compile(r"^(?:\w+::)*(\w+)$")
# A function's definition starts at the left margin (namespaces are not indented) with its name and "(".
DEFINITION_START = re.compile(r"^(?!namespace\b|struct\b|class\b|enum\b|using\b|return\b|#|}|//)[^\s(].*?\b(\w+)\(")
# How deep a name is followed through parameters before the check gives up.
MAX_DEPTH = 8


def is_test_source(path: Path) -> bool:
    """Tests and fuzz targets read and set variables of their own to check the code."""
    return path.stem.endswith(("_test", "_fuzzer")) or path.stem.startswith("test_")


def without_comments(text: str) -> str:
    """`text` with its comments blanked out (line breaks kept, so that line numbers stay), string literals kept."""
    out: list[str] = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '"' or c == "'":
            end = i + 1
            while end < len(text) and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            out.append(text[i : end + 1])
            i = end + 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            out.append("".join(ch for ch in text[i:end] if ch == "\n"))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def blanked(text: str) -> str:
    """`text`, of the same length, with the insides of its string and character literals blanked: what is
    code in it, where calls, parentheses and commas are looked for."""

    def blank(literal: re.Match[str]) -> str:
        quoted = literal.group(0)
        return quoted[0] + " " * (len(quoted) - 2) + quoted[-1]

    return re.sub(r"'(?:[^'\\\n]|\\.)*'|\"(?:[^\"\\\n]|\\.)*\"", blank, text)


def arguments_at(text: str, code: str, open_paren: int) -> tuple[list[str], int]:
    """The arguments, as `text` writes them, of the call whose "(" is at `open_paren` of its `code`, and the
    offset after its ")"."""
    depth = 0
    arguments: list[str] = []
    start = open_paren + 1
    for i in range(open_paren, len(code)):
        c = code[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                last = text[start:i].strip()
                return arguments + [last] if arguments or last else [], i + 1
        elif c == "," and depth == 1:
            arguments.append(text[start:i].strip())
            start = i + 1
    return arguments, len(code)


@dataclass
class Function:
    name: str
    name_at: int  # offset of its name in the definition
    parameters: list[str]
    body_start: int  # offset of the body's "{"
    body_end: int  # offset after the body's closing "}" at the left margin


def parameter_name(declaration: str) -> str:
    """The name that a parameter's declaration gives, without its default."""
    declaration = declaration.split("=")[0].strip()
    match = re.search(r"(\w+)\s*(?:\[[^\]]*\])?$", declaration)
    return match.group(1) if match else ""


def functions_of(text: str, code: str) -> list[Function]:
    """The functions defined at the left margin of `text` (`code` its blanked form), with their parameters."""
    found = []
    for match in re.finditer(r"^.*$", code, re.MULTILINE):
        start = DEFINITION_START.match(match.group(0))
        if start is None:
            continue
        open_paren = match.start() + start.end() - 1
        parameters, after = arguments_at(text, code, open_paren)
        brace = re.compile(r"[^;{]*\{").match(code, after)
        if brace is None:
            continue
        body_end = re.compile(r"^}", re.MULTILINE).search(code, brace.end())
        found.append(
            Function(
                start.group(1),
                match.start() + start.start(1),
                [parameter_name(p) for p in parameters],
                brace.end() - 1,
                body_end.end() if body_end else len(code),
            )
        )
    return found


def constants_in(texts: list[str]) -> dict[str, str]:
    """The text each string constant of `texts` stands for, by its name."""
    return {name: value for text in texts for name, value in CONSTANT.findall(text)}


class Source:
    """One source file, its functions and the string constants it can see."""

    def __init__(self, text: str, constants: dict[str, str]) -> None:
        self.text = text
        self.code = blanked(text)
        self.functions = functions_of(text, self.code)
        self.constants = constants

    def enclosing(self, offset: int) -> Function | None:
        return next((f for f in self.functions if f.body_start < offset < f.body_end), None)

    def names_of(self, argument: str, offset: int, depth: int = 0) -> list[str] | None:
        """Every variable name that `argument`, written at `offset`, may stand for; None when it cannot be told."""
        literal = LITERAL.match(argument)
        if literal:
            return [literal.group(1)]
        identifier = IDENTIFIER.match(argument)
        if identifier is None or depth > MAX_DEPTH:
            return None
        function = self.enclosing(offset)
        if function is not None and identifier.group(1) in function.parameters:
            # A parameter: whatever each call of its function in this file passes for it.
            index = function.parameters.index(identifier.group(1))
            names: list[str] = []
            calls = 0
            for call in re.finditer(r"\b" + re.escape(function.name) + r"\s*\(", self.code):
                if call.start() == function.name_at:
                    continue  # its own definition
                passed, _ = arguments_at(self.text, self.code, call.end() - 1)
                resolved = self.names_of(passed[index], call.start(), depth + 1) if index < len(passed) else None
                if resolved is None:
                    return None
                names += resolved
                calls += 1
            return names if calls > 0 else None
        if identifier.group(1) in self.constants:
            return [self.constants[identifier.group(1)]]
        return None


def module_of(source: Path, root: Path) -> str:
    parts = source.relative_to(root).parts
    return parts[0] if len(parts) > 1 else "main"


def check(root: Path) -> list[str]:
    """One line per read of the environment under `root` whose name is not on its module's list."""
    sources = sorted(
        p for p in root.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES and not is_test_source(p)
    )
    if not sources:
        return [f"{root}: no sources found"]
    texts = {p: without_comments(p.read_text(encoding="utf-8")) for p in sources}
    lists = {module_of(p, root): p for p in sources if p.name == LIST_FILE and p.parent != root}
    every_list = [texts[p] for p in lists.values()]
    found = []
    for path, text in texts.items():
        module = module_of(path, root)
        where = path.relative_to(root)
        own = lists.get(module)
        listed = set(QUOTED.findall(texts[own])) if own else set()
        # The module's own constants win over those of the other lists.
        source = Source(text, constants_in(every_list + [t for p, t in texts.items() if module_of(p, root) == module]))
        for match in WHOLE_ENVIRONMENT.finditer(source.code):
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"{where}:{line}: {module} reads the whole environment ({match.group(0)})")
        for match in READER.finditer(source.code):
            line = text.count("\n", 0, match.start()) + 1
            if not match.group(1):
                # Its address, or a name for it: the reads it makes cannot be followed.
                found.append(f"{where}:{line}: {module} hands {match.group(0).strip()} on instead of calling it")
                continue
            arguments, _ = arguments_at(text, source.code, match.end() - 1)
            names = source.names_of(arguments[0], match.start()) if len(arguments) == 1 else None
            if names is None:
                found.append(
                    f"{where}:{line}: {module} reads a variable whose name the check cannot tell "
                    f"({', '.join(arguments)}): name it as a constant of {module}/{LIST_FILE}"
                )
                continue
            for name in sorted(set(names) - listed):
                found.append(f"{where}:{line}: {module} reads {name}, which is not on {module}/{LIST_FILE}")
    return found


def main(argv: list[str]) -> int:
    return source_check.run(argv, check, lambda count: f"environment: {count} read(s) of variables off the modules' lists")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
