"""Writes the seeds of the second block's mode, notice, instance, page, query, container, launch,
named endpoint, tagged object and entry list interfaces into the block's corpus
(fuzz/ipc/second_block_corpus/, or the first directory given), named
<name>.<Interface>.<ordinal>[.reply].e<N> as its corpus test reads them, and the seeds of the shared
record readers into fuzz/ipc/second_block_shared_records_corpus/ (or the second directory given):
byte 0 picks the reader (ipc/bindings/tests/second_block_shared_records_input.h), the rest is the
payload."""
import struct
import sys

from seed_payload import Seed, write_seed

messages = sys.argv[1] if len(sys.argv) > 1 else 'fuzz/ipc/second_block_corpus'
records = sys.argv[2] if len(sys.argv) > 2 else 'fuzz/ipc/second_block_shared_records_corpus'
NONE = 0xffffffff


def write(name, b):
    write_seed(messages, name, b)


def write_record(name, which, b):
    write_seed(records, name, b, bytes([which]))


# --- messages ---------------------------------------------------------------------------------

b = Seed(16)
b.put(8, '<I', 9)
write('mode-9.ModeSettingsSink.2.e0', b)
b = Seed(16)
b.put(8, '<I', NONE)
write('mode-all-ones.ModeSettingsSink.2.e0', b)

b = Seed(24)
b.text(16, 'hello')
write('null-record.NoticeSink.1.e0', b)
b = Seed(24)
b.text(b.linked(8, 16) + 8, 'kept')
b.text(16, 'text')
write('record.NoticeSink.1.e0', b)

b = Seed(32)
b.put(16, '<B', 0xff)
write('both-flags.InstanceReportHost.5.e0', b)
write('null-text-and-url.InstanceReportHost.6.e0', Seed(32))
b = Seed(24)
b.put(8, '<II', NONE, 0)
b.put(16, '<I', NONE)
write('no-endpoints.InstanceReportHost.2.e0', b)

b = Seed(24)
b.text(8, 'hi')
write('null-message.PageServiceHost.6.e0', b)
b = Seed(24)
b.text(8, 't')
b.text(b.linked(16, 16) + 8, 'not a url')
write('bad-url.PageServiceHost.8.e17', b)

write('zero-union-null-text.WideQueryHost.25.reply.e0', Seed(32))
b = Seed(32)
b.put(8, '<I', 3)
write('null-value.ResultQueryHost.2.reply.e0', b)

b = Seed(16)
b.put(8, '<B', 0xfe)
write('byte-fe.QueryReplyHost.2.e0', b)
b = Seed(16)
b.text(b.linked(b.linked(8, 24) + 16, 16) + 8, 'not a url')
write('bad-url.QueryReplyHost.0.e17', b)

write('null-record.ObjectContainerSink.0.e0', Seed(24))
write('null-object-and-message.ObjectContainerSink.1.e0', Seed(24))

b = Seed(32)
b.put(b.linked(8, 24) + 8, '<q', -4)
b.put(20, '<II', NONE, 0)
write('null-object.TaggedObjectHost.5.e0', b)

b = Seed(16)
write('empty-list.EntryListProvider.0.reply.e0', b)

b = Seed(32)
b.linked(b.linked(8, 16) + 8, 24)
b.put(24, '<II', NONE, NONE)
write('zero-token.InstanceHostFactory.0.e17', b)
b = Seed(24)
b.put(16, '<II', NONE, 0)
write('null-record.InstanceHostFactory.0.reply.e0', b)

b = Seed(152)
b.put(36, '<I', NONE)
b.put(72, '<II', NONE, 0)
b.put(120, '<II', NONE, 0)
b.put(128, '<III', NONE, NONE, 0)
b.put(32, '<B', 0x02)
write('nulls-second-flag.InstanceLaunchSink.0.e0', b)

b = Seed(24)
b.put(16, '<I', NONE)
write('no-endpoint.NamedEndpointProvider.0.e0', b)


# --- shared record readers -------------------------------------------------------------------

# A root with two texts and a version-6 tree with a child of kind 9 (read as 1).
b = Seed(24)
texts = b.array(8, 2, 8)
b.text16(texts + 8, 'root text')
tree = b.linked(16, 144, 6)
b.text16(tree + 8, 'tree')
b.put(tree + 52, '<I', 3)
b.text(tree + 96, 'later')
b.put(tree + 128, '<B', 1)
children = b.array(8, 2, tree + 88)
child = b.linked(children + 8, 96)
b.put(child + 52, '<I', 9)
body = b.linked(tree + 80, 32)
elements = b.array(8, 1, b.linked(body + 16, 16) + 8)
element = b.linked(elements + 8, 24)
b.put(element + 8, '<I', 3)
b.text(element + 16, 'bytes')
write_record('tree-root-version-6', 0, b)

# An owned-handle record with a mode value of mode 0xffffffff and one bundle.
b = Seed(24)
mode = b.linked(8, 40)
b.put(mode + 16, '<I', 0xffffffff)
bundles = b.array(8, 1, mode + 24)
bundle = b.linked(bundles + 8, 40)
b.text(bundle + 8, 'name')
b.put(16, '<II', 0xffffffff, 0)
write_record('owned-handle-mode-all-ones', 1, b)

# A container state with a label, a token and two numbers.
b = Seed(80)
b.text(24, 'label')
b.text(48, 'name')
token = b.linked(56, 24)
b.put(token + 8, '<QQ', 1, 2)
numbers = b.array(4, 2, 72)
b.put(numbers + 8, '<II', 3, 4)
b.put(40, '<II', 0xffffffff, 0)
write_record('container-state', 2, b)

# A first-party partition key of https://a.example without a nonce.
b = Seed(48)
for field in (8,):
    b.text(b.linked(field, 16) + 8, 'https://a.example')
for field in (16, 40):
    site = b.linked(field, 16)
    b.text(b.linked(site + 8, 16) + 8, 'https://a.example')
write_record('partition-key-first-party', 3, b)

# Two tagged objects, the second null.
b = Seed(16)
objects = b.array(8, 2, 8)
tagged = b.linked(objects + 8, 24)
b.put(tagged + 8, '<q', -4)
write_record('tagged-objects', 4, b)

# One listed entry with a detail, and a null one.
b = Seed(16)
entries = b.array(8, 2, 8)
entry = b.linked(entries + 8, 48)
b.text(entry + 8, 'n')
b.text16(entry + 24, 'T')
b.put(entry + 36, '<B', 0xff)
details = b.array(8, 1, entry + 40)
detail = b.linked(details + 8, 32)
b.text(detail + 8, 'a')
write_record('listed-entries', 5, b)
