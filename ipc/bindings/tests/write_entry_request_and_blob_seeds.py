"""Writes the seeds of the element-list, URL-scoped and text-pair hosts, the entry-list sink, the
keyed entry, request, image, channel setup, blob map and byte blob hosts into
fuzz/ipc/second_block_corpus/ (the directory given, by default that one), in the corpus test's
<name>.<Interface>.<ordinal>[.reply].e<N> form: one params or reply payload each, its top struct
at byte 0."""
import sys

from seed_payload import Seed, write_seed

out = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/second_block_corpus'


def write(name, b):
    write_seed(out, name, b)


# Three list entries, the second null; the first with only its second text.
b = Seed(16)
slots = b.pointers(8, 3)
for slot, (first, second) in ((slots, (None, 'second')), (slots + 16, ('first', None))):
    e = b.struct(48)
    b.link(slot, e)
    b.put(e + 8, '<i', 3)
    if first is not None:
        b.text(e + 16, first)
    if second is not None:
        b.text(e + 24, second)
    b.put(e + 32, '<QQ', 7, 8)
write('null-second.EntryListSink.1.e0', b)

# A null keyed entry, and an entry record with its text.
b = Seed(24); b.put(16, '<Q', 42)
write('null-entry.KeyedEntryHost.0.e0', b)
b = Seed(16); e = b.struct(32); b.link(8, e); b.put(e + 8, '<q', 4); b.text(e + 16, 'text'); b.put(e + 24, '<I', 3)
write('entry.KeyedEntryHost.1.e0', b)
b = Seed(24); r = b.struct(24); b.link(16, r); b.text(r + 8, 'reply'); b.put(r + 16, '<q', -1); b.put(8, '<I', 5)
write('record.KeyedEntryQueryHost.0.reply.e0', b)


def blob_map(b, field, keys, values, value_count=None):
    rec = b.struct(16)
    b.link(field, rec)
    m = b.struct(24)
    b.link(rec + 8, m)
    ks = b.pointers(m + 8, len(keys))
    for i, k in enumerate(keys):
        b.text(ks + 8 * i, k)
    n = len(values) if value_count is None else value_count
    vs = b.pointers(m + 16, n)
    for i, v in enumerate(values[:n]):
        if v is not None:
            b.text(vs + 8 * i, v)


# Keys [b, a, b] with values [x, absent, y]: delivered as [(a, absent), (b, x)].
b = Seed(24); blob_map(b, 16, ['b', 'a', 'b'], [b'x', None, b'y'])
write('repeated-keys.BlobMapHost.1.e0', b)
b = Seed(24); blob_map(b, 16, ['a', 'b'], [b'x'], 1)
write('uneven.BlobMapHost.1.e17', b)
b = Seed(16)
write('null-value.ChannelSetupHost.1.e0', b)

# Byte blob replies: a synchronous true and an empty list.
b = Seed(16); b.put(8, '<B', 1)
write('stored.ByteBlobHost.2.reply.e0', b)
b = Seed(16); b.pointers(8, 0)
write('empty.ByteBlobHost.5.reply.e0', b)
b = Seed(16); b.text(8, b'')
write('empty-bytes.ByteBlobHost.4.e0', b)

# A reply with neither token nor origin; labelled text triples with a null element.
b = Seed(24)
write('none.UrlScopedHost.3.reply.e0', b)
b = Seed(16)
slots = b.pointers(8, 2)
t = b.struct(48); b.link(slots, t); b.text(t + 8, 'a'); b.text(t + 16, '1'); b.text(t + 32, '3'); b.put(t + 40, '<i', 4)
write('labels.TextPairHost.2.e0', b)

# The reply unions: a code, a record list with a null element, and no value.
b = Seed(24); b.put(8, '<IIIi', 16, 0, 5, 0)
write('code.NamedRequestHost.4.reply.e0', b)
b = Seed(24)
write('none.NamedRequestHost.4.reply.e0', b)
b = Seed(24); b.put(8, '<II', 16, 1)
slots = b.pointers(16, 2)
r = b.struct(24); b.link(slots, r); b.text(r + 8, 'r'); b.put(r + 16, '<q', 4)
write('list.RequestRecordHost.3.reply.e0', b)
b = Seed(16); s = b.struct(24); b.link(8, s); b.put(s + 8, '<I', 3); b.text(s + 16, 'why')
write('status.RequestRecordHost.4.reply.e0', b)

# A bitmap request without a description, and the fieldless image list calls.
b = Seed(32); f = b.struct(16); b.link(16, f); b.put(f + 8, '<BxxxI', 5, 12); b.put(24, '<B', 1)
write('null-description.BitmapRequestHost.2.e0', b)
b = Seed(16); b.put(8, '<I', 7)
write('value.ImageListHost.0.e0', b)
