#!/usr/bin/env python3
"""Lists every include in src/ that points up or sideways between the floors of the house.

Each folder sits on a floor; a file may include its own folder and folders on lower floors.
Prints one line per offending include and exits 1 when there is any.
"""
import os
import re
import sys

FLOORS = {
    'core': 0,
    'session': 1, 'audio': 1, 'updates': 1, 'shortcut': 1, 'notifications': 1,
    'bluetooth': 2, 'telemetry': 2,
    'engine': 3,
    'rules': 4,
    'ui': 5,
    'app': 6,
}

src = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
bad = 0
for root, _, files in os.walk(src):
    for name in sorted(files):
        if not name.endswith(('.h', '.cpp')):
            continue
        path = os.path.join(root, name)
        folder = os.path.relpath(path, src).split(os.sep)[0]
        if folder not in FLOORS:
            print(f'{os.path.relpath(path, src)}: folder {folder} has no floor')
            bad += 1
            continue
        with open(path, encoding='utf-8') as f:
            for number, line in enumerate(f, 1):
                m = re.match(r'\s*#\s*include\s+"([a-z_]+)/', line)
                if not m or m.group(1) == folder:
                    continue
                target = m.group(1)
                if target in FLOORS and FLOORS[target] >= FLOORS[folder]:
                    print(f'src/{os.path.relpath(path, src)}:{number}: {line.strip()}')
                    bad += 1
sys.exit(1 if bad else 0)
