/*
 * Checks that trace bytes arriving in chunks are cut into the same packets wherever the cuts fall,
 * and that bad input is reported. Helpers turn text into encoded packets, frame them, and deflate
 * them into batches or gzip streams. The reader tests feed these bytes to a stream reader and
 * drain the sorter in its context. The front-end tests go through the import front end and look at
 * status, statistics and metadata, including the identifier derived from the first bytes.
 */
#include "trace_processor/importers/trace_stream_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "trace_processor/importers/trace_import_front_end.h"
#include "trace_processor/tests/proto_encode.h"
#include "tracing/base/uuid.h"

namespace trace_processor {
namespace {

using testing::EncodeProto;

// A text that does not encode is reported but does not stop the caller, which goes on with the
// bytes returned.
std::string Encode(const std::string& text) {
  bool ok = false;
  std::string bytes = EncodeProto("Trace", text, &ok);
  EXPECT_TRUE(ok) << text;
  return bytes;
}

// `data` as a zlib stream (gzip framing with `gzip`).
std::string Deflate(const std::string& data, bool gzip = false) {
  // zlib reads the allocator fields during initialisation; zeroing the struct selects its default
  // allocator.
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of the zlib
  // ones.
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY),
            Z_OK);
  // deflate is called once with Z_FINISH, so the buffer must hold the whole result from the start;
  // a shorter one would not give Z_STREAM_END.
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // Cuts the buffer from its upper bound down to the bytes really written.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

using testing::Varint;

// A packet field of the trace stream around `packet`.
std::string Frame(const std::string& packet) { return "\x0a" + Varint(packet.size()) + packet; }
// A packet holding `batch` as its compressed batch.
std::string BatchPacket(const std::string& batch) { return Frame("\x92\x03" + Varint(batch.size()) + batch); }

// The packets the sorter holds, in order, and empties it.
std::vector<std::string> SortedPackets(ImporterContext* context) {
  std::vector<std::string> packets;
  // The bytes are copied out, so the returned strings do not depend on the buffers behind the
  // packets.
  context->sorter.ExtractAll([&](int64_t, uint8_t, const SortablePacket& packet) {
    packets.push_back(std::string(packet.packet.view()));
  });
  return packets;
}

// Feeds `trace` to a new reader in chunks of `chunk_size` (0: one chunk); the sorted packets, or
// a single "error: ..." line.
std::vector<std::string> ReadInChunks(const std::string& trace, size_t chunk_size) {
  ImporterContext context;
  TraceStreamReader reader(&context);
  // For an empty trace the step is 0, but then the loop below does not run at all.
  const size_t step = chunk_size == 0 ? trace.size() : chunk_size;
  for (size_t offset = 0; offset < trace.size(); offset += step) {
    // substr clips the last chunk to what is left. An error discards the packets read before it
    // and returns one line.
    TraceStatus status = reader.ParseTraceChunk(PacketBlob::CopyOf(trace.substr(offset, step)));
    if (!status.ok)
      return {"error: " + status.message};
  }
  // A trace accepted to its end must leave no started packet behind.
  EXPECT_EQ(reader.pending_bytes(), 0u);
  return SortedPackets(&context);
}

// Six packets whose timestamps are not in order. The fourth is longer than 127 bytes, so its
// length takes two varint bytes and a chunk boundary can fall between them.
const char kTrace[] =
    "packet { timestamp: 200 } packet { timestamp: 300 trusted_packet_sequence_id: 2 }"
    "packet { timestamp: 201 } packet { field30: 'a longer packet whose length needs two varint bytes, "
    "...............................................................................................' timestamp: 7 }"
    "packet { timestamp: 250 } packet { timestamp: 251 }";

TEST(TraceStreamReaderTest, EveryChunkSizeGivesTheSamePackets) {
  const std::string trace = Encode(kTrace);
  const std::vector<std::string> whole = ReadInChunks(trace, 0);
  ASSERT_EQ(whole.size(), 6u);
  // The packets with only 200, 201, 250 or 251 take 3 bytes: the tag 0x40 and a two-byte varint,
  // since these values exceed 127. The other two carry a further field.
  EXPECT_EQ(std::count_if(whole.begin(), whole.end(), [](const std::string& p) { return p.size() == 3; }), 4);
  // Size 1 cuts inside every header and every body; the larger sizes move the cuts through the
  // stream and also leave several small packets in one chunk.
  for (size_t size = 1; size <= 64; ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ReadInChunks(trace, size), whole);
  }
}

TEST(TraceStreamReaderTest, PacketsInsideOneChunkShareItsBuffer) {
  ImporterContext context;
  TraceStreamReader reader(&context);
  // Copying the packets would leave this count at 1, and one reference for each packet would make
  // it 3.
  const PacketBlob chunk = PacketBlob::CopyOf(Encode("packet { timestamp: 5 } packet { timestamp: 6 }"));
  ASSERT_TRUE(reader.ParseTraceChunk(chunk).ok);
  EXPECT_EQ(chunk.use_count(), 2);  // the chunk and the sorter's one blob-table entry for both packets
}

TEST(TraceStreamReaderTest, PendingHeaderStates) {
  ImporterContext context;
  TraceStreamReader reader(&context);
  // The packet is shorter than 128 bytes, so its header is the tag and one length byte. The first
  // chunk below is exactly that header, with no body yet.
  const std::string trace = Encode("packet { timestamp: 200 field30: 'abcdefghijklmnopqrstuvwxyz' }");
  ASSERT_TRUE(reader.ParseTraceChunk(PacketBlob::CopyOf(trace.substr(0, 2))).ok);
  EXPECT_EQ(reader.pending_bytes(), 2u);
  // The third byte is the first of the body; it joins the header in the pending bytes.
  ASSERT_TRUE(reader.ParseTraceChunk(PacketBlob::CopyOf(trace.substr(2, 1))).ok);
  EXPECT_EQ(reader.pending_bytes(), 3u);
  // This chunk completes the pending packet and brings another whole one, so both reach the sorter
  // and nothing stays pending.
  ASSERT_TRUE(reader.ParseTraceChunk(PacketBlob::CopyOf(trace.substr(3) + Encode("packet { timestamp: 1 }"))).ok);
  EXPECT_EQ(reader.pending_bytes(), 0u);
  EXPECT_EQ(SortedPackets(&context).size(), 2u);
}

TEST(TraceStreamReaderTest, BadPendingHeadersFail) {
  // Each first part is an unfinished header that has to be accepted; the error can show only with
  // the second part. In the last case the length bytes 80 80 80 80 01 decode to 1 << 28, which is
  // 268435456 or exactly 256 MiB, so that value itself is already refused.
  struct Case {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"zero length", std::string("\x0a", 1), std::string("\x00\x0a\x02\x40\x05", 5)},
      {"not a packet field", std::string("\x12", 1), std::string("\x02\x40\x05", 3)},
      {"overlong varint", std::string("\x0a\xff\xff", 3), std::string(9, '\xff')},
      {"beyond 256 MiB", std::string("\x0a\x80\x80", 3), std::string("\x80\x80\x01", 3)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ImporterContext context;
    TraceStreamReader reader(&context);
    ASSERT_TRUE(reader.ParseTraceChunk(PacketBlob::CopyOf(test.first)).ok);
    EXPECT_FALSE(reader.ParseTraceChunk(PacketBlob::CopyOf(test.second)).ok);
  }
}

TEST(TraceStreamReaderTest, FieldOneNotLengthDelimitedFails) {
  ImporterContext context;
  TraceStreamReader reader(&context);
  // A packet, an ignored field 2, then field 1 as a varint.
  const std::string trace = Encode("packet { timestamp: 5 }") + std::string("\x12\x01x\x08\x05", 5);
  EXPECT_FALSE(reader.ParseTraceChunk(PacketBlob::CopyOf(trace)).ok);
  // The packet ahead of the bad field stays in the sorter although the chunk as a whole failed.
  EXPECT_EQ(SortedPackets(&context).size(), 1u);
}

// A compressed batch has to be invisible in the result: its packets come out as if they had stood
// in the stream directly, also when chunks of 7 bytes split the batch.
TEST(TraceStreamReaderTest, BatchesGiveThePlainStreamsPackets) {
  const std::string plain = Encode(kTrace);
  const std::vector<std::string> expected = ReadInChunks(plain, 0);
  const std::string batch = BatchPacket(Deflate(plain));
  EXPECT_EQ(ReadInChunks(batch, 0), expected);
  EXPECT_EQ(ReadInChunks(batch, 7), expected);
  // A batch in a batch, with two trailing bytes that are ignored.
  EXPECT_EQ(ReadInChunks(BatchPacket(Deflate(batch + "\x0a\x00")), 0), expected);
  // Tiny batches produce nothing.
  EXPECT_TRUE(ReadInChunks(BatchPacket(Deflate("\x0a\x00")), 0).empty());
}

TEST(TraceStreamReaderTest, BadBatchesFail) {
  // Each round wraps the previous bytes in one more compressed batch, so the single packet ends up
  // kMaxBatchDepth levels deep, the deepest nesting still accepted.
  std::string nested = Encode("packet { timestamp: 5 }");
  for (int i = 0; i < kMaxBatchDepth; ++i)
    nested = BatchPacket(Deflate(nested));
  EXPECT_EQ(ReadInChunks(nested, 0).size(), 1u);  // eight levels are read
  // The outer framing is valid in these cases, so the fault lies inside the batch. The truncated
  // stream, for example, is framed with its shortened length of 20, and the field that runs past
  // the batch claims 9 bytes where 2 are left.
  const std::string cases[] = {
      BatchPacket(Deflate(nested)),                              // nine levels
      BatchPacket("not zlib at all"),                            // does not inflate
      BatchPacket(Deflate(Encode(kTrace)).substr(0, 20)),        // truncated stream
      BatchPacket(Deflate("\x12\x02\x40\x05")),                  // not a packet field
      BatchPacket(Deflate("\x0a\x09\x40\x05")),                  // runs past the batch
      BatchPacket(Deflate("\x0a\xff\xff")),                      // malformed length
      BatchPacket(Deflate(std::string(kMaxBatchInflatedBytes + 1, '\0'))),  // inflates beyond the limit
  };
  for (const std::string& trace : cases) {
    const std::vector<std::string> result = ReadInChunks(trace, 0);
    ASSERT_EQ(result.size(), 1u);
    // rfind with position 0 tests for a prefix. The size alone would not do, because one packet
    // read successfully also gives one entry.
    EXPECT_EQ(result[0].rfind("error: ", 0), 0u) << result[0];
  }
}

// The identifier the front end gives a trace whose first bytes are `bytes`.
std::string ExpectedUuid(const std::string& bytes) {
  // Computes 64-bit FNV-1a separately from the front end, over at most 4096 bytes. The
  // multiplication is meant to wrap, and the cast to uint8_t keeps bytes from 0x80 up from being
  // sign-extended into the high bits.
  uint64_t hash = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < bytes.size() && i < 4096; ++i)
    hash = (hash ^ static_cast<uint8_t>(bytes[i])) * 0x100000001b3ull;
  return tracing::UuidToPrettyString(tracing::MakeUuid(hash, 0));
}

std::string TraceUuid(const TraceImportFrontEnd& front_end) {
  // A trace without the metadata entry gives an empty string, which no expected identifier equals.
  const MetadataTracker::Value* value = front_end.context().metadata.Get(kMetadataTraceUuid);
  return value ? std::string(front_end.context().strings.Get(std::get<StringId>(*value))) : std::string();
}

// A trace of exactly `size` bytes: packets padded with bytes of field 11.
std::string TraceOfSize(size_t size) {
  std::string trace;
  int timestamp = 1;
  while (trace.size() < size) {
    // A frame costs 6 bytes besides its padding while timestamp and lengths stay below 128. Size
    // 10000 becomes 94 frames of 106 bytes and one of 36 with 30 bytes of padding. A nonzero size
    // must be at least 6, and from the 128th packet on, at roughly 13 KB, the timestamp needs a
    // second byte and the sum no longer comes out.
    const size_t left = size - trace.size();
    const size_t padding = left > 120 ? 100 : left - 6;  // 0a len 40 ts 5a len pad...
    std::string packet = "\x40" + Varint(timestamp++) + "\x5a" + Varint(padding) + std::string(padding, 'p');
    trace += Frame(packet);
  }
  EXPECT_EQ(trace.size(), size);
  return trace;
}

TEST(TraceImportFrontEndTest, FingerprintCoversTheFirst4096Bytes) {
  // Longer than 4096 bytes, so the hash has to stop inside the trace.
  const std::string trace = TraceOfSize(10000);
  TraceImportFrontEnd whole;
  ASSERT_TRUE(whole.Parse(PacketBlob::CopyOf(trace)).ok);
  ASSERT_TRUE(whole.NotifyEndOfFile().ok);
  // Fed one byte at a time, the front end has to gather the hashed bytes across thousands of
  // chunks and still reach the same identifier.
  TraceImportFrontEnd bytes;
  for (char c : trace)
    ASSERT_TRUE(bytes.Parse(PacketBlob::CopyOf(std::string(1, c))).ok);
  ASSERT_TRUE(bytes.NotifyEndOfFile().ok);
  EXPECT_EQ(TraceUuid(whole), ExpectedUuid(trace));
  EXPECT_EQ(TraceUuid(bytes), ExpectedUuid(trace));
  EXPECT_EQ(whole.context().stats.sorted_packets, bytes.context().stats.sorted_packets);

  // Less than 4096 bytes, and the identifier is read without an end-of-file call: it must be there
  // after the first chunk and cover the bytes seen so far.
  const std::string small = TraceOfSize(100);
  TraceImportFrontEnd short_trace;
  ASSERT_TRUE(short_trace.Parse(PacketBlob::CopyOf(small)).ok);
  const std::string uuid = TraceUuid(short_trace);
  EXPECT_EQ(uuid, ExpectedUuid(small));
  // These 19 characters are the 16 hex digits of the zero half and three dashes; the hash fills
  // the rest.
  EXPECT_EQ(uuid.substr(0, 19), "00000000-0000-0000-");
}

TEST(TraceImportFrontEndTest, FailureIsLatched) {
  TraceImportFrontEnd front_end;
  ASSERT_TRUE(front_end.Parse(PacketBlob::CopyOf(TraceOfSize(200))).ok);
  // A lone tag byte is a valid beginning, so this call succeeds. The zero length that follows is
  // what fails the import.
  ASSERT_TRUE(front_end.Parse(PacketBlob::CopyOf("\x0a")).ok);
  EXPECT_FALSE(front_end.Parse(PacketBlob::CopyOf(std::string("\x00\x0a\x02\x40\x05", 5))).ok);
  // The chunk is a valid trace by itself; it is turned away because of the earlier failure, and
  // the message says so.
  const TraceStatus refused = front_end.Parse(PacketBlob::CopyOf(TraceOfSize(100)));
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.message.find("refused"), std::string::npos);
  EXPECT_TRUE(front_end.Parse(PacketBlob()).ok);  // an empty chunk still succeeds
  EXPECT_FALSE(front_end.NotifyEndOfFile().ok);
}

TEST(TraceImportFrontEndTest, KindsOfTrace) {
  const std::string trace = Encode(kTrace);
  // `ok` is the outcome of the whole import, the end-of-file call included. The two gzip members
  // split the trace at byte 50 regardless of packet borders, so their output has to be joined into
  // one stream.
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  } cases[] = {
      {"protobuf", trace, true},
      {"gzipped protobuf", Deflate(trace, true), true},
      {"two gzip members", Deflate(trace.substr(0, 50), true) + Deflate(trace.substr(50), true), true},
      {"json", "{\"traceEvents\": []}", false},
      {"gzipped json", Deflate("[{\"name\": 1}]", true), false},
      {"truncated gzip", Deflate(trace, true).substr(0, 30), false},
      {"ends inside a packet", trace.substr(0, trace.size() - 2), false},
      {"empty", "", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // 0 stands for the whole input in one chunk; 3 also splits the leading bytes from which the
    // kind of trace is detected.
    for (size_t chunk : {size_t{0}, size_t{3}}) {
      TraceImportFrontEnd front_end;
      bool ok = true;
      const size_t step = chunk ? chunk : std::max<size_t>(test.bytes.size(), 1);
      // Feeding stops at the first failed chunk, and the end-of-file call is then skipped as well.
      for (size_t offset = 0; ok && offset < test.bytes.size(); offset += step)
        ok = front_end.Parse(PacketBlob::CopyOf(test.bytes.substr(offset, step))).ok;
      ok = ok && front_end.NotifyEndOfFile().ok;
      EXPECT_EQ(ok, test.ok);
      if (test.ok && !test.bytes.empty()) {
        EXPECT_EQ(front_end.context().stats.sorted_packets, 6u);
      }
    }
  }
  TraceImportFrontEnd cut;
  // The last packet is 0a 03 40 fb 01. Without its final two bytes it looks like a packet still
  // arriving, so Parse accepts it; only the end of the file turns the leftover into an error and
  // counts its bytes.
  ASSERT_TRUE(cut.Parse(PacketBlob::CopyOf(trace.substr(0, trace.size() - 2))).ok);
  EXPECT_FALSE(cut.NotifyEndOfFile().ok);
  EXPECT_GT(cut.context().stats.truncated_trace_bytes, 0u);
}

TEST(TraceImportFrontEndTest, BuiltInSchemasLoad) {
  TraceImportFrontEnd front_end;
  const MessageSchemaPool& pool = front_end.context().descriptor_pool;
  for (int i = 0; i < 2; ++i) {
    // A new pool in each round shows that each of the two descriptor sets loads without the other.
    MessageSchemaPool fresh;
    EXPECT_TRUE(fresh.AddFromFileDescriptorSet(BuiltinDescriptorSet(i)).ok) << i;
  }
  ASSERT_NE(pool.FindDescriptor(MessageSchemaPool::kFieldOptionsName), nullptr);
  // Full type names begin with a dot, both in lookups and in resolved field types.
  const MessageSchema* packet = pool.FindDescriptor(".brontile.trace.TracePacket");
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->FindFieldByNumber(6)->resolved_type_name, ".brontile.trace.ClockSnapshot");
}

}  // namespace
}  // namespace trace_processor
