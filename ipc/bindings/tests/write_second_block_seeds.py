"""Writes the second block's seeds of the nested frame-host messages and the record readers into
fuzz/ipc/second_block_corpus/ (the directory given, by default that one). Named seeds follow the
corpus test's <name>.<Interface>.<ordinal>[.reply].e<N> form; the record seeds start with the
byte that picks the reader and the byte 4 (ipc/bindings/tests/second_block_input.h)."""
import struct
import sys

from seed_payload import Seed, write_seed

out = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/second_block_corpus'


def write(name, b, prefix=b''):
    write_seed(out, name, b, prefix)


def rect(b, field, fmt, x, y, w, h):
    r = b.struct(24)
    b.link(field, r)
    b.put(r + 8, fmt * 4, x, y, w, h)


b = Seed(24); b.put(8, '<B', 1); b.put(12, '<i', 3); rect(b, 16, 'i', 10, 0, 0x7fffffff, 1)
write('clamped-rect.FrameHostLink.47.e0', b)
b = Seed(24); rect(b, 16, 'i', 0, 0, -1, 1)
write('negative-width.FrameHostLink.47.e17', b)
b = Seed(24); rect(b, 8, 'f', 0, 0, -0.5, 1)
write('negative-float-width.FrameHostLink.23.e17', b)
b = Seed(24); rect(b, 8, 'f', 0, 0, 1.1920929e-07, 2)
write('threshold-float-width.FrameHostLink.23.e0', b)
b = Seed(16); w = b.struct(16); b.link(8, w); t = b.struct(24); b.link(w + 8, t)
write('zero-token.FrameHostLink.54.e17', b)
b = Seed(16); w = b.struct(16); b.link(8, w); t = b.struct(24); b.link(w + 8, t); b.put(t + 8, '<QQ', 1, 2)
write('wrapped-token.FrameHostLink.54.e0', b)
write('no-token.FrameHostLink.54.e0', Seed(16))
write('empty-union.FrameHostLink.53.e0', Seed(32))
b = Seed(32); b.put(8, '<II', 16, 1); w = b.struct(16); b.link(16, w); t = b.struct(24); b.link(w + 8, t)
b.put(t + 8, '<QQ', 5, 6); f = b.struct(40); b.link(24, f); b.text(f + 8, 'flags'); b.put(f + 28, '<B', 5)
write('token-and-flags.FrameHostLink.53.e0', b)
b = Seed(16); b.put(8, '<B', 0xfe)
write('bool-fe.FrameHostLink.44.e0', b)
write('null-text.FrameHostLink.41.e0', Seed(24))
b = Seed(16); b.put(8, '<B', 1)
write('accepted.FrameHostLink.41.reply.e0', b)
write('null-size.FrameHostLink.62.e0', Seed(16))
b = Seed(24); b.put(16, '<I', 4)
write('visibility-past-highest.FrameHostLink.33.e17', b)
b = Seed(32); b.text_struct(8, b'\xff\xfe')
write('text-value-not-utf8.FrameHostLink.48.e17', b)
b = Seed(32); b.text_struct(8, 'caf\u00e9'); b.put(16, '<i', 7)
write('text-value.FrameHostLink.48.e0', b)
b = Seed(16); a = b.array(8, 2); b.link(8, a); s = b.struct(32); b.link(a + 8, s); sizes = b.array(8, 1)
b.link(s + 24, sizes); one = b.struct(16); b.link(sizes + 8, one); b.put(one + 8, '<ii', 16, 32)
write('image-sizes-null-second.FrameHostLink.45.e0', b)
b = Seed(16); a = b.array(8, 1); b.link(8, a); s = b.struct(32); b.link(a + 8, s); sizes = b.array(8, 1)
b.link(s + 24, sizes); one = b.struct(16); b.link(sizes + 8, one); b.put(one + 8, '<ii', -1, 32)
write('image-size-negative.FrameHostLink.45.e17', b)

# The record readers: 0 document load, 1 load request, 2 load start, 3 image sizes, 4 text map,
# 5 bitmap, 6 flagged text triple, 7 text value, signed pair and token variant, 8 optional union.
write('document-load-null-pointers', Seed(304), b'\x00\x04')
b = Seed(304)
m = b.struct(24); b.link(248, m); k = b.array(4, 3); b.link(m + 8, k); b.put(k + 8, '<iii', 3, 1, 3)
bits = b.alloc(16); b.put(bits, '<IIB', 9, 3, 1); b.link(m + 16, bits)
write('document-load-repeated-id', b, b'\x00\x04')
b = Seed(136); b.put(44, '<I', 3); b.text(80, 'POST')
write('load-request-post', b, b'\x01\x04')
b = Seed(112); h = b.struct(16); b.link(8, h); t = b.struct(24); b.link(h + 8, t)
write('load-start-zero-token', b, b'\x02\x04')
b = Seed(32); sizes = b.array(8, 1); b.link(24, sizes); one = b.struct(16); b.link(sizes + 8, one); b.put(one + 8, '<ii', -1, 1)
write('image-sizes-negative-width', b, b'\x03\x04')
b = Seed(16); m = b.struct(24); b.link(8, m)
for field, texts in ((m + 8, ('Accept', 'accept')), (m + 16, ('1', '2'))):
    a = b.array(8, 2); b.link(field, a)
    for i, t in enumerate(texts):
        b.text(a + 8 + 8 * i, t)
write('text-map-accept-twice', b, b'\x04\x04')
b = Seed(48); b.text(24, 'one'); b.put(16, '<B', 7)
write('flagged-text-triple', b, b'\x06\x04')
b = Seed(24); b.text(8, 'caf\u00e9'.encode('utf-8'))
write('text-value-utf8', b, b'\x07\x04')
b = Seed(24); b.text(8, b'a\xff')
write('text-value-not-utf8', b, b'\x07\x04')
b = Seed(16); b.put(0, '<II', 0, 0)
write('optional-union-empty', b, b'\x08\x04')
