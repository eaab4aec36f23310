"""Writes the seeds of the second block's mode, notice, instance, page, query, container, launch,
named endpoint, tagged object and entry list interfaces into fuzz/ipc/second_block_corpus/ (the
directory given, by default that one), named <name>.<Interface>.<ordinal>[.reply].e<N> as the
block's corpus test reads them."""
import os
import struct
import sys

out = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/second_block_corpus'
NONE = 0xffffffff


class B:
    def __init__(s, size):
        s.b = bytearray()
        s.top = s.struct(size)

    def alloc(s, n):
        n = (n + 7) // 8 * 8
        at = len(s.b)
        s.b += bytes(n)
        return at

    def struct(s, size):
        at = s.alloc(size)
        s.b[at:at + 8] = struct.pack('<II', size, 0)
        return at

    def put(s, at, fmt, *v):
        s.b[at:at + struct.calcsize(fmt)] = struct.pack(fmt, *v)

    def link(s, field, target):
        s.put(field, '<Q', target - field)

    def text(s, field, t):
        t = t.encode()
        at = s.alloc(8 + len(t))
        s.put(at, '<II', 8 + len(t), len(t))
        s.b[at + 8:at + 8 + len(t)] = t
        s.link(field, at)

    def linked(s, field, size):
        at = s.struct(size)
        s.link(field, at)
        return at


def write(name, b):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(bytes(b.b))


b = B(16)
b.put(8, '<I', 9)
write('mode-9.ModeSettingsSink.2.e0', b)
b = B(16)
b.put(8, '<I', NONE)
write('mode-all-ones.ModeSettingsSink.2.e0', b)

b = B(24)
b.text(16, 'hello')
write('null-record.NoticeSink.1.e0', b)
b = B(24)
b.text(b.linked(8, 16) + 8, 'kept')
b.text(16, 'text')
write('record.NoticeSink.1.e0', b)

b = B(32)
b.put(16, '<B', 0xff)
write('both-flags.InstanceReportHost.5.e0', b)
write('null-text-and-url.InstanceReportHost.6.e0', B(32))
b = B(24)
b.put(8, '<II', NONE, 0)
b.put(16, '<I', NONE)
write('no-endpoints.InstanceReportHost.2.e0', b)

b = B(24)
b.text(8, 'hi')
write('null-message.PageServiceHost.6.e0', b)
b = B(24)
b.text(8, 't')
b.text(b.linked(16, 16) + 8, 'not a url')
write('bad-url.PageServiceHost.8.e17', b)

write('zero-union-null-text.WideQueryHost.25.reply.e0', B(32))
b = B(32)
b.put(8, '<I', 3)
write('null-value.ResultQueryHost.2.reply.e0', b)

b = B(16)
b.put(8, '<B', 0xfe)
write('byte-fe.QueryReplyHost.2.e0', b)
b = B(16)
b.text(b.linked(b.linked(8, 24) + 16, 16) + 8, 'not a url')
write('bad-url.QueryReplyHost.0.e17', b)

write('null-record.ObjectContainerSink.0.e0', B(24))
write('null-object-and-message.ObjectContainerSink.1.e0', B(24))

b = B(32)
b.put(b.linked(8, 24) + 8, '<q', -4)
b.put(20, '<II', NONE, 0)
write('null-object.TaggedObjectHost.5.e0', b)

b = B(16)
write('empty-list.EntryListProvider.0.reply.e0', b)

b = B(32)
b.linked(b.linked(8, 16) + 8, 24)
b.put(24, '<II', NONE, NONE)
write('zero-token.InstanceHostFactory.0.e17', b)
b = B(24)
b.put(16, '<II', NONE, 0)
write('null-record.InstanceHostFactory.0.reply.e0', b)

b = B(152)
b.put(36, '<I', NONE)
b.put(72, '<II', NONE, 0)
b.put(120, '<II', NONE, 0)
b.put(128, '<III', NONE, NONE, 0)
b.put(32, '<B', 0x02)
write('nulls-second-flag.InstanceLaunchSink.0.e0', b)

b = B(24)
b.put(16, '<I', NONE)
write('no-endpoint.NamedEndpointProvider.0.e0', b)
