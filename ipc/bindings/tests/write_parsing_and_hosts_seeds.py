"""Writes the seeds of the parsing service's parsers, the container parser and the content
transfer, URL query, notification, timing report and application description interfaces into
fuzz/ipc/second_block_corpus/ (the directory given, by default that one), in the corpus test's
<name>.<Interface>.<ordinal>[.reply].e<N> form: one params or reply payload each, its top struct
at byte 0."""
import sys

from seed_payload import Seed, write_seed

out = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/second_block_corpus'


def write(name, b):
    write_seed(out, name, b)


b = Seed(24); b.text(8, '{"a": [1, 2.5]}'); b.put(16, '<I', 1)
write('text.TextParserA.0.e0', b)
b = Seed(32); b.put(8, '<IIi', 16, 2, 42)
write('tree.TextParserA.0.reply.e0', b)
b = Seed(32); b.put(8, '<II', 0, 2); b.text(24, 'Line 1, Column 1')
write('error-only.TextParserC.0.reply.e0', b)
b = Seed(16); b.text(8, '[1, "two"]')
write('list.ItemParser.3.e0', b)
b = Seed(24); e = b.struct(24); b.link(16, e); b.put(e + 8, '<I', 3); b.text(e + 16, 'truncated')
write('error-record.ContainerParser.2.reply.e0', b)
write('both-null.ContainerParser.0.reply.e0', Seed(24))

b = Seed(16); b.put(8, '<II', 2, 1)
write('first-word-unchecked.ContentTransferHost.1.e0', b)
b = Seed(16); b.put(8, '<I', 2)
write('selector-2.ContentTransferHost.0.e16', b)
b = Seed(16); m = b.struct(24); b.link(8, m); pairs = (('zeta', 'z'), ('alpha', 'a'), ('mid', 'm'))
keys = b.pointers(m + 8, 3)
for i, (k, _) in enumerate(pairs):
    b.text(keys + 8 * i, k)
values = b.pointers(m + 16, 3)
for i, (_, v) in enumerate(pairs):
    b.text_struct(values + 8 * i, v)
write('unsorted-map.ContentTransferHost.16.e0', b)
b = Seed(32); b.text_struct(8, 'format')
write('empty-union.ContentTransferHost.19.e0', b)

for status, error in ((-16, 0), (0, 0), (-17, 17), (1, 17)):
    b = Seed(32); b.text(8, 'text'); b.put(24, '<i', status)
    write('status%d.UrlQueryHost.0.reply.e%d' % (status, error), b)
b = Seed(24); b.text_struct(8, 'https://a.test/'); b.put(16, '<B', 4)
write('third-bit.UrlQueryHost.6.e0', b)
b = Seed(40); b.text(8, 'label'); b.text_struct(16, 'https://b.test/'); v = b.struct(16); b.link(32, v); b.put(v + 8, '<q', -3)
write('stamp.UrlQueryHost.16.e0', b)

b = Seed(32); b.put(8, '<q', 4); b.text(16, 'tag'); b.put(24, '<B', 0xfe)
write('bool-fe.NotificationHost.5.e0', b)
write('no-fields.NotificationHost.0.e0', Seed(8))

b = Seed(48); b.put(8, '<II', 4, 5)
write('all-null.TimingReportHost.9.reply.e0', b)
b = Seed(16); b.put(8, '<B', 3)
write('two-bools.TimingReportHost.8.e0', b)

write('null-record.AppDescriptionSource.0.reply.e0', Seed(24))
