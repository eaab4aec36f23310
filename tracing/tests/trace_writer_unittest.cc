#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/environment.h"
#include "base/system/cpu_features.h"
#include "tracing/base/platform.h"
#include "tracing/base/task_runner.h"
#include "tracing/base/time.h"
#include "tracing/base/waitable_event.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/core/trace_event_point.h"
#include "tracing/core/trace_writer.h"
#include "tracing/proto/field_writer.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/fake_clock.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

using Bytes = std::vector<uint8_t>;

// The link of a producer to a hub that keeps everything it is told. With `free_chunks` it reads
// each committed chunk out of shared memory, as the hub does, and frees it.
class RecordingLink : public ProducerLink {
 public:
  struct Chunk {
    Bytes bytes;  // preamble and payload
    uint32_t target = 0;
  };

  RecordingLink(const SharedMemoryLayout* layout, bool free_chunks)
      : layout_(layout), free_chunks_(free_chunks) {}

  void RegisterWriter(uint16_t writer_id, uint32_t target) override {
    std::lock_guard<std::mutex> guard(lock_);
    registered.emplace_back(writer_id, target);
  }
  void UnregisterWriter(uint16_t writer_id) override {
    std::lock_guard<std::mutex> guard(lock_);
    unregistered.push_back(writer_id);
  }
  void CommitChunks(const CommitRequest& request, Callable callback) override {
    if (while_committing)
      while_committing();
    {
      std::lock_guard<std::mutex> guard(lock_);
      commits.push_back(request);
      for (const CommitRequest::ChunkToMove& entry : request.chunks_to_move) {
        if (entry.data) {
          chunks.push_back({*entry.data, entry.target_buffer});
          continue;
        }
        if (!free_chunks_)
          continue;
        ChunkView chunk = TryAcquireChunk(*layout_, entry.page, entry.chunk, kChunkReading);
        EXPECT_TRUE(chunk.is_valid()) << "page " << entry.page << " chunk " << entry.chunk;
        if (!chunk.is_valid())
          continue;
        chunks.push_back({Bytes(chunk.begin, chunk.begin + chunk.size), entry.target_buffer});
        ReleaseChunk(*layout_, chunk, kChunkFree);
      }
      for (const CommitRequest::ChunkToPatch& entry : request.chunks_to_patch)
        patches.push_back(entry);
    }
    if (callback)
      callback();
  }

  std::mutex lock_;
  std::vector<std::pair<uint16_t, uint32_t>> registered;
  std::vector<uint16_t> unregistered;
  std::vector<CommitRequest> commits;
  std::vector<Chunk> chunks;
  std::vector<CommitRequest::ChunkToPatch> patches;
  // Run as each commit comes in, before anything of it is read: what writers do meanwhile.
  std::function<void()> while_committing;

 private:
  const SharedMemoryLayout* layout_;
  bool free_chunks_;
};

uint32_t ReadRedundantVarInt(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(in[i] & 0x7f) << (7 * i);
  return value;
}

struct Reassembled {
  std::map<uint16_t, std::vector<Bytes>> packets;  // by writer id, in order
  size_t lost_flags = 0;      // chunks flagged as following lost packets
  size_t dropped_partial = 0;  // packets whose continuation was lost
  std::map<uint16_t, std::set<size_t>> split;  // by writer id: the packets of several fragments
  std::string error;
};

// Joins the fragments of committed chunks into packets, after applying the patches; chunks of a
// writer are taken in chunk-id order.
Reassembled Reassemble(std::vector<RecordingLink::Chunk> chunks,
                       const std::vector<CommitRequest::ChunkToPatch>& patches) {
  Reassembled out;
  std::map<uint16_t, std::map<uint32_t, Bytes*>> by_writer;
  for (RecordingLink::Chunk& chunk : chunks) {
    ChunkPreamble preamble;
    std::memcpy(&preamble, chunk.bytes.data(), sizeof(preamble));
    if (!by_writer[preamble.writer_id].emplace(preamble.chunk_id, &chunk.bytes).second)
      out.error = "chunk " + std::to_string(preamble.chunk_id) + " committed twice";
  }
  for (const CommitRequest::ChunkToPatch& entry : patches) {
    auto writer = by_writer.find(entry.writer_id);
    auto chunk = writer == by_writer.end() ? decltype(writer->second)::iterator()
                                           : writer->second.find(entry.chunk_id);
    if (writer == by_writer.end() || chunk == writer->second.end()) {
      out.error = "a patch for an uncommitted chunk";
      continue;
    }
    for (const CommitRequest::Patch& patch : entry.patches) {
      EXPECT_EQ(patch.data.size(), 4u);
      std::memcpy(chunk->second->data() + kChunkPreambleSize + patch.offset, patch.data.data(), 4);
    }
  }
  for (auto& [writer_id, writer_chunks] : by_writer) {
    std::vector<Bytes>& packets = out.packets[writer_id];
    std::optional<Bytes> partial;
    uint32_t expected_id = 0;
    for (auto& [chunk_id, bytes] : writer_chunks) {
      if (chunk_id != expected_id++)
        out.error = "chunk ids of writer " + std::to_string(writer_id) + " are not consecutive";
      ChunkPreamble preamble;
      std::memcpy(&preamble, bytes->data(), sizeof(preamble));
      if (preamble.flags() & ChunkPreamble::kFlagPacketsLost) {
        ++out.lost_flags;
        if (partial && !(preamble.flags() & ChunkPreamble::kFlagFirstPacketContinues)) {
          ++out.dropped_partial;
          partial.reset();
        }
      }
      size_t offset = kChunkPreambleSize;
      for (uint16_t i = 0; i < preamble.packet_count(); ++i) {
        if (offset + 4 > bytes->size()) {
          out.error = "a fragment header past the chunk";
          return out;
        }
        uint32_t size = ReadRedundantVarInt(bytes->data() + offset);
        offset += 4;
        if (offset + size > bytes->size()) {
          out.error = "a fragment past the chunk";
          return out;
        }
        Bytes fragment(bytes->begin() + offset, bytes->begin() + offset + size);
        offset += size;
        const bool continues = i == 0 && (preamble.flags() & ChunkPreamble::kFlagFirstPacketContinues);
        const bool goes_on = i + 1 == preamble.packet_count() &&
                             (preamble.flags() & ChunkPreamble::kFlagLastPacketContinues);
        if (continues) {
          if (!partial) {
            out.error = "a continuation without its start";
            continue;
          }
          partial->insert(partial->end(), fragment.begin(), fragment.end());
        } else {
          if (partial)
            out.error = "a packet start while another packet goes on";
          partial = std::move(fragment);
        }
        if (!goes_on) {
          if (continues)
            out.split[writer_id].insert(packets.size());
          packets.push_back(std::move(*partial));
          partial.reset();
        }
      }
    }
  }
  return out;
}

// Packet `index` of a test sequence: one raw byte, or fields around two nested messages whose
// strings make it up to about three chunks of 4088 bytes long.
void WritePacket(ProtoMessageWriter* packet, int writer, int index) {
  static constexpr size_t kLengths[] = {0, 1, 100, 1500, 3000, 4090, 8200};
  const size_t kind = static_cast<size_t>(index) % (std::size(kLengths) + 1);
  if (kind == 0) {
    packet->AppendRawBytes("\x2a", 1);
    return;
  }
  const size_t length = kLengths[kind - 1];
  packet->AppendVarIntField(1, static_cast<uint64_t>(writer) * 1000 + index);
  ProtoMessageWriter* outer = packet->BeginNestedMessage(2);
  outer->AppendStringField(3, std::string(length, static_cast<char>('a' + index % 26)));
  ProtoMessageWriter* inner = outer->BeginNestedMessage(4);
  inner->AppendVarIntField(5, static_cast<uint64_t>(index));
  inner->AppendStringField(6, std::string(length / 3, 'z'));
  packet->AppendVarIntField(7, 1);
}

// The same packet through the value a writer's NewTracePacket() gives.
void WritePacket(TracePacketFieldWriter&& packet, int writer, int index) {
  static constexpr size_t kLengths[] = {0, 1, 100, 1500, 3000, 4090, 8200};
  const size_t kind = static_cast<size_t>(index) % (std::size(kLengths) + 1);
  if (kind == 0) {
    packet.AppendRawBytes("\x2a", 1);
    return;
  }
  const size_t length = kLengths[kind - 1];
  packet.AppendVarIntField(1, static_cast<uint64_t>(writer) * 1000 + index);
  packet.BeginNestedMessage(2);
  packet.AppendStringField(3, std::string(length, static_cast<char>('a' + index % 26)));
  packet.BeginNestedMessage(4);
  packet.AppendVarIntField(5, static_cast<uint64_t>(index));
  packet.AppendStringField(6, std::string(length / 3, 'z'));
  packet.FinishNestedMessage();
  packet.FinishNestedMessage();
  packet.AppendVarIntField(7, 1);
}

Bytes ExpectedPacket(int writer, int index) {
  proto::HeapBufferedMessage message;
  WritePacket(message.get(), writer, index);
  return message.SerializeAsArray();
}

constexpr size_t kPage = 4096;

// The two supplies of chunks a writer meets: chunks to spare, and chunks that run out.
struct ChunkSupply {
  const char* name;
  size_t pages;
  bool free_chunks;
};
constexpr ChunkSupply kChunkSupplies[] = {{"chunks to spare", 64, true}, {"chunks run out", 3, false}};

struct Producer {
  explicit Producer(size_t pages, SharedMemoryMode mode = kSharedMemoryNormal, bool free_chunks = true,
                    size_t page_size = kPage)
      : region(SharedMemoryRegion::Create(pages * page_size)),
        manager(CreateTraceSharedBufferManager(*region, page_size, mode)),
        link(&manager->layout(), free_chunks) {}
  void Bind() {
    runner.RunUntilIdle();  // the test's thread runs the runner
    manager->BindToLink(&link, &runner);
  }
  uint32_t ChunkStates() const {
    // The states of every chunk, as counts per state: free | writing << 8 | reading << 16 | ready << 24.
    uint32_t counts = 0;
    const SharedMemoryLayout& layout = manager->layout();
    for (size_t page = 0; page < layout.page_count; ++page) {
      uint32_t word = layout.layout_word(page)->load();
      for (uint32_t chunk = 0; chunk < GetChunksForLayoutWord(word); ++chunk)
        counts += 1u << (8 * GetChunkState(word, chunk));
    }
    return counts;
  }

  std::unique_ptr<SharedMemoryRegion> region;
  std::unique_ptr<TraceSharedBufferManager> manager;
  RecordingLink link;
  EventLoopTaskRunner runner;
};

TEST(TraceWriterTest, StartupWritersCommitOnceBound) {
  for (SharedMemoryMode mode : {kSharedMemoryNormal, kSharedMemoryEmulation}) {
    SCOPED_TRACE(mode == kSharedMemoryNormal ? "normal" : "emulation");
    Producer producer(64, mode, /*free_chunks=*/false);
    constexpr int kPackets = 24;
    std::atomic<int> callbacks{0};
    std::unique_ptr<TraceWriter> writers[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
      threads[t] = std::thread([&, t] {
        writers[t] = producer.manager->CreateStartupTraceWriter(1);
        for (int i = 0; i < kPackets; ++i)
          WritePacket(writers[t]->NewTracePacket(), t, i);
        writers[t]->Flush([&callbacks] { ++callbacks; });
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    ASSERT_NE(writers[0]->writer_id(), 0);
    ASSERT_NE(writers[1]->writer_id(), 0);

    producer.Bind();
    producer.runner.RunUntilIdle();
    EXPECT_TRUE(producer.link.commits.empty()) << "the reservation is not bound yet";
    EXPECT_EQ(callbacks, 0);

    producer.runner.PostTask([&] { producer.manager->BindReservation(1, 7); });
    producer.runner.RunUntilIdle();
    ASSERT_EQ(producer.link.commits.size(), 1u);
    EXPECT_EQ(callbacks, 2);
    std::set<std::pair<uint16_t, uint32_t>> registered(producer.link.registered.begin(),
                                                       producer.link.registered.end());
    EXPECT_EQ(producer.link.registered.size(), 2u);
    EXPECT_EQ(registered, (std::set<std::pair<uint16_t, uint32_t>>{{writers[0]->writer_id(), 7},
                                                                   {writers[1]->writer_id(), 7}}));

    const CommitRequest& commit = producer.link.commits[0];
    ASSERT_FALSE(commit.chunks_to_move.empty());
    const SharedMemoryLayout& layout = producer.manager->layout();
    std::vector<RecordingLink::Chunk> chunks;
    for (const CommitRequest::ChunkToMove& entry : commit.chunks_to_move) {
      EXPECT_EQ(entry.target_buffer, 7u);
      uint32_t word = layout.layout_word(entry.page)->load();
      ChunkView view = GetChunkUnchecked(layout, entry.page, word, entry.chunk);
      if (mode == kSharedMemoryEmulation) {
        EXPECT_EQ(GetChunkState(word, entry.chunk), kChunkFree);
        ASSERT_TRUE(entry.data.has_value());
        EXPECT_EQ(entry.data->size(), view.size);
        chunks.push_back({*entry.data, entry.target_buffer});
      } else {
        EXPECT_EQ(GetChunkState(word, entry.chunk), kChunkReady);
        EXPECT_FALSE(entry.data.has_value());
        chunks.push_back({Bytes(view.begin, view.begin + view.size), entry.target_buffer});
      }
    }
    EXPECT_FALSE(commit.chunks_to_patch.empty()) << "nested messages spanning chunks are patched";
    for (const CommitRequest::ChunkToPatch& entry : commit.chunks_to_patch) {
      EXPECT_EQ(entry.target_buffer, 7u);
      EXPECT_FALSE(entry.has_more_patches);
    }

    Reassembled result = Reassemble(chunks, commit.chunks_to_patch);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.lost_flags, 0u);
    for (int t = 0; t < 2; ++t) {
      const std::vector<Bytes>& packets = result.packets[writers[t]->writer_id()];
      ASSERT_EQ(packets.size(), static_cast<size_t>(kPackets));
      for (int i = 0; i < kPackets; ++i)
        EXPECT_EQ(packets[i], ExpectedPacket(t, i)) << "writer " << t << " packet " << i;
    }
    // The longest packet, three chunks long, as protoc reads it.
    const Bytes& longest = result.packets[writers[1]->writer_id()][7];
    EXPECT_GT(longest.size(), 2 * layout.chunk_sizes[1]);
    std::optional<std::string> text = testing::DecodeRaw(longest);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->substr(0, 12), "1: 1007\n2 {\n");
    EXPECT_NE(text->find("  4 {\n    5: 7\n    6: \"zzz"), std::string::npos);
    EXPECT_EQ(text->substr(text->size() - 7), "}\n7: 1\n");

    const uint16_t ids[] = {writers[0]->writer_id(), writers[1]->writer_id()};
    writers[0].reset();
    writers[1].reset();
    producer.runner.RunUntilIdle();
    EXPECT_EQ(std::set<uint16_t>(producer.link.unregistered.begin(), producer.link.unregistered.end()),
              (std::set<uint16_t>{ids[0], ids[1]}));
    EXPECT_EQ(producer.link.commits.size(), 1u) << "flushed writers hand back nothing more";
  }
}

TEST(TraceWriterTest, WriterIdsRotateAndRunOut) {
  IdPool pool(3);
  EXPECT_EQ(pool.Allocate(), 1u);
  EXPECT_EQ(pool.Allocate(), 2u);
  pool.Free(1);
  EXPECT_EQ(pool.Allocate(), 3u) << "a freed id comes back after the others";
  EXPECT_EQ(pool.Allocate(), 1u);
  EXPECT_EQ(pool.Allocate(), 0u);
  EXPECT_EQ(IdPool(0).Allocate(), 0u);

  Producer producer(4);
  producer.Bind();
  std::vector<std::unique_ptr<TraceWriter>> writers;
  for (uint32_t id = 1; id <= kMaxWriterId; ++id) {
    writers.push_back(producer.manager->CreateTraceWriter(3, kChunkPolicyDrop));
    ASSERT_EQ(writers.back()->writer_id(), id);
  }
  std::unique_ptr<TraceWriter> no_op = producer.manager->CreateTraceWriter(3, kChunkPolicyDrop);
  EXPECT_EQ(no_op->writer_id(), 0);
  no_op->NewTracePacket().AppendStringField(1, std::string(1000, 'x'));
  bool flushed = false;
  no_op->Flush([&] { flushed = true; });
  EXPECT_TRUE(flushed);
  producer.runner.RunUntilIdle();
  EXPECT_EQ(producer.link.registered.size(), kMaxWriterId);
  EXPECT_TRUE(producer.link.commits.empty()) << "a no-op writer commits nothing";

  writers[4].reset();  // id 5
  writers[2].reset();  // id 3
  EXPECT_EQ(producer.manager->CreateTraceWriter(3, kChunkPolicyDrop)->writer_id(), 3)
      << "the rotation goes on from 1023 to the first free id";
  producer.runner.RunUntilIdle();
  EXPECT_EQ(producer.link.unregistered, (std::vector<uint16_t>{5, 3, 3}));
}

TEST(TraceWriterTest, ReservationBoundToNoBuffer) {
  Producer producer(4);
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateStartupTraceWriter(2);
  writer->NewTracePacket().AppendVarIntField(1, 1);
  bool flushed = false;
  writer->Flush([&] { flushed = true; });
  producer.Bind();
  producer.manager->BindReservation(2, 0);
  producer.runner.RunUntilIdle();
  EXPECT_TRUE(flushed);
  EXPECT_TRUE(producer.link.registered.empty());
  ASSERT_EQ(producer.link.commits.size(), 1u);
  EXPECT_TRUE(producer.link.commits[0].empty()) << "chunks for no buffer are not sent";
  EXPECT_EQ(producer.ChunkStates(), 1u) << "the chunk is free again";
}

TEST(TraceWriterTest, Flushes) {
  Producer producer(4);
  // Before binding the callback waits; it runs through the first commit once bound.
  int early = 0;
  producer.manager->FlushPendingCommits([&] { ++early; });
  producer.manager->FlushPendingCommits([&] { ++early; });
  EXPECT_EQ(early, 0);
  producer.Bind();
  EXPECT_EQ(early, 2);
  ASSERT_EQ(producer.link.commits.size(), 1u);
  EXPECT_TRUE(producer.link.commits[0].empty());

  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  writer->NewTracePacket().AppendVarIntField(1, 1);
  int flushes = 0;
  writer->Flush([&] { ++flushes; });
  ASSERT_EQ(producer.link.commits.size(), 2u);
  EXPECT_EQ(producer.link.commits[1].chunks_to_move.size(), 1u);
  writer->Flush([&] { ++flushes; });
  ASSERT_EQ(producer.link.commits.size(), 3u);
  EXPECT_TRUE(producer.link.commits[2].empty()) << "a second flush returns no chunk";
  EXPECT_EQ(flushes, 2);

  // A writer that never wrote hands back nothing.
  std::unique_ptr<TraceWriter> idle = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  idle.reset();
  producer.runner.RunUntilIdle();
  EXPECT_EQ(producer.link.commits.size(), 3u);
  EXPECT_EQ(producer.link.registered.size(), 2u);
  EXPECT_EQ(producer.link.unregistered.size(), 1u);
}

// The flush callback may end the manager (its waiter tears the producer down): once the link has
// the request, the manager is not touched again.
TEST(TraceWriterTest, FlushCallbackMayDestroyTheManager) {
  Producer producer(4);
  producer.Bind();
  ChunkView chunk = producer.manager->GetNewChunk(kChunkPolicyDrop);
  ASSERT_TRUE(chunk.is_valid());
  PatchList patches;
  producer.manager->ReturnChunk(chunk, /*writer_id=*/1, /*target=*/1, &patches);
  bool called = false;
  producer.manager->FlushPendingCommits([&] {
    called = true;
    producer.manager.reset();
  });
  EXPECT_TRUE(called);
  ASSERT_EQ(producer.link.commits.size(), 1u);
  EXPECT_EQ(producer.link.commits[0].chunks_to_move.size(), 1u);
}

// A task runner on the test's thread that counts the immediate tasks and the fine delayed tasks
// posted to it.
class CountingRunner : public EventLoopTaskRunner {
 public:
  void PostTask(Callable task) override {
    ++posts;
    EventLoopTaskRunner::PostTask(std::move(task));
  }
  void PostDelayedTaskUs(Callable task, uint32_t delay_us) override {
    ++fine_posts;
    EventLoopTaskRunner::PostDelayedTaskUs(std::move(task), delay_us);
  }
  int posts = 0;
  int fine_posts = 0;
};

// A bound manager over 64 pages whose task runner runs on the test's thread with a fake clock;
// the test returns chunks as a writer would.
struct PolledProducer {
  using Manager = TraceSharedBufferManager;
  PolledProducer()
      : region(SharedMemoryRegion::Create(64 * kPage)),
        manager(CreateTraceSharedBufferManager(*region, kPage, kSharedMemoryNormal)),
        link(&manager->layout(), /*free_chunks=*/true) {
    runner.RunUntilIdle();  // the test's thread runs the runner
    manager->BindToLink(&link, &runner);
  }
  // The chunks it takes to reach `bytes`.
  uint64_t ChunksFor(uint64_t bytes) const {
    const uint64_t chunk_size = manager->layout().chunk_sizes[manager->chunk_layout()];
    return (bytes + chunk_size - 1) / chunk_size;
  }
  void ReturnChunks(uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
      ChunkView chunk = manager->GetNewChunk(kChunkPolicyDrop);
      ASSERT_TRUE(chunk.is_valid());
      manager->ReturnChunk(chunk, /*writer_id=*/1, /*target=*/1, &patches);
    }
  }
  std::vector<size_t> Commits() const {
    std::vector<size_t> sizes;
    for (const CommitRequest& commit : link.commits)
      sizes.push_back(commit.chunks_to_move.size());
    return sizes;
  }
  void NextPoll() {
    clock.AdvanceUs(Manager::kCommitPollUs);
    runner.RunUntilIdle();
  }
  // Two threshold crossings close together: the second immediate flush starts the polling.
  void StartPolling() {
    ReturnChunks(at_once);
    runner.RunUntilIdle();
    ReturnChunks(at_once);
    runner.RunUntilIdle();
  }

  ::tracing::testing::FakeClock clock{1000};
  std::unique_ptr<SharedMemoryRegion> region;
  std::unique_ptr<TraceSharedBufferManager> manager;
  RecordingLink link;
  CountingRunner runner;
  PatchList patches;
  const uint64_t at_once = ChunksFor(64 * kPage * Manager::kCommitAtOncePercent / 100);
  const uint64_t streaming = ChunksFor(64 * kPage / Manager::kCommitPollShare);
};

// While chunks stream in fast, the task runner polls for them and a writer crossing the threshold
// posts nothing. Immediate flushes further apart start no polling. A poll that finds the stream
// slowed down goes on at its pace while its window is shorter than kCommitPollsAfterUs (the
// writers may only have been held up); the poll whose window reached it ends the polling: what is
// returned afterwards goes with the delayed flush, and the next crossing of the threshold posts
// again.
TEST(TraceWriterTest, StreamingChunksArePolledFor) {
  using Manager = TraceSharedBufferManager;
  PolledProducer p;
  const uint64_t at_once = p.at_once, streaming = p.streaming;
  auto commits = [&](std::vector<size_t> tail) {
    std::vector<size_t> sizes(3, at_once);
    sizes.insert(sizes.end(), tail.begin(), tail.end());
    return sizes;
  };

  // A first crossing, and one later than kCommitPollsAfterUs: woken for each, no polling.
  p.ReturnChunks(at_once - 1);
  EXPECT_EQ(p.runner.posts, 0);
  p.ReturnChunks(1);
  EXPECT_EQ(p.runner.posts, 1);  // the immediate flush
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.Commits(), (std::vector<size_t>{at_once}));
  p.clock.AdvanceUs(Manager::kCommitPollsAfterUs + 1);
  p.ReturnChunks(at_once);
  EXPECT_EQ(p.runner.posts, 2);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.runner.fine_posts, 0);
  // One within it: the immediate flush arms a poll.
  p.clock.AdvanceUs(Manager::kCommitPollsAfterUs);
  p.ReturnChunks(at_once);
  EXPECT_EQ(p.runner.posts, 3);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.Commits(), commits({}));
  EXPECT_EQ(p.runner.fine_posts, 1);

  // Past the threshold again: the armed poll takes it, not before it is due.
  p.ReturnChunks(at_once + 3);
  EXPECT_EQ(p.runner.posts, 3);
  p.clock.AdvanceUs(Manager::kCommitPollUs - 1);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.Commits().size(), 3u);
  p.clock.AdvanceUs(1);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.Commits(), commits({at_once + 3}));
  EXPECT_EQ(p.runner.fine_posts, 2);

  // Chunks a flush took meanwhile (a waiting writer's) still count as the stream. A poll after
  // fewer takes them and leaves its window open: with one more chunk, the next finds a quarter of
  // the region in it.
  p.ReturnChunks(streaming);
  p.manager->FlushPendingCommits();
  p.NextPoll();
  p.ReturnChunks(streaming - 1);
  p.NextPoll();
  EXPECT_EQ(p.Commits(), commits({at_once + 3, streaming, streaming - 1}));
  p.ReturnChunks(1);
  p.NextPoll();
  EXPECT_EQ(p.Commits(), commits({at_once + 3, streaming, streaming - 1, 1}));
  EXPECT_EQ(p.runner.fine_posts, 5);
  EXPECT_EQ(p.runner.posts, 3);

  // Fewer again: the polls go on at their pace, each taking what came, until the window is
  // kCommitPollsAfterUs long; that poll ends them.
  const int open_polls = (Manager::kCommitPollsAfterUs - 1) / Manager::kCommitPollUs;
  for (int poll = 0; poll < open_polls; ++poll) {
    p.ReturnChunks(1);
    p.NextPoll();
  }
  EXPECT_EQ(p.runner.fine_posts, 5 + open_polls);
  p.NextPoll();
  EXPECT_EQ(p.runner.fine_posts, 5 + open_polls);
  std::vector<size_t> tail{at_once + 3, streaming, streaming - 1, 1};
  tail.insert(tail.end(), open_polls, 1);
  EXPECT_EQ(p.Commits(), commits(tail));
  EXPECT_EQ(p.runner.posts, 3);

  // What is returned now goes with the delayed flush, and crossing the threshold posts again (long
  // after the last immediate flush: no polling).
  p.ReturnChunks(streaming - 1);
  EXPECT_EQ(p.runner.posts, 3);
  p.clock.AdvanceMs(Manager::kCommitDelayMs);
  p.runner.RunUntilIdle();
  tail.push_back(streaming - 1);
  EXPECT_EQ(p.Commits(), commits(tail));
  p.ReturnChunks(at_once);
  EXPECT_EQ(p.runner.posts, 4);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.Commits().size(), tail.size() + 4);
  EXPECT_EQ(p.runner.fine_posts, 5 + open_polls);

  // A poll armed when the manager goes does nothing.
  p.ReturnChunks(at_once);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.runner.fine_posts, 6 + open_polls);
  EXPECT_EQ(p.Commits().size(), tail.size() + 5);
  p.manager.reset();
  p.NextPoll();
  EXPECT_EQ(p.Commits().size(), tail.size() + 5);
}

// Writers that return more than the whole region between two polls (waiting for chunks, which
// their own flushes freed) outrun the polls: that poll ends them, and for a while immediate
// flushes at the threshold start none.
TEST(TraceWriterTest, PollsOutrunByTheWritersStopForAWhile) {
  using Manager = TraceSharedBufferManager;
  PolledProducer p;
  p.StartPolling();
  EXPECT_EQ(p.runner.fine_posts, 1);

  p.ReturnChunks(p.at_once);
  p.manager->FlushPendingCommits();
  p.ReturnChunks(p.at_once);
  p.manager->FlushPendingCommits();
  EXPECT_EQ(p.runner.posts, 2);  // the poll was armed
  p.NextPoll();
  EXPECT_EQ(p.runner.fine_posts, 1);

  // Within the pause the threshold posts, and the immediate flush starts no poll.
  p.ReturnChunks(p.at_once);
  EXPECT_EQ(p.runner.posts, 3);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.runner.fine_posts, 1);
  // After it, two crossings close together start polling again.
  p.clock.AdvanceUs(Manager::kCommitPollsOutrunUs);
  p.StartPolling();
  EXPECT_EQ(p.runner.posts, 5);
  EXPECT_EQ(p.runner.fine_posts, 2);
  EXPECT_EQ(p.Commits(), (std::vector<size_t>(7, p.at_once)));
}

// A poll that finds more than the whole region returned, but comes more than kCommitPollsAfterUs
// after its window began, was held up itself (its thread kept from running): the polls go on.
TEST(TraceWriterTest, PollsHeldUpThemselvesAreNotOutrun) {
  using Manager = TraceSharedBufferManager;
  PolledProducer p;
  p.StartPolling();
  p.ReturnChunks(p.at_once);
  p.manager->FlushPendingCommits();
  p.ReturnChunks(p.at_once);
  p.manager->FlushPendingCommits();
  p.clock.AdvanceUs(Manager::kCommitPollsAfterUs + 1);
  p.runner.RunUntilIdle();
  EXPECT_EQ(p.runner.fine_posts, 2);
  // Still polling: a crossing of the threshold posts nothing.
  p.ReturnChunks(p.at_once);
  EXPECT_EQ(p.runner.posts, 2);
  p.NextPoll();
  EXPECT_EQ(p.Commits(), (std::vector<size_t>(5, p.at_once)));
  EXPECT_EQ(p.runner.fine_posts, 3);
}

// A poll whose commit took until the next poll's time (the task runner is behind the writers,
// who returned a quarter of the region meanwhile) is followed by the next at once, without a
// timer; the poll after that waits for its time again. What the writers returned during a shorter
// commit is not looked at before the next poll's time.
TEST(TraceWriterTest, PollsBehindTheWritersGoOnAtOnce) {
  using Manager = TraceSharedBufferManager;
  for (bool commit_takes_a_poll : {true, false}) {
    SCOPED_TRACE(commit_takes_a_poll);
    PolledProducer p;
    p.StartPolling();
    EXPECT_EQ(p.runner.posts, 2);
    EXPECT_EQ(p.runner.fine_posts, 1);

    int returning = 1;
    p.link.while_committing = [&] {
      if (returning-- > 0) {
        if (commit_takes_a_poll)
          p.clock.AdvanceUs(Manager::kCommitPollUs);
        p.ReturnChunks(p.streaming);
      }
    };
    p.ReturnChunks(p.streaming);
    p.NextPoll();
    p.link.while_committing = nullptr;
    if (commit_takes_a_poll) {
      EXPECT_EQ(p.Commits(), (std::vector<size_t>{p.at_once, p.at_once, p.streaming, p.streaming}));
      EXPECT_EQ(p.runner.posts, 3);  // the poll at once
      EXPECT_EQ(p.runner.fine_posts, 2);
    } else {
      EXPECT_EQ(p.Commits(), (std::vector<size_t>{p.at_once, p.at_once, p.streaming}));
      EXPECT_EQ(p.runner.posts, 2);
      EXPECT_EQ(p.runner.fine_posts, 2);
      p.NextPoll();
      EXPECT_EQ(p.Commits(), (std::vector<size_t>{p.at_once, p.at_once, p.streaming, p.streaming}));
      EXPECT_EQ(p.runner.fine_posts, 3);
    }
  }
}

// A poll whose commit leaves less than kCommitPollMinWaitUs to the next poll's time posts that poll
// at once, without a timer; that poll, sooner than kCommitPollUs, begins a new window while the
// writers return chunks at the polling rate (a quarter of the region per kCommitPollUs) and leaves
// the previous one open below it: the polls after it, finding nothing, go on until the open window
// is kCommitPollsAfterUs long.
TEST(TraceWriterTest, PollsDueSoonAfterTheCommitGoOnAtOnce) {
  using Manager = TraceSharedBufferManager;
  constexpr uint64_t kCommitUs = Manager::kCommitPollUs - Manager::kCommitPollMinWaitUs;
  // In the poll's window of kCommitUs, the chunks at the polling rate and one fewer than that.
  struct Case {
    bool at_the_rate;
    uint64_t window_us;  // how long the window was open when the poll that came at once ran
  };
  for (const Case& c : {Case{true, 0}, Case{false, kCommitUs}}) {
    SCOPED_TRACE(c.at_the_rate);
    PolledProducer p;
    p.StartPolling();
    EXPECT_EQ(p.runner.fine_posts, 1);
    const uint64_t at_rate = p.ChunksFor(64 * kPage * kCommitUs / (Manager::kCommitPollShare * Manager::kCommitPollUs));
    const uint64_t in_window = c.at_the_rate ? at_rate : at_rate - 1;
    int returning = 1;
    p.link.while_committing = [&] {
      if (returning-- > 0) {
        p.clock.AdvanceUs(kCommitUs);
        p.ReturnChunks(in_window);
      }
    };
    p.ReturnChunks(p.streaming);
    p.NextPoll();
    EXPECT_EQ(p.Commits(), (std::vector<size_t>{p.at_once, p.at_once, p.streaming, in_window}));
    EXPECT_EQ(p.runner.posts, 3);  // the poll at once
    EXPECT_EQ(p.runner.fine_posts, 2);
    p.link.while_committing = nullptr;

    int open_polls = 0;
    for (uint64_t window = c.window_us + Manager::kCommitPollUs; window < Manager::kCommitPollsAfterUs;
         window += Manager::kCommitPollUs)
      ++open_polls;
    for (int poll = 0; poll <= open_polls; ++poll)
      p.NextPoll();
    EXPECT_EQ(p.runner.fine_posts, 2 + open_polls);
    p.NextPoll();
    EXPECT_EQ(p.runner.fine_posts, 2 + open_polls);
    EXPECT_EQ(p.runner.posts, 3);
  }
}

// How often the flush set out to move the task runner's thread (the test's thread, held on
// `processor` meanwhile, so that where the scheduler puts it decides nothing) off a writer's processor.
template <typename Flush>
uint64_t LeavesDuring(TraceSharedBufferManager& manager, int processor, Flush&& flush) {
  cpu_set_t before;
  EXPECT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(processor, &only);
  EXPECT_EQ(sched_setaffinity(0, sizeof(only), &only), 0);
  const uint64_t leaves = manager.processor_leaves();
  flush();
  const uint64_t after = manager.processor_leaves();
  EXPECT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  return after - leaves;
}

// A threshold flush or a poll that runs on the processor of the writer that returned the last chunk
// sets out to move the task runner's thread off it (the move itself: PlatformTest). Chunks the task
// runner's own thread returned, and requested flushes, move nothing.
TEST(TraceWriterTest, CommitsLeaveTheStreamingWritersProcessor) {
  std::thread([] {  // what it may run on changes
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
      if (CPU_ISSET(cpu, &allowed))
        first = cpu;
    }
    if (CPU_COUNT(&allowed) < 2)
      GTEST_SKIP() << "one processor to run on";
    PolledProducer p;
    // Returned by a thread that runs on `first` alone.
    auto writer_returns = [&](uint64_t chunks) {
      std::thread([&] {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(first, &only);
        ASSERT_EQ(sched_setaffinity(0, sizeof(only), &only), 0);
        p.ReturnChunks(chunks);
      }).join();
    };

    // The task runner's own chunks, the threshold crossed: it stays.
    EXPECT_EQ(LeavesDuring(*p.manager, first, [&] {
                p.ReturnChunks(p.at_once);
                p.runner.RunUntilIdle();
              }),
              0u);
    // A writer's chunks, flushed on request: it stays.
    EXPECT_EQ(LeavesDuring(*p.manager, first, [&] {
                writer_returns(1);
                p.manager->FlushPendingCommits();
              }),
              0u);
    // A writer's, the threshold crossed: it leaves.
    EXPECT_EQ(LeavesDuring(*p.manager, first, [&] {
                writer_returns(p.at_once);
                p.runner.RunUntilIdle();
              }),
              1u);
    EXPECT_EQ(p.Commits(), (std::vector<size_t>{p.at_once, 1, p.at_once}));
  }).join();
}

// The lengths a writer owes a chunk it left go out as one entry per chunk, in the order the
// messages were opened, and the entry says when more are still owed.
TEST(TraceWriterTest, PatchesGoOutPerChunk) {
  Producer producer(8);
  producer.Bind();
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  const std::string text(3000, 't');
  // Both lengths lie in chunk 0 and are finished together in chunk 1.
  ProtoMessageWriter* outer = writer->BeginTracePacket()->BeginNestedMessage(2);
  outer->AppendStringField(3, text);
  outer->BeginNestedMessage(4)->AppendStringField(5, text);
  writer->FinishTracePacket();
  writer->Flush();
  // Chunk 2 holds both lengths; the inner message finishes in chunk 3, the outer one only in
  // chunk 4, after chunk 3 was handed back.
  outer = writer->BeginTracePacket()->BeginNestedMessage(2);
  outer->AppendStringField(3, text);
  outer->BeginNestedMessage(4)->AppendStringField(5, text);
  outer->AppendVarIntField(6, 1);
  outer->AppendStringField(7, std::string(5000, 'u'));
  writer->FinishTracePacket();
  writer->Flush();
  producer.runner.RunUntilIdle();

  struct Entry {
    uint32_t chunk_id;
    std::vector<uint32_t> offsets;
    bool has_more;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  for (const CommitRequest::ChunkToPatch& entry : producer.link.patches) {
    Entry& out = entries.emplace_back(Entry{entry.chunk_id, {}, entry.has_more_patches});
    for (const CommitRequest::Patch& patch : entry.patches)
      out.offsets.push_back(patch.offset);
  }
  // Offsets in the payload: fragment length 4, outer tag 1 and length 4, the text's tag, length
  // and bytes 1 + 2 + 3000, the inner tag 1.
  const uint32_t outer_length = 4 + 1, inner_length = outer_length + 4 + 3003 + 1;
  const std::vector<Entry> expected = {
      {0, {outer_length, inner_length}, false},
      {2, {inner_length}, true},
      {2, {outer_length}, false},
  };
  EXPECT_EQ(entries, expected);
  Reassembled packets = Reassemble(producer.link.chunks, producer.link.patches);
  EXPECT_EQ(packets.error, "");
  EXPECT_EQ(packets.packets[writer->writer_id()].size(), 2u);
}

// written() counts the bytes of every finished packet once, however it and the packet after it
// were begun: one after another in a chunk (the next begun inline), over chunk ends, after a packet
// left with a nested message open, in the room; and with the chunks run out (a lost packet counts
// too), the packets of the sequence being of every size up to two chunks. Read while a field writer
// holds a packet's room, it counts the packets before it.
TEST(TraceWriterTest, WrittenCountsEveryFinishedPacketOnce) {
  enum Way { kMessages, kFieldWriter, kNestedLeftOpen, kRoom, kWays };
  // The packet of index `index` written the way `way` goes, `before` bytes finished once it is begun;
  // its bytes.
  auto write = [](TraceWriter* writer, Way way, int index, uint64_t before) {
    proto::HeapBufferedMessage expected;
    WritePacket(expected.get(), 1, index);
    switch (way) {
      case kMessages:
        WritePacket(writer->BeginTracePacket(), 1, index);
        break;
      case kFieldWriter: {
        // The packet's fields in place, through the message writers once a field does not fit.
        proto::ProtoFieldWriter fields(writer->BeginTracePacket());
        EXPECT_EQ(writer->written(), before) << "packet " << index;
        WritePacket(fields.message(), 1, index);
        break;
      }
      case kNestedLeftOpen: {
        ProtoMessageWriter* packet = writer->BeginTracePacket();
        WritePacket(packet, 1, index);
        packet->BeginNestedMessage(9)->AppendVarIntField(1, 5);
        expected->BeginNestedMessage(9)->AppendVarIntField(1, 5);
        break;
      }
      case kRoom:
      case kWays:
        WritePacket(writer->NewTracePacket(), 1, index);
        break;
    }
    return expected.SerializeAsArray().size();
  };
  for (const ChunkSupply& c : kChunkSupplies) {
    SCOPED_TRACE(c.name);
    Producer producer(c.pages, kSharedMemoryNormal, c.free_chunks);
    producer.Bind();
    std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
    uint64_t finished = 0, open = 0;  // open: the packet still open on the writer
    // Each way over every size of packet, and each way after each other way.
    int index = 0;
    for (int first = 0; first < kWays; ++first) {
      for (int second = 0; second < kWays; ++second) {
        for (int n = 0; n < 16; ++n, ++index) {
          const auto way = static_cast<Way>(n % 2 == 0 ? first : second);
          const size_t size = write(writer.get(), way, index, finished + open);
          // A packet begun through the writer is finished by the next one; one written in the
          // room by its own end.
          finished += open;
          open = way == kRoom ? 0 : size;
          if (way == kRoom)
            finished += size;
          ASSERT_EQ(writer->written(), finished) << "packet " << index;
        }
      }
    }
    writer->FinishTracePacket();
    EXPECT_EQ(writer->written(), finished + open);
    writer->Flush();
  }
}

TEST(TraceWriterTest, FatalMisuse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(Producer&)> run;
    const char* message;
  };
  const Case cases[] = {
      {"buffer 0", [](Producer& p) { p.Bind(); p.manager->CreateTraceWriter(0, 1); }, "buffer 0"},
      {"reservation 0", [](Producer& p) { p.manager->CreateStartupTraceWriter(0); }, "reservation 0"},
      {"unbound writer for a buffer", [](Producer& p) { p.manager->CreateTraceWriter(1, 1); },
       "before the manager is bound"},
      {"bound twice", [](Producer& p) { p.Bind(); p.manager->BindToLink(&p.link, &p.runner); },
       "bound twice"},
      {"reservation off the runner",
       [](Producer& p) {
         p.manager->BindToLink(&p.link, &p.runner);  // the runner never ran on this thread
         p.manager->BindReservation(1, 1);
       },
       "off the producer's task runner"},
      {"reservation bound twice",
       [](Producer& p) {
         p.Bind();
         p.manager->BindReservation(1, 1);
         p.manager->BindReservation(1, 2);
       },
       "bound twice"},
      {"policy 0 after an unbound startup writer, once bound",
       [](Producer& p) {
         auto startup = p.manager->CreateStartupTraceWriter(1);
         p.Bind();
         p.manager->BindReservation(1, 3);
         p.manager->CreateTraceWriter(3, kChunkPolicyWait);
       },
       "after startup writers"},
      {"flush inside a packet",
       [](Producer& p) {
         p.Bind();
         auto writer = p.manager->CreateTraceWriter(1, kChunkPolicyDrop);
         writer->BeginTracePacket();
         writer->Flush();
       },
       "flushed inside a packet"},
      {"no-op flush inside a packet",
       [](Producer& p) {
         NoOpTraceWriter writer;
         writer.BeginTracePacket();
         writer.Flush();
       },
       "flushed inside a packet"},
      // The packet after the first is written in place, in the room: the writer is told.
      {"flush inside a packet written in place",
       [](Producer& p) {
         p.Bind();
         auto writer = p.manager->CreateTraceWriter(1, kChunkPolicyDrop);
         writer->NewTracePacket().AppendVarIntField(1, 1);
         TracePacketFieldWriter packet = writer->NewTracePacket();
         packet.AppendVarIntField(1, 2);
         writer->Flush();
       },
       "flushed inside a packet"},
      {"writer destroyed inside a packet written in place",
       [](Producer& p) {
         p.Bind();
         auto writer = p.manager->CreateTraceWriter(1, kChunkPolicyDrop);
         writer->NewTracePacket().AppendVarIntField(1, 1);
         TracePacketFieldWriter packet = writer->NewTracePacket();
         writer.reset();
       },
       "destroyed inside a packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          Producer producer(2);
          c.run(producer);
        },
        c.message);
  }
  // Policy 0 is fine while every binding was there from the start.
  Producer producer(2);
  producer.Bind();
  EXPECT_NE(producer.manager->CreateTraceWriter(3, kChunkPolicyWait)->writer_id(), 0);
}

// Fills the region and reads what the writer lost. A chunk holds 4088 bytes; packets of 1000.
TEST(TraceWriterTest, PolicyOneDropsAndFlagsTheNextChunk) {
  Producer producer(2, kSharedMemoryNormal, /*free_chunks=*/false);
  producer.Bind();
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  auto write = [&](int first, int count) {
    for (int i = first; i < first + count; ++i) {
      ProtoMessageWriter* packet = writer->BeginTracePacket();
      packet->AppendVarIntField(1, static_cast<uint64_t>(i));
      packet->AppendStringField(2, std::string(1000, 'p'));
    }
    writer->FinishTracePacket();
  };
  // Two chunks hold packets 0-7 and the start of 8, which runs out of chunks; 9-11 find none.
  write(0, 12);
  EXPECT_EQ(producer.ChunkStates(), 2u << 24) << "both chunks handed back, ready";
  writer->Flush();
  ASSERT_EQ(producer.link.commits.size(), 1u);
  EXPECT_EQ(producer.link.commits[0].chunks_to_move.size(), 2u);

  // The hub reads both chunks and frees them.
  std::vector<RecordingLink::Chunk> chunks;
  for (const CommitRequest& commit : producer.link.commits) {
    for (const CommitRequest::ChunkToMove& entry : commit.chunks_to_move) {
      ChunkView chunk = TryAcquireChunk(producer.manager->layout(), entry.page, entry.chunk, kChunkReading);
      ASSERT_TRUE(chunk.is_valid());
      chunks.push_back({Bytes(chunk.begin, chunk.begin + chunk.size), 1});
      ReleaseChunk(producer.manager->layout(), chunk, kChunkFree);
    }
  }
  write(100, 2);
  writer->Flush();
  for (const CommitRequest::ChunkToMove& entry : producer.link.commits.back().chunks_to_move) {
    ChunkView chunk = TryAcquireChunk(producer.manager->layout(), entry.page, entry.chunk, kChunkReading);
    ASSERT_TRUE(chunk.is_valid());
    chunks.push_back({Bytes(chunk.begin, chunk.begin + chunk.size), 1});
  }
  Reassembled result = Reassemble(chunks, {});
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.lost_flags, 1u);
  EXPECT_EQ(result.dropped_partial, 1u) << "the packet that lost its second chunk";
  const std::vector<Bytes>& packets = result.packets[writer->writer_id()];
  std::vector<std::string> firsts;
  for (const Bytes& packet : packets)
    firsts.push_back(testing::DecodeRaw(packet).value_or("?").substr(0, 6));
  EXPECT_EQ(firsts, (std::vector<std::string>{"1: 0\n2", "1: 1\n2", "1: 2\n2", "1: 3\n2", "1: 4\n2",
                                              "1: 5\n2", "1: 6\n2", "1: 7\n2", "1: 100", "1: 101"}));
}

// A writer thread with policy 0 on a region of two chunks, and the hub's thread reading committed
// chunks and freeing them: every packet arrives.
// Flushes `writer` and waits until the hub has taken the commit.
void FlushAndWait(TraceWriter* writer) {
  // Shared: Notify() may still be running when Wait() returns.
  auto done = std::make_shared<WaitableEvent>();
  writer->Flush([done] { done->Notify(); });
  done->Wait();
}

// What `link` was given, reassembled once the hub's thread has run everything posted to it.
Reassembled ReassembleAfterHub(DedicatedThreadTaskRunner& hub, RecordingLink& link) {
  auto idle = std::make_shared<WaitableEvent>();
  hub.PostTask([idle] { idle->Notify(); });
  idle->Wait();
  std::lock_guard<std::mutex> guard(link.lock_);
  return Reassemble(link.chunks, link.patches);
}

TEST(TraceWriterTest, PolicyZeroWaitsForTheReader) {
  auto region = SharedMemoryRegion::Create(2 * kPage);
  auto manager = CreateTraceSharedBufferManager(*region, kPage, kSharedMemoryNormal);
  RecordingLink link(&manager->layout(), /*free_chunks=*/true);
  DedicatedThreadTaskRunner hub("hub");
  manager->BindToLink(&link, &hub);
  constexpr int kPackets = 200;
  std::thread producer([&] {
    std::unique_ptr<TraceWriter> writer = manager->CreateTraceWriter(1, kChunkPolicyWait);
    for (int i = 0; i < kPackets; ++i) {
      TracePacketFieldWriter packet = writer->NewTracePacket();
      packet.AppendVarIntField(1, static_cast<uint64_t>(i));
      packet.BeginNestedMessage(2);
      packet.AppendStringField(3, std::string(700 + i * 7, 'q'));
    }
    FlushAndWait(writer.get());
  });
  producer.join();
  Reassembled result = ReassembleAfterHub(hub, link);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.lost_flags, 0u);
  ASSERT_EQ(result.packets.size(), 1u);
  const std::vector<Bytes>& packets = result.packets.begin()->second;
  ASSERT_EQ(packets.size(), static_cast<size_t>(kPackets));
  for (int i = 0; i < kPackets; ++i) {
    proto::HeapBufferedMessage expected;
    expected->AppendVarIntField(1, static_cast<uint64_t>(i));
    expected->BeginNestedMessage(2)->AppendStringField(3, std::string(700 + i * 7, 'q'));
    EXPECT_EQ(packets[i], expected.SerializeAsArray()) << i;
  }
}

// A waiting writer looks mostly at the oldest chunk, which the hub frees first; a chunk freed
// anywhere else is still found.
TEST(TraceWriterTest, PolicyZeroTakesAChunkFreedAfterTheOldest) {
  auto region = SharedMemoryRegion::Create(4 * kPage);
  auto manager = CreateTraceSharedBufferManager(*region, kPage, kSharedMemoryNormal);
  std::vector<ChunkView> taken;
  for (int i = 0; i < 4; ++i)
    taken.push_back(manager->GetNewChunk(kChunkPolicyDrop));  // pages 0-3: page 0 is the oldest
  ASSERT_TRUE(taken[3].is_valid());
  ASSERT_FALSE(manager->GetNewChunk(kChunkPolicyDrop).is_valid());
  std::atomic<bool> waiting{false};
  ChunkView found;
  std::thread writer([&] {
    waiting = true;
    found = manager->GetNewChunk(kChunkPolicyWait);
  });
  while (!waiting)
    std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::microseconds(100));
  ReleaseChunk(manager->layout(), taken[2], kChunkFree);
  writer.join();
  EXPECT_EQ(found.begin, taken[2].begin);
}

// While a flush is on its way (the task runner has not run it yet), writers hand their chunks and
// the patches of the messages they left open back without the manager's lock; the flush takes them
// in order. Whatever the runner's pace and the memory mode, every packet arrives whole and in
// order, a writer's chunks are committed in the order it returned them, every patch comes with or
// after its chunk, and a chunk marked as awaiting more patches gets more, and only then.
// A packet whose inner message finishes in one chunk while its outer one goes on over the next.
void WriteInnerThenLongOuter(ProtoMessageWriter* packet, int writer, int index) {
  ProtoMessageWriter* outer = packet->BeginNestedMessage(2);
  ProtoMessageWriter* inner = outer->BeginNestedMessage(4);
  inner->AppendStringField(6, std::string(2000 + index, 'i'));
  outer->AppendStringField(3, std::string(6000, static_cast<char>('a' + writer)));
}

TEST(TraceWriterTest, ChunksAndPatchesHandedBackWhileAFlushIsOnItsWayArriveInOrder) {
  for (SharedMemoryMode mode : {kSharedMemoryNormal, kSharedMemoryEmulation}) {
    for (int pump_every : {1, 5, 40}) {
      SCOPED_TRACE(std::string(mode == kSharedMemoryNormal ? "normal" : "emulation") + ", runner every " +
                   std::to_string(pump_every) + " packets");
      Producer producer(256, mode);  // room for what 40 packets of each writer take
      producer.Bind();
      constexpr int kPackets = 400;
      std::unique_ptr<TraceWriter> writers[2] = {producer.manager->CreateTraceWriter(1, kChunkPolicyDrop),
                                                 producer.manager->CreateTraceWriter(1, kChunkPolicyDrop)};
      for (int i = 0; i < kPackets; ++i) {
        for (int w = 0; w < 2; ++w) {
          if (i % 7 == 3)
            WriteInnerThenLongOuter(writers[w]->BeginTracePacket(), w, i);
          else if ((i + w) % 3 == 0)
            WritePacket(writers[w]->NewTracePacket(), w, i);
          else
            WritePacket(writers[w]->BeginTracePacket(), w, i);
        }
        if (i % pump_every == 0)
          producer.runner.RunUntilIdle();
      }
      for (std::unique_ptr<TraceWriter>& writer : writers) {
        writer->FinishTracePacket();
        writer->Flush();
      }
      producer.runner.RunUntilIdle();

      // Per writer and chunk: the commit that moved it (the link keeps the chunks in commit
      // order), and whether more patches are owed.
      std::map<std::pair<uint16_t, uint32_t>, size_t> moved_in;
      std::map<std::pair<uint16_t, uint32_t>, bool> awaiting;
      std::map<uint16_t, uint32_t> next_chunk_id;
      size_t next_chunk = 0;
      for (size_t c = 0; c < producer.link.commits.size(); ++c) {
        const CommitRequest& commit = producer.link.commits[c];
        for (size_t n = 0; n < commit.chunks_to_move.size(); ++n) {
          ASSERT_LT(next_chunk, producer.link.chunks.size());
          ChunkPreamble preamble;
          std::memcpy(&preamble, producer.link.chunks[next_chunk++].bytes.data(), sizeof(preamble));
          moved_in.emplace(std::make_pair(preamble.writer_id, preamble.chunk_id), c);
          EXPECT_EQ(preamble.chunk_id, next_chunk_id[preamble.writer_id]++) << "writer " << preamble.writer_id;
        }
        for (const CommitRequest::ChunkToPatch& entry : commit.chunks_to_patch) {
          const auto key = std::make_pair(entry.writer_id, entry.chunk_id);
          auto moved = moved_in.find(key);
          ASSERT_NE(moved, moved_in.end()) << "a patch before its chunk: chunk " << entry.chunk_id;
          EXPECT_LE(moved->second, c);
          auto before = awaiting.find(key);
          EXPECT_TRUE(before == awaiting.end() || before->second)
              << "patches for chunk " << entry.chunk_id << " after it was marked complete";
          awaiting[key] = entry.has_more_patches;
        }
      }
      for (const auto& [key, more] : awaiting)
        EXPECT_FALSE(more) << "writer " << key.first << " chunk " << key.second << " waits for patches never sent";

      Reassembled result = Reassemble(producer.link.chunks, producer.link.patches);
      EXPECT_EQ(result.error, "");
      EXPECT_EQ(result.lost_flags, 0u);
      for (int w = 0; w < 2; ++w) {
        const std::vector<Bytes>& packets = result.packets[writers[w]->writer_id()];
        ASSERT_EQ(packets.size(), static_cast<size_t>(kPackets)) << "writer " << w;
        for (int i = 0; i < kPackets; ++i) {
          proto::HeapBufferedMessage expected;
          if (i % 7 == 3)
            WriteInnerThenLongOuter(expected.get(), w, i);
          else
            WritePacket(expected.get(), w, i);
          EXPECT_EQ(packets[i], expected.SerializeAsArray()) << "writer " << w << " packet " << i;
        }
      }
    }
  }
}

// With every chunk committed, a waiting writer sleeps on the page the hub frees first and is woken
// as the hub frees it; with none freed it drops after a second, as before.
TEST(TraceWriterTest, PolicyZeroSleepsUntilTheHubFreesAChunk) {
  auto region = SharedMemoryRegion::Create(4 * kPage);
  auto manager = CreateTraceSharedBufferManager(*region, kPage, kSharedMemoryNormal);
  const SharedMemoryLayout& layout = manager->layout();
  std::vector<ChunkView> taken;
  for (int i = 0; i < 4; ++i) {
    taken.push_back(manager->GetNewChunk(kChunkPolicyDrop));  // pages 0-3: page 0 is the oldest
    ASSERT_TRUE(taken.back().is_valid());
    ReleaseChunk(layout, taken.back(), kChunkReady);
  }
  ChunkView found;
  std::thread writer([&] { found = manager->GetNewChunk(kChunkPolicyWait); });
  while (!(layout.layout_word(0)->load() & kPageWaiterBit))
    std::this_thread::yield();
  ReleaseChunk(layout, TryAcquireChunk(layout, 0, 0, kChunkReading), kChunkFree);
  writer.join();
  EXPECT_EQ(found.begin, taken[0].begin);

  ReleaseChunk(layout, found, kChunkReady);
  const uint64_t start = GetMonotonicTimeNs();
  EXPECT_FALSE(manager->GetNewChunk(kChunkPolicyWait).is_valid());
  EXPECT_GE(GetMonotonicTimeNs() - start, 1'000'000'000u);
}

// Writers on threads of their own share a small region with a hub on its own thread: they wait
// for chunks, return them while the hub's thread flushes the previous commit outside the lock and
// hands its request back for reuse, and flush from their threads. Packets written field by field
// and whole packets through a trace point (the writer's room) all arrive once, whole and in order,
// in both memory modes.
TEST(TraceWriterTest, WritersOnSeveralThreadsWithAFlushingHub) {
  constexpr int kThreads = 4, kPackets = 300;
  struct Sequence {
    std::unique_ptr<TraceWriter> writer;
    uint16_t id = 0;
    TraceEventPoint point{1, 3, {"index", "text"}};
    TraceInterningState interning;
  };
  auto text = [](int t, int i) { return std::string((i * 37) % 900, static_cast<char>('a' + t)); };
  // Packet i of sequence t; `out` is a writer's packet or a message of its own.
  auto write = [&](Sequence& s, int t, int i, ProtoMessageWriter* packet) {
    const std::string value = text(t, i);
    if (i % 4 == 0) {
      TraceEventContext context{&s.interning};
      s.point.WritePacket(packet, &context, {static_cast<uint64_t>(i), 7},
                          {TraceArgValue::Uint(i), TraceArgValue::String(value)});
      return;
    }
    packet->AppendVarIntField(1, static_cast<uint64_t>(t));
    packet->AppendVarIntField(2, static_cast<uint64_t>(i));
    if (i % 3 != 0)
      packet->BeginNestedMessage(3)->AppendStringField(4, value);
  };
  for (SharedMemoryMode mode : {kSharedMemoryNormal, kSharedMemoryEmulation}) {
    SCOPED_TRACE(mode == kSharedMemoryNormal ? "normal" : "emulation");
    auto region = SharedMemoryRegion::Create(4 * kPage);
    auto manager = CreateTraceSharedBufferManager(*region, kPage, mode);
    RecordingLink link(&manager->layout(), /*free_chunks=*/true);
    DedicatedThreadTaskRunner hub("hub");
    manager->BindToLink(&link, &hub);
    // The writers are made first, so that no writer id is given out twice.
    std::vector<std::unique_ptr<Sequence>> sequences;
    for (int t = 0; t < kThreads; ++t) {
      sequences.push_back(std::make_unique<Sequence>());
      sequences.back()->writer = manager->CreateTraceWriter(1, kChunkPolicyWait);
      sequences.back()->id = sequences.back()->writer->writer_id();
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        Sequence& s = *sequences[t];
        TraceWriter* writer = s.writer.get();
        for (int i = 0; i < kPackets; ++i) {
          if (i % 4 == 0) {
            TraceEventContext context{&s.interning};
            s.point.WritePacket(writer, &context, {static_cast<uint64_t>(i), 7},
                                {TraceArgValue::Uint(i), TraceArgValue::String(text(t, i))});
          } else {
            write(s, t, i, writer->BeginTracePacket());
          }
          if (i % 50 == 49) {
            writer->FinishTracePacket();
            writer->Flush();
          }
        }
        writer->FinishTracePacket();
        FlushAndWait(writer);
        s.writer.reset();
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    Reassembled result = ReassembleAfterHub(hub, link);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.lost_flags, 0u);
    for (int t = 0; t < kThreads; ++t) {
      Sequence& s = *sequences[t];
      const std::vector<Bytes>& packets = result.packets[s.id];
      ASSERT_EQ(packets.size(), static_cast<size_t>(kPackets)) << "thread " << t;
      for (int i = 0; i < kPackets; ++i) {
        proto::HeapBufferedMessage expected;
        write(s, t, i, expected.get());
        ASSERT_EQ(packets[i], expected.SerializeAsArray()) << "thread " << t << ", packet " << i;
      }
    }
  }
}

// Two producers, each bound, with a policy-0 writer for buffer 1: one for a sequence written field
// by field, one for the same sequence through trace points.
struct ProducerPair {
  explicit ProducerPair(size_t pages) : fields(pages), pointed(pages) {
    fields.Bind();
    pointed.Bind();
    fields_writer = fields.manager->CreateTraceWriter(1, kChunkPolicyWait);
    pointed_writer = pointed.manager->CreateTraceWriter(1, kChunkPolicyWait);
  }
  // Both writers flushed (between packets) and their commits delivered.
  void Flush() {
    fields_writer->Flush();
    pointed_writer->Flush();
    fields.runner.RunUntilIdle();
    pointed.runner.RunUntilIdle();
  }
  Producer fields, pointed;
  std::unique_ptr<TraceWriter> fields_writer, pointed_writer;
};

// The chunks and patches two links were given are the same, byte for byte.
void ExpectSameCommits(const RecordingLink& expected, const RecordingLink& actual) {
  ASSERT_EQ(expected.chunks.size(), actual.chunks.size());
  for (size_t c = 0; c < expected.chunks.size(); ++c)
    ASSERT_EQ(expected.chunks[c].bytes, actual.chunks[c].bytes) << "chunk " << c;
  ASSERT_EQ(expected.patches.size(), actual.patches.size());
  for (size_t p = 0; p < expected.patches.size(); ++p) {
    EXPECT_EQ(expected.patches[p].chunk_id, actual.patches[p].chunk_id);
    ASSERT_EQ(expected.patches[p].patches.size(), actual.patches[p].patches.size());
    for (size_t n = 0; n < expected.patches[p].patches.size(); ++n) {
      EXPECT_EQ(expected.patches[p].patches[n].offset, actual.patches[p].patches[n].offset);
      EXPECT_EQ(expected.patches[p].patches[n].data, actual.patches[p].patches[n].data);
    }
  }
}

// Events through trace points and the same events field by field, each sequence through its own
// chunk writer: the chunks, the patches and the interned data come out byte for byte the same,
// across chunk boundaries, values of every kind and size, interning resets, a change of interning
// state and packets finished explicitly. With whole packets among them, which move to the next
// chunk rather than split, the packets and the interned data are the same, and no whole packet
// that fits in a chunk is split.
TEST(TraceEventPointTest, WritesTheBytesOfTheFieldByFieldWriters) {
  enum Kind { kUint, kInt, kBool, kPointer, kString, kCString };
  struct Arg {
    Kind kind;
    uint64_t number;
    std::string text;
  };
  struct PointDef {
    uint8_t type;
    uint64_t name_id;
    std::vector<const char*> names;
  };
  const std::vector<PointDef> defs = {
      {1, 3, {"bytes", "state"}},
      {2, 300, {"ok", "address", "delta"}},  // a two-byte name id
      {0, 5, {}},
      {127, 1ull << 40, {"text"}},
      {9, 1, {"state", "ok", "a", "b", "c", "d", "e", "f"}},  // names shared with other points
  };
  std::vector<std::unique_ptr<TraceEventPoint>> points;
  for (const PointDef& def : defs)
    points.push_back(std::make_unique<TraceEventPoint>(def.type, def.name_id,
                                                       std::span<const char* const>(def.names)));
  // Text lengths around the short-copy cases, and past a chunk.
  static constexpr size_t kTextLengths[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 100, 3000, 5000, 9000};
  auto args_of = [&](size_t point, uint64_t i) {
    std::vector<Arg> args;
    const std::string text(kTextLengths[i % std::size(kTextLengths)], static_cast<char>('a' + i % 26));
    switch (point) {
      case 0: args = {{kUint, i * 977, ""}, {kCString, 0, i % 3 ? "ok" : "running"}}; break;
      case 1: args = {{kBool, i & 1, ""}, {kPointer, 0x7f0000001000ull + i * 64, ""},
                      {kInt, static_cast<uint64_t>(-static_cast<int64_t>(i)), ""}}; break;
      case 3: args = {{kString, 0, text}}; break;
      case 4:
        args = {{kCString, 0, ""}, {kBool, 0, ""}};
        for (int n = 0; n < 6; ++n)
          args.push_back({kUint, i << (8 * n), ""});
        break;
    }
    return args;
  };
  auto reference = [&](ProtoMessageWriter* packet, TraceEventContext* context, size_t point,
                       const TracePacketHead& head, const std::vector<Arg>& args) {
    packet->AppendVarIntField(8, head.timestamp);
    packet->AppendVarIntField(10, head.sequence_id);
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, defs[point].type);
    event->AppendVarIntField(10, defs[point].name_id);
    TraceEventRecord record{0, event, context};
    for (size_t n = 0; n < args.size(); ++n) {
      TraceArgWriter writer = BeginTraceArgWriter(record, defs[point].names[n]);
      switch (args[n].kind) {
        case kUint: WriteTraceArgUint(&writer, args[n].number); break;
        case kInt: WriteTraceArgInt(&writer, static_cast<int64_t>(args[n].number)); break;
        case kBool: WriteTraceArgBool(&writer, args[n].number != 0); break;
        case kPointer: WriteTraceArgPointer(&writer, args[n].number); break;
        case kString: WriteTraceArgString(&writer, args[n].text); break;
        case kCString: WriteTraceArgCString(&writer, args[n].text.c_str()); break;
      }
    }
  };
  // How the point writes: into a packet after the head's fields, into a packet with them, or as a
  // whole packet into the writer.
  enum Form { kIntoPacket, kIntoPacketWithHead, kWholePacket };
  auto through_point = [&](TraceWriter* writer, TraceEventContext* context, size_t point,
                           const TracePacketHead& head, const std::vector<Arg>& args, Form form) {
    std::vector<TraceArgValue> values;
    for (const Arg& arg : args) {
      switch (arg.kind) {
        case kUint: values.push_back(TraceArgValue::Uint(arg.number)); break;
        case kInt: values.push_back(TraceArgValue::Int(static_cast<int64_t>(arg.number))); break;
        case kBool: values.push_back(TraceArgValue::Bool(arg.number != 0)); break;
        case kPointer: values.push_back(TraceArgValue::Pointer(arg.number)); break;
        case kString: values.push_back(TraceArgValue::String(std::string_view(arg.text))); break;
        case kCString: values.push_back(TraceArgValue::String(arg.text.c_str())); break;
      }
    }
    TraceEventPoint& p = *points[point];
    if (form == kWholePacket) {
      switch (values.size()) {  // the initializer-list form, as call sites use it
        case 2: p.WritePacket(writer, context, head, {values[0], values[1]}); return;
        case 3: p.WritePacket(writer, context, head, {values[0], values[1], values[2]}); return;
      }
      p.WritePacket(writer, context, &head, values.data(), values.size());
      return;
    }
    ProtoMessageWriter* packet = writer->BeginTracePacket();
    if (form == kIntoPacketWithHead) {
      switch (values.size()) {
        case 2: p.WritePacket(packet, context, head, {values[0], values[1]}); return;
        case 3: p.WritePacket(packet, context, head, {values[0], values[1], values[2]}); return;
      }
    }
    packet->AppendVarIntField(8, head.timestamp);
    packet->AppendVarIntField(10, head.sequence_id);
    p.Write(packet, context, values.data(), values.size());
  };

  for (const bool with_whole_packets : {false, true}) {
    SCOPED_TRACE(with_whole_packets ? "with whole packets" : "into packets only");
    ProducerPair pair(64);
    // Two interning states per side: the second stands for a writer change half way.
    TraceInterningState fields_interning[2], pointed_interning[2];
    std::vector<Bytes> fields_interned, pointed_interned;
    std::set<size_t> whole;  // the packets written whole that fit in a chunk
    for (uint64_t i = 0; i < 1500; ++i) {
      const int state = i < 700 ? 0 : 1;
      if (i % 211 == 210) {  // the sequence starts again
        fields_interned.push_back(fields_interning[state].TakeInternedData());
        pointed_interned.push_back(pointed_interning[state].TakeInternedData());
        fields_interning[state].ClearInterning();
        pointed_interning[state].ClearInterning();
      }
      // A few events without interning: names inline.
      const bool interned = i % 97 >= 2;
      TraceEventContext fields_context{interned ? &fields_interning[state] : nullptr};
      TraceEventContext pointed_context{interned ? &pointed_interning[state] : nullptr};
      const size_t point = (i * 7 + i / 5) % points.size();
      const TracePacketHead head{1000000000ull + i * 1000, 7 + (i & 3)};
      const std::vector<Arg> args = args_of(point, i);
      const Form form = static_cast<Form>(i % (with_whole_packets ? 3 : 2));
      if (form == kWholePacket)
        pair.fields_writer->FinishTracePacket();  // the previous packet, to count this one's bytes
      const uint64_t fields_written = pair.fields_writer->written();
      reference(pair.fields_writer->BeginTracePacket(), &fields_context, point, head, args);
      through_point(pair.pointed_writer.get(), &pointed_context, point, head, args, form);
      if (form == kWholePacket) {
        pair.fields_writer->FinishTracePacket();
        if (kFragmentHeaderSize + pair.fields_writer->written() - fields_written <= 4088 - kChunkPreambleSize)
          whole.insert(i);
      }
      if (i % 5 == 0) {  // a packet finished explicitly: the next one starts between packets
        pair.fields_writer->FinishTracePacket();
        pair.pointed_writer->FinishTracePacket();
      }
    }
    for (int state = 0; state < 2; ++state) {
      fields_interned.push_back(fields_interning[state].TakeInternedData());
      pointed_interned.push_back(pointed_interning[state].TakeInternedData());
    }
    EXPECT_EQ(fields_interned, pointed_interned);
    pair.fields_writer->FinishTracePacket();
    pair.pointed_writer->FinishTracePacket();
    pair.Flush();
    EXPECT_EQ(pair.fields_writer->written(), pair.pointed_writer->written());

    ASSERT_GT(pair.fields.link.chunks.size(), 20u);
    EXPECT_GT(pair.fields.link.patches.size(), 0u) << "some events crossed a chunk boundary";
    Reassembled packets = Reassemble(pair.pointed.link.chunks, pair.pointed.link.patches);
    EXPECT_EQ(packets.error, "");
    EXPECT_EQ(packets.packets[pair.pointed_writer->writer_id()].size(), 1500u);
    if (!with_whole_packets) {
      ExpectSameCommits(pair.fields.link, pair.pointed.link);
      continue;
    }
    Reassembled expected = Reassemble(pair.fields.link.chunks, pair.fields.link.patches);
    EXPECT_EQ(expected.error, "");
    ASSERT_EQ(expected.packets[1].size(), 1500u);
    for (size_t i = 0; i < 1500; ++i)
      ASSERT_EQ(packets.packets[1][i], expected.packets[1][i]) << "packet " << i;
    EXPECT_GT(whole.size(), 400u);
    std::vector<size_t> whole_and_split;
    std::set_intersection(whole.begin(), whole.end(), packets.split[1].begin(), packets.split[1].end(),
                          std::back_inserter(whole_and_split));
    EXPECT_EQ(whole_and_split, std::vector<size_t>());
    EXPECT_GT(expected.split[1].size(), packets.split[1].size());
  }
}

// Arguments written through the argument writers (begun in place on their parent, no nested
// message unless a value must cross into the next chunk) and through nested messages opened field by
// field, as the writers did before they wrote in place: the same chunks and patches, byte for byte,
// for every kind of value, at every position against a chunk's end.
TEST(TraceArgWriterTest, InPlaceArgumentsWriteTheBytesOfNestedMessages) {
  struct Writers {
    TraceArgWriter (*begin)(TraceEventRecord&, const char*);
    TraceArgWriter (*entry)(TraceArgDictionaryWriter*, const char*);
  };
  const Writers in_place{BeginTraceArgWriter, AddTraceArgDictionaryEntry};
  const Writers nested{
      [](TraceEventRecord& event, const char* name) {
        return TraceArgWriter{BeginTraceArg(event, name), event.context};
      },
      [](TraceArgDictionaryWriter* dictionary, const char* name) {
        ProtoMessageWriter* entry = dictionary->message->BeginNestedMessage(dictionary->entry_field);
        entry->AppendStringField(arg_fields::kEntryName, name);
        return TraceArgWriter{entry, dictionary->context};
      }};
  const std::string long_name(200, 'n');
  using Case = std::function<void(const Writers&, TraceEventRecord&, uint64_t)>;
  const std::vector<std::pair<const char*, Case>> cases = {
      {"unsigned", [](const Writers& w, TraceEventRecord& e, uint64_t i) {
         for (uint64_t value : {uint64_t{0}, uint64_t{127}, uint64_t{128}, i * 977, UINT64_MAX}) {
           TraceArgWriter arg = w.begin(e, "size");
           WriteTraceArgUint(&arg, value);
         }
       }},
      {"signed", [](const Writers& w, TraceEventRecord& e, uint64_t i) {
         for (int64_t value : {int64_t{-1}, INT64_MIN, static_cast<int64_t>(i)}) {
           TraceArgWriter arg = w.begin(e, "delta");
           WriteTraceArgInt(&arg, value);
         }
       }},
      {"bool and pointer", [](const Writers& w, TraceEventRecord& e, uint64_t i) {
         TraceArgWriter ok = w.begin(e, "ok");
         WriteTraceArgBool(&ok, i & 1);
         TraceArgWriter address = w.begin(e, "address");
         WriteTraceArgPointer(&address, i & 2 ? 0 : 0x7f0000001000ull + i * 64);
       }},
      {"strings", [](const Writers& w, TraceEventRecord& e, uint64_t i) {
         TraceArgWriter empty = w.begin(e, "state");
         WriteTraceArgCString(&empty, nullptr);
         TraceArgWriter text = w.begin(e, "state");
         WriteTraceArgString(&text, std::string(i % 300, 'a' + i % 26));
       }},
      {"long strings", [](const Writers& w, TraceEventRecord& e, uint64_t i) {
         // Across one chunk's end, across several, and longer than any string written in place.
         for (size_t size : {size_t{3000} + i % 2000, size_t{9000}, size_t{70000}}) {
           TraceArgWriter text = w.begin(e, "body");
           WriteTraceArgString(&text, std::string(size, 'A' + i % 26));
         }
       }},
      {"dictionaries", [&long_name](const Writers& w, TraceEventRecord& e, uint64_t i) {
         TraceArgWriter request = w.begin(e, "request");
         TraceArgDictionaryWriter dictionary;
         BeginTraceArgDictionary(&request, &dictionary);
         TraceArgWriter method = w.entry(&dictionary, "method");
         WriteTraceArgCString(&method, "GET");
         TraceArgWriter named = w.entry(&dictionary, long_name.c_str());  // a name too long for in place
         WriteTraceArgUint(&named, i);
         // A nested dictionary, as AddTraceArgNestedDictionary() makes it.
         TraceArgWriter headers_entry = w.entry(&dictionary, "headers");
         TraceArgDictionaryWriter headers;
         BeginTraceArgDictionary(&headers_entry, &headers);
         TraceArgWriter cached = w.entry(&headers, "cached");
         WriteTraceArgBool(&cached, true);
         TraceArgWriter body = w.entry(&headers, "body");
         WriteTraceArgString(&body, std::string(i % 7 == 0 ? 5000 : 40, 'b'));
         TraceArgWriter where = w.entry(&dictionary, "where");
         WriteTraceArgPointer(&where, 0x1000 + i);
       }},
      {"typed double", [](const Writers& w, TraceEventRecord& e, uint64_t i) {
         TraceArgWriter ratio = w.begin(e, "ratio");
         BeginTraceArgTypedValue(&ratio, "base.Double")->AppendDoubleField(1, 0.5 + static_cast<double>(i));
       }},
      {"name only, two values, a copy", [](const Writers& w, TraceEventRecord& e, uint64_t i) {
         w.begin(e, "marker");
         TraceArgWriter both = w.begin(e, "both");
         WriteTraceArgBool(&both, false);
         WriteTraceArgUint(&both, i);
         TraceArgWriter copy = CopyTraceArgWriter(both);
         WriteTraceArgInt(&copy, -2);
         WriteTraceArgString(&both, "after the copy");
       }},
  };

  ProducerPair pair(2048);  // room for every chunk: the test's thread frees none until the end
  TraceInterningState interning[2];
  auto write = [&](TraceWriter* writer, TraceInterningState* state, const Writers& w, uint64_t i) {
    const auto& [name, write_args] = cases[i % cases.size()];
    SCOPED_TRACE(name);
    // A few events without interning: names inline.
    TraceEventContext context{i % 13 == 12 ? nullptr : state};
    ProtoMessageWriter* packet = writer->BeginTracePacket();
    packet->AppendVarIntField(8, 1000000000ull + i * 1000);
    packet->AppendVarIntField(10, 7);
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, 1);
    // Padding that moves the arguments against the chunk's end.
    event->AppendStringField(23, std::string(i * 7 % 61, 'p'));
    TraceEventRecord record{0, event, &context};
    write_args(w, record, i);
    if (i % 3 == 0)
      event->AppendVarIntField(10, 3);  // a field on the event after its arguments
  };
  std::vector<Bytes> interned[2];
  for (uint64_t i = 0; i < 400; ++i) {
    if (i % 150 == 149) {  // the sequence starts again
      for (int side = 0; side < 2; ++side) {
        interned[side].push_back(interning[side].TakeInternedData());
        interning[side].ClearInterning();
      }
    }
    write(pair.fields_writer.get(), &interning[0], in_place, i);
    write(pair.pointed_writer.get(), &interning[1], nested, i);
  }
  pair.fields_writer->FinishTracePacket();
  pair.pointed_writer->FinishTracePacket();
  pair.Flush();
  for (int side = 0; side < 2; ++side)
    interned[side].push_back(interning[side].TakeInternedData());
  EXPECT_EQ(interned[0], interned[1]);
  EXPECT_GT(pair.fields.link.patches.size(), 0u) << "some arguments crossed a chunk's end";
  ExpectSameCommits(pair.pointed.link, pair.fields.link);
  Reassembled packets = Reassemble(pair.fields.link.chunks, pair.fields.link.patches);
  EXPECT_EQ(packets.error, "");
  const std::vector<Bytes>& written = packets.packets[pair.fields_writer->writer_id()];
  ASSERT_EQ(written.size(), 400u);
  for (size_t i = 0; i < cases.size(); ++i)  // one packet of each case reads back whole
    EXPECT_TRUE(testing::DecodeRaw(written[i]).has_value()) << cases[i].first;
}

// The same packets written through the message writers (and the argument writers over them) and
// through field writers, each sequence through its own chunk writer: the chunks, the patches and the
// interned data come out byte for byte the same, for fields of every kind, strings across one and
// several chunk ends, nestings deeper than a field writer keeps in place, nested messages left open
// for Finish(), events without interning, a name in a buffer reused for another name, and a field
// writer over a nested message with fields written on it afterwards. With packet field writers among
// them (whole in the writer's room, moved whole to the next chunk when they outgrow it, or going on
// through the writer when they outgrow a chunk; empty ones too), the packets and the interned data
// are the same, and no packet written into the room that fits in a chunk is split.
// At the end of a buffer, for every room left from 0 to 62 bytes: each field is written in place
// or through the message writer with the message writer's bytes, nothing past the buffer (its
// slices are heap blocks of their own: a store past one is caught under the address sanitizer),
// a bytes field goes in place exactly when its tag, its longest length and its bytes fit, and a
// string argument of a literal when what it stores fits (its longest length not counted). Varints the compiler knows and
// varints it does not (which the writer spreads, by the deposit or by shifts: the tests run with
// each forced) alike.
TEST(ProtoFieldWriterTest, FieldsAtTheEndOfABuffer) {
  constexpr size_t kSlice = 64;
  enum Kind { kVarInt, kUnknownVarInt, kTiny, kFixed64, kNested, kBytes, kArgUint, kUnknownArgUint, kArgString,
              kArgLiteral };
  const std::string text(64, 't');
  volatile uint64_t unknown_source = 1ull << 40;
  const uint64_t unknown = unknown_source;  // a value the compiler cannot know
  for (size_t room = 0; room <= kSlice - 2; ++room) {
    for (const Kind kind : {kVarInt, kUnknownVarInt, kTiny, kFixed64, kNested, kBytes, kArgUint, kUnknownArgUint,
                            kArgString, kArgLiteral}) {
      // Bytes fields around what the room holds.
      for (size_t size : {size_t{0}, room > 15 ? room - 15 : 0, room > 14 ? room - 14 : 0, room}) {
        SCOPED_TRACE(::testing::Message() << "room " << room << ", kind " << kind << ", size " << size);
        proto::HeapBufferedMessage expected(kSlice, kSlice), actual(kSlice, kSlice);
        TraceInterningState interning[2];
        TraceEventContext contexts[2] = {{&interning[0]}, {&interning[1]}};
        // The filler leaves `room` bytes in the first slice.
        const std::string filler(kSlice - 2 - room, 'f');
        expected->AppendStringField(1, filler);
        actual->AppendStringField(1, filler);
        const std::string_view value(text.data(), size);
        bool in_place;
        {
          proto::ProtoFieldWriter fields(actual.get());
          switch (kind) {
            case kVarInt:
              expected->AppendVarIntField(2, ~0ull);
              fields.AppendVarIntField(2, ~0ull);
              break;
            case kUnknownVarInt:
              expected->AppendVarIntField(2, unknown);
              fields.AppendVarIntField(2, unknown);
              break;
            case kTiny:
              expected->AppendTinyVarIntField(2, 5);
              fields.AppendTinyVarIntField(2, 5);
              break;
            case kFixed64:
              expected->AppendFixed64Field(2, 0x0102030405060708ull);
              fields.AppendFixed64Field(2, 0x0102030405060708ull);
              break;
            case kNested:
              expected->BeginNestedMessage(2)->AppendVarIntField(3, 300);
              expected->FinishNestedMessage();
              fields.BeginNestedMessage(2);
              fields.AppendVarIntField(3, 300);
              fields.FinishNestedMessage();
              break;
            case kBytes:
              expected->AppendStringField(2, value);
              fields.AppendStringField(2, value);
              break;
            case kArgUint: {
              TraceEventRecord record{0, expected.get(), &contexts[0]};
              TraceArgWriter arg = BeginTraceArgWriter(record, "n");
              WriteTraceArgUint(&arg, 1ull << 40);
              AddTraceArgUint(&fields, &contexts[1], "n", 1ull << 40);
              break;
            }
            case kUnknownArgUint: {
              TraceEventRecord record{0, expected.get(), &contexts[0]};
              TraceArgWriter arg = BeginTraceArgWriter(record, "n");
              WriteTraceArgUint(&arg, unknown);
              AddTraceArgUint(&fields, &contexts[1], "n", unknown);
              break;
            }
            case kArgLiteral: {
              TraceEventRecord record{0, expected.get(), &contexts[0]};
              TraceArgWriter arg = BeginTraceArgWriter(record, "n");
              WriteTraceArgCString(&arg, "running");
              AddTraceArgCString(&fields, &contexts[1], "n", "running");
              break;
            }
            case kArgString: {
              TraceEventRecord record{0, expected.get(), &contexts[0]};
              TraceArgWriter arg = BeginTraceArgWriter(record, "n");
              WriteTraceArgString(&arg, value);
              AddTraceArgString(&fields, &contexts[1], "n", value);
              break;
            }
          }
          in_place = fields.in_place();
        }
        EXPECT_EQ(actual.SerializeAsArray(), expected.SerializeAsArray());
        EXPECT_EQ(interning[1].TakeInternedData(), interning[0].TakeInternedData());
        if (kind == kBytes) {
          EXPECT_EQ(in_place, 5 + proto::kMaxVarIntSize + size <= room);  // a tag of any id, the longest length
        }
        if (kind == kArgLiteral) {
          // Its tag, length and name id, the value's tag, its length and its 7 bytes; a field that
          // short takes the one-compare check, which keeps 18 bytes of room for it.
          EXPECT_EQ(in_place, std::max<size_t>(8 + 1 + 7, 18) <= room);
        }
        if (kind != kBytes && kind != kArgString)
          break;  // one size only for the other kinds
      }
    }
  }
}

// Varint fields of field ids the writer knows (of one-byte and two-byte tags), of every width,
// values it does not know, negative int64s among them: the message writer's bytes, and nothing
// stored past them (the rest of the buffer keeps its bytes). The tracing tests run again with each
// varint spread forced (tracing/tests/CMakeLists.txt): both give these bytes.
TEST(ProtoFieldWriterTest, VarIntFieldsOfEveryWidthStoreNothingPastTheirEnd) {
  std::vector<uint64_t> values = {0, 1, 0x7f, 0x80, 0x3fff, 0x4000, 1ull << 21, (1ull << 28) - 1, 1ull << 28,
                                  1ull << 35, 1ull << 42, 1ull << 49, (1ull << 56) - 1, 1ull << 56, 1ull << 63, ~0ull};
  for (const int64_t negative : {int64_t{-2}, int64_t{-300}, std::numeric_limits<int64_t>::min()})
    values.push_back(static_cast<uint64_t>(negative));
  for (const uint64_t value : values) {
    SCOPED_TRACE(::testing::Message() << "value " << value);
    proto::HeapBufferedMessage expected;
    expected->AppendVarIntField(8, value);
    expected->AppendVarIntField(10, value);
    expected->AppendVarIntField(20, value);
    expected->AppendSignedVarIntField(300, static_cast<int64_t>(value));
    const Bytes expected_bytes = expected.SerializeAsArray();

    uint8_t buffer[64];
    std::memset(buffer, 0xa5, sizeof(buffer));
    proto::ProtoStreamWriter stream(nullptr);
    stream.Reset({buffer, buffer + sizeof(buffer)});
    proto::ProtoMessageArena arena;
    ProtoMessageWriter message;
    message.Reset(&stream, &arena);
    {
      proto::ProtoFieldWriter fields(&message);
      fields.AppendVarIntField(8, value);
      fields.AppendVarIntField(10, value);
      fields.AppendVarIntField(20, value);
      fields.AppendSignedVarIntField(300, static_cast<int64_t>(value));
    }
    ASSERT_EQ(message.Finalize(), expected_bytes.size());
    EXPECT_EQ(Bytes(buffer, buffer + expected_bytes.size()), expected_bytes);
    EXPECT_EQ(Bytes(buffer + expected_bytes.size(), buffer + sizeof(buffer)),
              Bytes(sizeof(buffer) - expected_bytes.size(), 0xa5));
  }
}

// A field writer started on a packet its writer began writes the packet's first varint over the
// packet's fragment header when it has three bytes or more: for values of every width, with the
// packet begun inline after the one before, begun anew at a chunk's end, not fitting the room left
// (then through the message writers), or lost for want of chunks, the chunks and patches are those
// of the same packets through the message writers; a writer that discards everything takes them too.
TEST(ProtoFieldWriterTest, FirstVarIntOfABegunPacketKeepsTheBytes) {
  std::vector<uint64_t> values = {0, 1, 0x7f, 0x80, 0x3fff, 0x4000, 1ull << 21, (1ull << 28) - 1, 1ull << 28,
                                  1ull << 35, 1ull << 42, 1ull << 49, (1ull << 56) - 1, 1ull << 56, ~0ull};
  // Packet `i` on `writer`: field 8 first, then a text whose length moves the packets over every
  // place at a chunk's end.
  auto write = [&](TraceWriter* writer, bool through_fields, int i) {
    const uint64_t value = values[static_cast<size_t>(i) % values.size()];
    const std::string text(static_cast<size_t>(i * 7) % 190, 't');
    if (through_fields) {
      proto::ProtoFieldWriter fields(writer->BeginTracePacket());
      fields.AppendVarIntField(8, value);
      fields.AppendStringField(2, text);
      fields.AppendVarIntField(3, 1);
      return;
    }
    ProtoMessageWriter* packet = writer->BeginTracePacket();
    packet->AppendVarIntField(8, value);
    packet->AppendStringField(2, text);
    packet->AppendVarIntField(3, 1);
  };
  for (const ChunkSupply& c : kChunkSupplies) {
    SCOPED_TRACE(c.name);
    Producer expected(c.pages, kSharedMemoryNormal, c.free_chunks), actual(c.pages, kSharedMemoryNormal, c.free_chunks);
    expected.Bind();
    actual.Bind();
    std::unique_ptr<TraceWriter> expected_writer = expected.manager->CreateTraceWriter(1, kChunkPolicyDrop);
    std::unique_ptr<TraceWriter> actual_writer = actual.manager->CreateTraceWriter(1, kChunkPolicyDrop);
    constexpr int kPackets = 600;
    for (int i = 0; i < kPackets; ++i) {
      write(expected_writer.get(), false, i);
      write(actual_writer.get(), true, i);
    }
    expected_writer->FinishTracePacket();
    actual_writer->FinishTracePacket();
    EXPECT_EQ(actual_writer->written(), expected_writer->written());
    expected_writer->Flush();
    actual_writer->Flush();
    expected.runner.RunUntilIdle();
    actual.runner.RunUntilIdle();
    if (c.free_chunks) {
      // The chunks were read as they were committed; patches are applied after.
      ExpectSameCommits(expected.link, actual.link);
      Reassembled packets = Reassemble(actual.link.chunks, actual.link.patches);
      EXPECT_EQ(packets.error, "");
      EXPECT_EQ(packets.packets[actual_writer->writer_id()].size(), size_t{kPackets});
    } else {
      // The chunks are still in shared memory: the regions hold the same bytes.
      ASSERT_EQ(expected.link.commits.size(), actual.link.commits.size());
      const SharedMemoryLayout& layout = expected.manager->layout();
      EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(layout.start), reinterpret_cast<const uint8_t*>(layout.start) + layout.size),
                Bytes(reinterpret_cast<const uint8_t*>(actual.manager->layout().start),
                      reinterpret_cast<const uint8_t*>(actual.manager->layout().start) + layout.size));
    }
  }
  // A writer that discards everything.
  Producer shut(4);
  shut.manager->Shutdown();
  std::unique_ptr<TraceWriter> no_op = shut.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  for (int i = 0; i < 64; ++i)
    write(no_op.get(), true, i);
  no_op->FinishTracePacket();
  EXPECT_EQ(no_op->written(), 0u);
}

TEST(ProtoFieldWriterTest, WritesTheBytesOfTheMessageWriters) {
  enum Kind { kVarInt, kTiny, kFixed64, kFixed32, kDouble, kBytes, kBegin, kFinish, kArgUint, kArgInt,
              kArgBool, kArgPointer, kArgString, kArgNullString, kArgReusedName, kArgNameOnly };
  struct Op {
    Kind kind;
    uint32_t id = 0;
    uint64_t value = 0;
  };
  // A packet's fields, made from its index: a head, then a run of fields and arguments, nested
  // messages opened and finished along the way (some left open).
  auto script = [](uint64_t i) {
    std::vector<Op> ops = {{kVarInt, 8, 1000000000ull + i * 1000}, {kVarInt, 10, 7}, {kBegin, 11}};
    uint64_t x = i * 0x9e3779b97f4a7c15ull + 1;
    int depth = 1;
    const int count = 4 + static_cast<int>(i % 23);
    for (int n = 0; n < count; ++n) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const uint64_t value = (x >> 20) >> (x % 60);
      const uint32_t id = 1 + static_cast<uint32_t>(x >> 50) % (x % 5 == 0 ? 20000 : 30);
      switch (x % 16) {
        case 0: case 1: ops.push_back({kVarInt, id, value}); break;
        case 2: ops.push_back({kTiny, id, value & 0x7f}); break;
        case 3: ops.push_back({kFixed64, id, value}); break;
        case 4: ops.push_back({kFixed32, id, value & 0xffffffff}); break;
        case 5: ops.push_back({kDouble, id, value}); break;
        case 6: {
          // Short, around a chunk, past several, and past what a string field may hold in place.
          static constexpr uint64_t kSizes[] = {0, 1, 15, 16, 127, 128, 1000, 3900, 9000, 70000};
          ops.push_back({kBytes, id, kSizes[(x >> 8) % (i % 50 == 0 ? 10 : 8)]});
          break;
        }
        case 7: case 8:
          if (depth < 12) {
            ops.push_back({kBegin, id});
            ++depth;
          }
          break;
        case 9:
          if (depth > 1) {
            ops.push_back({kFinish});
            --depth;
          }
          break;
        case 10: ops.push_back({kArgUint, 0, value}); break;
        case 11: ops.push_back({kArgInt, 0, ~value}); break;
        case 12: ops.push_back({kArgBool, 0, value & 1}); break;
        case 13: ops.push_back({kArgPointer, 0, value}); break;
        case 14: ops.push_back({x & 256 ? kArgString : kArgNullString, 0, value % 300}); break;
        default: ops.push_back({(x >> 9) % 3 == 0 ? kArgNameOnly : kArgReusedName, 0, value}); break;
      }
    }
    return ops;
  };
  static const char* const kNames[] = {"bytes", "state", "ok", "address", "delta"};
  char reused[8] = "first";
  auto name_of = [&](const Op& op) -> const char* {
    if (op.kind != kArgReusedName)
      return kNames[op.value % 5];
    std::strcpy(reused, op.value & 1 ? "first" : "second");  // the same address, another name
    return reused;
  };
  auto text_of = [](const Op& op) { return std::string(op.value, static_cast<char>('a' + op.value % 26)); };

  // Through the message writers and the argument writers over them.
  auto write_messages = [&](ProtoMessageWriter* root, TraceEventContext* context, const std::vector<Op>& ops) {
    std::vector<ProtoMessageWriter*> open = {root};
    for (const Op& op : ops) {
      ProtoMessageWriter* const m = open.back();
      TraceEventRecord record{0, m, context};
      switch (op.kind) {
        case kVarInt: m->AppendVarIntField(op.id, op.value); break;
        case kTiny: m->AppendTinyVarIntField(op.id, static_cast<uint8_t>(op.value)); break;
        case kFixed64: m->AppendFixed64Field(op.id, op.value); break;
        case kFixed32: m->AppendFixed32Field(op.id, static_cast<uint32_t>(op.value)); break;
        case kDouble: m->AppendDoubleField(op.id, static_cast<double>(op.value) / 3); break;
        case kBytes: m->AppendStringField(op.id, text_of(op)); break;
        case kBegin: open.push_back(m->BeginNestedMessage(op.id)); break;
        case kFinish:
          open.pop_back();
          open.back()->FinishNestedMessage();
          break;
        case kArgUint: case kArgReusedName: {
          TraceArgWriter arg = BeginTraceArgWriter(record, name_of(op));
          WriteTraceArgUint(&arg, op.value);
          break;
        }
        case kArgInt: {
          TraceArgWriter arg = BeginTraceArgWriter(record, name_of(op));
          WriteTraceArgInt(&arg, static_cast<int64_t>(op.value));
          break;
        }
        case kArgBool: {
          TraceArgWriter arg = BeginTraceArgWriter(record, name_of(op));
          WriteTraceArgBool(&arg, op.value != 0);
          break;
        }
        case kArgPointer: {
          TraceArgWriter arg = BeginTraceArgWriter(record, name_of(op));
          WriteTraceArgPointer(&arg, op.value);
          break;
        }
        case kArgString: {
          TraceArgWriter arg = BeginTraceArgWriter(record, name_of(op));
          WriteTraceArgString(&arg, text_of(op));
          break;
        }
        case kArgNullString: {
          TraceArgWriter arg = BeginTraceArgWriter(record, name_of(op));
          WriteTraceArgCString(&arg, nullptr);
          break;
        }
        case kArgNameOnly: BeginTraceArgWriter(record, name_of(op)); break;  // a name without a value
      }
    }
    // Nested messages left open are finished with the packet.
  };
  // Through a field writer.
  auto write_ops = [&](proto::ProtoFieldWriter& fields, TraceEventContext* context, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
      switch (op.kind) {
        case kVarInt: fields.AppendVarIntField(op.id, op.value); break;
        case kTiny: fields.AppendTinyVarIntField(op.id, static_cast<uint8_t>(op.value)); break;
        case kFixed64: fields.AppendFixed64Field(op.id, op.value); break;
        case kFixed32: fields.AppendFixed32Field(op.id, static_cast<uint32_t>(op.value)); break;
        case kDouble: fields.AppendDoubleField(op.id, static_cast<double>(op.value) / 3); break;
        case kBytes: fields.AppendStringField(op.id, text_of(op)); break;
        case kBegin: fields.BeginNestedMessage(op.id); break;
        case kFinish: fields.FinishNestedMessage(); break;
        case kArgUint: case kArgReusedName: AddTraceArgUint(&fields, context, name_of(op), op.value); break;
        case kArgInt: AddTraceArgInt(&fields, context, name_of(op), static_cast<int64_t>(op.value)); break;
        case kArgBool: AddTraceArgBool(&fields, context, name_of(op), op.value != 0); break;
        case kArgPointer: AddTraceArgPointer(&fields, context, name_of(op), op.value); break;
        case kArgString: AddTraceArgString(&fields, context, name_of(op), text_of(op)); break;
        case kArgNullString: AddTraceArgCString(&fields, context, name_of(op), nullptr); break;
        case kArgNameOnly:
          BeginTraceArgFields(&fields, context, name_of(op));
          fields.FinishNestedMessage();
          break;
      }
    }
  };
  auto write_fields = [&](ProtoMessageWriter* root, TraceEventContext* context, const std::vector<Op>& ops) {
    proto::ProtoFieldWriter fields(root);
    write_ops(fields, context, ops);
    const bool in_place = fields.in_place();
    fields.Finish();
    return in_place;
  };

  for (const bool with_room_packets : {false, true}) {
  SCOPED_TRACE(with_room_packets ? "with packet field writers" : "field writers over packets");
  ProducerPair pair(2048);  // room for every chunk: the test's thread frees none until the end
  TraceInterningState interning[2];
  std::vector<Bytes> interned[2];
  size_t handed_over = 0, in_room = 0;
  std::set<size_t> room_packets, whole;  // whole: the room's packets that fit in a chunk
  for (uint64_t i = 0; i < 600; ++i) {
    if (i % 250 == 249) {  // the sequence starts again
      for (int side = 0; side < 2; ++side) {
        interned[side].push_back(interning[side].TakeInternedData());
        interning[side].ClearInterning();
      }
    }
    const std::vector<Op> ops = script(i);
    TraceEventContext contexts[2] = {{i % 13 == 12 ? nullptr : &interning[0]},
                                     {i % 13 == 12 ? nullptr : &interning[1]}};
    if (with_room_packets && (i % 5 == 1 || i % 5 == 2 || i % 97 == 0)) {
      // A packet of its own, in the writer's room while it has some (an empty one goes through the
      // writer).
      pair.fields_writer->FinishTracePacket();  // the previous packet, to count this one's bytes
      const uint64_t fields_written = pair.fields_writer->written();
      ProtoMessageWriter* expected = pair.fields_writer->BeginTracePacket();
      TracePacketFieldWriter packet(pair.pointed_writer.get());
      if (i % 97 != 0) {
        write_messages(expected, &contexts[0], ops);
        write_ops(packet, &contexts[1], ops);
      }
      in_room += packet.in_room() ? 1 : 0;
      packet.Finish();
      pair.fields_writer->FinishTracePacket();
      room_packets.insert(i);
      if (kFragmentHeaderSize + pair.fields_writer->written() - fields_written <= 4088 - kChunkPreambleSize)
        whole.insert(i);
      continue;
    }
    if (i % 5 == 3) {
      // A field writer started on the packet as the writer begins it, in the room it comes with.
      write_messages(pair.fields_writer->BeginTracePacket(), &contexts[0], ops);
      proto::ProtoFieldWriter fields(pair.pointed_writer->BeginTracePacket());
      write_ops(fields, &contexts[1], ops);
      handed_over += fields.in_place() ? 0 : 1;
      fields.Finish();
      continue;
    }
    ProtoMessageWriter* expected = pair.fields_writer->BeginTracePacket();
    ProtoMessageWriter* actual = pair.pointed_writer->BeginTracePacket();
    if (i % 5 == 4) {
      // Over a nested message, which goes on through its message writer afterwards.
      expected = expected->BeginNestedMessage(2);
      actual = actual->BeginNestedMessage(2);
      write_messages(expected, &contexts[0], ops);
      handed_over += write_fields(actual, &contexts[1], ops) ? 0 : 1;
      expected->AppendVarIntField(3, i);
      actual->AppendVarIntField(3, i);
      continue;
    }
    // A field writer after another on the same message.
    expected->AppendVarIntField(1, i);
    write_messages(expected, &contexts[0], ops);
    {
      proto::ProtoFieldWriter fields(actual);
      fields.AppendVarIntField(1, i);
    }
    handed_over += write_fields(actual, &contexts[1], ops) ? 0 : 1;
  }
  pair.fields_writer->FinishTracePacket();
  pair.pointed_writer->FinishTracePacket();
  pair.Flush();
  for (int side = 0; side < 2; ++side)
    interned[side].push_back(interning[side].TakeInternedData());
  EXPECT_EQ(interned[0], interned[1]);
  EXPECT_GT(pair.fields.link.patches.size(), 0u) << "some nested messages crossed a chunk's end";
  Reassembled packets = Reassemble(pair.pointed.link.chunks, pair.pointed.link.patches);
  EXPECT_EQ(packets.error, "");
  const uint16_t id = pair.pointed_writer->writer_id();
  EXPECT_EQ(packets.packets[id].size(), 600u);
  EXPECT_EQ(pair.fields_writer->written(), pair.pointed_writer->written());
  EXPECT_GT(handed_over, 50u) << "field writers that went on through the message writers";
  EXPECT_LT(handed_over, 300u) << "field writers that stayed in place";
  if (!with_room_packets) {
    ExpectSameCommits(pair.fields.link, pair.pointed.link);
    continue;
  }
  Reassembled expected = Reassemble(pair.fields.link.chunks, pair.fields.link.patches);
  EXPECT_EQ(expected.error, "");
  ASSERT_EQ(expected.packets[id].size(), 600u);
  for (size_t i = 0; i < 600; ++i)
    ASSERT_EQ(packets.packets[id][i], expected.packets[id][i]) << "packet " << i;
  EXPECT_GT(in_room, 100u) << "packets written whole into the room";
  EXPECT_LT(in_room, 240u) << "packets that went on through the writer";
  // The room's packets the message writers split: those that fit in a chunk moved instead.
  std::vector<size_t> split_in_room, whole_and_split;
  std::set_intersection(room_packets.begin(), room_packets.end(), expected.split[id].begin(),
                        expected.split[id].end(), std::back_inserter(split_in_room));
  std::set_intersection(whole.begin(), whole.end(), packets.split[id].begin(), packets.split[id].end(),
                        std::back_inserter(whole_and_split));
  EXPECT_GT(split_in_room.size(), 20u);
  EXPECT_EQ(whole_and_split, std::vector<size_t>()) << "packets of the room that fit in a chunk, split";
  EXPECT_LT(whole.size(), room_packets.size()) << "packets of the room larger than a chunk, split";
  }
}

// Events written through a field writer over packets the writer starts, every packet a few bytes
// longer than the one before, so that a chunk's end falls at every place of the event: before and
// inside each argument, with names interned and with one name past the one-byte ids. Once a field
// went on in the next chunk through the message writers, the arguments after it are written whole
// on the message writer: the chunks and patches are those of the message writers and argument
// writers alone.
TEST(ProtoFieldWriterTest, ArgumentsAfterAFieldInTheNextChunkKeepTheBytes) {
  ProducerPair pair(256);
  TraceInterningState interning[2];
  // Ids past 127 for the last names: the argument then goes field by field.
  std::vector<std::string> names;
  for (int n = 0; n < 140; ++n)
    names.push_back("name" + std::to_string(n));
  size_t spilled_before_an_argument = 0;
  for (uint64_t i = 0; i < 400; ++i) {
    const char* const far_name = names[i % 2 == 0 ? 0 : 139 - i % 3].c_str();
    const std::string text(i % 40, 't');
    {
      ProtoMessageWriter* packet = pair.fields_writer->BeginTracePacket();
      TraceEventContext context{&interning[0]};
      packet->AppendStringField(1, std::string(i % 97, 'p'));
      ProtoMessageWriter* event = packet->BeginNestedMessage(11);
      TraceEventRecord record{0, event, &context};
      TraceArgWriter a = BeginTraceArgWriter(record, names[1].c_str());
      WriteTraceArgUint(&a, i * 1000);
      TraceArgWriter b = BeginTraceArgWriter(record, names[2].c_str());
      WriteTraceArgString(&b, text);
      TraceArgWriter c = BeginTraceArgWriter(record, far_name);
      WriteTraceArgBool(&c, i % 3 == 0);
      TraceArgWriter d = BeginTraceArgWriter(record, names[3].c_str());
      WriteTraceArgPointer(&d, 0x7f0000000000ull + i);
      event->AppendVarIntField(2, i);
    }
    {
      TraceEventContext context{&interning[1]};
      proto::ProtoFieldWriter fields(pair.pointed_writer->BeginTracePacket());
      fields.AppendStringField(1, std::string(i % 97, 'p'));
      fields.BeginNestedMessage(11);
      auto note = [&] { spilled_before_an_argument += fields.in_place() ? 0 : 1; };
      note();
      AddTraceArgUint(&fields, &context, names[1].c_str(), i * 1000);
      note();
      AddTraceArgString(&fields, &context, names[2].c_str(), text);
      note();
      AddTraceArgBool(&fields, &context, far_name, i % 3 == 0);
      note();
      AddTraceArgPointer(&fields, &context, names[3].c_str(), 0x7f0000000000ull + i);
      fields.AppendVarIntField(2, i);
      fields.FinishNestedMessage();
    }
    if (i == 0) {
      // The far names interned up front, on both sides alike.
      for (int side = 0; side < 2; ++side) {
        TraceEventContext context{&interning[side]};
        for (const std::string& name : names)
          InternTraceArgName(context.interning, name.c_str());
      }
    }
  }
  pair.fields_writer->FinishTracePacket();
  pair.pointed_writer->FinishTracePacket();
  pair.Flush();
  EXPECT_EQ(interning[0].TakeInternedData(), interning[1].TakeInternedData());
  ExpectSameCommits(pair.fields.link, pair.pointed.link);
  EXPECT_GT(pair.fields.link.chunks.size(), 10u);
  EXPECT_GT(spilled_before_an_argument, 20u) << "arguments after a field that went on in the next chunk";
}

// Packet field writers whose packets outgrow the room when no chunk is free (policy 1): such a
// packet, lost, goes on in the scratch buffer with its nested messages open (and past the end of
// that buffer when it keeps growing). The packets before it arrive whole, and so do those written
// once the hub has freed the chunks, in a chunk flagged as following lost packets.
TEST(TraceWriterTest, PacketFieldWritersThatFindNoChunk) {
  // 526 bytes with the fragment header, and `small` fields of three bytes more.
  auto write = [](auto* packet, uint64_t i, size_t small) {
    packet->AppendVarIntField(1, i);
    packet->BeginNestedMessage(2);
    packet->AppendStringField(3, std::string(300, static_cast<char>('a' + i % 26)));
    packet->BeginNestedMessage(4);
    packet->AppendVarIntField(5, i);
    packet->AppendStringField(6, std::string(200, 'z'));
    for (size_t n = 0; n < small; ++n)
      packet->AppendVarIntField(7, 0x80 + n % 0x3f80);
    packet->FinishNestedMessage();
    packet->FinishNestedMessage();
    packet->AppendVarIntField(8, 1);
  };
  auto expected = [&](uint64_t i) {
    proto::HeapBufferedMessage message;
    proto::ProtoFieldWriter fields(message.get());
    write(&fields, i, 0);
    fields.Finish();
    return message.SerializeAsArray();
  };
  Producer producer(2);
  producer.Bind();
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  size_t lost_in_room = 0;
  auto write_packets = [&](uint64_t first, uint64_t count, size_t small = 0) {
    for (uint64_t i = first; i < first + count; ++i) {
      TracePacketFieldWriter packet(writer.get());
      write(&packet, i, small);
      // Still in a room once moved to the scratch buffer, unless it outgrew that too.
      lost_in_room += packet.in_room() && !writer->packet_room().in_chunk ? 1 : 0;
    }
  };
  auto free_chunks = [&] {
    EXPECT_EQ(producer.ChunkStates(), 2u << 24) << "both chunks handed back, ready";
    producer.runner.RunUntilIdle();  // the hub reads them and frees them
    EXPECT_EQ(producer.ChunkStates(), 2u);
  };
  // Seven packets to a chunk: the fifteenth leaves the second chunk, past the scratch buffer's end.
  write_packets(0, 14);
  write_packets(14, 1, 30000);
  EXPECT_EQ(lost_in_room, 0u);
  write_packets(15, 3);
  free_chunks();
  // Lost in the scratch buffer's room, with the packets after it.
  write_packets(100, 30);
  EXPECT_EQ(lost_in_room, 1u);
  free_chunks();
  write_packets(1000, 3);
  writer->Flush();
  producer.runner.RunUntilIdle();
  Reassembled result = Reassemble(producer.link.chunks, producer.link.patches);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.lost_flags, 2u);
  const std::vector<Bytes>& packets = result.packets[writer->writer_id()];
  ASSERT_GE(packets.size(), 14u + 10u + 3u);
  const size_t second = packets.size() - 14 - 3;  // kept of the second round
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint64_t index = i < 14 ? i : i < 14 + second ? 100 + i - 14 : 1000 + i - 14 - second;
    EXPECT_EQ(packets[i], expected(index)) << i;
  }
  EXPECT_TRUE(result.split[writer->writer_id()].empty()) << "packets that fit in a chunk, split";
}

// A packet nested deeper than a field writer keeps goes on through the message writers from where
// it is in the room, split at the chunk's end as they split any packet: no chunk is left unused for
// it, and none is lost.
TEST(TraceWriterTest, DeeplyNestedPacketsOfTheRoomGoOnInTheirChunk) {
  auto write = [](auto* packet, uint64_t i) {
    packet->AppendVarIntField(1, i);
    // Unrolled, as nesting is written: each level's call sees the depth before it.
#pragma GCC unroll 16
    for (uint32_t level = 0; level < proto::ProtoFieldWriter::kMaxInPlaceDepth + 2; ++level)
      packet->BeginNestedMessage(2);
    packet->AppendStringField(3, std::string(700, static_cast<char>('a' + i % 26)));
    // The nested messages still open are finished with the packet.
  };
  auto expected = [&](uint64_t i) {
    proto::HeapBufferedMessage message;
    proto::ProtoFieldWriter fields(message.get());
    write(&fields, i);
    fields.Finish();
    return message.SerializeAsArray();
  };
  Producer producer(4);
  producer.Bind();
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  for (uint64_t i = 0; i < 12; ++i) {
    TracePacketFieldWriter packet(writer.get());
    write(&packet, i);
  }
  writer->Flush();
  producer.runner.RunUntilIdle();
  Reassembled result = Reassemble(producer.link.chunks, producer.link.patches);
  EXPECT_EQ(result.error, "");
  const std::vector<Bytes>& packets = result.packets[writer->writer_id()];
  ASSERT_EQ(packets.size(), 12u);
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(packets[i], expected(i)) << i;
  EXPECT_FALSE(result.split[writer->writer_id()].empty());
}

// Near the end of a chunk the point checks the event again at its exact size: an event that just
// fits is written in place, one byte more and it goes on in the next chunk as the field-by-field
// writers do. As a whole packet after a finished one, the event goes into the rest of the chunk,
// found by its size bound or at its exact size, or else whole into the next chunk. Either way the
// chunks and patches are those of the field-by-field writers (which start the next chunk by a
// flush where the whole packet moves). Three cases: four values the compiler cannot see, whose
// varints the size bound counts at their longest (room to spare); the same values as constants,
// which the bound counts at their sizes (the event's exact size); and no values nor head (an
// exact bound too).
TEST(TraceEventPointTest, EventsAtTheEndOfAChunk) {
  TraceEventPoint four(1, 3, {"bytes", "state", "ok", "address"});
  TraceEventPoint none(2, 5, {});
  static constexpr uint64_t kTimestamp = 1000000000ull, kSequenceId = 7;
  const TracePacketHead head{kTimestamp, kSequenceId};
  // The four values and the head, as constants (`value` the identity) or not.
  auto four_into_packet = [&](ProtoMessageWriter* packet, TraceEventContext* context, auto value) {
    four.WritePacket(packet, context, {value(kTimestamp), value(kSequenceId)},
                     {TraceArgValue::Uint(value(40000)), TraceArgValue::String("running"),
                      TraceArgValue::Bool(value(1) != 0), TraceArgValue::Pointer(value(0x7f0000001000ull))});
  };
  auto four_whole = [&](TraceWriter* writer, TraceEventContext* context, auto value) {
    four.WritePacket(writer, context, {value(kTimestamp), value(kSequenceId)},
                     {TraceArgValue::Uint(value(40000)), TraceArgValue::String("running"),
                      TraceArgValue::Bool(value(1) != 0), TraceArgValue::Pointer(value(0x7f0000001000ull))});
  };
  auto known = [](uint64_t value) { return value; };
  auto unknown = [](uint64_t value) {
    asm volatile("" : "+r"(value));
    return value;
  };
  auto four_fields = [&](ProtoMessageWriter* packet, TraceEventContext* context) {
    packet->AppendVarIntField(8, head.timestamp);
    packet->AppendVarIntField(10, head.sequence_id);
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, 1);
    event->AppendVarIntField(10, 3);
    TraceEventRecord record{0, event, context};
    TraceArgWriter bytes = BeginTraceArgWriter(record, "bytes");
    WriteTraceArgUint(&bytes, 40000);
    TraceArgWriter state = BeginTraceArgWriter(record, "state");
    WriteTraceArgCString(&state, "running");
    TraceArgWriter ok = BeginTraceArgWriter(record, "ok");
    WriteTraceArgBool(&ok, true);
    TraceArgWriter address = BeginTraceArgWriter(record, "address");
    WriteTraceArgPointer(&address, 0x7f0000001000ull);
  };
  struct Case {
    const char* name;
    std::function<void(ProtoMessageWriter*, TraceEventContext*)> fields;
    std::function<void(ProtoMessageWriter*, TraceEventContext*)> into_packet;
    std::function<void(TraceWriter*, TraceEventContext*)> whole_packet;
  };
  const Case cases[] = {
      {"four arguments after the head, values unknown", four_fields,
       [&](ProtoMessageWriter* packet, TraceEventContext* context) {
         four_into_packet(packet, context, unknown);
       },
       [&](TraceWriter* writer, TraceEventContext* context) { four_whole(writer, context, unknown); }},
      {"four arguments after the head, values known", four_fields,
       [&](ProtoMessageWriter* packet, TraceEventContext* context) {
         four_into_packet(packet, context, known);
       },
       [&](TraceWriter* writer, TraceEventContext* context) { four_whole(writer, context, known); }},
      {"no arguments, no head",
       [&](ProtoMessageWriter* packet, TraceEventContext*) {
         ProtoMessageWriter* event = packet->BeginNestedMessage(11);
         event->AppendTinyVarIntField(9, 2);
         event->AppendVarIntField(10, 5);
       },
       [&](ProtoMessageWriter* packet, TraceEventContext* context) { none.Write(packet, context, {}); },
       [&](TraceWriter* writer, TraceEventContext* context) { none.WritePacket(writer, context, {}); }},
  };
  enum Form { kFields, kIntoPacket, kWholePacket };
  for (const Case& c : cases) {
    auto write = [&](TraceWriter* writer, TraceEventContext* context, Form form) {
      if (form == kWholePacket)
        c.whole_packet(writer, context);
      else if (form == kIntoPacket)
        c.into_packet(writer->BeginTracePacket(), context);
      else
        c.fields(writer->BeginTracePacket(), context);
    };
    size_t event_size;
    {
      TraceInterningState interning;
      TraceEventContext context{&interning};
      c.fields(proto::HeapBufferedMessage().get(), &context);  // interns the names
      proto::HeapBufferedMessage message;
      c.fields(message.get(), &context);
      event_size = message.SerializeAsArray().size();
    }
    // The room the event finds: the payload, less a first packet's header and bytes and the
    // event's own header.
    const size_t payload = 4088 - kChunkPreambleSize;
    for (Form form : {kIntoPacket, kWholePacket}) {
      for (int shift = -3; shift <= 72; ++shift) {
        SCOPED_TRACE(std::string(c.name) + (form == kWholePacket ? ", whole packet" : ", into a packet") +
                     ", room for the event less its size: " + std::to_string(shift));
        const size_t filler = payload - 2 * kFragmentHeaderSize - event_size - shift;
        Producer fields(8), pointed(8);
        fields.Bind();
        pointed.Bind();
        for (Producer* producer : {&fields, &pointed}) {
          std::unique_ptr<TraceWriter> writer = producer->manager->CreateTraceWriter(1, kChunkPolicyWait);
          TraceInterningState interning;
          TraceEventContext context{&interning};
          write(writer.get(), &context, kIntoPacket);  // the first event interns, field by field
          writer->FinishTracePacket();
          writer->Flush();  // the rest starts a chunk
          writer->BeginTracePacket()->AppendRawBytes(std::string(filler, 'f'));
          if (form == kWholePacket) {
            writer->FinishTracePacket();
            if (producer == &fields && shift < 0)
              writer->Flush();  // a whole packet that does not fit starts the next chunk
          }
          write(writer.get(), &context, producer == &pointed ? form : kFields);
          writer->BeginTracePacket()->AppendRawBytes("\x2a", 1);
          writer->FinishTracePacket();
          writer->Flush();
          producer->runner.RunUntilIdle();
        }
        ExpectSameCommits(fields.link, pointed.link);
        Reassembled packets = Reassemble(pointed.link.chunks, pointed.link.patches);
        EXPECT_EQ(packets.error, "");
        ASSERT_EQ(packets.packets[1].size(), 4u);
        EXPECT_EQ(packets.packets[1][2].size(), event_size);
        // The event stays in the filler's chunk exactly when the room holds it; otherwise it goes
        // on in the next chunk, or as a whole packet starts it.
        ChunkPreamble preamble;
        std::memcpy(&preamble, pointed.link.chunks[1].bytes.data(), sizeof(preamble));
        EXPECT_EQ((preamble.flags() & ChunkPreamble::kFlagLastPacketContinues) != 0,
                  form == kIntoPacket && shift < 0);
        if (form == kWholePacket) {
          EXPECT_EQ(preamble.packet_count() == 1, shift < 0) << "the filler alone";
        }
      }
    }
  }
}

// Writers that offer no room for whole packets: the no-op writer discards them; a writer that
// finds no free chunk loses them, and looks for a chunk again at the next one: once the hub has
// freed the chunks, packets are kept again in a chunk flagged as following lost ones.
TEST(TraceEventPointTest, WholePacketsWithoutRoom) {
  TraceEventPoint point(1, 3, {"bytes", "state"});
  TraceInterningState interning;
  TraceEventContext context{&interning};
  auto write = [&](TraceWriter* writer, uint64_t first, uint64_t count) {
    for (uint64_t i = first; i < first + count; ++i) {
      point.WritePacket(writer, &context, {1000 + i, 7},
                        {TraceArgValue::Uint(i), TraceArgValue::String(std::string_view("running"))});
    }
  };
  NoOpTraceWriter no_op;
  write(&no_op, 0, 100);  // past its scratch buffer, with the ids cached after the first
  EXPECT_EQ(no_op.written(), 0u);

  Producer producer(2);
  producer.Bind();
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyDrop);
  write(writer.get(), 0, 500);  // two chunks' worth, then packets lost
  EXPECT_EQ(producer.ChunkStates(), 2u << 24) << "both chunks handed back, ready";
  producer.runner.RunUntilIdle();  // the hub reads them and frees them
  EXPECT_EQ(producer.ChunkStates(), 2u);
  write(writer.get(), 1000, 3);
  writer->Flush();
  producer.runner.RunUntilIdle();
  Reassembled result = Reassemble(producer.link.chunks, producer.link.patches);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.lost_flags, 1u);
  const std::vector<Bytes>& packets = result.packets[writer->writer_id()];
  ASSERT_GT(packets.size(), 100u);
  ASSERT_LT(packets.size(), 500u);
  // The packets kept are the first ones, whole, then the three written once chunks were free.
  auto expected = [&](uint64_t i) {
    proto::HeapBufferedMessage message;
    point.WritePacket(message.get(), &context, {1000 + i, 7},
                      {TraceArgValue::Uint(i), TraceArgValue::String(std::string_view("running"))});
    return message.SerializeAsArray();
  };
  const size_t before = packets.size() - 3;
  for (size_t i = 0; i < packets.size(); ++i)
    EXPECT_EQ(packets[i], expected(i < before ? i : 1000 + i - before)) << i;
}

// A whole packet larger than a chunk is split as any packet is, from the chunk the writer holds or,
// holding none, from the one it takes: the chunks and patches are those of the field-by-field
// writers.
TEST(TraceEventPointTest, WholePacketsLargerThanAChunk) {
  TraceEventPoint point(4, 9, {"text"});
  struct Step {
    size_t text;       // the string's size
    bool flush_after;  // the writer then holds no chunk
  };
  const Step steps[] = {{10, true}, {9000, false}, {10, false}, {4100, true}, {5000, false},
                        {3000, false}, {4080, false}, {20, false}};
  ProducerPair pair(16);
  TraceInterningState fields_interning, pointed_interning;
  TraceEventContext fields_context{&fields_interning}, pointed_context{&pointed_interning};
  for (size_t i = 0; i < std::size(steps); ++i) {
    const std::string text(steps[i].text, static_cast<char>('a' + i));
    ProtoMessageWriter* event = pair.fields_writer->BeginTracePacket()->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, 4);
    event->AppendVarIntField(10, 9);
    TraceEventRecord record{0, event, &fields_context};
    TraceArgWriter arg = BeginTraceArgWriter(record, "text");
    WriteTraceArgString(&arg, text);
    pair.fields_writer->FinishTracePacket();
    point.WritePacket(pair.pointed_writer.get(), &pointed_context, {TraceArgValue::String(text)});
    if (steps[i].flush_after)
      pair.Flush();
  }
  pair.Flush();
  ExpectSameCommits(pair.fields.link, pair.pointed.link);
  Reassembled packets = Reassemble(pair.pointed.link.chunks, pair.pointed.link.patches);
  EXPECT_EQ(packets.error, "");
  EXPECT_EQ(packets.packets[1].size(), std::size(steps));
  EXPECT_EQ(packets.split[1], (std::set<size_t>{1, 3, 4, 6}));
}

// A chunk counts at most 1023 fragments: on 64 KiB pages (chunks of 4680 bytes) empty packets
// come near that, and whole packets after them go to the next chunk before the count runs over.
TEST(TraceEventPointTest, WholePacketsWithinTheFragmentCount) {
  Producer producer(2, kSharedMemoryNormal, /*free_chunks=*/true, 65536);
  producer.Bind();
  std::unique_ptr<TraceWriter> writer = producer.manager->CreateTraceWriter(1, kChunkPolicyWait);
  TraceEventPoint point(2, 5, {});
  TraceInterningState interning;
  TraceEventContext context{&interning};
  constexpr size_t kEmpty = 1015, kWhole = 40;
  for (size_t i = 0; i < kEmpty; ++i)
    writer->BeginTracePacket();
  writer->FinishTracePacket();
  for (size_t i = 0; i < kWhole; ++i)
    point.WritePacket(writer.get(), &context, {});
  writer->Flush();
  producer.runner.RunUntilIdle();
  Reassembled result = Reassemble(producer.link.chunks, producer.link.patches);
  EXPECT_EQ(result.error, "");
  const std::vector<Bytes>& packets = result.packets[writer->writer_id()];
  ASSERT_EQ(packets.size(), kEmpty + kWhole);
  EXPECT_EQ(packets[kEmpty - 1], Bytes());
  proto::HeapBufferedMessage event;
  point.Write(event.get(), &context, {});
  EXPECT_EQ(packets.back(), event.SerializeAsArray());
  ASSERT_EQ(producer.link.chunks.size(), 2u);
  ChunkPreamble first;
  std::memcpy(&first, producer.link.chunks[0].bytes.data(), sizeof(first));
  EXPECT_LE(first.packet_count(), ChunkPreamble::kMaxPacketCount);
  EXPECT_GT(first.packet_count(), kEmpty);
}

// The ids a point keeps belong to one interning state: a whole packet written between packets
// after the state changed (another writer's state, or the same sequence started again) interns
// its names again, as the field-by-field writers do.
TEST(TraceEventPointTest, WholePacketsAfterTheInterningStateChanges) {
  TraceEventPoint point(1, 3, {"bytes", "state"});
  struct Step {
    int state;   // of two
    bool clear;  // the state starts again first
  };
  const Step steps[] = {{0, false}, {0, false}, {1, false}, {1, false}, {0, false},
                        {0, true},  {0, false}, {1, true},  {0, false}};
  ProducerPair pair(8);
  TraceInterningState fields_interning[2], pointed_interning[2];
  std::vector<Bytes> fields_interned, pointed_interned;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    if (step.clear) {
      fields_interned.push_back(fields_interning[step.state].TakeInternedData());
      pointed_interned.push_back(pointed_interning[step.state].TakeInternedData());
      fields_interning[step.state].ClearInterning();
      pointed_interning[step.state].ClearInterning();
    }
    TraceEventContext fields_context{&fields_interning[step.state]};
    TraceEventContext pointed_context{&pointed_interning[step.state]};
    ProtoMessageWriter* packet = pair.fields_writer->BeginTracePacket();
    packet->AppendVarIntField(8, 1000 + i);
    packet->AppendVarIntField(10, 7);
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, 1);
    event->AppendVarIntField(10, 3);
    TraceEventRecord record{0, event, &fields_context};
    TraceArgWriter bytes = BeginTraceArgWriter(record, "bytes");
    WriteTraceArgUint(&bytes, i);
    TraceArgWriter state = BeginTraceArgWriter(record, "state");
    WriteTraceArgCString(&state, "running");
    pair.fields_writer->FinishTracePacket();
    point.WritePacket(pair.pointed_writer.get(), &pointed_context, {1000 + i, 7},
                      {TraceArgValue::Uint(i), TraceArgValue::String("running")});
  }
  for (int state = 0; state < 2; ++state) {
    fields_interned.push_back(fields_interning[state].TakeInternedData());
    pointed_interned.push_back(pointed_interning[state].TakeInternedData());
  }
  EXPECT_EQ(fields_interned, pointed_interned);
  pair.Flush();
  ExpectSameCommits(pair.fields.link, pair.pointed.link);
  EXPECT_EQ(pair.fields_writer->written(), pair.pointed_writer->written());
}

// Events written in place, one value changed at a time, against the same events field by field:
// varints of every width (the smallest and largest value of each) and strings of every short length
// at every argument position, with and without the packet's head, for points whose name ids make
// runs of every size the point handles (one-, two- and three-byte argument name ids, event name ids
// of one, two and ten bytes, no argument at all). A value of another kind at a position than the
// event before had changes the point's runs.
TEST(TraceEventPointTest, InPlaceEventsOfEveryWidth) {
  TraceInterningState interning;
  TraceEventContext context{&interning};
  // Names interned first, so that the ones after them get two- and three-byte ids.
  std::vector<std::string> fillers;
  for (int i = 0; i < 17000; ++i)
    fillers.push_back("filler" + std::to_string(i));
  auto intern = [&](const char* name) {
    return InternTraceName(&interning, arg_fields::kInternedArgNames, name, WriteInternedArgName);
  };
  ASSERT_EQ(intern("a"), 1u);
  ASSERT_EQ(intern("b"), 2u);
  for (int i = 0; i < 200; ++i)
    intern(fillers[i].c_str());
  ASSERT_GE(intern("c"), 128u);  // two bytes
  for (int i = 200; i < 17000; ++i)
    intern(fillers[i].c_str());
  ASSERT_GE(intern("d"), 16384u);  // three bytes

  struct PointDef {
    uint8_t type;
    uint64_t name_id;
    std::vector<const char*> names;
  };
  const std::vector<PointDef> defs = {
      {1, 3, {"a", "b", "a", "b"}},    // every run short
      {2, 300, {"a", "b"}},            // a longer head
      {3, 7, {"c", "a", "d"}},         // longer argument runs
      {4, (1ull << 63) + 5, {"d", "c"}},  // the longest head
      {5, 9, {}},
      {6, ~0ull, {}},
  };
  // Each value kind in turn at a position: varints of 1 to 10 bytes, strings of 0 to 20 bytes.
  std::vector<TraceArgValue> probes;
  for (unsigned width = 1; width <= 10; ++width) {
    const uint64_t smallest = width == 1 ? 0 : uint64_t{1} << (7 * (width - 1));
    const uint64_t largest = width == 10 ? ~0ull : (uint64_t{1} << (7 * width)) - 1;
    probes.push_back(TraceArgValue::Uint(smallest));
    probes.push_back(TraceArgValue::Pointer(largest));
  }
  probes.push_back(TraceArgValue::Bool(true));
  probes.push_back(TraceArgValue::Int(-2));
  static const std::string kText = "abcdefghijklmnopqrstu";
  for (size_t size = 0; size <= 20; ++size)
    probes.push_back(TraceArgValue::String(std::string_view(kText).substr(0, size)));
  // Around the argument's length taking a second byte (by its run's size), then the string's too.
  static const std::string kLong(300, 'x');
  for (size_t size : {121, 122, 123, 124, 125, 126, 127, 128, 300})
    probes.push_back(TraceArgValue::String(std::string_view(kLong).substr(0, size)));
  const TraceArgValue others[] = {TraceArgValue::Pointer(0x7f0000001000ull), TraceArgValue::String("ok"),
                                  TraceArgValue::Uint(40000), TraceArgValue::Bool(false)};

  auto reference = [&](const PointDef& def, const TracePacketHead* head,
                       const std::vector<TraceArgValue>& values) {
    proto::HeapBufferedMessage packet(8192, 8192);
    packet->AppendVarIntField(1, 1);
    if (head) {
      packet->AppendVarIntField(8, head->timestamp);
      packet->AppendVarIntField(10, head->sequence_id);
    }
    ProtoMessageWriter* event = packet->BeginNestedMessage(11);
    event->AppendTinyVarIntField(9, def.type);
    event->AppendVarIntField(10, def.name_id);
    TraceEventRecord record{0, event, &context};
    for (size_t n = 0; n < values.size(); ++n) {
      TraceArgWriter writer = BeginTraceArgWriter(record, def.names[n]);
      const TraceArgValue& value = values[n];
      if (value.is_bytes())
        WriteTraceArgString(&writer, std::string(value.data, value.number));
      else if (value.tag == TraceArgValue::Uint(0).tag)
        WriteTraceArgUint(&writer, value.number);
      else if (value.tag == TraceArgValue::Pointer(0).tag)
        WriteTraceArgPointer(&writer, value.number);
      else if (value.tag == TraceArgValue::Int(0).tag)
        WriteTraceArgInt(&writer, static_cast<int64_t>(value.number));
      else
        WriteTraceArgBool(&writer, value.number != 0);
    }
    return packet.SerializeAsArray();
  };
  auto through_point = [&](TraceEventPoint& point, const TracePacketHead* head,
                           const std::vector<TraceArgValue>& v) {
    proto::HeapBufferedMessage packet(8192, 8192);
    // A first field makes the buffer; what the event leaves unwritten of it would show.
    packet->AppendVarIntField(1, 1);
    uint8_t* room = packet->BeginInPlace(4096);
    std::memset(room, 0xee, 4096);
    packet->EndInPlace(room);
    if (!head) {
      point.Write(packet.get(), &context, v.data(), v.size());
    } else {
      switch (v.size()) {  // the initializer-list form, as call sites use it
        case 0: point.WritePacket(packet.get(), &context, *head, {}); break;
        case 2: point.WritePacket(packet.get(), &context, *head, {v[0], v[1]}); break;
        case 3: point.WritePacket(packet.get(), &context, *head, {v[0], v[1], v[2]}); break;
        case 4: point.WritePacket(packet.get(), &context, *head, {v[0], v[1], v[2], v[3]}); break;
        default: ADD_FAILURE() << v.size() << " values";
      }
    }
    // Nothing was stored past the event.
    const uint8_t* end = packet->BeginInPlace(16);
    EXPECT_EQ(std::vector<uint8_t>(end, end + 16), std::vector<uint8_t>(16, 0xee));
    return packet.SerializeAsArray();
  };

  for (const PointDef& def : defs) {
    TraceEventPoint point(def.type, def.name_id, std::span<const char* const>(def.names));
    const size_t count = def.names.size();
    std::vector<TraceArgValue> values(others, others + count);
    // Per position every probe; without arguments, the probes go into the head's timestamp.
    for (size_t position = 0; position < std::max<size_t>(count, 1); ++position) {
      for (size_t p = 0; p < probes.size(); ++p) {
        const TraceArgValue& probe = probes[p];
        TracePacketHead head{1000000000ull + p, 7};
        if (count > 0)
          values[position] = probe;
        else if (!probe.is_bytes())
          head = {probe.number, probe.number ^ 1};
        for (const bool with_head : {true, false}) {
          SCOPED_TRACE("point " + std::to_string(&def - defs.data()) + ", position " +
                       std::to_string(position) + ", probe " + std::to_string(p) +
                       (with_head ? ", head" : ""));
          const TracePacketHead* packet_head = with_head ? &head : nullptr;
          // Twice: the first of a new kind goes field by field and remakes the runs.
          for (int repeat = 0; repeat < 2; ++repeat)
            ASSERT_EQ(through_point(point, packet_head, values), reference(def, packet_head, values));
        }
      }
      if (count > 0)
        values[position] = others[position];
    }
  }
}

TEST(TraceEventPointTest, ValueCountMustMatchTheNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Made of constants, as at a call site: initialized with its thread, with no guard.
  static constinit thread_local TraceEventPoint point(1, 3, {"bytes", "state"});
  TraceInterningState interning;
  TraceEventContext context{&interning};
  proto::HeapBufferedMessage message;
  point.Write(message.get(), &context, {TraceArgValue::Uint(1), TraceArgValue::Bool(true)});
  EXPECT_DEATH(point.Write(message.get(), &context, {TraceArgValue::Uint(1)}), "2 arguments was given 1");
}

// The varint spread the process picked, the same for trace points and field writers. The tracing
// tests run once more with each form forced through the environment (tracing/tests/CMakeLists.txt);
// this shows the force took.
TEST(TraceEventPointTest, VarIntSpreadChosenAtStartUp) {
  const std::optional<std::string> forced = base::GetEnv("BRONTILE_TRACE_VARINT_DEPOSIT");
  const base::CpuFeatures& cpu = base::GetCpuFeatures();
  const bool can = cpu.bmi2 && cpu.lzcnt;
  if (forced == "0")
    EXPECT_FALSE(TraceEventPoint::deposits_varints());
  else if (forced == "1")
    EXPECT_EQ(TraceEventPoint::deposits_varints(), can);
  else
    EXPECT_EQ(TraceEventPoint::deposits_varints(), can && base::HasFastBitDeposit());
  EXPECT_EQ(proto::internal::deposit_varints, TraceEventPoint::deposits_varints());
}

}  // namespace
}  // namespace tracing
