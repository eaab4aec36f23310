#include "tracing/hub/central_trace_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/tracing/trace_buffer_input.h"
#include "tracing/base/task_runner.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/core/trace_writer.h"
#include "tracing/hub/flat_id_map.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

using Bytes = std::vector<uint8_t>;

// A chunk payload of `fragments` single-fragment packets of `size` bytes each.
Bytes Payload(size_t fragments, size_t size, uint8_t fill = 'x') {
  Bytes payload(fragments * (4 + size), fill);
  for (size_t i = 0; i < fragments; ++i)
    proto::WriteRedundantVarInt(static_cast<uint32_t>(size), payload.data() + i * (4 + size));
  return payload;
}

bool Copy(CentralTraceBuffer& buffer, uint32_t chunk_id, const Bytes& payload, uint16_t fragments,
          uint8_t flags = 0, uint16_t writer = 1) {
  return buffer.CopyChunkUntrusted(1, 1000, 42, writer, chunk_id, fragments, flags, true, payload.data(),
                                   payload.size());
}

std::vector<Bytes> ReadAll(CentralTraceBuffer& buffer) {
  std::vector<Bytes> packets;
  buffer.BeginRead();
  PacketSlices packet;
  PacketOrigin origin;
  while (buffer.ReadNextPacket(&packet, &origin))
    packets.push_back(packet.Join());
  return packets;
}

TEST(PagedMemoryTest, GuardsAndCommitsInSteps) {
  PagedMemory memory = PagedMemory::Allocate(10u << 20, PagedMemory::kCommitOnDemand);
  ASSERT_TRUE(memory.is_valid());
  EXPECT_EQ(memory.committed(), 4u << 20);
  memory.EnsureCommitted((4u << 20) + 1);
  EXPECT_EQ(memory.committed(), 8u << 20);
  memory.EnsureCommitted(memory.size());
  EXPECT_EQ(memory.committed(), 10u << 20);
  memory.base()[memory.size() - 1] = 1;
  EXPECT_DEATH(memory.base()[-1] = 1, "");
  EXPECT_DEATH(memory.base()[memory.size()] = 1, "");
  PagedMemory small = PagedMemory::Allocate(100, 0);
  EXPECT_EQ(small.committed(), 4096u) << "whole pages";
  PagedMemory moved = std::move(small);
  EXPECT_FALSE(small.is_valid());
  EXPECT_TRUE(moved.is_valid());
}

TEST(CentralTraceBufferTest, InitSizes) {
  EXPECT_EQ(CentralTraceBuffer::Create(4096, kFillOverwrite)->max_chunk_size(), 4096u);
  EXPECT_EQ(CentralTraceBuffer::Create(1 << 20, kFillOverwrite)->max_chunk_size(), 65535u);
  EXPECT_DEATH(CentralTraceBuffer::Create(0x100000000ull, kFillOverwrite), "central trace buffer");
  auto fresh = CentralTraceBuffer::Create(4096, kFillOverwrite);
  EXPECT_EQ(fresh->ClearSpaceForRecord(100), 0) << "a fresh ring was never written";
  EXPECT_EQ(fresh->stats().buffer_size.value, 4096u);
  EXPECT_FALSE(fresh->stats().chunks_overwritten.present);
}

TEST(CentralTraceBufferTest, ClearingSpaceOverRecords) {
  // Two records of 256 bytes (240 of payload) fill a 512-byte ring; the next write wraps to them.
  for (BufferFillPolicy policy : {kFillOverwrite, kFillDiscard}) {
    SCOPED_TRACE(policy);
    auto buffer = CentralTraceBuffer::Create(512, policy);
    ASSERT_TRUE(Copy(*buffer, 0, Payload(1, 236), 1));
    ASSERT_TRUE(Copy(*buffer, 1, Payload(1, 236), 1));
    EXPECT_EQ(buffer->write_offset(), 0u);
    const auto index_before = buffer->index().size();
    if (policy == kFillDiscard) {
      EXPECT_EQ(buffer->ClearSpaceForRecord(100), -1) << "chunk 0 is unread";
      EXPECT_EQ(buffer->index().size(), index_before);
      EXPECT_FALSE(buffer->stats().chunks_overwritten.present);
      EXPECT_FALSE(Copy(*buffer, 2, Payload(1, 10), 1));
      EXPECT_EQ(buffer->stats().chunks_discarded.value, 1u);
      // Once read, the records may go.
      EXPECT_EQ(ReadAll(*buffer).size(), 2u);
      EXPECT_EQ(buffer->ClearSpaceForRecord(100), 156);
    } else {
      EXPECT_EQ(buffer->ClearSpaceForRecord(100), 156);
      EXPECT_EQ(buffer->stats().chunks_overwritten.value, 1u);
      EXPECT_EQ(buffer->stats().bytes_overwritten.value, 256u);
      EXPECT_EQ(buffer->index().size(), index_before - 1);
      // The copier keeps the ring whole: the rest of the overwritten record becomes padding.
      ASSERT_TRUE(Copy(*buffer, 2, Payload(1, 80), 1));
      EXPECT_EQ(buffer->write_offset(), 112u);
      EXPECT_EQ(buffer->ClearSpaceForRecord(144), 0);
      EXPECT_EQ(buffer->stats().padding_bytes_cleared.value, 144u);
      EXPECT_EQ(buffer->stats().chunks_overwritten.value, 1u) << "padding counts no chunk";
      EXPECT_EQ(ReadAll(*buffer), (std::vector<Bytes>{Bytes(236, 'x'), Bytes(80, 'x')}));
    }
  }
}

// Only a record chain that runs past the ring's end is fatal: record sizes that are not a multiple
// of 16 are stepped over like any other.
TEST(CentralTraceBufferTest, ClearingSpaceStepsOverRecordsOfAnySize) {
  auto buffer = CentralTraceBuffer::Create(4096, kFillOverwrite);
  uint8_t* ring = buffer->ring();
  auto padding_record = [&](uint64_t offset, uint16_t size) {
    std::memset(ring + offset, 0, 16);
    std::memcpy(ring + offset + 10, &size, 2);
    ring[offset + 12] = kRecordPaddingFlag;
  };
  padding_record(0, 40);
  padding_record(40, 30);
  EXPECT_EQ(buffer->ClearSpaceForRecord(64), 6);
  EXPECT_EQ(buffer->stats().padding_bytes_cleared.value, 70u);
  padding_record(40, 4090);
  EXPECT_DEATH(buffer->ClearSpaceForRecord(64), "past the ring's end");
}

TEST(CentralTraceBufferTest, WrapsWithPadding) {
  auto buffer = CentralTraceBuffer::Create(1024, kFillOverwrite);
  for (uint32_t id = 0; id < 20; ++id)
    ASSERT_TRUE(Copy(*buffer, id, Payload(1, 150 + id, static_cast<uint8_t>('a' + id)), 1));
  EXPECT_GT(buffer->stats().write_wrap_count.value, 2u);
  EXPECT_GT(buffer->stats().padding_bytes_written.value, 0u);
  // What is left are the newest chunks, whole.
  std::vector<Bytes> packets = ReadAll(*buffer);
  ASSERT_FALSE(packets.empty());
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint32_t id = 20 - static_cast<uint32_t>(packets.size()) + static_cast<uint32_t>(i);
    EXPECT_EQ(packets[i], Bytes(150 + id, static_cast<uint8_t>('a' + id)));
  }
  // Chunks above the record limit are refused.
  auto small = CentralTraceBuffer::Create(4096, kFillOverwrite);
  EXPECT_FALSE(Copy(*small, 0, Payload(1, 4080), 1));
  EXPECT_EQ(small->stats().chunks_discarded.value, 1u);
}

TEST(CentralTraceBufferTest, PatchOffsets) {
  auto buffer = CentralTraceBuffer::Create(4096, kFillOverwrite);
  const Bytes payload = Payload(1, 60);  // a record of 16 + 64 = 80 bytes
  ASSERT_TRUE(Copy(*buffer, 7, payload, 1, ChunkPreamble::kFlagAwaitingPatches));
  struct Case {
    int64_t offset;
    bool applies;
  };
  const Case cases[] = {{0, true},  {80 - 20, true}, {80 - 19, false},
                        {-1, false}, {std::numeric_limits<int64_t>::max(), false},
                        {std::numeric_limits<int64_t>::min(), false}};
  uint64_t failed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    BufferPatch patch{c.offset, {1, 2, 3, 4}};
    EXPECT_EQ(buffer->PatchChunk(1, 1, 7, &patch, 1, true), c.applies);
    failed += !c.applies;
    EXPECT_EQ(buffer->stats().patches_failed.value, failed);
  }
  BufferPatch patch{0, {1, 2, 3, 4}};
  EXPECT_FALSE(buffer->PatchChunk(1, 1, 8, &patch, 1, false)) << "no such chunk";
  EXPECT_EQ(buffer->stats().patches_failed.value, failed + 1);
  EXPECT_EQ(buffer->stats().patches_succeeded.value, 2u);

  // Awaiting patches holds the chunk back from readers until the last patch.
  const uint8_t* record = buffer->ring();
  EXPECT_TRUE(buffer->index().begin()->second.flags & ChunkPreamble::kFlagAwaitingPatches);
  EXPECT_TRUE(ReadAll(*buffer).empty());
  BufferPatch length{0, {}};
  proto::WriteRedundantVarInt(60, length.data.data());
  EXPECT_TRUE(buffer->PatchChunk(1, 1, 7, &length, 1, false));
  EXPECT_FALSE(buffer->index().begin()->second.flags & ChunkPreamble::kFlagAwaitingPatches);
  EXPECT_EQ(record[12] & 0x3f, 0);
  EXPECT_EQ(ReadAll(*buffer).size(), 1u);

  buffer->set_frozen(true);
  EXPECT_DEATH(buffer->PatchChunk(1, 1, 7, &length, 1, false), "frozen");
}

TEST(CentralTraceBufferTest, FlatIdMapProbesAndInserts) {
  FlatIdMap<uint64_t> map;
  map.Reset(16);
  std::vector<uint64_t> slots;
  for (uint64_t i = 0; i < 5; ++i)
    slots.push_back(map.Probe(5, i));
  EXPECT_EQ(slots, (std::vector<uint64_t>{5, 8, 15, 10, 9}));
  EXPECT_TRUE(map.Insert(5, 50).second);
  auto again = map.Insert(5, 60);
  EXPECT_FALSE(again.second);
  EXPECT_EQ(*again.first, 50u);
  // Past the load limit (12 of 16) the map grows and keeps everything.
  for (uint32_t key = 100; key < 200; ++key)
    map.Insert(key, key * 2);
  EXPECT_GE(map.capacity(), 128u);
  for (uint32_t key = 100; key < 200; ++key)
    ASSERT_EQ(*map.Find(key), key * 2);
  EXPECT_TRUE(map.Erase(150));
  EXPECT_EQ(map.Find(150), nullptr);
  EXPECT_EQ(*map.Find(151), 302u);
}

// The reader joins fragments across chunks by the writers' flags; a packet whose continuation is
// missing waits, one whose continuation was lost is dropped.
TEST(CentralTraceBufferTest, ReaderJoinsAndHoldsBack) {
  auto buffer = CentralTraceBuffer::Create(65536, kFillOverwrite);
  auto fragment = [](const std::string& text) {
    Bytes bytes(4 + text.size());
    proto::WriteRedundantVarInt(static_cast<uint32_t>(text.size()), bytes.data());
    std::memcpy(bytes.data() + 4, text.data(), text.size());
    return bytes;
  };
  auto cat = [](const Bytes& a, const Bytes& b) {
    Bytes joined(a.size() + b.size());
    std::memcpy(joined.data(), a.data(), a.size());
    std::memcpy(joined.data() + a.size(), b.data(), b.size());
    return joined;
  };
  // Writer 1: "one", then "tw" + "o" across chunks 0 and 1; chunk 2 continues nothing.
  ASSERT_TRUE(Copy(*buffer, 0, cat(fragment("one"), fragment("tw")), 2, ChunkPreamble::kFlagLastPacketContinues));
  // Writer 2: "three" and a packet cut off by a lost chunk.
  ASSERT_TRUE(Copy(*buffer, 0, cat(fragment("three"), fragment("lo")), 2,
                   ChunkPreamble::kFlagLastPacketContinues, 2));
  ASSERT_TRUE(Copy(*buffer, 1, fragment("four"), 1, ChunkPreamble::kFlagPacketsLost, 2));
  auto as_text = [](const std::vector<Bytes>& packets) {
    std::vector<std::string> texts;
    for (const Bytes& p : packets)
      texts.emplace_back(p.begin(), p.end());
    return texts;
  };
  EXPECT_EQ(as_text(ReadAll(*buffer)), (std::vector<std::string>{"one", "three", "four"}));
  ASSERT_TRUE(Copy(*buffer, 1, cat(fragment("o"), fragment("five")), 2, ChunkPreamble::kFlagFirstPacketContinues));
  EXPECT_EQ(as_text(ReadAll(*buffer)), (std::vector<std::string>{"two", "five"}));
  EXPECT_TRUE(ReadAll(*buffer).empty()) << "each packet is read once";

  // A fragment length past its chunk is an ABI violation; the chunk is given up.
  Bytes broken = fragment("x");
  broken[0] = 0xff;
  ASSERT_TRUE(Copy(*buffer, 5, broken, 1));
  EXPECT_TRUE(ReadAll(*buffer).empty());
  EXPECT_EQ(buffer->stats().abi_violations.value, 1u);
}

// A pass starts past the chunks already read to their end; chunks copied in below that point, or
// behind the reader during a pass, are still read (in the next pass).
TEST(CentralTraceBufferTest, ReadPassesFindChunksCopiedBehind) {
  auto buffer = CentralTraceBuffer::Create(65536, kFillOverwrite);
  auto copy = [&buffer](uint16_t writer, uint32_t chunk_id, uint8_t fill) {
    ASSERT_TRUE(Copy(*buffer, chunk_id, Payload(1, 3, fill), 1, 0, writer));
  };
  auto texts = [](const std::vector<Bytes>& packets) {
    std::string out;
    for (const Bytes& packet : packets)
      out += std::string(packet.begin(), packet.end()) + " ";
    return out;
  };
  copy(2, 0, 'a');
  copy(2, 1, 'b');
  EXPECT_EQ(texts(ReadAll(*buffer)), "aaa bbb ");
  copy(1, 0, 'c');  // below everything read
  copy(2, 2, 'd');
  EXPECT_EQ(texts(ReadAll(*buffer)), "ccc ddd ");

  copy(2, 3, 'e');
  buffer->BeginRead();
  PacketSlices packet;
  PacketOrigin origin;
  ASSERT_TRUE(buffer->ReadNextPacket(&packet, &origin));
  EXPECT_EQ(packet.Join(), Bytes(3, 'e'));
  copy(1, 1, 'f');  // behind the reader: not in this pass
  copy(2, 4, 'g');  // ahead of it
  ASSERT_TRUE(buffer->ReadNextPacket(&packet, &origin));
  EXPECT_EQ(packet.Join(), Bytes(3, 'g'));
  EXPECT_FALSE(buffer->ReadNextPacket(&packet, &origin));
  EXPECT_EQ(texts(ReadAll(*buffer)), "fff ");
  copy(1, 1, 'h');  // copied again: read again
  EXPECT_EQ(texts(ReadAll(*buffer)), "hhh ");
  EXPECT_TRUE(ReadAll(*buffer).empty());
}

// A pass ends as soon as nothing in the index is left unread: chunks overwritten before they were
// read, chunks held back and chunks copied again must keep that count right.
TEST(CentralTraceBufferTest, ReadPassesEndOnlyWhenNothingIsLeftUnread) {
  auto buffer = CentralTraceBuffer::Create(4096, kFillOverwrite);  // four records of 1024 bytes
  auto copy = [&buffer](uint16_t writer, uint32_t chunk_id, char fill, uint8_t flags = 0) {
    ASSERT_TRUE(Copy(*buffer, chunk_id, Payload(1, 1000, static_cast<uint8_t>(fill)), 1, flags, writer));
  };
  auto firsts = [&buffer] {
    std::string out;
    for (const Bytes& packet : ReadAll(*buffer))
      out += static_cast<char>(packet.back());
    return out;
  };
  for (uint32_t id = 0; id < 6; ++id)
    copy(1, id, static_cast<char>('a' + id));
  EXPECT_EQ(buffer->stats().chunks_overwritten.value, 2u);
  EXPECT_EQ(firsts(), "cdef");
  copy(1, 6, 'g', ChunkPreamble::kFlagAwaitingPatches);
  copy(2, 0, 'h');
  EXPECT_EQ(firsts(), "h") << "the held-back chunk waits for its patches";
  ASSERT_TRUE(buffer->PatchChunk(1, 1, 6, nullptr, 0, false));
  copy(1, 7, 'i');
  EXPECT_EQ(firsts(), "gi");
  copy(2, 0, 'j');  // copied again after it was read
  copy(1, 7, 'k');
  EXPECT_EQ(firsts(), "kj");
  EXPECT_EQ(firsts(), "");
}

// Part two's writers into shared memory, copied chunk by chunk as the hub does, patched, and read
// back whole and in order.
class CopyingLink : public ProducerLink {
 public:
  CopyingLink(const SharedMemoryLayout* layout, CentralTraceBuffer* buffer) : layout_(layout), buffer_(buffer) {}
  void RegisterWriter(uint16_t, uint32_t) override {}
  void UnregisterWriter(uint16_t) override {}
  void CommitChunks(const CommitRequest& request, Callable callback) override {
    for (const CommitRequest::ChunkToMove& entry : request.chunks_to_move) {
      ChunkView chunk = TryAcquireChunk(*layout_, entry.page, entry.chunk, kChunkReading);
      ASSERT_TRUE(chunk.is_valid());
      const ChunkPreamble* preamble = chunk.preamble();
      buffer_->CopyChunkUntrusted(3, 1000, 42, preamble->writer_id, preamble->chunk_id,
                                  preamble->packet_count(), preamble->flags(), true, chunk.payload(),
                                  chunk.payload_size());
      ReleaseChunk(*layout_, chunk, kChunkFree);
    }
    for (const CommitRequest::ChunkToPatch& entry : request.chunks_to_patch) {
      std::vector<BufferPatch> patches;
      for (const CommitRequest::Patch& patch : entry.patches) {
        BufferPatch& p = patches.emplace_back();
        p.offset = patch.offset;
        std::memcpy(p.data.data(), patch.data.data(), 4);
      }
      buffer_->PatchChunk(3, entry.writer_id, entry.chunk_id, patches.data(), patches.size(),
                          entry.has_more_patches);
    }
    if (callback)
      callback();
  }

 private:
  const SharedMemoryLayout* layout_;
  CentralTraceBuffer* buffer_;
};

void WritePacket(ProtoMessageWriter* packet, int index) {
  packet->AppendVarIntField(1, static_cast<uint64_t>(index));
  ProtoMessageWriter* nested = packet->BeginNestedMessage(2);
  nested->AppendStringField(3, std::string(static_cast<size_t>(index) * 300, 'a' + index % 26));
  nested->BeginNestedMessage(4)->AppendVarIntField(5, 5);
  packet->AppendVarIntField(6, 1);
}

// The same packet through the value a writer's NewTracePacket() gives.
void WritePacket(TracePacketFieldWriter&& packet, int index) {
  packet.AppendVarIntField(1, static_cast<uint64_t>(index));
  packet.BeginNestedMessage(2);
  packet.AppendStringField(3, std::string(static_cast<size_t>(index) * 300, 'a' + index % 26));
  packet.BeginNestedMessage(4);
  packet.AppendVarIntField(5, 5);
  packet.FinishNestedMessage();
  packet.FinishNestedMessage();
  packet.AppendVarIntField(6, 1);
}

TEST(CentralTraceBufferTest, PacketsOfTraceWritersComeBackWhole) {
  auto buffer = CentralTraceBuffer::Create(256 * 1024, kFillOverwrite);
  auto region = SharedMemoryRegion::Create(64 * 4096);  // holds everything until the commits run
  auto manager = CreateTraceSharedBufferManager(*region, 4096, kSharedMemoryNormal);
  CopyingLink link(&manager->layout(), buffer.get());
  EventLoopTaskRunner runner;
  runner.RunUntilIdle();
  manager->BindToLink(&link, &runner);
  {
    auto first = manager->CreateTraceWriter(1, kChunkPolicyDrop);
    auto second = manager->CreateTraceWriter(1, kChunkPolicyDrop);
    for (int i = 0; i < 12; ++i) {
      WritePacket(first->NewTracePacket(), i);
      WritePacket(second->NewTracePacket(), 12 + i);
    }
  }
  runner.RunUntilIdle();

  buffer->BeginRead();
  PacketSlices packet;
  PacketOrigin origin;
  std::vector<std::pair<uint16_t, Bytes>> packets;
  while (buffer->ReadNextPacket(&packet, &origin)) {
    EXPECT_EQ(origin.producer_id, 3);
    EXPECT_EQ(origin.producer_uid, 1000u);
    packets.emplace_back(origin.writer_id, packet.Join());
  }
  ASSERT_EQ(packets.size(), 24u);
  for (int i = 0; i < 24; ++i) {
    const int index = i;  // the first writer's packets, then the second's
    proto::HeapBufferedMessage expected;
    WritePacket(expected.get(), index);
    EXPECT_EQ(packets[i].first, i < 12 ? 1 : 2);
    EXPECT_EQ(packets[i].second, expected.SerializeAsArray()) << index;
  }
  std::optional<std::string> text = testing::DecodeRaw(packets[11].second);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 11), "1: 11\n2 {\n ");
  EXPECT_NE(text->find("  4 {\n    5: 5\n  }\n}\n6: 1\n"), std::string::npos);
  EXPECT_GT(buffer->stats().patches_succeeded.value, 0u);
}

// Every file of BRONTILE_TRACE_BUFFER_CORPUS (the fuzzer's seeds in CI) through the fuzzer's checks.
TEST(CentralTraceBufferTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_TRACE_BUFFER_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_TRACE_BUFFER_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedTraceBuffer), 0u);
}

}  // namespace
}  // namespace tracing
