// A child's trace producer as the browser's hub serves it: the messages the hub reads off the
// socket, and a hub serving a real socket pair whose other end speaks as a child would.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/corpus_files.h"
#include "fuzz/tracing/producer_message_input.h"
#include "tracing/client/in_process_backend.h"
#include "tracing/client/protocol/hub_messages.h"
#include "tracing/client/startup_session.h"
#include "tracing/client/trace_event.h"
#include "tracing/client/socket_producer.h"
#include "tracing/core/shared_memory_region.h"
#include "tracing/hub/producer_link.h"

namespace tracing {
namespace {

// The bytes of a literal, its NULs included.
template <size_t N>
std::string B(const char (&bytes)[N]) {
  return std::string(bytes, N - 1);
}

std::optional<ProducerMessage> Parse(const std::string& bytes) {
  return ParseProducerMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(ProducerMessageTest, ReadsWhatAChildSends) {
  std::optional<ProducerMessage> hello = Parse(B("\x01\x0a\x03kid\x10\x80\x20\x18\x80\x80\x10"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->name, "kid");
  EXPECT_EQ(hello->page_size, 4096u);
  EXPECT_EQ(hello->region_size, 262144u);

  // A commit: one chunk to move (page 0, chunk 1, buffer 1), one chunk with a patch, flush 2.
  std::optional<ProducerMessage> commit = Parse(
      B("\x05\x0a\x06\x08\x00\x10\x01\x18\x01\x12\x10\x08\x01\x10\x01\x18\x07\x22\x06\x08\x04\x12\x02" "ab\x28\x01\x18\x02"));
  ASSERT_TRUE(commit);
  ASSERT_EQ(commit->commit.chunks_to_move.size(), 1u);
  EXPECT_EQ(commit->commit.chunks_to_move[0].chunk, 1u);
  EXPECT_EQ(commit->commit.chunks_to_move[0].target_buffer, 1u);
  ASSERT_EQ(commit->commit.chunks_to_patch.size(), 1u);
  EXPECT_EQ(commit->commit.chunks_to_patch[0].chunk_id, 7u);
  ASSERT_EQ(commit->commit.chunks_to_patch[0].patches.size(), 1u);
  EXPECT_EQ(commit->commit.chunks_to_patch[0].patches[0].offset, 4u);
  EXPECT_EQ(commit->commit.chunks_to_patch[0].patches[0].data, "ab");
  EXPECT_TRUE(commit->commit.chunks_to_patch[0].has_more_patches);
  EXPECT_EQ(commit->commit.flush_request_id, 2u);
}

TEST(ProducerMessageTest, RefusesWhatIsNoMessage) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", std::string()},
      {"kind 0", B("\x00")},
      {"unknown kind", B("\x63\x08\x01")},
      {"varint cut short", B("\x03\x08\x80")},
      {"writer 0", B("\x03\x08\x00")},
      {"writer past 16 bits", B("\x04\x08\x80\x80\x04")},
      {"nested chunk cut short", B("\x05\x0a\x02\x08\x80")},
      {"length past the end", B("\x08\x0a\x09one")},
  };
  for (const auto& c : cases) EXPECT_FALSE(Parse(c.bytes)) << c.what;
  // A text field sent as a number reads as no text (never as an address).
  std::optional<ProducerMessage> hello = Parse(B("\x01\x08\x7f"));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->name, "");
}

TEST(ProducerMessageTest, SourceConfigsTravelWhole) {
  SourceConfig config;
  config.name = "track_event";
  config.target_buffer = 3;
  config.stop_timeout_ms = 5000;
  config.payload = B("\x0a\x00\xff");
  config.session_id = 1ull << 40;
  config.prefer_suspend_clock = true;
  config.interceptor_name = "console";
  const std::string bytes = SerializeSourceConfig(config);
  std::optional<SourceConfig> back = ParseSourceConfig(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, config);
  EXPECT_FALSE(ParseSourceConfig(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1));
}

TEST(ProducerMessageTest, FuzzerCorpus) {
  const char* directory = std::getenv("BRONTILE_PRODUCER_MESSAGE_CORPUS");
  if (!directory) GTEST_SKIP() << "BRONTILE_PRODUCER_MESSAGE_CORPUS is not set";
  EXPECT_GT(fuzz::ForEachCorpusFile(directory, fuzz::FeedProducerMessage), 0u);
}

// The child's end of a socket pair the hub serves.
class ServedProducerTest : public ::testing::Test {
 protected:
  static constexpr int32_t kChildPid = 4242;

  void SetUp() override {
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
    child_ = sockets[1];
    ServeProducerSocket(&backend_, sockets[0], kChildPid);
  }
  // The hub takes the child's hang-up before it goes itself (a hub goes after its producers).
  void TearDown() override {
    ::close(child_);
    bool gone = false;
    for (int round = 0; round < 100 && !gone; ++round)
      backend_.RunOnHubThreadAndWait([&](TracingHub* hub) { gone = hub->GetProducer(1) == nullptr; });
    ASSERT_TRUE(gone);
  }

  void Send(const std::string& bytes, int fd = -1) {
    iovec io{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
      header.msg_control = control;
      header.msg_controllen = sizeof(control);
      cmsghdr* message = CMSG_FIRSTHDR(&header);
      message->cmsg_level = SOL_SOCKET;
      message->cmsg_type = SCM_RIGHTS;
      message->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(message), &fd, sizeof(int));
    }
    ASSERT_EQ(::sendmsg(child_, &header, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // The hub's producer of the child's pid that registered `source`, once the hub has read what
  // was sent (the hub's runner takes the socket's messages before the tasks posted after them).
  bool HubKnowsSource(const std::string& source) {
    bool known = false;
    for (int round = 0; round < 100 && !known; ++round) {
      backend_.RunOnHubThreadAndWait([&](TracingHub* hub) {
        auto found = hub->registry().find(source);
        HubProducerLink* producer = found == hub->registry().end() ? nullptr : hub->GetProducer(found->second.producer_id);
        known = producer && producer->pid() == kChildPid && producer->name() == "kid" && producer->GetRegion();
      });
    }
    return known;
  }

  // Whether the hub has hung up on the child.
  bool HubHungUp() {
    char byte;
    for (int round = 0; round < 100; ++round) {
      backend_.RunOnHubThreadAndWait([](TracingHub*) {});
      while (true) {
        const ssize_t got = ::recv(child_, &byte, 1, MSG_DONTWAIT);
        if (got == 0) return true;
        if (got < 0) break;  // nothing more for now; the hub's Connected and the like are read past
      }
    }
    return false;
  }

  // The hub's messages to the child until one of `last`'s kind has come (all of them, when none does).
  template <typename Last>
  std::vector<hub_messages::Message> HubMessagesUntil() {
    std::vector<hub_messages::Message> messages;
    for (int round = 0; round < 100; ++round) {
      backend_.RunOnHubThreadAndWait([](TracingHub*) {});
      uint8_t bytes[512];
      ssize_t got;
      while ((got = ::recv(child_, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0) {
        std::optional<hub_messages::Message> message = hub_messages::Read(bytes, static_cast<size_t>(got));
        EXPECT_TRUE(message) << "kind " << static_cast<int>(bytes[0]);
        if (!message) return messages;
        messages.push_back(std::move(*message));
        if (std::holds_alternative<Last>(messages.back())) return messages;
      }
    }
    return messages;
  }

  InProcessTracingBackend backend_;
  int child_ = -1;
};

const std::string kHello = B("\x01\x0a\x03kid\x10\x80\x20\x18\x80\x80\x10");
const std::string kRegisterProbe = B("\x02\x0a\x05probe");

TEST_F(ServedProducerTest, AChildWithItsRegionRegistersSourcesUnderItsPid) {
  std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(262144);
  ASSERT_TRUE(region);
  Send(kHello, region->fd());
  Send(kRegisterProbe);
  EXPECT_TRUE(HubKnowsSource("probe"));
}

// A child that breaks the protocol loses its producer and its sources, and the hub goes on.
TEST_F(ServedProducerTest, ABrokenMessageEndsTheChildsProducer) {
  std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(262144);
  ASSERT_TRUE(region);
  Send(kHello, region->fd());
  Send(kRegisterProbe);
  ASSERT_TRUE(HubKnowsSource("probe"));
  Send(B("\x03\x08\x00"));
  EXPECT_TRUE(HubHungUp());
  bool gone = false;
  backend_.RunOnHubThreadAndWait([&](TracingHub* hub) { gone = hub->registry().count("probe") == 0; });
  EXPECT_TRUE(gone);
}

// A child's source that tells of its starts is not recording, for the session, before the child
// has said so; once it has, the session's sources all record.
TEST_F(ServedProducerTest, ASessionWaitsForTheChildToTellItsSourceStarted) {
  std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(262144);
  ASSERT_TRUE(region);
  Send(kHello, region->fd());
  Send(B("\x02\x0a\x05probe\x20\x01"));
  ASSERT_TRUE(HubKnowsSource("probe"));
  InProcessTracingSession session(&backend_);
  RecordingConfig config;
  config.buffers.push_back({64, 2, false, false});
  SourceSpec source;
  source.config.name = "probe";
  config.sources.push_back(source);
  ASSERT_TRUE(session.Start(config));
  // The hub's start of the instance names it.
  uint64_t instance_id = 0;
  for (int round = 0; round < 100 && instance_id == 0; ++round) {
    backend_.RunOnHubThreadAndWait([](TracingHub*) {});
    uint8_t bytes[512];
    ssize_t got;
    while (instance_id == 0 && (got = ::recv(child_, bytes, sizeof(bytes), MSG_DONTWAIT)) > 0)
      if (bytes[0] == 3 && got >= 3 && bytes[1] == 0x08 && bytes[2] < 0x80) instance_id = bytes[2];
  }
  ASSERT_NE(instance_id, 0u);
  EXPECT_FALSE(session.AllSourcesStarted());
  Send(B("\x06\x08") + std::string(1, static_cast<char>(instance_id)));
  bool started = false;
  for (int round = 0; round < 100 && !started; ++round) started = session.AllSourcesStarted();
  EXPECT_TRUE(started);
  session.Stop(100);
}

// After a source's registration the hub tells the child it has set up all it will of it: after the
// recording's set-up and start when one wants the source, at once when none does (the recording a
// child's startup session was made for may have ended before the child came).
TEST_F(ServedProducerTest, TheHubSaysWhenASourcesSetUpsAreDone) {
  using namespace hub_messages;
  std::unique_ptr<SharedMemoryRegion> region = SharedMemoryRegion::Create(262144);
  ASSERT_TRUE(region);
  Send(kHello, region->fd());
  Send(kRegisterProbe);
  std::vector<Message> messages = HubMessagesUntil<SetUpsDone>();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Connected>(messages[0]));
  ASSERT_TRUE(std::holds_alternative<SetUpsDone>(messages[1]));
  EXPECT_EQ(std::get<SetUpsDone>(messages[1]).source_name, "probe");

  InProcessTracingSession session(&backend_);
  RecordingConfig config;
  config.buffers.push_back({64, 2, false, false});
  SourceSpec source;
  source.config.name = "other";
  config.sources.push_back(source);
  ASSERT_TRUE(session.Start(config));
  Send(B("\x02\x0a\x05other"));
  messages = HubMessagesUntil<SetUpsDone>();
  ASSERT_EQ(messages.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<SetUpInstance>(messages[0]));
  EXPECT_TRUE(std::holds_alternative<StartInstance>(messages[1]));
  ASSERT_TRUE(std::holds_alternative<SetUpsDone>(messages[2]));
  EXPECT_EQ(std::get<SetUpsDone>(messages[2]).source_name, "other");
  std::optional<SourceConfig> set_up = ParseSourceConfig(
      reinterpret_cast<const uint8_t*>(std::get<SetUpInstance>(messages[0]).config.data()),
      std::get<SetUpInstance>(messages[0]).config.size());
  ASSERT_TRUE(set_up);
  EXPECT_EQ(set_up->name, "other");
  session.Stop(100);
}

// The hub's messages as the child reads them: each kind with its fields, and what is no message.
TEST(HubMessageTest, WhatTheHubWritesTheChildReads) {
  using namespace hub_messages;
  const std::vector<uint8_t> flush = Write(Flush{9, {3, 4}, 1});
  EXPECT_EQ(flush, (std::vector<uint8_t>{5, 0x08, 9, 0x10, 3, 0x10, 4, 0x18, 1}));
  std::optional<Message> read = Read(flush.data(), flush.size());
  ASSERT_TRUE(read && std::holds_alternative<Flush>(*read));
  EXPECT_EQ(std::get<Flush>(*read).instance_ids, (std::vector<uint64_t>{3, 4}));
  const std::vector<uint8_t> done = Write(SetUpsDone{"track_event"});
  read = Read(done.data(), done.size());
  ASSERT_TRUE(read && std::holds_alternative<SetUpsDone>(*read));
  EXPECT_EQ(std::get<SetUpsDone>(*read).source_name, "track_event");
  const struct {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"nothing", ""},
      {"an unknown kind", B("\x63")},
      {"a field cut short", B("\x04\x08")},
      {"a name that is a number", B("\x07\x08\x01")},
      {"an instance id that is bytes", B("\x04\x0a\x01x")},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Read(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
  }
  // Fields of other numbers are read past.
  const std::string extra = B("\x04\x08\x02\x28\x07");
  read = Read(reinterpret_cast<const uint8_t*>(extra.data()), extra.size());
  ASSERT_TRUE(read && std::holds_alternative<StopInstance>(*read));
  EXPECT_EQ(std::get<StopInstance>(*read).instance_id, 2u);
}

// A child's startup session for a recording that ended before the hub had its producer ends once
// the hub has said it set up all it will of the source: not at its timeout (none here).
TEST(ChildStartupSessionTest, EndsWhenTheHubHasNoRecordingToAdoptIt) {
  if (TracingMuxer::Get()) GTEST_SKIP() << "this process's tracing client runs already (the test runs alone under ctest)";
  // The hub serves the child's end for the rest of the process, as the muxer keeps its backend.
  static InProcessTracingBackend* hub = new InProcessTracingBackend();
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets), 0);
  ServeProducerSocket(hub, sockets[0], ::getpid());
  ASSERT_TRUE(StartSocketProducer(sockets[1]));
  RecordingConfig config;
  SourceSpec source;
  source.config.name = kTrackEventSourceName;
  source.config.payload = MakeTrackEventConfigPayload({"brontile.startup"});
  config.sources.push_back(source);
  // 1 aborted, 2 adopted, 3 nothing set up (the hub had said its word before the session began).
  static std::atomic<int> ended{0};
  static WaitableEvent* event = new WaitableEvent();
  StartupSessionOptions options;
  options.backend_kind = kBackendSystem;
  options.on_setup = [](uint32_t instances) {
    if (instances == 0) {
      ended = 3;
      event->Notify();
    }
  };
  options.on_aborted = [] {
    ended = 1;
    event->Notify();
  };
  options.on_adopted = [] {
    ended = 2;
    event->Notify();
  };
  static std::unique_ptr<StartupTracingSessionHandle> session = CreateStartupTracingSessionBlocking(config, std::move(options));
  // Bounded, so that a broken hub ends the test instead of hanging it.
  ASSERT_TRUE(event->Wait(60'000));
  EXPECT_TRUE(ended == 1 || ended == 3) << ended.load();
}

TEST_F(ServedProducerTest, RefusesAChildWithoutUsableMemoryOrThatSpeaksFirst) {
  const struct {
    const char* what;
    std::string first;
    size_t region_size;  // 0: no descriptor
    bool sealed = true;  // false: a region whose maker may still shrink it under the hub's reads
  } cases[] = {
      {"no region", kHello, 0},
      {"region smaller than said", kHello, 131072},
      {"sizes the hub does not take", B("\x01\x0a\x03kid\x10\x80\x18\x18\x80\x80\x10"), 262144},
      {"a source before the hello", kRegisterProbe, 0},
      {"a region whose size is not sealed", kHello, 262144, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::unique_ptr<SharedMemoryRegion> region =
        c.region_size && c.sealed ? SharedMemoryRegion::Create(c.region_size) : nullptr;
    ScopedFileDescriptor unsealed;
    if (c.region_size && !c.sealed) {
      unsealed = ScopedFileDescriptor(::memfd_create("unsealed", MFD_CLOEXEC));
      ASSERT_EQ(::ftruncate(unsealed.get(), static_cast<off_t>(c.region_size)), 0);
    }
    Send(c.first, region ? region->fd() : unsealed.is_valid() ? unsealed.get() : -1);
    EXPECT_TRUE(HubHungUp());
  }
}

}  // namespace
}  // namespace tracing
