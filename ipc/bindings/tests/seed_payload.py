"""The byte builder of the seed writers (write_*_seeds.py): a payload made in the order its objects
are added, each 8-aligned and zero-filled, pointers relative to their own field."""
import os
import struct


class Seed:
    """`Seed(size)` starts with its top struct (`top`, byte 0); `Seed()` starts empty. Methods that
    take a `field` link it to what they add (None: not linked) and answer where that starts."""

    def __init__(s, size=None):
        s.b = bytearray()
        if size is not None:
            s.top = s.struct(size)

    def alloc(s, n):
        at = len(s.b)
        s.b += bytes((n + 7) // 8 * 8)
        return at

    def put(s, at, fmt, *v):
        s.b[at:at + struct.calcsize(fmt)] = struct.pack(fmt, *v)

    def link(s, field, target):
        s.put(field, '<Q', target - field)

    def struct(s, size, field=None, version=0):
        at = s.alloc(size)
        s.put(at, '<II', size, version)
        if field is not None:
            s.link(field, at)
        return at

    def linked(s, field, size, version=0):
        return s.struct(size, field, version)

    def array(s, width, n, field=None):
        at = s.alloc(8 + width * n)
        s.put(at, '<II', 8 + width * n, n)
        if field is not None:
            s.link(field, at)
        return at

    def pointers(s, field, n):
        """An array of n pointers at field; answers where the first one is."""
        return s.array(8, n, field) + 8

    def text(s, field, t):
        """A byte array of t (text or bytes)."""
        t = t if isinstance(t, bytes) else t.encode()
        at = s.array(1, len(t), field)
        s.b[at + 8:at + 8 + len(t)] = t
        return at

    def text_struct(s, field, t):
        """A 16-byte struct whose field at 8 is the text."""
        return s.text(s.struct(16, field) + 8, t)

    def text16(s, field, t):
        """A 16-byte struct whose field at 8 is an array of t's UTF-16 units."""
        units = t.encode('utf-16-le')
        at = s.array(2, len(t), s.struct(16, field) + 8)
        s.b[at + 8:at + 8 + len(units)] = units
        return at


def write_seed(directory, name, seed, prefix=b''):
    with open(os.path.join(directory, name), 'wb') as f:
        f.write(prefix + bytes(seed.b))
