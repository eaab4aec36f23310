"""Writes seeds of the second block's shared record readers into
fuzz/ipc/second_block_shared_records_corpus/ (the directory given, by default that one): byte 0
picks the reader (ipc/bindings/tests/second_block_shared_records_input.h), the rest is the
payload."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/second_block_shared_records_corpus'


class B:
    def __init__(s, size):
        s.b = bytearray()
        s.top = s.struct(size)

    def alloc(s, n):
        n = (n + 7) // 8 * 8
        at = len(s.b)
        s.b += bytes(n)
        return at

    def struct(s, size, version=0):
        at = s.alloc(size)
        s.b[at:at + 8] = struct.pack('<II', size, version)
        return at

    def put(s, at, fmt, *v):
        s.b[at:at + struct.calcsize(fmt)] = struct.pack(fmt, *v)

    def link(s, field, target):
        s.put(field, '<Q', target - field)

    def array(s, field, width, n):
        at = s.alloc(8 + width * n)
        s.put(at, '<II', 8 + width * n, n)
        s.link(field, at)
        return at

    def text(s, field, t):
        t = t.encode()
        at = s.array(field, 1, len(t))
        s.b[at + 8:at + 8 + len(t)] = t

    def text16(s, field, t):
        holder = s.struct(16)
        s.link(field, holder)
        units = t.encode('utf-16-le')
        at = s.array(holder + 8, 2, len(t))
        s.b[at + 8:at + 8 + len(units)] = units

    def linked(s, field, size, version=0):
        at = s.struct(size, version)
        s.link(field, at)
        return at


def write(name, which, b):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes([which]) + bytes(b.b))


# A root with two texts and a version-6 tree with a child of kind 9 (read as 1).
b = B(24)
texts = b.array(8, 8, 2)
b.text16(texts + 8, 'root text')
tree = b.linked(16, 144, 6)
b.text16(tree + 8, 'tree')
b.put(tree + 52, '<I', 3)
b.text(tree + 96, 'later')
b.put(tree + 128, '<B', 1)
children = b.array(tree + 88, 8, 2)
child = b.linked(children + 8, 96)
b.put(child + 52, '<I', 9)
body = b.linked(tree + 80, 32)
elements = b.array(b.linked(body + 16, 16) + 8, 8, 1)
element = b.linked(elements + 8, 24)
b.put(element + 8, '<I', 3)
b.text(element + 16, 'bytes')
write('tree-root-version-6', 0, b)

# An owned-handle record with a mode value of mode 0xffffffff and one bundle.
b = B(24)
mode = b.linked(8, 40)
b.put(mode + 16, '<I', 0xffffffff)
bundles = b.array(mode + 24, 8, 1)
bundle = b.linked(bundles + 8, 40)
b.text(bundle + 8, 'name')
b.put(16, '<II', 0xffffffff, 0)
write('owned-handle-mode-all-ones', 1, b)

# A container state with a label, a token and two numbers.
b = B(80)
b.text(24, 'label')
b.text(48, 'name')
token = b.linked(56, 24)
b.put(token + 8, '<QQ', 1, 2)
numbers = b.array(72, 4, 2)
b.put(numbers + 8, '<II', 3, 4)
b.put(40, '<II', 0xffffffff, 0)
write('container-state', 2, b)

# A first-party partition key of https://a.example without a nonce.
b = B(48)
for field in (8,):
    b.text(b.linked(field, 16) + 8, 'https://a.example')
for field in (16, 40):
    site = b.linked(field, 16)
    b.text(b.linked(site + 8, 16) + 8, 'https://a.example')
write('partition-key-first-party', 3, b)

# Two tagged objects, the second null.
b = B(16)
objects = b.array(8, 8, 2)
tagged = b.linked(objects + 8, 24)
b.put(tagged + 8, '<q', -4)
write('tagged-objects', 4, b)

# One listed entry with a detail, and a null one.
b = B(16)
entries = b.array(8, 8, 2)
entry = b.linked(entries + 8, 48)
b.text(entry + 8, 'n')
b.text16(entry + 24, 'T')
b.put(entry + 36, '<B', 0xff)
details = b.array(entry + 40, 8, 1)
detail = b.linked(details + 8, 32)
b.text(detail + 8, 'a')
write('listed-entries', 5, b)
