#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Fails when a locale table drifts from en-US: a key missing or extra, an
empty value, placeholders (%1, %2, ...) that differ, or a line OBS's reader
would not take (KEY="VALUE")."""
import pathlib
import re
import sys

LINE = re.compile(r'^([A-Za-z0-9_.]+)="(.*)"$')
PLACEHOLDER = re.compile(r"%[1-9]")


def read(path):
    table, problems = {}, []
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        match = LINE.match(line)
        if not match:
            problems.append(f"{path.name}:{number}: not KEY=\"VALUE\"")
            continue
        key, value = match.groups()
        if key in table:
            problems.append(f"{path.name}:{number}: {key} given twice")
        if not value.strip():
            problems.append(f"{path.name}:{number}: {key} is empty")
        table[key] = value
    return table, problems


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "data/locale")
    reference, problems = read(folder / "en-US.ini")
    for path in sorted(folder.glob("*.ini")):
        if path.name == "en-US.ini":
            continue
        table, found = read(path)
        problems += found
        for key in reference.keys() - table.keys():
            problems.append(f"{path.name}: lacks {key}")
        for key in table.keys() - reference.keys():
            problems.append(f"{path.name}: has {key}, which en-US lacks")
        for key in reference.keys() & table.keys():
            want = sorted(PLACEHOLDER.findall(reference[key]))
            have = sorted(PLACEHOLDER.findall(table[key]))
            if want != have:
                problems.append(f"{path.name}: {key} has placeholders {have}, en-US {want}")
    for problem in problems:
        print(f"locales: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"locales: {len(list(folder.glob('*.ini')))} tables agree with en-US")
    return 0


if __name__ == "__main__":
    sys.exit(main())
