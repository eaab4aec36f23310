// The media section channel: its binding to an RTP transport (socket options, writability, the
// packet path with and without SRTP), the sources and demultiplexer criteria that descriptions
// give it, and the text form of its parameter records.
#include "rtc/transport/media_section_channel.h"

#include <memory>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/transport/srtp_transport.h"

namespace rtc {
namespace {

// A media sender's network that keeps the packets it is handed.
struct PacketCollector : MediaNetworkInterface {
  // The span is only borrowed for the call, so its bytes are copied into a vector of their own.
  // The flag and the options are ignored, and each send reports success.
  bool SendMediaPacket(bool, std::span<const uint8_t> packet, const MediaPacketOptions&) override {
    packets.emplace_back(packet.begin(), packet.end());
    return true;
  }
  // In send order, which the tests rely on: after four original packets, the retransmissions are
  // at indexes 4 and 5.
  std::vector<std::vector<uint8_t>> packets;
};

// A packet transport that keeps what it is asked to do.
class RecordingTransport final : public PacketTransport {
 public:
  explicit RecordingTransport(std::string name) : PacketTransport(std::move(name)) {}
  // False until SetWritable(true) is called, so a test that expects packets to pass must open the
  // transport first.
  bool writable() const override { return writable_; }
  // Takes the packet whatever writable_ says and reports its full size as sent. A refusal that a
  // test sees therefore comes from the code above this transport, not from here.
  int SendPacket(std::span<const uint8_t> bytes) override {
    sent.emplace_back(bytes.begin(), bytes.end());
    return static_cast<int>(bytes.size());
  }
  // Appends instead of replacing, so an option set twice leaves two entries. That lets a test tell
  // one replayed call per option from a replay of each earlier call.
  int SetOption(int option, int value) override {
    options.emplace_back(option, value);
    return 0;
  }
  // The state is stored before the notification goes out, so a listener that calls writable() from
  // inside it reads the new value.
  void SetWritable(bool writable) {
    writable_ = writable;
    NotifyWritable(writable);
  }
  std::vector<std::pair<int, int>> options;
  std::vector<std::vector<uint8_t>> sent;

 private:
  bool writable_ = false;
};

// Lines logged while it lives.
class LogLines {
 public:
  // The handler captures `this`, so it must not outlive the object; the destructor replaces it
  // with an empty one. The former handler is not put back, so when one of these ends while another
  // lives, the other stops collecting. Lines logged before construction are not seen, which is why
  // tests create it right before the step they measure.
  LogLines() {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      lines.emplace_back(severity, std::string(message));
      return true;
    });
  }
  ~LogLines() { base::SetLogMessageHandler({}); }
  // Counts lines, not occurrences: a line that holds `text` twice adds one.
  size_t Count(std::string_view text) const {
    size_t n = 0;
    for (const auto& [severity, line] : lines) n += line.find(text) != std::string::npos;
    return n;
  }
  // Only lines of exactly LOG_ERROR severity count; warnings and information lines do not.
  size_t Errors() const {
    size_t n = 0;
    for (const auto& [severity, line] : lines) n += severity == base::LOG_ERROR;
    return n;
  }
  std::vector<std::pair<base::LogSeverity, std::string>> lines;
};

// A fixed 12-byte RTP header and `payload` filler bytes. The sequence number and timestamp keep
// the filler (0x5555 and 0x55555555), so two packets built here with the same SSRC also share
// their sequence number; SequencedRtp sets those fields. `payload_type` must be below 128, since
// the top bit of its byte is the marker.
std::vector<uint8_t> RtpBytes(uint32_t ssrc, uint8_t payload_type, size_t payload = 20) {
  std::vector<uint8_t> packet(12 + payload, 0x55);
  // RTP version 2 in the top two bits, with no padding, no header extension and no contributing
  // sources, so the payload starts at byte 12.
  packet[0] = 0x80;
  packet[1] = static_cast<uint8_t>(0x80 | payload_type);  // marked: one packet, one frame
  // Network byte order, highest byte first: SSRC 1234 (0x4D2) becomes 00 00 04 D2 in bytes 8 to
  // 11.
  for (int i = 0; i < 4; ++i) packet[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  return packet;
}

// Without the last argument `packetization` is an empty optional, which the packetization test
// treats as different from any named value.
SectionCodec Codec(int pt, const char* name, int rate, std::optional<std::string> packetization = {}) {
  SectionCodec codec;
  codec.payload_type = pt;
  codec.name = name;
  codec.clock_rate = rate;
  codec.packetization = std::move(packetization);
  return codec;
}

// Both lists may be empty. No SSRCs makes a source whose SSRCs are unsignalled or still to be
// generated; rids given here are all in the send direction.
MediaSourceDescription Source(std::string track, std::vector<uint32_t> ssrcs, std::vector<std::string> rids = {}) {
  MediaSourceDescription source;
  source.id = std::move(track);
  source.ssrcs = std::move(ssrcs);
  for (std::string& rid : rids) source.rids.push_back({std::move(rid), RidDirection::kSend, {}, {}});
  return source;
}

// Holds a real RtpMediaTransport over two recording packet transports, with simulated queues for
// the worker and network threads. A task posted to the worker can thus be counted without any
// thread running. Tests that need a channel build it themselves and may attach it to transport_.
class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() {
    transport_.SetRtpPacketTransport(&rtp_);
    transport_.SetRtcpPacketTransport(&rtcp_);
  }
  // The channel goes first, while the transport it may be attached to still has its packet
  // transports. Those are then taken off the transport before the members are destroyed.
  ~ChannelTest() override {
    channel_.reset();
    transport_.SetRtpPacketTransport(nullptr);
    transport_.SetRtcpPacketTransport(nullptr);
  }
  std::unique_ptr<MediaSectionChannel> MakeAudio(bool srtp_required = false) {
    return std::make_unique<AudioSectionChannel>("0", srtp_required, &worker_, &network_, &ssrcs_);
  }
  // Tests compare this with a count taken just before the step they check, so posts from building
  // or attaching the channel do not disturb the result.
  size_t WorkerPosts() const { return worker_.posted().size(); }
  void RunWorker() { worker_.AdvanceBy(1); }

  SimulatedTaskQueue worker_{0};
  SimulatedTaskQueue network_{0};
  SsrcGenerator ssrcs_;
  RecordingTransport rtp_{"rtp"}, rtcp_{"rtcp"};
  RtpMediaTransport transport_;
  std::unique_ptr<MediaSectionChannel> channel_;
};

TEST_F(ChannelTest, AttachingTheAttachedTransportPostsNothing) {
  channel_ = MakeAudio();
  ASSERT_TRUE(channel_->AttachRtpTransport(&transport_));
  const size_t posts = WorkerPosts();
  // Attaching the transport that is already attached counts as success, yet must leave the worker
  // queue as it was.
  EXPECT_TRUE(channel_->AttachRtpTransport(&transport_));
  EXPECT_EQ(WorkerPosts(), posts);
}

// Detaching posts the worker's task; attaching again replays the options (RTCP ones only
// without multiplexing), one entry per option with its last value.
TEST_F(ChannelTest, DetachPostsAndReattachReplaysOptions) {
  for (bool mux : {false, true}) {
    SCOPED_TRACE(mux ? "RTCP multiplexed" : "RTCP apart");
    channel_ = MakeAudio();
    ASSERT_TRUE(channel_->AttachRtpTransport(&transport_));
    // The first argument selects the socket: 0 is RTP, 1 is RTCP. The channel keeps a separate
    // list for each.
    channel_->SetTransportOption(0, kSocketReceiveBuffer, 40000);
    channel_->SetTransportOption(0, kSocketDscp, 46);
    // A second value for an option already kept replaces the value in place. The list stays in
    // order of first use: receive buffer (now 60000, not 40000), then DSCP.
    channel_->SetTransportOption(0, kSocketReceiveBuffer, 60000);
    channel_->SetTransportOption(1, kSocketSendBuffer, 7000);
    EXPECT_EQ(channel_->rtp_options(), (std::vector<std::pair<int, int>>{{kSocketReceiveBuffer, 60000}, {kSocketDscp, 46}}));
    const size_t posts = WorkerPosts();
    EXPECT_TRUE(channel_->AttachRtpTransport(nullptr));
    EXPECT_EQ(WorkerPosts(), posts + 1);
    // Drops what was recorded while the options were being set, so that the checks below see only
    // what the second attachment replays.
    rtp_.options.clear();
    rtcp_.options.clear();
    // Must come before the attachment, because attaching is when the channel replays its options,
    // and multiplexing decides whether the RTCP ones are among them.
    transport_.SetRtcpMuxEnabled(mux);
    EXPECT_TRUE(channel_->AttachRtpTransport(&transport_));
    EXPECT_EQ(rtp_.options, (std::vector<std::pair<int, int>>{{kSocketReceiveBuffer, 60000}, {kSocketDscp, 46}}));
    const std::vector<std::pair<int, int>> rtcp_expected =
        mux ? std::vector<std::pair<int, int>>{} : std::vector<std::pair<int, int>>{{kSocketSendBuffer, 7000}};
    EXPECT_EQ(rtcp_.options, rtcp_expected);
    // The transport is shared by both rounds, so the channel is destroyed and multiplexing
    // switched back before anything else uses it.
    channel_.reset();
    transport_.SetRtcpMuxEnabled(false);
  }
}

TEST_F(ChannelTest, OptionOfAnUnknownSocketKindIsRefusedAndNotKept) {
  channel_ = MakeAudio();
  ASSERT_TRUE(channel_->AttachRtpTransport(&transport_));
  // Only 0 and 1 name a socket. Kind 2 gives -1, and the option reaches neither the kept lists nor
  // the RTP transport, so no later attachment could replay it.
  EXPECT_EQ(channel_->SetTransportOption(2, kSocketDscp, 10), -1);
  EXPECT_TRUE(channel_->rtp_options().empty());
  EXPECT_TRUE(channel_->rtcp_options().empty());
  EXPECT_TRUE(rtp_.options.empty());
}

TEST_F(ChannelTest, OnlyTheFirstWritableStatePostsTheWorkerTask) {
  channel_ = MakeAudio();
  ASSERT_TRUE(channel_->AttachRtpTransport(&transport_));
  const size_t posts = WorkerPosts();
  // The recording transports start out not writable, so attaching has not used up the first time;
  // this call is it.
  channel_->OnTransportWritable();
  EXPECT_EQ(WorkerPosts(), posts + 1);
  channel_->OnTransportNotWritable();
  // Created after the first writable state so that it collects only the second. That one still
  // logs that the channel is writable, but not that it is the first time, and posts nothing more.
  LogLines logs;
  channel_->OnTransportWritable();
  EXPECT_EQ(WorkerPosts(), posts + 1);
  EXPECT_EQ(logs.Count("is writable"), 1u);
  EXPECT_EQ(logs.Count("first time"), 0u);
}

TEST_F(ChannelTest, RefusesPacketsOfInvalidSizeWithAnErrorLine) {
  channel_ = MakeAudio();
  // Opened before attaching, so that a refusal below can only be due to the packet's size.
  rtp_.SetWritable(true);
  rtcp_.SetWritable(true);
  ASSERT_TRUE(channel_->AttachRtpTransport(&transport_));
  LogLines logs;
  // Eight bytes are fewer than the 12 of an RTP header. The send fails with one error line and the
  // packet does not reach the transport; the valid 32-byte packet sent next is the only one
  // recorded.
  EXPECT_FALSE(channel_->SendMediaPacket(false, std::vector<uint8_t>(8, 0x80), {}));
  EXPECT_EQ(logs.Errors(), 1u);
  EXPECT_TRUE(channel_->SendMediaPacket(false, RtpBytes(5, 111), {}));
  EXPECT_EQ(rtp_.sent.size(), 1u);
}

// While SRTP is required but not active nothing flows either way, without an error line; the
// first-packet callback still runs, once.
TEST_F(ChannelTest, SrtpRequiredButInactiveDropsSilently) {
  // No keys are given to this transport, so SRTP stays inactive throughout the test.
  SdesSrtpTransport srtp("0");
  RecordingTransport wire("wire");
  // The wire itself is open, so the failed send below comes from the missing SRTP and not from a
  // closed transport.
  wire.SetWritable(true);
  srtp.SetRtpPacketTransport(&wire);
  // With multiplexing on, the one packet transport serves RTP and RTCP, and no separate RTCP
  // transport is set.
  srtp.SetRtcpMuxEnabled(true);
  channel_ = MakeAudio(/*srtp_required=*/true);
  ASSERT_TRUE(channel_->AttachRtpTransport(&srtp));
  int first_packets = 0;
  channel_->SetFirstPacketCallback([&] { ++first_packets; });
  LogLines logs;
  EXPECT_FALSE(channel_->SendMediaPacket(false, RtpBytes(5, 111), {}));
  EXPECT_EQ(logs.Errors(), 0u);
  EXPECT_TRUE(wire.sent.empty());
  for (int i = 0; i < 2; ++i) {
    RtpPacketReceived packet(nullptr, 0);
    ASSERT_TRUE(packet.Parse(RtpBytes(5, 111)));
    // Handed straight to the channel, past the transport's demultiplexer. Both packets are dropped
    // before the receiver, whose count stays 0, but the first of them still triggers the callback.
    channel_->OnRtpPacket(packet);
  }
  EXPECT_EQ(first_packets, 1);
  EXPECT_EQ(channel_->receiver().packets_received(), 0u);
  // `srtp` and `wire` are locals and die before the fixture's channel_, so the channel has to let
  // go of `srtp` here. `wire`, declared after `srtp`, is destroyed before it and is therefore
  // taken off it first.
  channel_.reset();
  srtp.SetRtpPacketTransport(nullptr);
}

// A receiving audio channel on the transport, with opus.
class RemoteSourcesTest : public ChannelTest {
 protected:
  // The channel is ready to receive once this has run: attached, enabled, and with a receive-only
  // local offer whose payload type 111 is routed to it. The tests then supply the peer's side
  // through ApplyRemote.
  void SetUp() override {
    channel_ = MakeAudio();
    ASSERT_TRUE(channel_->AttachRtpTransport(&transport_));
    channel_->EnableMediaOnWorker();
    AudioSectionDescription local;
    local.codecs = {Codec(111, "opus", 48000)};
    local.direction = MediaDirection::kRecvOnly;
    std::string error;
    ASSERT_TRUE(channel_->ApplyLocalContent(local, SdpType::kOffer, &error)) << error;
  }
  // Applies a send-only answer, the counterpart of the receive-only offer in SetUp. A test may
  // call it repeatedly: `sources` is the full new list, so a source left out of it is removed.
  bool ApplyRemote(std::vector<MediaSourceDescription> sources) {
    AudioSectionDescription remote;
    remote.codecs = {Codec(111, "opus", 48000)};
    remote.direction = MediaDirection::kSendOnly;
    remote.streams = std::move(sources);
    std::string error;
    const bool ok = channel_->ApplyRemoteContent(remote, SdpType::kAnswer, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }
  // What the transport does with a packet of `ssrc`: how many the channel's receiver got.
  uint64_t Deliver(uint32_t ssrc) {
    // Goes through the transport's routing, unlike a direct OnRtpPacket call. The count returned
    // is cumulative over the channel's life, so a second delivered packet gives 2, not 1.
    transport_.DemuxIncomingRtp(RtpBytes(ssrc, 111), 0);
    return channel_->receiver().packets_received();
  }
};

TEST_F(RemoteSourcesTest, UnsignaledStreamGivesWayToTheSignalledSsrc) {
  LogLines logs;
  // A source with no SSRCs cannot be matched by number. The receiver keeps an unsignaled stream
  // for it, and the demultiplexer criteria get no SSRC.
  ASSERT_TRUE(ApplyRemote({Source("track", {})}));
  EXPECT_TRUE(channel_->receiver().has_unsignaled_stream());
  EXPECT_EQ(logs.Count("receive stream unsignaled"), 1u);
  EXPECT_TRUE(channel_->demuxer_criteria().ssrcs.empty());

  // The same track, now with its SSRC: the unsignaled stream is removed, a stream for 1234 takes
  // its place, and the criteria are registered once with that SSRC.
  ASSERT_TRUE(ApplyRemote({Source("track", {1234})}));
  EXPECT_FALSE(channel_->receiver().has_unsignaled_stream());
  EXPECT_EQ(channel_->receiver().receive_ssrcs(), std::vector<uint32_t>{1234});
  EXPECT_EQ(channel_->demuxer_criteria().ssrcs, std::set<uint32_t>{1234});
  EXPECT_EQ(logs.Count("Registered {mid: 0, rid: , ssrcs: [1234]"), 1u);
  // The transport routes 1234 to the channel.
  EXPECT_EQ(Deliver(1234), 1u);
}

TEST_F(RemoteSourcesTest, IdenticalDescriptionChangesNothing) {
  ASSERT_TRUE(ApplyRemote({Source("a", {1, 2}), Source("b", {3})}));
  // Collects from the second application on. With equal sources no stream is added or removed, and
  // with equal criteria the transport is not registered with again.
  LogLines logs;
  ASSERT_TRUE(ApplyRemote({Source("a", {1, 2}), Source("b", {3})}));
  EXPECT_EQ(logs.Count("Added the receive stream"), 0u);
  EXPECT_EQ(logs.Count("Removed the receive stream"), 0u);
  EXPECT_EQ(logs.Count("Registered"), 0u);
  EXPECT_EQ(channel_->receiver().receive_ssrcs(), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(RemoteSourcesTest, DroppedSourceLeavesTheReceiverAndTheRoutes) {
  ASSERT_TRUE(ApplyRemote({Source("a", {1}), Source("b", {3})}));
  ASSERT_TRUE(ApplyRemote({Source("b", {3})}));
  EXPECT_EQ(channel_->receiver().receive_ssrcs(), std::vector<uint32_t>{3});
  EXPECT_EQ(Deliver(3), 1u);
  EXPECT_EQ(Deliver(1), 2u);  // routed by payload type to the channel, which has no stream for it
  // packets_received counts what is handed to the receiver, including packets it then drops: SSRC
  // 3 and SSRC 1 make two received, of which the one for SSRC 1 is dropped.
  EXPECT_EQ(channel_->receiver().packets_dropped(), 1u);
}

// Content applied while a batch of network updates lives changes the channel's demultiplexer
// criteria on the transport only when the batch is flushed, or else when it ends.
TEST_F(RemoteSourcesTest, ABatchMakesTheNetworkUpdatesWhenItIsFlushed) {
  AudioSectionDescription local;
  // Payload type 112 is new compared with SetUp, so the criteria really change; with 111 alone
  // there would be no registration to hold back.
  local.codecs = {Codec(111, "opus", 48000), Codec(112, "opus", 48000)};
  local.direction = MediaDirection::kRecvOnly;
  std::string error;
  {
    LogLines logs;
    // The batch takes effect by existing: it is not passed to the channel, yet ApplyLocalContent
    // leaves its network update to it.
    MediaSectionChannel::NetworkUpdateBatch batch;
    ASSERT_TRUE(channel_->ApplyLocalContent(local, SdpType::kOffer, &error)) << error;
    EXPECT_EQ(logs.Count("Registered"), 0u) << "held by the batch";
    EXPECT_TRUE(batch.Flush(&error)) << error;
    EXPECT_EQ(logs.Count("Registered"), 1u);
    EXPECT_TRUE(batch.Flush(&error)) << "nothing is left to make";
    EXPECT_EQ(logs.Count("Registered"), 1u);
  }
  // The first batch already registered 111 and 112, so another new type is needed for a second
  // change to hold.
  local.codecs.push_back(Codec(113, "opus", 48000));
  // Declared outside the block so that it outlives the batch, whose destructor makes the update
  // and logs the registration.
  LogLines logs;
  {
    MediaSectionChannel::NetworkUpdateBatch batch;
    ASSERT_TRUE(channel_->ApplyLocalContent(local, SdpType::kOffer, &error)) << error;
    EXPECT_EQ(logs.Count("Registered"), 0u);
  }
  EXPECT_EQ(logs.Count("Registered"), 1u) << "made when the batch ends";
}

// A local description that adds payload types changes the routes on the transport only while
// the channel routes by payload type; with that off the types are still kept for when it is on.
TEST_F(RemoteSourcesTest, NewPayloadTypesReachTheTransportOnlyWhileRoutingByThem) {
  // `registrations` is how often applying the new description registers with the transport;
  // `routed` is the set of payload types in the criteria right afterwards.
  struct Case {
    bool routing;
    size_t registrations;
    std::set<uint8_t> routed;
  };
  for (const Case& c : {Case{true, 1, {111, 112}}, Case{false, 0, {}}}) {
    SCOPED_TRACE(c.routing);
    // Each case needs a channel that knows only 111 and routes by payload type, so the one from
    // the previous round, or from the fixture's own SetUp, is discarded.
    channel_.reset();
    SetUp();  // 111 taken, routed
    ASSERT_TRUE(channel_->SetPayloadTypeDemuxing(c.routing));
    AudioSectionDescription local;
    local.codecs = {Codec(111, "opus", 48000), Codec(112, "opus", 48000)};
    local.direction = MediaDirection::kRecvOnly;
    std::string error;
    // Created after the routing switch, so that a registration caused by the switch itself is not
    // counted.
    LogLines logs;
    ASSERT_TRUE(channel_->ApplyLocalContent(local, SdpType::kOffer, &error)) << error;
    EXPECT_EQ(logs.Count("Registered"), c.registrations);
    EXPECT_EQ(channel_->demuxer_criteria().payload_types, c.routed);
    ASSERT_TRUE(channel_->SetPayloadTypeDemuxing(true));
    // In the second case 112 was learnt while routing by payload type was off; switching it on
    // brings in both types without a new description.
    EXPECT_EQ(channel_->demuxer_criteria().payload_types, (std::set<uint8_t>{111, 112}));
  }
}

TEST_F(ChannelTest, LocalSourceWithSsrcsAndRidsFailsButTheOthersAreAdded) {
  channel_ = MakeAudio();
  std::string error;
  // A source may name its streams by SSRC or by rid, not both. The first one does both and fails
  // the call, but the loop over sources goes on, so "plain" still gets its send stream.
  EXPECT_FALSE(channel_->UpdateLocalSources({Source("both", {10}, {"hi"}), Source("plain", {20})}, &error));
  EXPECT_NE(error.find("10"), std::string::npos);
  // The failed source is still recorded among the local sources; only the sender lacks it. The
  // error names it by its SSRC, 10.
  ASSERT_EQ(channel_->local_sources().size(), 2u);
  EXPECT_EQ(channel_->sender().send_ssrcs(), std::vector<uint32_t>{20});
}

TEST_F(ChannelTest, RidsWithoutSsrcsGetSsrcsWithRetransmission) {
  channel_ = MakeAudio();
  std::string error;
  ASSERT_TRUE(channel_->UpdateLocalSources({Source("layers", {}, {"lo", "hi"})}, &error)) << error;
  // A copy, so that the SSRCs generated now can be compared with those after the second update.
  const MediaSourceDescription source = channel_->local_sources().at(0);
  // Two rids need two media SSRCs and two for retransmission, media ones first. With a, b, c, d
  // generated, the FID groups are (a, c) and (b, d), and the sender lists only a and b as its
  // streams.
  ASSERT_EQ(source.ssrcs.size(), 4u);
  std::vector<std::pair<uint32_t, uint32_t>> fid;
  for (const SourceGroup& group : source.ssrc_groups) {
    if (group.semantics == "FID") fid.emplace_back(group.ssrcs.at(0), group.ssrcs.at(1));
  }
  EXPECT_EQ(fid, (std::vector<std::pair<uint32_t, uint32_t>>{{source.ssrcs[0], source.ssrcs[2]},
                                                              {source.ssrcs[1], source.ssrcs[3]}}));
  EXPECT_EQ(channel_->sender().send_ssrcs(), (std::vector<uint32_t>{source.ssrcs[0], source.ssrcs[1]}));
  // Applying the same sources keeps the generated SSRCs.
  ASSERT_TRUE(channel_->UpdateLocalSources({Source("layers", {}, {"lo", "hi"})}, &error));
  EXPECT_EQ(channel_->local_sources().at(0).ssrcs, source.ssrcs);
}

// In a video answer our codec's packetization is kept, dropped or refused by theirs: the send
// codecs when the answer is ours, the receive codecs when it is the peer's. Only the codec whose
// counterparts lack a packetization loses it; the other codecs of the record stay as they were.
TEST_F(ChannelTest, VideoAnswerReconcilesPacketization) {
  struct Case {
    const char* name;
    // In both halves of the test `ours` is the packetization in the offer and `theirs` those in
    // the answer, one codec per entry. `after` is what the offered codec has once the answer is
    // applied; when the answer is refused, it keeps its old value.
    std::optional<std::string> ours;
    std::vector<std::optional<std::string>> theirs;
    bool ok;
    std::optional<std::string> after;
  } cases[] = {
      {"counterpart without packetization", "raw", {std::nullopt}, true, std::nullopt},
      {"equal packetization", "raw", {"raw"}, true, "raw"},
      {"all counterparts differ", "raw", {"other", "third"}, false, "raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto video = std::make_unique<VideoSectionChannel>("1", false, &worker_, &network_, &ssrcs_);
    VideoSectionDescription remote;
    remote.codecs = {Codec(96, "VP8", 90000, c.ours)};
    std::string error;
    ASSERT_TRUE(video->ApplyRemoteContent(remote, SdpType::kOffer, &error)) << error;
    VideoSectionDescription local;
    // The counterparts are all VP8 and get payload types from 96 upwards. The third case thus has
    // 96 with "other" and 97 with "third", and neither equals "raw".
    for (size_t i = 0; i < c.theirs.size(); ++i) local.codecs.push_back(Codec(96 + static_cast<int>(i), "VP8", 90000, c.theirs[i]));
    EXPECT_EQ(video->ApplyLocalContent(local, SdpType::kAnswer, &error), c.ok) << error;
    EXPECT_EQ(video->sender().send_parameters().codecs.at(0).packetization, c.after);
    if (!c.ok) {
      EXPECT_NE(error.find("96"), std::string::npos);
    }

    // The mirror: our offer sets the receive codecs, the peer's answer reconciles them.
    auto offerer = std::make_unique<VideoSectionChannel>("1", false, &worker_, &network_, &ssrcs_);
    VideoSectionDescription offer;
    // The VP9 codec has the same packetization on both sides, so it must keep "raw" even when the
    // VP8 codec beside it loses its own.
    offer.codecs = {Codec(96, "VP8", 90000, c.ours), Codec(100, "VP9", 90000, "raw")};
    ASSERT_TRUE(offerer->ApplyLocalContent(offer, SdpType::kOffer, &error)) << error;
    VideoSectionDescription answer;
    for (size_t i = 0; i < c.theirs.size(); ++i) answer.codecs.push_back(Codec(96 + static_cast<int>(i), "VP8", 90000, c.theirs[i]));
    answer.codecs.push_back(Codec(100, "VP9", 90000, "raw"));
    // The first half may have left a message that contains "96"; without clearing it, the search
    // below could succeed on old text.
    error.clear();
    EXPECT_EQ(offerer->ApplyRemoteContent(answer, SdpType::kAnswer, &error), c.ok) << error;
    const ReceiverParametersRecord received = offerer->receiver().receive_parameters();
    ASSERT_EQ(received.codecs.size(), 2u);
    EXPECT_EQ(received.codecs[0].packetization, c.after);
    EXPECT_EQ(received.codecs[1].packetization, std::optional<std::string>("raw"));
    if (!c.ok) {
      EXPECT_NE(error.find("96"), std::string::npos);
    }
  }
}

TEST(MediaParametersText, EmptyCodecsAndUnsetMid) {
  SenderParametersRecord record;
  // An unset mid and an empty codec list still have entries in the map, as readable placeholders
  // rather than missing keys.
  ParametersText text = record.ParametersTextMap();
  EXPECT_EQ(text["codecs"], "[]");
  EXPECT_EQ(text["mid"], "<not set>");
  record.mid = "audio";
  record.codecs = {Codec(111, "opus", 48000), Codec(112, "telephone-event", 8000)};
  text = record.ParametersTextMap();
  EXPECT_EQ(text["codecs"], "[111 opus/48000, 112 telephone-event/8000]");
  EXPECT_EQ(text["mid"], "audio");
  // The receiver's record has the common keys only.
  EXPECT_EQ(ReceiverParametersRecord().ParametersTextMap().count("mid"), 0u);
}

// The sender's packets carry the negotiated payload type, the stream's SSRC and the mid; a
// frame larger than one payload is split, its last packet marked, and comes back whole.
TEST(MediaEngine, FramesRoundTripAsRtp) {
  PacketCollector network;
  MediaEngineSender sender(MediaType::kVideo);
  SenderParametersRecord parameters;
  parameters.codecs = {Codec(96, "VP8", 90000)};
  parameters.extensions = {{kMidExtensionUri, 4, false}};
  parameters.mid = "1";
  ASSERT_TRUE(sender.SetSendParameters(parameters));
  ASSERT_TRUE(sender.AddSendStream(Source("v", {77})));
  // One SSRC can have only one send stream, whatever the track is called; the second source is
  // refused.
  EXPECT_FALSE(sender.AddSendStream(Source("again", {77})));
  sender.SetNetworkInterface(&network);
  std::vector<uint8_t> frame(2500);
  // Neighbouring bytes differ, unlike in a constant fill, so pieces joined at the wrong offset are
  // likely to show when the whole frame is compared.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(sender.SendFrame(77, frame), -1);  // not sending yet
  sender.SetSending(true);
  // The return value is the number of packets sent: 2500 bytes take three. The earlier call
  // returned -1 and left nothing in the collector, or the marker check below would fail.
  EXPECT_EQ(sender.SendFrame(77, frame), 3);

  RtpHeaderExtensionMap map;
  // The parser finds an extension by its number, so 4 must match the one the sender was given for
  // the mid.
  map.Register(4, kMidExtensionUri);
  MediaEngineReceiver receiver(MediaType::kVideo);
  ReceiverParametersRecord receive;
  receive.codecs = parameters.codecs;
  ASSERT_TRUE(receiver.SetReceiveParameters(receive));
  ASSERT_TRUE(receiver.AddReceiveStream(Source("v", {77})));
  receiver.SetReceiving(true);
  std::vector<std::vector<uint8_t>> frames;
  receiver.SetFrameSink([&](uint32_t ssrc, std::vector<uint8_t> f) {
    EXPECT_EQ(ssrc, 77u);
    frames.push_back(std::move(f));
  });
  for (size_t i = 0; i < network.packets.size(); ++i) {
    RtpPacketReceived packet(&map, 0);
    ASSERT_TRUE(packet.Parse(network.packets[i]));
    EXPECT_EQ(packet.payload_type(), 96);
    // The marker ends a frame, so of the three packets only the one at index 2 may have it.
    EXPECT_EQ(packet.marker(), i + 1 == network.packets.size());
    auto mid = packet.GetExtension(kMidExtensionUri);
    ASSERT_TRUE(mid);
    EXPECT_EQ(std::string(mid->begin(), mid->end()), "1");
    receiver.OnPacket(packet);
  }
  // Three packets arrive, but the sink runs once, with the joined payloads.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], frame);
}

// A packet sent again goes on the RTX SSRC with the RTX payload type, its original sequence number
// first and the repaired rid in place of the rid; the receiver takes it as the first SSRC's.
TEST(MediaEngine, RetransmissionOnTheRtxSsrc) {
  PacketCollector network;
  SectionCodec rtx = Codec(97, "rtx", 90000);
  // Associates RTX payload type 97 with 96, the type of the packets it repeats.
  rtx.params["apt"] = "96";
  // Given straight to the sender, a source may have both SSRCs and a rid; the refusal of that mix
  // is in the channel's UpdateLocalSources.
  MediaSourceDescription source = Source("v", {77, 78}, {"hi"});
  // FID pairs the media SSRC with its retransmission SSRC: 77 is repeated on 78.
  source.ssrc_groups.push_back({"FID", {77, 78}});
  MediaEngineSender sender(MediaType::kVideo);
  SenderParametersRecord parameters;
  parameters.codecs = {Codec(96, "VP8", 90000), rtx};
  parameters.extensions = {{kRidExtensionUri, 2, false}, {kRepairedRidExtensionUri, 3, false}};
  RtpHeaderExtensionMap map;
  map.Register(2, kRidExtensionUri);
  map.Register(3, kRepairedRidExtensionUri);
  const auto text_of = [](const RtpPacketReceived& packet, const char* uri) {
    auto data = packet.GetExtension(uri);
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
  };
  ASSERT_TRUE(sender.SetSendParameters(parameters));
  ASSERT_TRUE(sender.AddSendStream(source));
  sender.SetNetworkInterface(&network);
  sender.SetSending(true);
  const std::vector<uint8_t> frame(300, 0x42);
  ASSERT_EQ(sender.SendFrame(77, frame), 1);
  RtpPacketReceived original(&map, 0);
  ASSERT_TRUE(original.Parse(network.packets[0]));
  EXPECT_EQ(text_of(original, kRidExtensionUri), "hi");
  // Only a packet that was sent can be repeated. The sum is computed as an int, and the cast wraps
  // it to 16 bits, so 65535 would be followed by 0.
  EXPECT_FALSE(sender.ResendPacket(77, static_cast<uint16_t>(original.sequence_number() + 1)));
  ASSERT_TRUE(sender.ResendPacket(77, original.sequence_number()));
  RtpPacketReceived repaired(&map, 0);
  ASSERT_TRUE(repaired.Parse(network.packets.at(1)));
  EXPECT_EQ(text_of(repaired, kRepairedRidExtensionUri), "hi");
  EXPECT_EQ(text_of(repaired, kRidExtensionUri), "<none>");
  EXPECT_EQ(repaired.ssrc(), 78u);
  EXPECT_EQ(repaired.payload_type(), 97);
  EXPECT_EQ(repaired.timestamp(), original.timestamp());
  ASSERT_GE(repaired.payload().size(), 2u);
  // The original number is in network order: bytes 0x12 0x34 would read as 0x1234. The shift binds
  // tighter than the `|`.
  EXPECT_EQ(repaired.payload()[0] << 8 | repaired.payload()[1], original.sequence_number());

  MediaEngineReceiver receiver(MediaType::kVideo);
  ReceiverParametersRecord receive;
  receive.codecs = parameters.codecs;
  ASSERT_TRUE(receiver.SetReceiveParameters(receive));
  ASSERT_TRUE(receiver.AddReceiveStream(source));
  receiver.SetReceiving(true);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
  receiver.SetFrameSink([&](uint32_t ssrc, std::vector<uint8_t> f) { frames.emplace_back(ssrc, std::move(f)); });
  // The receiver does not get the original packet at all, so the frame can only come from the
  // repeated one. It must strip the two-byte number and report SSRC 77 for the 300 bytes to match.
  receiver.OnPacket(repaired);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], std::make_pair(77u, frame));
}


// A packet of `ssrc` with its sequence number, timestamp and marker; the payload starts with
// `prefix` (an RTX packet's original sequence number).
std::vector<uint8_t> SequencedRtp(uint32_t ssrc, uint8_t payload_type, uint16_t sequence, uint32_t timestamp,
                                  bool marker, std::vector<uint8_t> prefix = {}) {
  std::vector<uint8_t> packet = RtpBytes(ssrc, payload_type, 20);
  // RtpBytes sets the marker on every packet, so the whole byte is written again to allow an
  // unmarked one.
  packet[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type);
  packet[2] = static_cast<uint8_t>(sequence >> 8);
  packet[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
  // Overwrites the start of the payload instead of inserting, so the packet stays 32 bytes long
  // and `prefix` may have at most 20. An RTX packet with its two-byte prefix carries 18 bytes of
  // media.
  std::copy(prefix.begin(), prefix.end(), packet.begin() + 12);
  return packet;
}

// The receiver's sequence, frame and retransmission figures over arrivals of known shape:
// losses, duplicates, reordering, a wrap of the 16-bit number, a gap a repaired packet fills,
// and a frame whose last packet never came.
TEST(MediaEngine, ReceiverCountsLossDuplicatesReorderingAndRepairs) {
  // For a repaired packet `sequence` is the original number, which travels in the payload; its
  // header gets a number from the RTX stream's own count.
  struct Arrival {
    uint16_t sequence;
    uint32_t timestamp;
    bool marker;
    bool rtx = false;  // on the RTX SSRC, repairing `sequence`
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    // `expected` spans the first to the highest number, both included. Arrivals 10, 13, 14 span
    // five numbers, so two are lost. Across the wrap, 65534 to 1 spans four. A repaired packet
    // fills its gap: 10, 12 and a repaired 11 give three expected and none lost, with one
    // retransmitted and none reordered.
    int64_t expected, lost;
    // In "last packet lost", 10 and 11 share a timestamp but no marker came before 13 began a new
    // one. That frame counts as incomplete and is not delivered, and its two packets do not raise
    // max_packets_per_frame above 1.
    uint64_t duplicated, reordered, retransmitted, frames, incomplete;
    uint32_t max_packets_per_frame;
  };
  const std::vector<Case> cases = {
      {"in order", {{10, 1, true}, {11, 2, true}, {12, 3, true}}, 3, 0, 0, 0, 0, 3, 0, 1},
      {"two lost", {{10, 1, true}, {13, 4, true}, {14, 5, true}}, 5, 2, 0, 0, 0, 3, 0, 1},
      {"a duplicate", {{10, 1, true}, {11, 2, true}, {11, 2, true}}, 2, 0, 1, 0, 0, 3, 0, 1},
      {"swapped", {{10, 1, true}, {12, 3, true}, {11, 2, true}}, 3, 0, 0, 1, 0, 3, 0, 1},
      {"wrap", {{65534, 1, true}, {65535, 2, true}, {0, 3, true}, {1, 4, true}}, 4, 0, 0, 0, 0, 4, 0, 1},
      {"repaired", {{10, 1, true}, {12, 3, true}, {11, 2, true, true}}, 3, 0, 0, 0, 1, 3, 0, 1},
      {"three-packet frame", {{10, 1, false}, {11, 1, false}, {12, 1, true}}, 3, 0, 0, 0, 0, 1, 0, 3},
      {"last packet lost", {{10, 1, false}, {11, 1, false}, {13, 2, true}}, 4, 1, 0, 0, 0, 1, 1, 1},
  };
  SectionCodec rtx = Codec(97, "rtx", 90000);
  rtx.params["apt"] = "96";
  MediaSourceDescription source = Source("v", {77, 78});
  source.ssrc_groups.push_back({"FID", {77, 78}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaEngineReceiver receiver(MediaType::kVideo);
    ReceiverParametersRecord receive;
    receive.codecs = {Codec(96, "VP8", 90000), rtx};
    ASSERT_TRUE(receiver.SetReceiveParameters(receive));
    ASSERT_TRUE(receiver.AddReceiveStream(source));
    receiver.SetReceiving(true);
    // Counted by the sink itself, as a check on the receiver's own frames_delivered figure.
    size_t delivered = 0;
    receiver.SetFrameSink([&](uint32_t, std::vector<uint8_t>) { ++delivered; });
    // The RTX stream numbers its packets separately. These values must not enter the media
    // stream's span, or the "repaired" case would expect far more than three packets.
    uint16_t rtx_sequence = 500;
    for (const Arrival& a : c.arrivals) {
      const std::vector<uint8_t> bytes =
          a.rtx ? SequencedRtp(78, 97, rtx_sequence++, a.timestamp, a.marker,
                               {static_cast<uint8_t>(a.sequence >> 8), static_cast<uint8_t>(a.sequence)})
                : SequencedRtp(77, 96, a.sequence, a.timestamp, a.marker);
      RtpPacketReceived packet(nullptr, 0);
      ASSERT_TRUE(packet.Parse(bytes));
      receiver.OnPacket(packet);
    }
    MediaEngineInfo info;
    ASSERT_TRUE(receiver.GetStats(&info, false));
    // One entry for the source, although it has two SSRCs: the RTX one is reported within its
    // media stream.
    ASSERT_EQ(info.receivers.size(), 1u);
    const MediaStreamInfo& r = info.receivers[0];
    EXPECT_EQ(r.packets_expected, c.expected);
    EXPECT_EQ(r.packets_lost_by_sequence, c.lost);
    EXPECT_EQ(r.packets_duplicated, c.duplicated);
    EXPECT_EQ(r.packets_reordered, c.reordered);
    EXPECT_EQ(r.packets_retransmitted, c.retransmitted);
    EXPECT_EQ(r.frames_delivered, delivered);
    EXPECT_EQ(delivered, c.frames);
    EXPECT_EQ(r.frames_incomplete, c.incomplete);
    EXPECT_EQ(r.max_packets_per_frame, c.max_packets_per_frame);
    // Each media packet carries 20 payload bytes, so the three-packet frame has 60. In "repaired"
    // the RTX frame has only 18, but the other two keep the maximum at 20.
    EXPECT_EQ(r.max_frame_bytes, 20u * c.max_packets_per_frame);
    EXPECT_GE(r.last_assembly_delay_seconds, 0);
  }
}

// The sender counts what it is asked to send again: packets it holds go out on the RTX SSRC, a
// packet no longer held is a miss, and the stream's flags say it sends with retransmission.
TEST(MediaEngine, SenderCountsRetransmissionsAndMisses) {
  PacketCollector network;
  SectionCodec rtx = Codec(97, "rtx", 90000);
  rtx.params["apt"] = "96";
  MediaSourceDescription source = Source("v", {77, 78});
  source.ssrc_groups.push_back({"FID", {77, 78}});
  MediaEngineSender sender(MediaType::kVideo);
  SenderParametersRecord parameters;
  parameters.codecs = {Codec(96, "VP8", 90000), rtx};
  ASSERT_TRUE(sender.SetSendParameters(parameters));
  ASSERT_TRUE(sender.AddSendStream(source));
  sender.SetNetworkInterface(&network);
  sender.SetSending(true);
  ASSERT_EQ(sender.SendFrame(77, std::vector<uint8_t>(2500, 1)), 3);
  ASSERT_EQ(sender.SendFrame(77, std::vector<uint8_t>(100, 2)), 1);
  const std::vector<uint16_t> held = sender.HeldSequenceNumbers(77);
  // Three packets of the first frame and one of the second, all still held for a possible resend.
  ASSERT_EQ(held.size(), 4u);
  EXPECT_TRUE(sender.ResendPacket(77, held[1]));
  EXPECT_TRUE(sender.ResendPacket(77, held[3]));
  // The number after the last held one belongs to no packet sent so far, so this is the one miss.
  EXPECT_FALSE(sender.ResendPacket(77, static_cast<uint16_t>(held[3] + 1)));
  EXPECT_FALSE(sender.ResendPacket(5, held[0])) << "no such stream: not counted";
  MediaEngineInfo info;
  ASSERT_TRUE(sender.GetStats(&info));
  ASSERT_EQ(info.senders.size(), 1u);
  const MediaStreamInfo& s = info.senders[0];
  EXPECT_EQ(s.frames, 2u);
  EXPECT_EQ(s.packets, 4u) << "retransmissions are counted apart";
  EXPECT_EQ(s.packets_retransmitted, 2u);
  // Two served and one missed; the request for SSRC 5 matches no stream and is left out of both
  // figures.
  EXPECT_EQ(s.retransmission_requests, 3u);
  EXPECT_EQ(s.retransmission_misses, 1u);
  // The first four packets collected are the originals, so 4 and 5 are the repeats. The figure
  // covers whole packets, headers included, not just the media payload.
  EXPECT_EQ(s.bytes_retransmitted, network.packets[4].size() + network.packets[5].size());
  EXPECT_EQ(s.max_packets_per_frame, 3u);
  EXPECT_EQ(s.max_frame_bytes, 2500u);
  EXPECT_EQ(s.last_frame_bytes, 100u);
  // (2500 + 100) / 2; repeated packets do not add to the frame sizes.
  EXPECT_DOUBLE_EQ(s.average_frame_bytes, 1300.0);
  EXPECT_EQ(s.frame_rate, 2.0) << "both frames within the last second";
  // SSRCs 77 and 78 form one FID pair, which makes one layer, not two.
  EXPECT_EQ(s.layer_count, 1u);
  EXPECT_EQ(s.packets_held, 4u);
  // Compared for equality, so no flag other than these two may be set.
  EXPECT_EQ(s.state_flags, MediaStreamInfo::kSendingFlag | MediaStreamInfo::kRetransmissionFlag);
}

}  // namespace
}  // namespace rtc
