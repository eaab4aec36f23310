#!/usr/bin/env python3
"""Writes the C++ table of the static transport security data from its JSON list.

Usage: generate_transport_security_static.py INPUT.json OUTPUT.cc [BUILD_TIME]
       generate_transport_security_static.py --list INPUT.json OUTPUT.txt

With --list it writes the same data as a text list that a program reads at run time
(net/tests/transport_security_check): one line per pin set,
"pinset <id> <report URI or -> <accepted Base64 hashes, comma-separated, or -> <rejected ...>",
then one per entry, "entry <name> <bit count> <bits as hex bytes>", names sorted.

Each preload entry becomes its lower-case name and its entry bits, most significant first:
a simple entry (HSTS with subdomains, nothing else) is the single bit 1; any other is 0, then
HSTS include-subdomains, force-HTTPS and has-pins, then with pins the 4-bit pin-set id and, only
when HSTS does not include subdomains, the PKP include-subdomains bit. Names are sorted so that
the reader can search them. BUILD_TIME (seconds since 1970) defaults to SOURCE_DATE_EPOCH, else now.
"""
import base64
import json
import os
import sys
import time


def entry_bits(entry, pinset_ids):
    hsts_sub = bool(entry.get('include_subdomains', False))
    force = entry.get('mode') == 'force-https'
    pins = entry.get('pins')
    if force and hsts_sub and not pins:
        return [1]
    bits = [0, int(hsts_sub), int(force), int(bool(pins))]
    if pins:
        ident = pinset_ids[pins]
        bits += [(ident >> shift) & 1 for shift in (3, 2, 1, 0)]
        if not hsts_sub:
            bits.append(int(bool(entry.get('include_subdomains_for_pinning', False))))
    return bits


def pack(bits):
    data = bytearray((len(bits) + 7) // 8)
    for i, bit in enumerate(bits):
        if bit:
            data[i // 8] |= 0x80 >> (i % 8)
    return data


def digests(hashes):
    out = []
    for text in hashes:
        raw = base64.b64decode(text)
        if len(raw) != 32:
            sys.exit(f'{text}: not a SHA-256 digest')
        out.append(raw)
    return out


def cxx_bytes(data):
    return '{' + ','.join(f'0x{b:02x}' for b in data) + '}'


def load(source):
    with open(source, encoding='utf-8') as f:
        data = json.load(f)
    pinsets = data['pinsets']
    if len(pinsets) > 16:
        sys.exit('at most 16 pin sets')
    pinset_ids = {p['name']: i for i, p in enumerate(pinsets)}
    entries = sorted(data['entries'], key=lambda e: e['name'].lower())
    names = [e['name'].lower() for e in entries]
    if len(set(names)) != len(names):
        sys.exit('a name is listed twice')
    for pinset in pinsets:
        for kind in ('static_spki_hashes', 'bad_static_spki_hashes'):
            digests(pinset[kind])
    return data, pinsets, pinset_ids, entries


def write_list(source, output):
    _, pinsets, pinset_ids, entries = load(source)
    lines = []
    for i, pinset in enumerate(pinsets):
        fields = [pinset.get('report_uri', '') or '-']
        for kind in ('static_spki_hashes', 'bad_static_spki_hashes'):
            fields.append(','.join(pinset[kind]) or '-')
        lines.append(f'pinset {i} ' + ' '.join(fields))
    for entry in entries:
        bits = entry_bits(entry, pinset_ids)
        lines.append(f'entry {entry["name"].lower()} {len(bits)} {pack(bits).hex()}')
    with open(output, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


def main():
    if sys.argv[1] == '--list':
        write_list(sys.argv[2], sys.argv[3])
        return
    source, output = sys.argv[1], sys.argv[2]
    build_time = int(sys.argv[3]) if len(sys.argv) > 3 else int(os.environ.get('SOURCE_DATE_EPOCH', time.time()))
    data, pinsets, pinset_ids, entries = load(source)
    lines = ['// Generated from net/http/transport_security_static.json at build time. Do not edit.',
             '#include "net/http/transport_security_static.h"', '', 'namespace net {', 'namespace {', '']
    for i, pinset in enumerate(pinsets):
        for kind in ('static_spki_hashes', 'bad_static_spki_hashes'):
            values = digests(pinset[kind])
            rows = ''.join(f'    {cxx_bytes(d)},\n' for d in values)
            lines.append(f'const StaticDigest kPinSet{i}_{kind}[] = {{\n{rows}    {{}}}};')
    lines += ['', '}  // namespace', '', 'const StaticPinSet kStaticPinSets[] = {']
    for i, pinset in enumerate(pinsets):
        uri = json.dumps(pinset.get('report_uri', ''))
        lines.append(f'    {{{uri}, kPinSet{i}_static_spki_hashes, {len(pinset["static_spki_hashes"])}, '
                     f'kPinSet{i}_bad_static_spki_hashes, {len(pinset["bad_static_spki_hashes"])}}},')
    lines += ['};', f'const size_t kStaticPinSetCount = {len(pinsets)};', '', 'const StaticPreloadEntry kStaticPreloadEntries[] = {']
    for entry in entries:
        bits = entry_bits(entry, pinset_ids)
        lines.append(f'    {{{json.dumps(entry["name"].lower())}, {cxx_bytes(pack(bits))}, {len(bits)}}},')
    lines += ['};', f'const size_t kStaticPreloadEntryCount = {len(entries)};',
              f'const int64_t kStaticDataBuildTime = {build_time};',
              f'const int64_t kStaticPinListTimestamp = {int(data["pins_timestamp"])};', '', '}  // namespace net', '']
    with open(output, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines))


if __name__ == '__main__':
    main()
