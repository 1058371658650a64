#!/usr/bin/env python3
"""Checks the layout of the product sources as docs/development.md states it.

- No source is over 400 lines and no function over 70.
- A folder includes its own headers and those of the libraries below it only
  (LAYERS, lowest first); a program's folder includes no other program's.
- platform/internal/ is included by platform/ alone, and no header outside
  platform/ includes the OS layer's public headers or a system header of
  the operating system.
- No header includes itself through others.

Usage: source_layout.py <source dir>. Prints each fault; exits 1 on any.
"""
import re
import sys
from pathlib import Path

LAYERS = ["block", "failure", "names", "platform", "blockfile", "cli"]
PROGRAMS = ["zv2tovrik", "tovrik2zv", "zvinfo"]
MAX_FILE_LINES = 400
MAX_FUNCTION_LINES = 70
PLATFORM_HEADERS = {"platform/process.h", "platform/file_layer.h", "platform/publishing.h"}
SYSTEM_HEADER = re.compile(r"#include <(windows\.h|unistd\.h|fcntl\.h|sys/[^>]*|signal\.h|dirent\.h)>")
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)
CONTAINER = re.compile(r"(namespace|struct|class|enum|union|extern)\b|.*\b(struct|class)\s+\w+[^()]*$")


def code_only(text):
    """text with comments, string and character literals and preprocessor
    lines blanked, its line breaks kept."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"\((?:.|\n)*?\)"|"(?:\\.|[^"\\\n])*"'
                         r"|'(?:\\.|[^'\\\n])*'|^[ \t]*#[^\n]*", re.DOTALL | re.MULTILINE)
    return pattern.sub(lambda m: "\n" * m.group(0).count("\n"), text)


def long_functions(text):
    """(first line, lines) of each function body over the limit: a brace
    block at namespace or class level that is no namespace, class or enum."""
    found = []
    stack = []  # per open brace: "container", "block", or the line a function starts on
    head, head_line, line = "", None, 1
    for char in code_only(text):
        if char == "\n":
            line += 1
        if char in ";{}":
            if char == "{":
                if CONTAINER.match(head.strip()):
                    stack.append("container")
                elif all(kind == "container" for kind in stack):
                    stack.append(head_line)
                else:
                    stack.append("block")
            elif char == "}" and stack:
                start = stack.pop()
                if isinstance(start, int) and line - start + 1 > MAX_FUNCTION_LINES:
                    found.append((start, line - start + 1))
            head, head_line = "", None
            continue
        if head_line is None and not char.isspace():
            head_line = line
        head += char
    return found


def main():
    root = Path(sys.argv[1])
    faults = []
    includes = {}
    for folder in LAYERS + PROGRAMS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            name = path.relative_to(root).as_posix()
            text = path.read_text(encoding="utf-8")
            lines = text.count("\n")
            if lines > MAX_FILE_LINES:
                faults.append(f"{name}: {lines} lines, over {MAX_FILE_LINES}")
            for start, length in long_functions(text):
                faults.append(f"{name}:{start}: a function of {length} lines, "
                              f"over {MAX_FUNCTION_LINES}")
            includes[name] = INCLUDE.findall(text)
            allowed = {folder} | (set(LAYERS) if folder in PROGRAMS
                                  else set(LAYERS[:LAYERS.index(folder)]))
            for included in includes[name]:
                top = included.split("/")[0]
                if top not in allowed:
                    faults.append(f"{name}: includes {included}, not of its layer or below")
                if included.startswith("platform/internal/") and folder != "platform":
                    faults.append(f"{name}: includes {included}, private to platform/")
                if (folder != "platform" and path.suffix == ".h"
                        and included in PLATFORM_HEADERS):
                    faults.append(f"{name}: a header that includes {included}")
            if folder != "platform" and SYSTEM_HEADER.search(text):
                faults.append(f"{name}: includes a header of the operating system")

    # No header reaches itself through the headers it includes.
    def reaches(start, name, seen):
        for included in includes.get(name, []):
            if included == start:
                return True
            if included not in seen:
                seen.add(included)
                if reaches(start, included, seen):
                    return True
        return False

    for name in includes:
        if name.endswith(".h") and reaches(name, name, set()):
            faults.append(f"{name}: includes itself through other headers")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
