#!/usr/bin/env python3
"""Writes the corpus seeds of the forwarders, command, event, URL and record list interfaces into
fuzz/ipc/second_block_corpus/ (names as second_block_corpus_test.cc reads them):

    ipc/bindings/tests/write_forwarder_seeds.py [DIR]
"""

import os
import struct
import sys


def header(size):
    return struct.pack('<II', size, 0)


def text(value):
    body = struct.pack('<II', 8 + len(value), len(value)) + value
    return body + b'\0' * (-len(body) % 8)


SEEDS = {
    'null-receiver.InterfaceRequestForwarder.0.e0': header(16) + b'\0' * 8,
    # +8 value 5, +16 the text "x" right after the struct, +24 no pair.
    'null-pair.TextTokenSink.0.e0': header(32) + struct.pack('<I4xQQ', 5, 16, 0) + text(b'x'),
    'five-flags.FlagsAndQueriesHost.0.e0': header(16) + bytes([0x1f]) + b'\0' * 7,
    'second-flag.StateCommandHost.9.e0': header(16) + bytes([0x2, 0, 0, 0]) + struct.pack('<I', 77),
    'absent-id.TaggedIdEventSink.7.e0': header(24) + b'\0' * 16,
    'no-fields.TaggedIdEventSink.8.e0': header(8),
    'null-pair-and-optionals.StateEventSink.5.e0': header(32) + b'\0' * 24,
    'unknown-state.StateEventSink.0.e17': header(16) + struct.pack('<I4x', 7),
    'two-null-lists.RecordListHost.2.e0': header(24) + b'\0' * 16,
    'index.IndexedTextSink.1.e0': header(16) + struct.pack('<i4x', 5),
    'two-null-lists.UrlImageFetcher.0.reply.e0': header(32) + struct.pack('<i', 3) + b'\0' * 20,
    'null-setup-and-value.EndpointSetupSink.0.e0': header(40) + struct.pack('<III', 0xFFFFFFFF, 3, 4) + b'\0' * 20,
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', '..', '..', 'fuzz', 'ipc', 'second_block_corpus')
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
