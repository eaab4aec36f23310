/*
 * Drives a TracingHub inside the test process, from attaching producers and consumers through to
 * the packets a session hands out. HubFixture owns the event loop, the hub and the links, while
 * TestProducer writes packets through its own mapping of the shared region and TestConsumer
 * records what comes back. Data goes from a writer into shared chunks, through a commit into the
 * session's buffer, and out to the consumer in batches once it reads. Hub work is partly posted as
 * tasks, so tests drain the runner before looking at recorded callbacks. The last test puts the
 * hub on its own thread and does every hub call there.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tracing/base/task_runner.h"
#include "tracing/base/time.h"
#include "tracing/base/waitable_event.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/core/trace_buffer_manager.h"
#include "tracing/core/trace_writer.h"
#include "tracing/hub/peer_credentials.h"
#include "tracing/hub/tracing_hub.h"
#include "tracing/proto/field_decoder.h"
#include "tracing/proto/heap_buffered.h"
#include "tracing/tests/protoc_text.h"

namespace tracing {
namespace {

using Bytes = std::vector<uint8_t>;

// The last value of each varint field of a packet.
std::map<uint32_t, uint64_t> LastVarInts(const Bytes& packet) {
  // A later occurrence overwrites an earlier one, and the tests rely on that: a packet holding 10:
  // 99 and then 10: 2 yields 2. Fields of other wire types are kept as all ones, so count() works
  // for nested messages too. Callers index the result with [], which gives 0 for a field that is
  // missing.
  std::map<uint32_t, uint64_t> fields;
  proto::ProtoDecoder decoder(packet.data(), packet.size());
  for (proto::ProtoFieldView field = proto::ReadNextProtoField(decoder); field;
       field = proto::ReadNextProtoField(decoder)) {
    if (field.type() == proto::WireType::kVarInt)
      fields[field.id()] = field.as_uint64();
    else
      fields[field.id()] = ~uint64_t{0};  // present, not a varint
  }
  return fields;
}

// A producer of part two inside the process: its own mapping of a memfd region that it offers the
// hub, a buffer manager over that mapping and one writer per started instance.
class TestProducer : public ProducerCallbacks {
 public:
  TestProducer(TracingHub* hub, TraceTaskRunner* runner, std::string name, int packets = 10,
               size_t region_size = 256 * 1024)
      : packets_(packets) {
    // The descriptor has to be duplicated before std::move(offered) gives the region away. Both
    // mappings show the same memory, so bytes written through own_region_ are visible in the
    // region the hub adopts.
    auto offered = SharedMemoryRegion::Create(region_size);
    own_region_ = SharedMemoryRegion::MapDescriptor(ScopedFileDescriptor(::dup(offered->fd())), region_size);
    manager_ = CreateTraceSharedBufferManager(*own_region_, 4096, kSharedMemoryNormal);
    link_ = hub->AttachInProcessProducer(this, name, region_size, 4096, std::move(offered));
    // Binding needs the link, which exists only after the attach, so the manager is created first
    // and connected last.
    manager_->BindToLink(link_.get(), runner);
  }
  // Writers go first, while the manager they came from and the link it is bound to still exist.
  // After Disconnect() both steps find nothing left to do.
  ~TestProducer() override {
    writers_.clear();
    link_.reset();
  }

  void SetUpInstance(uint64_t id, const SourceConfig& config) override { configs[id] = config; }
  // Writes the whole test load at once, inside the callback. With packets_ at 0 the loop is
  // skipped and just the finish and the flush run, which gives tests an instance without data.
  void StartInstance(uint64_t id, const SourceConfig& config) override {
    started.push_back(id);
    auto writer = manager_->CreateTraceWriter(static_cast<uint16_t>(config.target_buffer), kChunkPolicyDrop);
    for (int i = 0; i < packets_; ++i) {
      TracePacketFieldWriter packet = writer->NewTracePacket();
      packet.AppendVarIntField(1, static_cast<uint64_t>(i));
      // The strings grow by 300 bytes a packet. Ten packets carry 300 * (0 + 1 + ... + 9) = 13500
      // bytes, more than three 4096-byte pages, so the data does not fit in one chunk.
      packet.AppendStringField(2, std::string(static_cast<size_t>(i) * 300, 'p'));
      packet.AppendVarIntField(10, 99);  // a sequence id of its own: the hub's wins
    }
    // The last packet has no successor to close it, so it is finished by hand before the flush.
    writer->FinishTracePacket();
    writer->Flush();
    writers_[id] = std::move(writer);
  }
  // Records the stop and drops the writer but sends no acknowledgement. For a source registered
  // with will_notify_on_stop the session therefore keeps waiting, which
  // LateSourcesAndDetachingProducers depends on.
  void StopInstance(uint64_t id) override {
    stopped.push_back(id);
    writers_.erase(id);
  }
  // Answers with a commit that moves no chunks and carries just the flush id. The writers were
  // already flushed in StartInstance(), so there is nothing else to hand over.
  void FlushInstances(uint64_t flush_id, const uint64_t* ids, size_t count, uint64_t) override {
    CommitRequest request;
    request.flush_request_id = flush_id;
    link_->CommitChunks(request, Callable());
  }

  HubProducerLink* link() { return link_.get(); }
  // Takes the producer away from the hub while the object lives on, so its records can still be
  // read. link() returns null afterwards.
  void Disconnect() {
    writers_.clear();
    link_.reset();
  }
  std::map<uint64_t, SourceConfig> configs;
  std::vector<uint64_t> started, stopped;

 private:
  int packets_;
  // Members are destroyed in reverse order, so the mapping declared here outlives the manager and
  // the writers that work in it.
  std::unique_ptr<SharedMemoryRegion> own_region_;
  std::unique_ptr<TraceSharedBufferManager> manager_;
  std::unique_ptr<HubProducerLink> link_;
  std::map<uint64_t, std::unique_ptr<TraceWriter>> writers_;
};

// Keeps what the hub reports, in order of arrival. It has no lock of its own, so a hub on another
// thread needs a wrapper such as LockedConsumer below.
class TestConsumer : public ConsumerCallbacks {
 public:
  void PacketsReady(std::vector<OutgoingPacket> packets, bool more) override {
    std::vector<Bytes> batch;
    // A packet may consist of several slices; Join() puts them into one run of bytes that can be
    // decoded.
    for (const OutgoingPacket& packet : packets)
      batch.push_back(packet.Join());
    batches.push_back(std::move(batch));
    more_flags.push_back(more);
  }
  void SessionStopped(const std::string& error) override { stops.push_back(error); }
  void EventsObserved(const ObservedEvents& events) override { observed.push_back(events); }
  std::vector<Bytes> AllPackets() const {
    std::vector<Bytes> all;
    for (const auto& batch : batches)
      all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }
  // batches[i] and more_flags[i] belong to the same call, since PacketsReady() appends to both.
  std::vector<std::vector<Bytes>> batches;
  std::vector<bool> more_flags;
  std::vector<std::string> stops;
  std::vector<ObservedEvents> observed;
};

// Builds a config with one source and a buffer for each size given. The source's target buffer
// keeps its default; EndToEnd checks that the producer is told the hub's id of the session's first
// buffer instead.
RecordingConfig SourceConfigFor(const std::string& source, std::vector<uint32_t> buffers_kb = {1024}) {
  RecordingConfig config;
  for (uint32_t kb : buffers_kb)
    config.buffers.push_back({kb, 1, false, false});
  SourceSpec spec;
  spec.config.name = source;
  config.sources.push_back(spec);
  return config;
}

// The hub holds a pointer to the runner, so the runner is declared before it and destroyed after
// it. Producers and consumers come after the hub for the same reason.
struct HubFixture {
  // Tasks posted while the hub was being built, if there are any, have run before the test body
  // starts.
  HubFixture() { runner.RunUntilIdle(); }
  ~HubFixture() {
    consumers.clear();
    producers.clear();
  }
  // Attaches a producer and registers one source, which a session picks up by name. The returned
  // pointer stays valid when more producers are added, because the vector moves the unique_ptrs
  // and not the objects.
  TestProducer* AddProducer(const std::string& name, const std::string& source, int packets = 10,
                            bool notify_on_stop = false) {
    producers.push_back(std::make_unique<TestProducer>(&hub, &runner, name, packets));
    SourceDescriptor descriptor;
    descriptor.name = source;
    descriptor.will_notify_on_stop = notify_on_stop;
    producers.back()->link()->RegisterSource(descriptor);
    return producers.back().get();
  }
  // The uid decides which sessions the consumer gets to see in DescribeService; by default it is
  // that of the test process.
  ConsumerLink* AddConsumer(TestConsumer* callbacks, uint32_t uid = static_cast<uint32_t>(::getuid())) {
    consumers.push_back(hub.AcceptConsumer(callbacks, uid));
    return consumers.back().get();
  }
  EventLoopTaskRunner runner;
  TracingHub hub{&runner};
  std::vector<std::unique_ptr<TestProducer>> producers;
  std::vector<std::unique_ptr<ConsumerLink>> consumers;
};

TEST(HubLinksTest, EndToEnd) {
  HubFixture f;
  TestProducer* producer = f.AddProducer("browser", "track");
  ASSERT_NE(producer->link()->GetRegion(), nullptr) << "the offered region is adopted";
  EXPECT_TRUE(producer->link()->IsMemoryFromProducer());
  TestConsumer consumer;
  ConsumerLink* link = f.AddConsumer(&consumer);
  link->SubmitConfig(SourceConfigFor("track"));
  f.runner.RunUntilIdle();
  ASSERT_EQ(producer->started.size(), 1u);
  const uint64_t instance = producer->started[0];
  RecordingSession* session = f.hub.GetSession(link->session_id());
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(producer->configs[instance].target_buffer, session->buffer_ids[0]);
  EXPECT_EQ(producer->configs[instance].session_id, session->id);
  // The producer may write to the buffer of the instance it was given and to no other, which the
  // last part of this test puts to use.
  EXPECT_EQ(producer->link()->allowed_buffers(), std::set<uint16_t>{session->buffer_ids[0]});

  link->ReadSession();
  f.runner.RunUntilIdle();
  ASSERT_FALSE(consumer.more_flags.empty());
  EXPECT_FALSE(consumer.more_flags.back()) << "the last batch says no more comes";
  for (size_t i = 0; i + 1 < consumer.more_flags.size(); ++i)
    EXPECT_TRUE(consumer.more_flags[i]);

  const uint64_t own_uid = static_cast<uint64_t>(::getuid());
  std::set<uint32_t> hub_fields;
  std::vector<Bytes> produced;
  for (const Bytes& packet : consumer.AllPackets()) {
    std::map<uint32_t, uint64_t> fields = LastVarInts(packet);
    // The uid must be on the hub's own packets as well as on those of the producer; a packet
    // without it would read as 0 here.
    EXPECT_EQ(fields[3], own_uid);
    // Sequence id 1 marks packets the hub wrote itself. The producer's packets carry 2 although it
    // wrote 99, because the hub's field comes later in the packet.
    if (fields[10] == 1) {
      for (const auto& [id, value] : fields)
        hub_fields.insert(id);
    } else {
      EXPECT_EQ(fields[10], 2u) << "the producer's sequence";
      produced.push_back(packet);
    }
  }
  // Some of these fields may not be varints; LastVarInts() records them as present all the same,
  // and presence is what is tested.
  for (uint32_t field : {89u, 33u, 6u, 45u, 36u})
    EXPECT_TRUE(hub_fields.count(field)) << "hub packet field " << field;
  ASSERT_EQ(produced.size(), 10u);
  for (size_t i = 0; i < produced.size(); ++i)
    EXPECT_EQ(LastVarInts(produced[i])[1], i);
  std::optional<std::string> text = testing::DecodeRaw(produced[3]);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->substr(0, 5), "1: 3\n");
  // The producer's bytes are left as they were and the hub's fields follow them: 99 is still
  // there, then come the uid and the sequence id that takes precedence.
  EXPECT_NE(text->find("\n10: 99\n3: " + std::to_string(own_uid) + "\n10: 2\n"), std::string::npos) << *text;

  // A chunk naming a buffer the producer was not given is not copied.
  TestConsumer other;
  ConsumerLink* other_link = f.AddConsumer(&other);
  // No producer registers this source, so the session just provides a buffer that exists but is
  // not among the producer's allowed buffers.
  other_link->SubmitConfig(SourceConfigFor("nothing"));
  const uint16_t foreign = f.hub.GetSession(other_link->session_id())->buffer_ids[0];
  Bytes chunk(4096, 0);
  // The chunk is well formed, so that the buffer id is the one reason to refuse it: an 8-byte
  // preamble for chunk 0 of writer 1 with one packet, then a four-byte length of 4 at offset 8.
  ChunkPreamble preamble{0, 1, ChunkPreamble::MakePacketWord(1, 0)};
  std::memcpy(chunk.data(), &preamble, sizeof(preamble));
  proto::WriteRedundantVarInt(4, chunk.data() + 8);
  CommitRequest request;
  request.chunks_to_move.push_back({0, 0, foreign, chunk});
  // The counter covers the whole life of the hub, so the test compares the difference.
  const uint64_t discarded = f.hub.chunks_discarded();
  producer->link()->CommitChunks(request, Callable());
  EXPECT_EQ(f.hub.chunks_discarded(), discarded + 1);
  EXPECT_FALSE(f.hub.GetBuffer(foreign)->stats().chunks_written.present);
}

TEST(HubLinksTest, SharedMemorySizes) {
  struct Case {
    uint64_t page, size;
    SharedMemorySize expected;
  };
  // A page size of 0, 2048 or 12288 gives 4096, and 65536 is cut to 32768. A size of 0 gives
  // 262144, and one byte over 33554432 is cut to that. A size that is no multiple of the page,
  // such as 12288 with pages of 8192, puts both values back to the defaults.
  const Case cases[] = {
      {0, 0, {4096, 262144}},          {4096, 262144, {4096, 262144}},
      {8192, 262144, {8192, 262144}},  {16384, 262144, {16384, 262144}},
      {32768, 262144, {32768, 262144}}, {12288, 262144, {4096, 262144}},
      {65536, 262144, {32768, 262144}}, {4096, 33554433, {4096, 33554432}},
      {4096, 1000, {4096, 262144}},    {8192, 12288, {4096, 262144}},
      {2048, 262144, {4096, 262144}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.page) + " " + std::to_string(c.size));
    EXPECT_EQ(SharedMemorySizes(c.page, c.size), c.expected);
  }
  // An offered region is adopted only when the sizes survive unchanged.
  struct Offer {
    uint64_t page_hint;
    size_t size;
    bool adopted;
  };
  // A hint of 0 counts as changed, because it becomes 4096; 12288 and 65536 become 4096 and 32768.
  // Only 8192 with 262144 comes through as it was.
  const Offer offers[] = {{8192, 262144, true}, {0, 262144, false}, {12288, 262144, false}, {65536, 262144, false}};
  EventLoopTaskRunner runner;
  TracingHub hub(&runner);
  ProducerCallbacks callbacks;
  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.page_hint);
    auto link = hub.AttachInProcessProducer(&callbacks, "p", offer.size, offer.page_hint,
                                            SharedMemoryRegion::Create(offer.size));
    EXPECT_EQ(link->GetRegion() != nullptr, offer.adopted);
  }
}

// Over a socket the peer's uid and pid come from the system.
TEST(HubLinksTest, PeerCredentials) {
  // Both ends of the pair belong to this process, so the peer's credentials are the test's own.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  std::optional<PeerCredentials> peer = GetPeerCredentials(sockets[0]);
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(peer->uid, static_cast<uint32_t>(::getuid()));
  EXPECT_EQ(peer->pid, ::getpid());
  ::close(sockets[0]);
  ::close(sockets[1]);
  // A pipe is no socket and has no peer. The result must be empty rather than credentials filled
  // with zeros.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  EXPECT_FALSE(GetPeerCredentials(pipe_ends[0]).has_value());
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

TEST(HubLinksTest, ProducerIdsWrapAndSkipUsed) {
  EventLoopTaskRunner runner;
  TracingHub hub(&runner);
  ProducerCallbacks callbacks;
  // The links stay in local variables because an id is in use for as long as its producer is
  // attached.
  auto first = hub.AttachInProcessProducer(&callbacks, "a");
  auto second = hub.AttachInProcessProducer(&callbacks, "b");
  EXPECT_EQ(first->id(), 1);
  EXPECT_EQ(second->id(), 2);
  // The next id is 65535, the largest that fits in 16 bits. After it the count wraps, passes over
  // 0, 1 and 2, and arrives at 3.
  hub.set_last_producer_id_for_testing(65534);
  auto third = hub.AttachInProcessProducer(&callbacks, "c");
  auto fourth = hub.AttachInProcessProducer(&callbacks, "d");
  EXPECT_EQ(third->id(), 65535);
  EXPECT_EQ(fourth->id(), 3) << "0 is skipped, 1 and 2 are in use";
}

TEST(HubLinksTest, LateSourcesAndDetachingProducers) {
  HubFixture f;
  TestConsumer consumer;
  ConsumerLink* link = f.AddConsumer(&consumer);
  RecordingConfig config = SourceConfigFor("late");
  link->SubmitConfig(config);
  f.runner.RunUntilIdle();
  RecordingSession* session = f.hub.GetSession(link->session_id());
  // A session starts even when no producer offers its source; it just has no instances yet.
  ASSERT_EQ(session->state, kSessionStarted);
  EXPECT_TRUE(session->instances.empty());

  // Registered while the session runs: started at once.
  TestProducer* producer = f.AddProducer("browser", "late", 2, /*notify_on_stop=*/true);
  f.runner.RunUntilIdle();
  ASSERT_EQ(producer->started.size(), 1u);
  EXPECT_EQ(session->instances.begin()->second.state, kInstanceStarted);

  // Stopping waits for the producer's acknowledgement; the producer going away ends the wait.
  link->StopSession();
  EXPECT_EQ(session->state, kSessionStopWait);
  f.runner.RunUntilIdle();
  // The producer has been told to stop by now, but TestProducer does not acknowledge, so the
  // consumer must not hear of an end yet.
  EXPECT_TRUE(consumer.stops.empty());
  producer->Disconnect();
  // The state changes during the detach itself, while the consumer's notice is looked for after
  // the loop has run.
  EXPECT_EQ(session->state, kSessionDisabled);
  EXPECT_TRUE(session->instances.empty());
  f.runner.RunUntilIdle();
  EXPECT_EQ(consumer.stops, (std::vector<std::string>{""}));
}

TEST(HubLinksTest, PatchesAndCommitEntries) {
  HubFixture f;
  // With no packets from the producer, the buffer's index holds just the chunks committed by hand
  // below.
  TestProducer* producer = f.AddProducer("browser", "track", 0);
  TestConsumer consumer;
  ConsumerLink* link = f.AddConsumer(&consumer);
  link->SubmitConfig(SourceConfigFor("track"));
  f.runner.RunUntilIdle();
  const uint16_t buffer_id = f.hub.GetSession(link->session_id())->buffer_ids[0];
  CentralTraceBuffer* buffer = f.hub.GetBuffer(buffer_id);
  HubProducerLink* producer_link = producer->link();

  // Makes a chunk of the given size with one packet that fills it: 8 bytes of preamble, 4 bytes of
  // length, then the payload. For 64 bytes the length is 52. Sizes too small for a part leave that
  // part out, so 0 and 7 give no preamble.
  auto inline_chunk = [](uint32_t chunk_id, size_t size) {
    Bytes chunk(size, 0);
    if (size >= 8) {
      ChunkPreamble preamble{chunk_id, 1, ChunkPreamble::MakePacketWord(1, 0)};
      std::memcpy(chunk.data(), &preamble, sizeof(preamble));
    }
    if (size >= 12)
      proto::WriteRedundantVarInt(static_cast<uint32_t>(size - 12), chunk.data() + 8);
    return chunk;
  };
  CommitRequest request;
  uint32_t next_id = 0;
  // After each chunk of a refused size comes a good one, which shows that a bad entry does not end
  // the request. The bad ones get ids from 1000 up and the good ones 0 to 3, so the ids in the
  // index tell them apart.
  for (size_t bad : {size_t{0}, size_t{7}, size_t{65536}, size_t{65537}}) {
    request.chunks_to_move.push_back({0, 0, buffer_id, inline_chunk(1000 + next_id, bad)});
    request.chunks_to_move.push_back({0, 0, buffer_id, inline_chunk(next_id++, 64)});
  }
  // Page numbers start at 0, so page_count is the first one out of range and page_count - 1 the
  // last valid one. The chunk on the valid page gets id 4.
  const uint32_t pages = static_cast<uint32_t>(producer_link->layout().page_count);
  request.chunks_to_move.push_back({pages, 0, buffer_id, inline_chunk(2000, 64)});
  request.chunks_to_move.push_back({pages - 1, 0, buffer_id, inline_chunk(next_id++, 64)});
  bool called = false;
  // The callback captures a local by reference and is expected to have run by the time
  // CommitChunks() returns, even though some entries were refused.
  producer_link->CommitChunks(request, [&] { called = true; });
  EXPECT_TRUE(called);
  std::set<uint32_t> copied;
  for (const auto& [key, meta] : buffer->index())
    copied.insert(key.chunk_id);
  EXPECT_EQ(copied, (std::set<uint32_t>{0, 1, 2, 3, 4}));

  struct Case {
    const char* name;
    uint16_t writer;
    size_t count;
    uint64_t discarded;  // added to the hub's counter
  };
  // An entry is taken or refused as a whole: 1024 patches apply, while with 1025 the counter grows
  // by 1025 and not by the one in excess. Writer ids 0 and 1024 are refused whatever the count.
  const Case cases[] = {{"1024 patches", 1, 1024, 0},
                        {"1025 patches", 1, 1025, 1025},
                        {"writer 0", 0, 3, 3},
                        {"writer 1024", 1024, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommitRequest::ChunkToPatch entry{buffer_id, c.writer, 0, {}, false};
    // The string needs its explicit length of 4, because a literal ending in a zero byte would
    // otherwise be cut to three bytes. The target is chunk 0 of writer 1, which was copied above.
    entry.patches.assign(c.count, {0, std::string("\x84\x80\x80\x00", 4)});
    const uint64_t before = f.hub.patches_discarded();
    const uint64_t applied = buffer->stats().patches_succeeded.value;
    f.hub.PatchChunks(producer_link->id(), {entry});
    EXPECT_EQ(f.hub.patches_discarded() - before, c.discarded);
    // Either the whole count was applied or none of it, so refused patches must not show up in the
    // buffer's statistics.
    EXPECT_EQ(buffer->stats().patches_succeeded.value - applied, c.discarded ? 0 : c.count);
  }
  // A patch of another size is discarded; the others of its entry apply.
  CommitRequest::ChunkToPatch mixed{buffer_id, 1, 0, {{0, "abc"}, {0, std::string("\x84\x80\x80\x00", 4)}}, false};
  const uint64_t before = f.hub.patches_discarded();
  f.hub.PatchChunks(producer_link->id(), {mixed});
  EXPECT_EQ(f.hub.patches_discarded() - before, 1u);
}

TEST(HubLinksTest, CallbacksAreNeverDropped) {
  EventLoopTaskRunner runner;
  runner.RunUntilIdle();
  TracingHub hub(&runner);
  ProducerCallbacks callbacks;
  auto producer = hub.AttachInProcessProducer(&callbacks, "no memory yet");
  ASSERT_EQ(producer->GetRegion(), nullptr);
  bool committed = false;
  producer->CommitChunks(CommitRequest(), [&] { committed = true; });
  EXPECT_TRUE(committed) << "a commit before the region is installed still answers";

  TestConsumer consumer;
  // This consumer never submits a config, so the requests below run without a session and must
  // still be answered.
  auto link = hub.AcceptConsumer(&consumer, 5);
  // The optional tells a callback that did not run (empty) from one that reported failure (false).
  std::optional<bool> flushed;
  link->FlushSession(100, [&](bool ok) { flushed = ok; });
  EXPECT_EQ(flushed, std::optional<bool>(false));
  link->ReadSession();
  ASSERT_EQ(consumer.batches.size(), 1u) << "answered at once";
  EXPECT_TRUE(consumer.batches[0].empty());
  EXPECT_FALSE(consumer.more_flags[0]);
  // The flag already starts as true, so the text is what shows that the callback ran: it is empty
  // until then.
  bool refused = true;
  std::string text;
  link->RefusedRequest([&](bool ok, const std::string& message) {
    refused = !ok;
    text = message;
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(text.size(), 83u);
}

TEST(HubLinksTest, ObservedEventsComeInOneBatch) {
  HubFixture f;
  // Two producers offer the same source, so one config leads to two instances.
  f.AddProducer("first", "track", 0);
  f.AddProducer("second", "track", 0);
  TestConsumer consumer;
  ConsumerLink* link = f.AddConsumer(&consumer);
  link->SetObservedEvents(kObserveInstanceStates);  // no session yet: only stored
  EXPECT_EQ(link->event_mask(), kObserveInstanceStates);
  f.runner.RunUntilIdle();
  EXPECT_TRUE(consumer.observed.empty());
  link->SubmitConfig(SourceConfigFor("track"));
  f.runner.RunUntilIdle();
  ASSERT_EQ(consumer.observed.size(), 1u) << "the events of one task share a batch";
  // Configured (reported as stopped), then started, for each producer.
  EXPECT_EQ(consumer.observed[0].instance_state_changes.size(), 4u);
  // With the session already running, setting the mask reports the present state of the two
  // instances, hence two changes and not the four of the first batch.
  link->SetObservedEvents(kObserveInstanceStates | kObserveAllSourcesStarted);
  f.runner.RunUntilIdle();
  ASSERT_EQ(consumer.observed.size(), 2u);
  EXPECT_EQ(consumer.observed[1].instance_state_changes.size(), 2u);
  for (const auto& change : consumer.observed[1].instance_state_changes)
    EXPECT_EQ(change.state, 2);
}

TEST(HubLinksTest, FilteredPacketsAreSliced) {
  HubFixture f;
  TestConsumer consumer;
  ConsumerLink* link = f.AddConsumer(&consumer);
  RecordingConfig config = SourceConfigFor("track");
  // Messages in the filter are numbered from 0. The root, number 0, lets field 1 through as a
  // message of number 1, and that one passes field 1 alone. A packet is field 1 of the trace, so
  // its own field 1 survives and its field 2 does not.
  config.packet_filter =
      PacketFilterSpec{FilterBytecodeBuilder().Nested(1, 1).EndMessage().Simple(1).EndMessage().Build(), "", {}};
  link->SubmitConfig(config);
  RecordingSession* session = f.hub.GetSession(link->session_id());
  proto::HeapBufferedMessage big;
  // The tag takes one byte and the length three, so the whole field is 261121 bytes long.
  big->AppendStringField(1, std::string(261121 - 4, 'b'));
  big->AppendVarIntField(2, 1);  // dropped
  std::vector<OutgoingPacket> list;
  TracingHub::AppendSerializedPacket(&list, big.SerializeAsArray());
  f.hub.FilterOutgoingPackets(session, &list);
  ASSERT_EQ(list.size(), 1u);
  std::vector<uint64_t> sizes;
  for (const PacketSlice& slice : list[0].slices)
    sizes.push_back(slice.size);
  // The filtered packet is cut into slices of 130560 bytes. Two of them hold 261120, and the byte
  // left over gets a slice of its own.
  EXPECT_EQ(sizes, (std::vector<uint64_t>{130560, 130560, 1}));
  EXPECT_EQ(session->filtered_packets, 1u);
  EXPECT_EQ(session->filtered_bytes_out, 261121u);
}

TEST(HubLinksTest, SystemInfoTimeZone) {
  HubFixture f;
  TestConsumer consumer;
  ConsumerLink* link = f.AddConsumer(&consumer);
  link->SubmitConfig(SourceConfigFor("track"));
  RecordingSession* session = f.hub.GetSession(link->session_id());
  const char* previous = std::getenv("TZ");
  // The text is copied because setenv() may invalidate what getenv() returned; the pointer is used
  // afterwards just to tell whether TZ was set.
  const std::string saved = previous ? previous : "";
  // In this notation the sign is that of the correction towards UTC, so IST-5:30 lies east of it
  // at +0530, or 330 minutes, and PST8 west at -0800, or -480 minutes.
  for (const char* zone : {"IST-5:30", "PST8", "UTC0"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    // The date command runs in a process of its own and gives an expected value that does not
    // depend on the code under test.
    std::string command = std::string("TZ=") + zone + " date +%z";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char text[16] = {};
    ASSERT_NE(std::fgets(text, sizeof(text), pipe), nullptr);
    ::pclose(pipe);
    // The line read ends in a newline; the offset is its first five characters, such as +0530.
    std::optional<int32_t> expected = ParseTimezoneOffsetText(std::string(text, 5));
    EXPECT_EQ(GetTimezoneOffsetMinutes(), expected);
    // The flag says that the session already has this packet. Clearing it makes the hub build the
    // packet again for the next zone.
    session->system_info_written = false;
    std::vector<OutgoingPacket> list;
    f.hub.AppendSystemInfoPacket(session, &list);
    ASSERT_EQ(list.size(), 1u);
    std::optional<std::string> decoded = testing::DecodeRaw(list[0].Join());
    ASSERT_TRUE(decoded.has_value());
    const int64_t minutes = *expected;
    // The decoder prints varints as unsigned numbers, so -480 appears as 18446744073709551136. The
    // two leading spaces place the field inside a nested message.
    const std::string field = "  7: " + std::to_string(minutes < 0 ? static_cast<uint64_t>(minutes) : minutes);
    EXPECT_NE(decoded->find(field), std::string::npos) << *decoded;
  }
  // The environment belongs to the whole process, so later tests would see the last zone. A TZ
  // that was not set is removed again, since an empty value is not the same as none.
  if (previous)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(HubLinksTest, LifecycleEventsInTimeOrder) {
  HubFixture f;
  TestConsumer consumer;
  ConsumerLink* link = f.AddConsumer(&consumer);
  link->SubmitConfig(SourceConfigFor("track"));
  RecordingSession* session = f.hub.GetSession(link->session_id());
  // Submitting the config has recorded events already; they are dropped so that the four times
  // below are the whole history.
  for (LifecycleEventHistory& history : session->event_histories)
    history.times.DropAll();
  // Times are kept per kind of event and recorded here out of order. Flushes at 30 and 50 surround
  // a stop at 40, so writing one kind after the other would not give 10, 30, 40, 50.
  session->RecordLifecycleEvent(kEventFlushCompleted, 30);
  session->RecordLifecycleEvent(kEventSessionStarted, 10);
  session->RecordLifecycleEvent(kEventFlushCompleted, 50);
  session->RecordLifecycleEvent(kEventSessionStopped, 40);
  std::vector<OutgoingPacket> list;
  f.hub.AppendLifecycleEventPackets(session, &list);
  std::vector<uint64_t> times;
  for (const OutgoingPacket& packet : list)
    times.push_back(LastVarInts(packet.Join())[8]);
  EXPECT_EQ(times, (std::vector<uint64_t>{10, 30, 40, 50}));
  EXPECT_NE(testing::DecodeRaw(list[0].Join()).value_or("").find("69 {\n  2: 1\n}"), std::string::npos);
  list.clear();
  f.hub.AppendLifecycleEventPackets(session, &list);
  EXPECT_TRUE(list.empty()) << "a time is written once";
}

TEST(HubLinksTest, DescribeService) {
  HubFixture f;
  f.AddProducer("browser", "track", 0);
  TestConsumer mine, theirs;
  ConsumerLink* link = f.AddConsumer(&mine, 1000);
  ConsumerLink* other = f.AddConsumer(&theirs, 1001);
  link->SubmitConfig(SourceConfigFor("track"));
  other->SubmitConfig(SourceConfigFor("track"));
  ServiceDescription seen;
  f.hub.DescribeService(link, [&](bool ok, const ServiceDescription& description) { seen = description; });
  // The count covers the sessions of both users, while the list below is limited to those of the
  // asking uid.
  EXPECT_EQ(seen.started_session_count, 2u);
  ASSERT_EQ(seen.sessions.size(), 1u) << "uid 1000 sees its own";
  EXPECT_GT(seen.sessions[0].start_time_ns, 0) << "taken from clock 6";
  EXPECT_EQ(seen.sessions[0].state, "STARTED");
  ASSERT_EQ(seen.producers.size(), 1u);
  EXPECT_EQ(seen.producers[0].uid, static_cast<uint32_t>(::getuid()));
  TestConsumer root;
  // Uid 0 gets the sessions of both other users listed.
  ConsumerLink* root_link = f.AddConsumer(&root, 0);
  f.hub.DescribeService(root_link, [&](bool, const ServiceDescription& description) { seen = description; });
  EXPECT_EQ(seen.sessions.size(), 2u);
}

// Producer threads write while the hub's own thread reads the session out.
TEST(HubLinksTest, ProducersWriteWhileTheHubReads) {
  DedicatedThreadTaskRunner runner("hub");
  // Runs `task` on the hub's thread and waits for it (a mutex, so that what the task did is seen).
  auto on_hub = [&runner](std::function<void()> task) {
    struct Done {
      std::mutex lock;
      std::condition_variable signal;
      bool done = false;
    };
    // Shared between both threads, because the waiting one may return while the other is still
    // releasing the mutex.
    auto done = std::make_shared<Done>();
    runner.PostTask([task, done] {
      task();
      std::lock_guard<std::mutex> guard(done->lock);
      done->done = true;
      done->signal.notify_one();
    });
    std::unique_lock<std::mutex> guard(done->lock);
    // The predicate covers a task that finishes before the wait begins, as well as spurious
    // wakeups.
    done->signal.wait(guard, [&] { return done->done; });
  };
  std::unique_ptr<TracingHub> hub;
  std::unique_ptr<TraceSharedBufferManager> manager;
  std::unique_ptr<HubProducerLink> producer;
  std::unique_ptr<ConsumerLink> link;
  ProducerCallbacks callbacks;
  TestConsumer consumer;
  std::mutex consumer_lock;
  // PacketsReady() runs on the hub's thread while the test reads the records on its own, so both
  // take the same lock.
  struct LockedConsumer : ConsumerCallbacks {
    TestConsumer* target;
    std::mutex* lock;
    void PacketsReady(std::vector<OutgoingPacket> packets, bool more) override {
      std::lock_guard<std::mutex> guard(*lock);
      target->PacketsReady(std::move(packets), more);
    }
  } locked;
  locked.target = &consumer;
  locked.lock = &consumer_lock;
  auto region = SharedMemoryRegion::Create(64 * 4096);
  auto own = SharedMemoryRegion::MapDescriptor(ScopedFileDescriptor(::dup(region->fd())), region->size());
  uint16_t buffer_id = 0;
  on_hub([&] {
    hub = std::make_unique<TracingHub>(&runner);
    // The size is read beforehand because the order in which arguments are evaluated is not
    // specified, and the region is moved away in the same call.
    const size_t size = region->size();
    producer = hub->AttachInProcessProducer(&callbacks, "threads", size, 4096, std::move(region));
    manager = CreateTraceSharedBufferManager(*own, 4096, kSharedMemoryNormal);
    manager->BindToLink(producer.get(), &runner);
    producer->RegisterSource({"track"});
    link = hub->AcceptConsumer(&locked, 7);
    // The threads write about 838200 bytes of strings, which fit in the 4096 KB buffer, so no
    // packet has to be overwritten before it is read.
    link->SubmitConfig(SourceConfigFor("track", {4096}));
    buffer_id = hub->GetSession(link->session_id())->buffer_ids[0];
  });
  constexpr int kThreads = 3, kPackets = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The load is more than three times the 262144 bytes of shared memory, so chunks are reused.
      // Waiting for a free one instead of dropping data is what lets the test expect complete
      // sequences.
      auto writer = manager->CreateTraceWriter(buffer_id, kChunkPolicyWait);
      for (int i = 0; i < kPackets; ++i) {
        TracePacketFieldWriter packet = writer->NewTracePacket();
        packet.AppendVarIntField(1, static_cast<uint64_t>(t));
        packet.AppendVarIntField(2, static_cast<uint64_t>(i));
        packet.AppendStringField(3, std::string(100 + (i % 7) * 200, 'w'));
      }
      writer->FinishTracePacket();
      // The callback shares ownership, so the event still exists if Notify() is not quite done
      // when Wait() returns and the thread ends.
      auto flushed = std::make_shared<WaitableEvent>();
      writer->Flush([flushed] { flushed->Notify(); });
      flushed->Wait();
    });
  }
  for (int read = 0; read < 20; ++read)
    on_hub([&] { link->ReadSession(); });
  for (std::thread& thread : threads)
    thread.join();
  // The threads have waited for their flushes before ending, so this read finds whatever the
  // earlier ones left.
  on_hub([&] { link->ReadSession(); });
  // Each batch posts the next; wait for the last.
  for (bool more = true; more;) {
    // The empty task queues behind a batch that is already posted, so its flag has been recorded
    // when on_hub() returns. The lock is taken afterwards: holding it here would block
    // PacketsReady() and with it the hub's thread.
    on_hub([] {});
    std::lock_guard<std::mutex> guard(consumer_lock);
    more = consumer.more_flags.back();
  }
  // Everything is taken down on the thread that built it, with the hub last because the links were
  // obtained from it.
  on_hub([&] {
    link.reset();
    producer.reset();
    manager.reset();
    hub.reset();
  });

  std::lock_guard<std::mutex> guard(consumer_lock);
  std::map<uint64_t, std::vector<uint64_t>> by_writer;
  for (const Bytes& packet : consumer.AllPackets()) {
    std::map<uint32_t, uint64_t> fields = LastVarInts(packet);
    if (fields[10] == 1)
      continue;
    // Field 1 is the number of the writing thread and field 2 its packet index, in order of
    // arrival.
    by_writer[fields[1]].push_back(fields[2]);
  }
  ASSERT_EQ(by_writer.size(), static_cast<size_t>(kThreads));
  // Packets of different threads may mix freely; within one thread the indices must run from 0 to
  // 399 without gaps, repeats or swaps.
  for (const auto& [writer, indices] : by_writer) {
    ASSERT_EQ(indices.size(), static_cast<size_t>(kPackets)) << "writer " << writer;
    for (int i = 0; i < kPackets; ++i)
      ASSERT_EQ(indices[i], static_cast<uint64_t>(i));
  }
}

}  // namespace
}  // namespace tracing
