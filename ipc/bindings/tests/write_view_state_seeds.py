"""Writes the seeds of the receiving view state, widget update, frame policy and host request
interfaces into fuzz/ipc/second_block_corpus/ (the directory given, by default that one), named
in the corpus test's <name>.<Interface>.<ordinal>.e<N> form."""
import struct
import sys

from seed_payload import Seed, write_seed

out = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/second_block_corpus'


class B(Seed):
    def rect(s, field, x, y, w, h):
        s.put(s.struct(24, field) + 8, '<iiii', x, y, w, h)

    def token(s, field, high, low):
        s.put(s.struct(24, field) + 8, '<QQ', high, low)

    def wrapped_token(s, field, high, low):
        s.token(s.struct(16, field) + 8, high, low)


def write(name, b):
    write_seed(out, name, b)


def viewport(b, field, width=640):
    v = b.struct(64, field)
    b.rect(v + 8, 1, 2, 3, 4)
    b.rect(v + 24, 0x7ffffff0, 0, 0x20, 1)
    b.put(v + 32, '<I', 7)
    b.put(b.struct(16, v + 40) + 8, '<ii', width, 480)
    b.put(b.struct(16, v + 48) + 8, '<ii', -3, 3)
    m = b.array(4, 16, b.struct(16, v + 56) + 8)
    b.put(m + 8, '<16f', *[float(i) for i in range(16)])


# Pointees follow in the order of their fields, as the validator wants them.
def geometry(b, field):
    g = b.struct(112, field)
    b.put(g + 32, '<fff', 1.0, 2.0, 1.0)
    b.put(b.struct(16, g + 48) + 8, '<ii', 10, 20)
    b.array(8, 0, g + 72)
    b.rect(g + 80, 1, 1, 2, 2)


b = B(16); b.put(8, '<i', 2)
write('kind.ViewStateHost.0.e0', b)
b = B(16); b.put(8, '<i', 9)
write('kind-out-of-range.ViewStateHost.0.e17', b)
b = B(16); b.put(8, '<B', 5)
write('flags.ViewStateHost.1.e0', b)
b = B(24); b.rect(8, 0x7ffffff0, 5, 0x20, 6); b.token(16, 0, 0)
write('clamped-rect-zero-token.ViewStateHost.5.e0', b)
b = B(24); b.rect(8, 0, 0, -1, 6); b.token(16, 1, 2)
write('negative-width.ViewStateHost.5.e17', b)
write('no-token.ViewStateHost.7.e0', B(16))
b = B(16); b.wrapped_token(8, 0, 0)
write('zero-token.ViewStateHost.7.e17', b)
b = B(24); b.put(8, '<I', 3); b.wrapped_token(16, 4, 5)
write('typed-token.ViewStateHost.8.e0', b)
b = B(24); b.rect(8, 0, 0, 4, -1); b.put(16, '<I', 1)
write('negative-height.ViewStateHost.10.e17', b)
b = B(24); viewport(b, 8)
write('viewport-without-geometry.ViewStateHost.12.e0', b)
b = B(24); viewport(b, 8); geometry(b, 16)
write('viewport-and-geometry.ViewStateHost.12.e0', b)
b = B(24); viewport(b, 8, -640)
write('viewport-negative-size.ViewStateHost.12.e17', b)
b = B(16); geometry(b, 8)
write('geometry.ViewStateHost.13.e0', b)

write('no-flags.WidgetUpdateSink.2.e0', B(16))
b = B(16); b.put(b.struct(16, 8) + 8, '<B', 3)
write('flags.WidgetUpdateSink.2.e0', b)
b = B(24); b.put(b.struct(16, 8) + 8, '<q', -9); b.rect(16, 0, 0, 1, -1)
write('negative-height.WidgetUpdateSink.0.e17', b)
b = B(16); r = b.struct(24, 8); b.put(r + 8, '<q', 42); b.text(r + 16, 'frame')
write('record.WidgetUpdateSink.3.e0', b)
b = B(16); b.put(b.struct(16, 8) + 8, '<ii', 7, -7)
write('pair.WidgetUpdateSink.5.e0', b)

b = B(32); b.text_struct(8, 'https://policy.test/'); b.put(b.struct(16, 16) + 8, '<q', 5)
write('url-without-text.FramePolicyHost.0.e0', b)
b = B(32); b.text_struct(8, 'not a url'); b.text_struct(24, 'text')
write('bad-url.FramePolicyHost.0.e17', b)
write('empty-policy.FramePolicyHost.1.e0', B(16))

b = B(16); b.put(b.struct(16, 8) + 8, '<ii', -1, 2)
write('negative-size.HostRequestLink.1.e17', b)
b = B(16); b.put(b.struct(24, 8) + 8, '<iif', 1, 2, 0.5)
write('scaled-pair.HostRequestLink.2.e0', b)
write('null-url.HostRequestLink.5.e0', B(16))
b = B(32); b.wrapped_token(8, 1, 0); b.put(16, '<I', 3); b.put(20, '<B', 1); r = b.struct(24, 24); b.text(r + 16, 'why')
write('request.HostRequestLink.7.e0', b)
b = B(32); b.wrapped_token(8, 0, 0); r = b.struct(24, 24); b.text(r + 16, 'why')
write('zero-token.HostRequestLink.7.e17', b)
b = B(32); b.put(16, '<I', 4); r = b.struct(24, 24); b.text(r + 16, 'why')
write('unknown-kind.HostRequestLink.7.e17', b)
b = B(16); b.rect(8, 0x7ffffff0, 0, 0x20, 4)
write('clamped-rect.HostRequestLink.8.e0', b)
