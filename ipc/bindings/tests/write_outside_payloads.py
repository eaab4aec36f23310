#!/usr/bin/env python3
"""Writes payloads the validators accept, as a sender of our own could make them:
<name>.<validator>.e0 files for ValidationTest.OutsideCorpus.

Usage: write_outside_payloads.py OUT_DIR

Laid out otherwise than our writers lay them out:
- A completion-status tree whose objects follow in the order the validators visit them, each
  behind a gap of unused bytes, with non-zero padding and a flags byte whose unused bits are set.
- Fence tokens whose namespace word's upper bytes are not the sign of its low byte (the reader
  takes the low byte), one of them with a verified byte that has other bits set.

Canonical (canonical-<name>): the same values laid out exactly as the wire format fixes them:
objects in visiting order, each right after the one before at the next multiple of 8, padding,
gaps and unused bits zero, a fence token's namespace word the sign extension of its low byte.
Our writers must make these very bytes of the values they read. The copies kept in tests/corpus
were written by this script.
"""
import os
import struct
import sys


class Payload:
    """Objects appended in visiting order; pointers are offsets from the pointer field itself."""

    def __init__(self, gap=0, fill=0, pad=0xA5):
        self.data = bytearray()
        self.gap = gap
        self.fill = fill
        self.pad = pad

    def struct(self, size, version=0):
        if self.data:
            self.data += bytes([self.fill]) * self.gap
        at = len(self.data)
        self.data += struct.pack('<II', size, version) + bytes(size - 8)
        return at

    def text(self, value):
        self.data += bytes([self.fill]) * self.gap
        at = len(self.data)
        raw = value.encode()
        self.data += struct.pack('<II', 8 + len(raw), len(raw)) + raw
        pad = -len(self.data) % 8
        self.data += bytes([self.fill or self.pad]) * pad  # padding nobody reads
        return at

    def put(self, at, fmt, *values):
        struct.pack_into('<' + fmt, self.data, at, *values)

    def link(self, field, target):
        self.put(field, 'Q', target - field)


def completion_status(canonical=False):
    p = Payload(gap=8, fill=0x5A) if not canonical else Payload(pad=0)
    root = p.struct(104)
    p.put(root + 8, 'ii', -2, 3)  # error codes
    # Flags a, b and d, and (not canonical) bit 7, which nothing reads.
    p.put(root + 16, 'B', 0x0B if canonical else 0x8B)
    p.put(root + 20, 'i', 2)
    p.put(root + 32, 'qqq', 4096, 1000, 2000)
    p.put(root + 64, 'i', 5)
    time = p.struct(16)  # field 24, the completion time
    p.link(root + 24, time)
    p.put(time + 8, 'q', 123456789)
    info = p.struct(40)  # field 56, the error record: its text, then its token
    p.link(root + 56, info)
    p.put(info + 8, 'ii', 7, 1)
    p.put(info + 24, 'i', 2)
    p.put(info + 28, 'B', 0x01 if canonical else 0x03)  # its flag, and a bit beside it
    p.link(info + 16, p.text('error text'))
    token = p.struct(24)
    p.link(info + 32, token)
    p.put(token + 8, 'QQ', 11, 12)
    proxy = p.struct(24)  # field 88: the proxy server and its host
    p.link(root + 88, proxy)
    p.put(proxy + 8, 'i', 1)
    host = p.struct(24)
    p.link(proxy + 16, host)
    p.link(host + 8, p.text('proxy.test'))
    p.put(host + 16, 'H', 8080)
    boxed = p.struct(16)  # field 96
    p.link(root + 96, boxed)
    p.put(boxed + 8, 'i', -9)
    return bytes(p.data)


def fence_token(verified_byte, namespace_word):
    p = Payload()
    root = p.struct(32)
    p.put(root + 8, 'B', verified_byte)
    p.put(root + 12, 'I', namespace_word)
    p.put(root + 16, 'QQ', 0x1122334455667788, 42)
    return bytes(p.data)


def main():
    out = sys.argv[1]
    files = {
        'visit-order.ValidateCompletionStatus.e0': completion_status(),
        # Namespace 5 in a word of 0x7F00AB05, verified with two more bits set.
        'wide-namespace.ValidateFenceTokenPayload.e0': fence_token(0x07, 0x7F00AB05),
        # No namespace (low byte 0xFF) in a word of 0x000000FF, unverified.
        'short-none.ValidateFenceTokenPayload.e0': fence_token(0x00, 0x000000FF),
        'canonical-completion-status.ValidateCompletionStatus.e0': completion_status(canonical=True),
        'canonical-namespace.ValidateFenceTokenPayload.e0': fence_token(0x01, 0x00000005),
        'canonical-none.ValidateFenceTokenPayload.e0': fence_token(0x00, 0xFFFFFFFF),
    }
    for name, data in files.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
