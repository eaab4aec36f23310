// Data channels: the open and acknowledge messages (and every file of a corpus of open
// messages), stream ids by DTLS role, and the hub's channel list as ids are given, run out and
// are released.
#include "rtc/transport/data_channel_hub.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/corpus_files.h"
#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"

namespace rtc {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The association seen from the hub: what it is asked to do, in order.
class RecordingDataTransport final : public DataChannelTransport {
 public:
  // The event list belongs to the fixture and is only borrowed, so it must outlive this object.
  // Sharing it puts opens and resets in one order with the hub's state changes.
  explicit RecordingDataTransport(std::vector<std::string>* events) : events_(events) {}
  RtcErrorRecord OpenStream(int32_t id) override {
    events_->push_back("open " + std::to_string(id));
    return RtcErrorRecord::Ok();
  }
  RtcErrorRecord ResetStream(int32_t id) override {
    events_->push_back("reset " + std::to_string(id));
    return RtcErrorRecord::Ok();
  }
  // Sends go to `sent` and not to the event list, so comparisons of the whole list stay free of
  // them. The bytes are copied because a span is only a view of the caller's memory.
  RtcErrorRecord SendData(int32_t id, DataMessageKind kind, const DataChannelSettings&,
                          std::span<const uint8_t> bytes) override {
    sent.push_back({id, kind, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    return RtcErrorRecord::Ok();
  }
  // False until a test sets `ready`, so by default a hub opens streams but has nowhere to send
  // yet.
  bool IsReadyToSend() const override { return ready; }
  // The parameter hides the field of the same name, hence `this->`. The detach test reads the
  // field to see that the hub took its sink back.
  void SetDataSink(DataChannelSink* sink) override { this->sink = sink; }

  struct Sent {
    int32_t id;
    DataMessageKind kind;
    std::vector<uint8_t> bytes;
  };
  std::vector<Sent> sent;
  bool ready = false;
  DataChannelSink* sink = nullptr;

 private:
  std::vector<std::string>* events_;
};

TEST(StreamId, PresentOnlyForSixteenBitValues) {
  const struct {
    int32_t value;
    // 65536 and -65536 would both become 0 if cut to sixteen bits, so they show that the range is
    // checked before any narrowing.
    bool present;
  } cases[] = {{0, true}, {65535, true}, {65536, false}, {-1, false}, {-65536, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(StreamId(c.value).has_value(), c.present);
    EXPECT_EQ(StreamId(c.value).stream_id_int(), c.present ? c.value : -1);
  }
  // Absent ids are equal whatever number they came from; the hub test that closes stream 70000
  // meets this rule.
  EXPECT_EQ(StreamId(-1), StreamId(70000));
  EXPECT_NE(StreamId(1), StreamId());
}

TEST(StreamIdAllocator, EvenForTheClientOddForTheServer) {
  // Six streams mean ids 0 to 5. The client gets 0, skips the reserved 2, gets 4 and then finds
  // nothing, since 6 is out of range; the odd ids are still untouched, so the server gets 1.
  StreamIdAllocator ids(6);
  EXPECT_EQ(ids.AllocateFor(DtlsRole::kClient).stream_id_int(), 0);
  EXPECT_TRUE(ids.Reserve(StreamId(2)));
  EXPECT_FALSE(ids.Reserve(StreamId(2)));
  EXPECT_EQ(ids.AllocateFor(DtlsRole::kClient).stream_id_int(), 4);
  EXPECT_FALSE(ids.AllocateFor(DtlsRole::kClient).has_value());
  EXPECT_EQ(ids.AllocateFor(DtlsRole::kServer).stream_id_int(), 1);
  ids.Release(StreamId(0));
  EXPECT_EQ(ids.AllocateFor(DtlsRole::kClient).stream_id_int(), 0);
  EXPECT_FALSE(ids.Reserve(StreamId(6)));  // past the association's streams
}

// Builds a twelve-byte header and appends the tail. Both sizes are written high byte first, so
// 60000 becomes 0xEA 0x60. They are not checked against the tail, which lets a case claim a label
// of 9 bytes and supply 4.
std::vector<uint8_t> OpenBytes(uint8_t type, uint16_t label_size, uint16_t protocol_size, std::string_view tail) {
  std::vector<uint8_t> bytes = {3, type, 1, 0, 0, 0, 0, 5, static_cast<uint8_t>(label_size >> 8),
                                static_cast<uint8_t>(label_size), static_cast<uint8_t>(protocol_size >> 8),
                                static_cast<uint8_t>(protocol_size)};
  for (char ch : tail) bytes.push_back(static_cast<uint8_t>(ch));
  return bytes;
}

TEST(OpenMessage, ParsesOnlyWholeMessages) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
  } cases[] = {
      {"label and protocol", OpenBytes(0x01, 4, 3, "chatxyz"), true},
      {"empty texts", OpenBytes(0x82, 0, 0, ""), true},
      {"short header", {3, 0, 0, 0, 0}, false},
      {"unknown channel type", OpenBytes(0x03, 0, 0, ""), false},
      {"label past the end", OpenBytes(0x00, 9, 0, "chat"), false},
      {"protocol past the end", OpenBytes(0x00, 4, 60000, "chat"), false},
      {"bytes after the texts", OpenBytes(0x00, 4, 0, "chat!"), false},
      {"acknowledgement", {2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataChannelOpenMessage message;
    ASSERT_EQ(ParseOpenMessage(c.bytes, &message), c.ok);
    if (c.ok) {
      // Writing the parsed message back must give the same bytes, so a field the parser lost or
      // altered shows up here without being compared by name.
      EXPECT_EQ(WriteOpenMessage(message), c.bytes);
    }
  }
  DataChannelOpenMessage message;
  ASSERT_TRUE(ParseOpenMessage(OpenBytes(0x81, 4, 3, "chatxyz"), &message));
  DataChannelSettings settings;
  ApplyOpenMessage(message, &settings);
  EXPECT_FALSE(settings.ordered);
  // The 5 is the last byte of the four that OpenBytes puts before the sizes; type 0x81 makes it a
  // retransmit limit and the channel unordered. The last check goes the other way, from settings
  // back to 0x81.
  EXPECT_EQ(settings.max_retransmits, 5);
  EXPECT_EQ(settings.protocol, "xyz");
  EXPECT_EQ(OpenMessageFor("chat", settings).channel_type, 0x81);
}

// Each file is one open message: refused, or read and written back byte for byte.
TEST(OpenMessage, CorpusFilesRoundTripOrAreRefused) {
  const char* dir = std::getenv("BRONTILE_DATA_CHANNEL_OPEN_CORPUS");
  if (!dir) GTEST_SKIP() << "BRONTILE_DATA_CHANNEL_OPEN_CORPUS is not set";
  const size_t files = fuzz::ForEachCorpusFile(dir, [](const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    DataChannelOpenMessage message;
    if (ParseOpenMessage(input, &message)) {
      // Refusal is a valid outcome for a file. Only an input that was accepted has to come back
      // unchanged.
      EXPECT_EQ(WriteOpenMessage(message), std::vector<uint8_t>(input.begin(), input.end()));
    }
  });
  // A directory without files would otherwise pass having tested nothing.
  EXPECT_GT(files, 0u);
}

// Runs a hub on two simulated queues that move only when a test advances them, so posted work
// stays pending until RunTasks.
class HubTest : public ::testing::Test {
 protected:
  void Make(int max_streams = 1024) {
    DataChannelHub::Observer observer;
    observer.on_state_change = [this](int32_t id, DataChannelState state) {
      events_.push_back("state " + std::to_string(id) + " " + std::to_string(static_cast<int>(state)));
      // Usage is read inside the callback, so each entry is the value the hub reports at that
      // change. It goes through hub_, which is assigned only once Create has returned.
      usages_.push_back(hub_->channel_usage());
    };
    observer.on_remote_channel = [this](std::shared_ptr<SctpBackedChannel> channel, bool) {
      events_.push_back("remote " + channel->label());
    };
    hub_ = DataChannelHub::Create(&signaling_, &network_, std::move(observer), max_streams);
    hub_->SetDataTransport(&transport_);
  }
  // An id of -1 leaves the channel without a stream until AssignStreamIds. A refused open is
  // recorded as a failure and gives null.
  std::shared_ptr<SctpBackedChannel> Open(const std::string& label, int32_t id = -1) {
    DataChannelSettings settings;
    settings.id = id;
    auto made = hub_->OpenDataChannel(label, settings);
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? made.MoveValue().channel : nullptr;
  }
  // The network queue goes first, so what its tasks post to signaling can still run in the same
  // call.
  void RunTasks() {
    network_.AdvanceBy(1);
    signaling_.AdvanceBy(1);
  }
  // The destructor body runs before any member is destroyed, so the hub lets go of the transport
  // while transport_ and events_ still exist. hub_ is null if Make was never called.
  ~HubTest() override {
    if (hub_) hub_->DetachDataTransport(RtcErrorRecord::Ok());
  }

  // Declaration order matters: transport_ takes the address of events_, and hub_ comes last so
  // that it is destroyed before the queues and the transport it was given.
  SimulatedTaskQueue signaling_{0}, network_{0};
  std::vector<std::string> events_;
  std::vector<uint8_t> usages_;
  RecordingDataTransport transport_{&events_};
  std::shared_ptr<DataChannelHub> hub_;
};

TEST_F(HubTest, RefusesInvalidSettings) {
  Make();
  DataChannelSettings settings;
  settings.max_retransmits = 1;
  settings.max_packet_lifetime_ms = 1;
  auto made = hub_->OpenDataChannel("x", settings);
  // The two limits exclude each other. The refusal must also leave no half-made channel in the
  // list.
  EXPECT_EQ(made.error().type(), RtcErrorType::kBadArgument);
  EXPECT_TRUE(hub_->channels().empty());
}

TEST_F(HubTest, GivenIdIsReservedAndATakenOneRefused) {
  Make();
  auto first = Open("a", 7);
  // A given id opens its stream at once, without waiting for the DTLS role.
  EXPECT_EQ(events_, std::vector<std::string>{"open 7"});
  DataChannelSettings settings;
  settings.id = 7;
  EXPECT_FALSE(hub_->OpenDataChannel("b", settings).ok());
  EXPECT_EQ(hub_->channels().size(), 1u);
}

TEST_F(HubTest, StreamClosedOutOfRangeRemovesTheFirstChannelWithoutId) {
  Make();
  auto a = Open("a"), b = Open("b");
  // 70000 yields an absent id, and absent ids compare equal, so the match is `a`, the first
  // channel still without one.
  hub_->OnStreamClosed(70000);
  ASSERT_EQ(hub_->channels().size(), 1u);
  EXPECT_EQ(hub_->channels()[0], b);
  EXPECT_EQ(a->state(), DataChannelState::kClosed);
}

// The channels still without id close, in list order, after the others got theirs.
TEST_F(HubTest, ChannelsLeftWithoutIdsCloseAfterTheOthers) {
  Make(/*max_streams=*/4);
  // Of the ids 0 to 3 the client may use 0 and 2, and 1 is already given. So `a` gets 0, `c` gets
  // 2, and nothing is left for `d` and `e`.
  auto a = Open("a"), given = Open("given", 1), c = Open("c"), d = Open("d"), e = Open("e");
  events_.clear();
  hub_->AssignStreamIds(DtlsRole::kClient);
  RunTasks();
  EXPECT_EQ(events_, (std::vector<std::string>{"open 0", "open 2", "state " + std::to_string(d->internal_id()) + " 3",
                                               "state " + std::to_string(e->internal_id()) + " 3"}));
  EXPECT_EQ(d->error().type(), RtcErrorType::kOperationNotSupported);
  EXPECT_EQ(hub_->channels(), (std::vector<std::shared_ptr<SctpBackedChannel>>{a, given, c}));
}

TEST_F(HubTest, ClosingTheLastChannelReportsUsed) {
  Make();
  auto a = Open("a", 0), b = Open("b", 2);
  // The test plays the channel's part and reports the closing itself. With `b` still listed the
  // usage stays in use; only the second closing turns it to used.
  hub_->OnChannelStateChange(a.get(), DataChannelState::kClosed);
  RunTasks();
  EXPECT_EQ(usages_, std::vector<uint8_t>{kDataChannelsInUse});
  hub_->OnChannelStateChange(b.get(), DataChannelState::kClosed);
  RunTasks();
  EXPECT_EQ(usages_, (std::vector<uint8_t>{kDataChannelsInUse, kDataChannelsUsed}));
  // Their ids are free again.
  EXPECT_TRUE(hub_->allocator().Reserve(StreamId(0)));
}

TEST_F(HubTest, PeerOpenMessageMakesAnAckingChannel) {
  Make();
  // Ready beforehand, so the acknowledgement can go out while the open message is handled.
  transport_.ready = true;
  ASSERT_TRUE(hub_->OnIncomingControlMessage(3, DataMessageKind::kControl, OpenBytes(0x00, 4, 0, "chat")));
  RunTasks();
  ASSERT_EQ(hub_->channels().size(), 1u);
  EXPECT_EQ(hub_->channels()[0]->label(), "chat");
  EXPECT_EQ(hub_->channels()[0]->stream_id().stream_id_int(), 3);
  EXPECT_EQ(hub_->channels()[0]->state(), DataChannelState::kOpen);
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(transport_.sent[0].bytes, WriteOpenAckMessage());
  EXPECT_NE(std::find(events_.begin(), events_.end(), "remote chat"), events_.end());
}

// A peer's message that is no open message is not the hub's; a broken one is taken and dropped.
TEST_F(HubTest, ControlMessagesTheHubTakes) {
  Make();
  const struct {
    const char* name;
    DataMessageKind kind;
    std::vector<uint8_t> bytes;
    bool handled;
  } cases[] = {
      {"text that looks like an open message", DataMessageKind::kText, OpenBytes(0, 4, 0, "chat"), false},
      {"binary", DataMessageKind::kBinary, OpenBytes(0, 4, 0, "chat"), false},
      {"acknowledgement", DataMessageKind::kControl, {2}, false},
      {"label past the end", DataMessageKind::kControl, OpenBytes(0, 40, 0, "chat"), true},
      {"protocol past the end", DataMessageKind::kControl, OpenBytes(0, 4, 9, "chat"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The return value says whether the hub took the message, not whether it was good: a broken
    // open message gives true. All cases share one hub and id 5, so a channel or reservation left
    // by one would show in the next.
    EXPECT_EQ(hub_->OnIncomingControlMessage(5, c.kind, c.bytes), c.handled);
    EXPECT_TRUE(hub_->channels().empty());
    EXPECT_FALSE(hub_->allocator().IsInUse(StreamId(5)));
  }
}

TEST_F(HubTest, OpenerSendsItsOpenMessageWhenTheTransportIsReady) {
  Make();
  auto a = Open("label", 0);
  EXPECT_TRUE(transport_.sent.empty());
  transport_.ready = true;
  hub_->OnReadyToSend();
  ASSERT_EQ(transport_.sent.size(), 1u);
  DataChannelOpenMessage message;
  ASSERT_TRUE(ParseOpenMessage(transport_.sent[0].bytes, &message));
  EXPECT_EQ(message.label, "label");
  // No acknowledgement has been delivered, yet the opener may already send.
  EXPECT_TRUE(a->Send(DataMessageKind::kText, Bytes("hi")));
  a->Close();
  // Close only asks for the stream reset. The channel stays until OnStreamClosed reports the
  // stream gone.
  EXPECT_EQ(events_.back(), "reset 0");
  hub_->OnStreamClosed(0);
  EXPECT_EQ(a->state(), DataChannelState::kClosed);
  EXPECT_TRUE(hub_->channels().empty());
}

TEST_F(HubTest, DetachingTheTransportFailsEveryChannel) {
  Make();
  auto a = Open("a", 0), b = Open("b");
  // One channel has an id and the other has none, and both must fail with the given error. The
  // fixture detaches again at the end, so a second detach has to be harmless.
  hub_->DetachDataTransport(RtcErrorRecord(RtcErrorType::kInternalFailure, "gone"));
  EXPECT_TRUE(hub_->channels().empty());
  EXPECT_EQ(a->error().message(), "gone");
  EXPECT_EQ(b->state(), DataChannelState::kClosed);
  EXPECT_EQ(transport_.sink, nullptr);
  EXPECT_FALSE(a->Send(DataMessageKind::kText, Bytes("x")));
}

}  // namespace
}  // namespace rtc
