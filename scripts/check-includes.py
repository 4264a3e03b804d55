#!/usr/bin/env python3
"""Lists every include in src/ that points up or sideways between the floors of the house.

Each folder sits on a floor; a file may include its own folder and folders on lower floors.
A member defined in a .cpp (`X::y(` at the start of a line) belongs with the header that
declares class X: a definition on a higher floor than that header would serve the lower floor
from above, unseen by its includes.
Prints one line per offending include or definition and exits 1 when there is any.
"""
import os
import re
import sys

FLOORS = {
    'core': 0,
    'session': 1, 'audio': 1, 'updates': 1, 'shortcut': 1, 'notifications': 1,
    'bluetooth': 2, 'telemetry': 2,
    'engine': 3,
    'rules': 4, 'devices': 4,
    'ui': 5,
    'app': 6,
}

# A class or struct with a body (not a forward declaration), by name.
CLASS = re.compile(r'^\s*(?:class|struct)\s+(?:\w+\s+)?(\w+)\b(?!\s*;)(?:\s*final)?\s*(?::|\{|$)')
# A member defined at namespace scope: an unindented line whose last qualified name before the
# parenthesis is X::y, with only a return type before it (no call, no assignment).
DEFINITION = re.compile(r'^(?![\s#/])[^=();]*?\b(\w+)::~?\w+\s*\(')

src = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
bad = 0
sources = []  # (path relative to src, folder, lines)
for root, _, files in os.walk(src):
    for name in sorted(files):
        if not name.endswith(('.h', '.cpp')):
            continue
        path = os.path.join(root, name)
        relative = os.path.relpath(path, src)
        folder = relative.split(os.sep)[0]
        if folder not in FLOORS:
            print(f'{relative}: folder {folder} has no floor')
            bad += 1
            continue
        with open(path, encoding='utf-8') as f:
            sources.append((relative, folder, f.read().splitlines()))

declared = {}  # class name -> the floors of the headers that declare it
for relative, folder, lines in sources:
    if relative.endswith('.h'):
        for line in lines:
            m = CLASS.match(line)
            if m:
                declared.setdefault(m.group(1), set()).add(FLOORS[folder])

for relative, folder, lines in sources:
    for number, line in enumerate(lines, 1):
        m = re.match(r'\s*#\s*include\s+"([a-z_]+)/', line)
        if m and m.group(1) != folder:
            target = m.group(1)
            if target in FLOORS and FLOORS[target] >= FLOORS[folder]:
                print(f'src/{relative}:{number}: {line.strip()}')
                bad += 1
        m = DEFINITION.match(line) if relative.endswith('.cpp') else None
        if m and m.group(1) in declared and FLOORS[folder] > max(declared[m.group(1)]):
            print(f'src/{relative}:{number}: defines a member of {m.group(1)}, declared on a lower floor: {line.strip()}')
            bad += 1
sys.exit(1 if bad else 0)
