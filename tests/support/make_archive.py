#!/usr/bin/python3
"""Writes a gzip-compressed tar archive from a JSON list of entries, for update tests.

usage: make_archive.py OUT < ENTRIES.json

Each entry: {"name": ..., "type": "file"|"dir"|"symlink"|"hardlink"|"fifo",
             "data": text (file), "target": text (links), "mode": number}
Names are written exactly as given, so tests can make hostile archives too.
"""
import io
import json
import sys
import tarfile

types = {'file': tarfile.REGTYPE, 'dir': tarfile.DIRTYPE, 'symlink': tarfile.SYMTYPE,
         'hardlink': tarfile.LNKTYPE, 'fifo': tarfile.FIFOTYPE}

with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT) as archive:
    for entry in json.load(sys.stdin):
        info = tarfile.TarInfo(entry['name'])
        info.type = types[entry['type']]
        info.mode = entry.get('mode', 0o755 if entry['type'] == 'dir' else 0o644)
        info.mtime = 1700000000
        data = entry.get('data', '').encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
        else:
            info.linkname = entry.get('target', '')
            archive.addfile(info)
