#!/usr/bin/env python3
"""Writes the capture records as senders of every version lay them out, from the layouts of
capture/ipc/capture_records.h, capture_metadata_records.h and bitmap_payload.h:
<name>.<validator>.e<code> files for ValidationTest.OutsideCorpus.

Usage: write_capture_record_payloads.py OUT_DIR

Each options, entry and text record of a known version has that version's size and carries the
fields that version knows (e0); a later version's field bytes are not written. The refused ones:
a struct shorter than its version's size (e2), a text record without its first text (e8) and a
bitmap kind outside 0 and 1 (e16). The copies kept in tests/corpus were written by this script.
"""
import os
import struct
import sys

OPTIONS_SIZES = {0: 16, 1: 24, 2: 24, 3: 24, 4: 24, 5: 24, 6: 24, 7: 24, 8: 32, 9: 40, 10: 48,
                 11: 56, 12: 56, 13: 56, 14: 56, 15: 64, 16: 64}
ENTRY_SIZES = {0: 24, 1: 24, 2: 32, 3: 40, 8: 40, 9: 48}
TEXT_SIZES = {0: 32, 16: 32, 17: 40, 18: 40}


class Payload:
    """Objects appended in visiting order; pointers are offsets from the pointer field itself."""

    def __init__(self):
        self.data = bytearray()

    def struct(self, size, version=0):
        at = len(self.data)
        self.data += struct.pack('<II', size, version) + bytes(size - 8)
        return at

    def array(self, count, width, payload=b''):
        at = len(self.data)
        self.data += struct.pack('<II', 8 + count * width, count) + payload
        self.data += bytes(-len(self.data) % 8)
        return at

    def text(self, value):
        raw = value.encode()
        return self.array(len(raw), 1, raw)

    def put(self, at, fmt, *values):
        struct.pack_into('<' + fmt, self.data, at, *values)

    def link(self, field, target):
        self.put(field, 'Q', target - field)


def text_record(p, version, first='one'):
    at = p.struct(TEXT_SIZES[version], version)
    bits = 0b1 | (0b10 if version >= 17 else 0) | (0b100 if version >= 18 else 0)
    p.put(at + 24, 'B', bits)
    if first is not None:
        p.link(at + 8, p.text(first))
    p.link(at + 16, p.text('two'))
    if version >= 17:
        p.link(at + 32, p.text('extra'))
    return at


def options_record(p, version):
    at = p.struct(OPTIONS_SIZES[version], version)
    p.put(at + 8, 'i', 100 + version)
    known = {0: 0, 1: 2, 2: 4, 3: 6, 4: 12, 5: 14, 6: 16}
    p.put(at + 12, 'B', sum(1 << bit for bit, since in known.items() if version >= since))
    for offset, since in ((16, 1), (20, 7), (24, 8), (28, 11), (48, 11)):
        if version >= since:
            p.put(at + offset, 'i', offset)
    if version >= 9:
        p.link(at + 32, p.text('options'))
    if version >= 10:
        p.link(at + 40, p.array(3, 4, struct.pack('<iii', 1, 2, 3)))
    if version >= 15:
        p.link(at + 56, text_record(p, 18))
    return at


def entry_record(p, version):
    at = p.struct(ENTRY_SIZES[version], version)
    p.link(at + 8, options_record(p, 16))
    p.put(at + 16, 'i', 7)
    if version >= 2:
        p.link(at + 24, p.text('entry'))
    for field, since in ((32, 3), (40, 9)):
        if version >= since:
            token = p.struct(24)
            p.link(at + field, token)
            p.put(token + 8, 'QQ', field, since)
    return at


def bitmap(p, kind, version=5):
    at = p.struct(32 if version >= 5 else 24, version)
    p.put(at + 8, 'II', 2, 1)
    p.link(at + 16, p.array(8, 1, bytes(range(8))))
    if version >= 5:
        p.put(at + 24, 'i', kind)
    return at


def main():
    out = sys.argv[1]
    files = {}
    for v in OPTIONS_SIZES:
        p = Payload()
        options_record(p, v)
        files['options-v%d.ValidateCaptureOptionsRecord.e0' % v] = p.data
    for v in ENTRY_SIZES:
        p = Payload()
        entry_record(p, v)
        files['entry-v%d.ValidateCaptureEntryRecord.e0' % v] = p.data
    for v in TEXT_SIZES:
        p = Payload()
        text_record(p, v)
        files['text-v%d.ValidateCaptureTextRecord.e0' % v] = p.data
    p = Payload()
    p.struct(16, 5)  # version 5 needs 24 bytes
    files['options-short.ValidateCaptureOptionsRecord.e2'] = p.data
    p = Payload()
    text_record(p, 18, first=None)
    files['text-no-first.ValidateCaptureTextRecord.e8'] = p.data
    for kind, code in ((0, 0), (1, 0), (2, 16)):
        p = Payload()
        bitmap(p, kind)
        files['bitmap-kind%d.ValidateBitmapPayload.e%d' % (kind, code)] = p.data
    p = Payload()
    bitmap(p, 7, version=4)  # no kind before version 5
    files['bitmap-v4.ValidateBitmapPayload.e0'] = p.data
    for name, data in files.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(bytes(data))


if __name__ == '__main__':
    main()
