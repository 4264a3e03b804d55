#!/usr/bin/python3
"""Writes a gzip-compressed tar archive from a JSON list of entries, for update tests.

usage: make_archive.py OUT < ENTRIES.json

Each entry: {"name": ..., "type": "file"|"dir"|"symlink"|"hardlink"|"fifo"|"sparse",
             "data": text (file), "target": text (links), "mode": number,
             "size": stated size (sparse), "extent": bytes the file really grows to when
             unpacked (sparse; the stated size unless given)}
Names are written exactly as given (a "\\xff" escape stands for that byte), so tests can
make hostile archives too.
"""
import io
import json
import sys
import tarfile

types = {'file': tarfile.REGTYPE, 'dir': tarfile.DIRTYPE, 'symlink': tarfile.SYMTYPE,
         'hardlink': tarfile.LNKTYPE, 'fifo': tarfile.FIFOTYPE}


def name_of(text):
    # Bytes that are not UTF-8 travel through JSON as \\xNN escapes.
    if '\\x' not in text:
        return text
    return text.encode('latin-1', 'backslashreplace').decode('unicode_escape').encode('latin-1').decode('utf-8', 'surrogateescape')


def sparse_info(entry):
    # A PAX sparse member, format 1.0: its map (one hole up to the extent) ahead of no data.
    stated = int(entry['size'])
    extent = int(entry.get('extent', stated))
    layout = ('1\n%d\n0\n' % extent if extent else '0\n').encode()
    data = layout + b'\0' * (512 - len(layout))
    info = tarfile.TarInfo('GNUSparseFile.0/' + name_of(entry['name']))
    info.pax_headers = {'GNU.sparse.major': '1', 'GNU.sparse.minor': '0',
                        'GNU.sparse.name': name_of(entry['name']), 'GNU.sparse.realsize': str(stated)}
    info.size = len(data)
    info.mtime = 1700000000
    return info, data


entries = json.load(sys.stdin)
has_sparse = any(entry['type'] == 'sparse' for entry in entries)
with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.PAX_FORMAT if has_sparse else tarfile.GNU_FORMAT,
                  encoding='utf-8', errors='surrogateescape') as archive:
    for entry in entries:
        if entry['type'] == 'sparse':
            info, data = sparse_info(entry)
            archive.addfile(info, io.BytesIO(data))
            continue
        info = tarfile.TarInfo(name_of(entry['name']))
        info.type = types[entry['type']]
        info.mode = entry.get('mode', 0o755 if entry['type'] == 'dir' else 0o644)
        info.mtime = 1700000000
        data = entry.get('data', '').encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))
        else:
            info.linkname = name_of(entry.get('target', ''))
            archive.addfile(info)
