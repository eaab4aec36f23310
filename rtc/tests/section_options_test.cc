// The section options of new offers and answers (one section per transceiver, and the legacy
// layout), the receive fields of a create-offer, and the checks of the create requests, over real
// connections.
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/tests/signaling_test_support.h"
#include "rtc/transport/data_channel_hub.h"

namespace rtc {

// Closes a connection the way its closing does, as far as the offer/answer code can tell.
class ConnectionTestPeer {
 public:
  static void MarkClosed(RtcPeerConnection& connection) { connection.closed_ = true; }
};

namespace {

std::vector<std::string> Mids(const OfferAnswerOptions& options) {
  std::vector<std::string> mids;
  for (const SectionOptions& section : options.sections) mids.push_back(section.mid);
  return mids;
}

class SectionOptionsTest : public SignalingTest {
 protected:
  // Offer from `offerer`, answered by `answerer`; `edit_answer` may change the answer first.
  void Negotiate(const std::shared_ptr<RtcPeerConnection>& offerer, const std::shared_ptr<RtcPeerConnection>& answerer,
                 const std::function<void(SessionDescription&)>& edit_answer = {}) {
    std::unique_ptr<TypedSessionDescription> offer = MustCreate(offerer, false);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(Apply(offerer, true, CopyOf(*offer, DescriptionType::kOffer)).ok());
    ASSERT_TRUE(Apply(answerer, false, CopyOf(*offer, DescriptionType::kOffer)).ok());
    std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
    ASSERT_TRUE(answer);
    if (edit_answer) edit_answer(*answer->description());
    ASSERT_TRUE(Apply(answerer, true, CopyOf(*answer, DescriptionType::kAnswer)).ok());
    RtcErrorRecord applied = Apply(offerer, false, CopyOf(*answer, DescriptionType::kAnswer));
    ASSERT_TRUE(applied.ok()) << applied.message();
  }
  OfferAnswerOptions UnifiedOffer(const std::shared_ptr<RtcPeerConnection>& connection) {
    OfferAnswerOptions options;
    EXPECT_TRUE(HandlerOf(connection).BuildUnifiedOfferOptions(options).ok());
    return options;
  }
};

TEST_F(SectionOptionsTest, ARejectedPositionGoesToTheFirstNewTransceiver) {
  std::shared_ptr<RtcPeerConnection> offerer = MakeConnection();
  std::shared_ptr<RtcPeerConnection> answerer = MakeConnection();
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  // The answer rejects the video section: its transceiver stops and leaves, the position stays.
  Negotiate(offerer, answerer, [](SessionDescription& answer) { answer.contents()[1].rejected = true; });
  ASSERT_EQ(TransceiversOf(offerer).size(), 1u);

  // With no new transceiver the position is offered rejected.
  OfferAnswerOptions rejected = UnifiedOffer(offerer);
  ASSERT_EQ(rejected.sections.size(), 2u);
  EXPECT_EQ(rejected.sections[1].mid, "1");
  EXPECT_TRUE(rejected.sections[1].stopped);
  EXPECT_EQ(rejected.sections[1].direction, TransceiverDirection::kInactive);

  // A new audio transceiver takes the position under a new mid and records it.
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  const auto added = TransceiversOf(offerer)[1];
  OfferAnswerOptions recycled = UnifiedOffer(offerer);
  EXPECT_EQ(Mids(recycled), (std::vector<std::string>{"0", "2"}));
  EXPECT_EQ(recycled.sections[1].type, MediaType::kAudio);
  EXPECT_FALSE(recycled.sections[1].stopped);
  EXPECT_EQ(added->internal()->mline_index(), std::optional<size_t>(1));

  // A second new one goes after the last section; the whole offer follows the options.
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  std::unique_ptr<TypedSessionDescription> offer = MustCreate(offerer, false);
  ASSERT_TRUE(offer);
  const std::vector<MediaSectionEntry>& sections = offer->description()->contents();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[1].name, "2");
  EXPECT_EQ(sections[1].description->type(), MediaType::kAudio);
  EXPECT_EQ(sections[2].name, "3");
  EXPECT_EQ(TransceiversOf(offerer)[2]->internal()->mline_index(), std::optional<size_t>(2));
}

TEST_F(SectionOptionsTest, WhatOneTransceiversSectionCarries) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescriptionHandler& handler = HandlerOf(connection);
  TransceiverRegistry& registry = *connection->transceivers();
  // A sender with encodings rid a (active), rid b (inactive) and one without a rid.
  SendEncoding b{.rid = "b"};
  b.active = false;
  std::shared_ptr<TransceiverProxy> layered = registry.CreateAndAddTransceiver(
      registry.CreateSender(MediaType::kVideo, "sender", MediaTrack::Create("video", "sender"), {"stream"},
                            {SendEncoding{.rid = "a"}, b, SendEncoding()}),
      registry.CreateReceiver(MediaType::kVideo, "receiver"));
  SectionOptions options = handler.BuildTransceiverSectionOptions(*layered->internal(), "m", true);
  ASSERT_EQ(options.senders.size(), 1u);
  const SectionSender& sender = options.senders[0];
  EXPECT_EQ(sender.track_id, "sender");
  EXPECT_EQ(sender.stream_ids, (std::vector<std::string>{"stream"}));
  ASSERT_EQ(sender.rids.size(), 2u);
  EXPECT_EQ(sender.rids[0].rid, "a");
  EXPECT_EQ(sender.rids[1].rid, "b");
  EXPECT_EQ(sender.rids[1].direction, RidDirection::kSend);
  EXPECT_EQ(sender.simulcast_layers,
            (SimulcastLayerList{{SimulcastLayer{"a", false}}, {SimulcastLayer{"b", true}}}));
  EXPECT_EQ(sender.legacy_layer_count, 0);
  EXPECT_EQ(options.mid, "m");
  EXPECT_EQ(options.header_extensions, layered->internal()->GetHeaderExtensionsToNegotiate());

  // Without rids: no restriction identifiers, one legacy layer.
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  const auto plain = TransceiversOf(connection).back();
  SectionOptions single = handler.BuildTransceiverSectionOptions(*plain->internal(), "p", true);
  ASSERT_EQ(single.senders.size(), 1u);
  EXPECT_TRUE(single.senders[0].rids.empty());
  EXPECT_TRUE(single.senders[0].simulcast_layers.empty());
  EXPECT_EQ(single.senders[0].legacy_layer_count, 1);

  // Receive-only keeps its sender only once it has sent.
  plain->internal()->set_direction(TransceiverDirection::kRecvOnly);
  EXPECT_TRUE(handler.BuildTransceiverSectionOptions(*plain->internal(), "p", true).senders.empty());
  plain->internal()->set_has_ever_been_used_to_send();
  SectionOptions kept = handler.BuildTransceiverSectionOptions(*plain->internal(), "p", true);
  ASSERT_EQ(kept.senders.size(), 1u);
  EXPECT_EQ(kept.senders[0].track_id, plain->internal()->sender()->internal()->id());
  EXPECT_EQ(kept.direction, TransceiverDirection::kRecvOnly);

  // Stopping counts as stopped in offers only; stopped in both. No sender either way.
  ASSERT_TRUE(plain->internal()->StopStandard().ok());
  SectionOptions offered = handler.BuildTransceiverSectionOptions(*plain->internal(), "p", true);
  EXPECT_TRUE(offered.stopped);
  EXPECT_TRUE(offered.senders.empty());
  EXPECT_FALSE(handler.BuildTransceiverSectionOptions(*plain->internal(), "p", false).stopped);
  plain->internal()->StopInternal();
  EXPECT_TRUE(handler.BuildTransceiverSectionOptions(*plain->internal(), "p", false).stopped);
}

TEST_F(SectionOptionsTest, NewTransceiversNeedAMediaEngineAndDataChannelsAGoneDataSection) {
  Setup no_media;
  no_media.media = false;
  std::shared_ptr<RtcPeerConnection> data_only = MakeConnection(no_media);
  EXPECT_TRUE(UnifiedOffer(data_only).sections.empty());
  ASSERT_TRUE(data_only->data_channel_hub()->OpenDataChannel("chat", DataChannelSettings()).ok());
  OfferAnswerOptions with_data = UnifiedOffer(data_only);
  ASSERT_EQ(with_data.sections.size(), 1u);
  EXPECT_EQ(with_data.sections[0].type, MediaType::kData);
  EXPECT_FALSE(with_data.sections[0].stopped);

  // With a media engine a new transceiver gets a section, before the data section.
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(connection->data_channel_hub()->OpenDataChannel("chat", DataChannelSettings()).ok());
  OfferAnswerOptions both = UnifiedOffer(connection);
  ASSERT_EQ(both.sections.size(), 2u);
  EXPECT_EQ(both.sections[0].type, MediaType::kAudio);
  EXPECT_EQ(both.sections[1].type, MediaType::kData);
  EXPECT_NE(both.sections[0].mid, both.sections[1].mid);
}

TEST_F(SectionOptionsTest, AStoppedDataSectionIsRevivedUnderItsMid) {
  std::shared_ptr<RtcPeerConnection> offerer = MakeConnection();
  std::shared_ptr<RtcPeerConnection> answerer = MakeConnection();
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(offerer->data_channel_hub()->OpenDataChannel("chat", DataChannelSettings()).ok());
  // The answer rejects the data section: the offerer's data-channel transport goes.
  Negotiate(offerer, answerer, [](SessionDescription& answer) { answer.contents()[1].rejected = true; });
  EXPECT_FALSE(offerer->data_channel_section_id());
  // A new data channel: the rejected section comes back under its old mid; no section is added.
  ASSERT_TRUE(offerer->data_channel_hub()->OpenDataChannel("again", DataChannelSettings()).ok());
  OfferAnswerOptions options = UnifiedOffer(offerer);
  EXPECT_EQ(Mids(options), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(options.sections[1].type, MediaType::kData);
  EXPECT_FALSE(options.sections[1].stopped);
}

TEST_F(SectionOptionsTest, AnswersFollowTheOffersSections) {
  std::shared_ptr<RtcPeerConnection> offerer = MakeConnection();
  std::shared_ptr<RtcPeerConnection> answerer = MakeConnection();
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  ASSERT_TRUE(offerer->data_channel_hub()->OpenDataChannel("chat", DataChannelSettings()).ok());
  std::unique_ptr<TypedSessionDescription> offer = MustCreate(offerer, false);
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->description()->contents().size(), 3u);
  ASSERT_TRUE(Apply(answerer, false, CopyOf(*offer, DescriptionType::kOffer)).ok());
  ASSERT_EQ(answerer->data_channel_section_id(), std::optional<std::string>("2"));

  // The video section's transceiver goes away (stopped): it is answered stopped.
  TransceiversOf(answerer)[1]->internal()->StopInternal();
  OfferAnswerOptions options;
  ASSERT_TRUE(HandlerOf(answerer).BuildUnifiedAnswerOptions(options).ok());
  EXPECT_EQ(Mids(options), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_FALSE(options.sections[0].stopped);
  EXPECT_TRUE(options.sections[1].stopped);
  EXPECT_EQ(options.sections[2].type, MediaType::kData);
  EXPECT_FALSE(options.sections[2].stopped);

  // An offered section that no transceiver has is rejected.
  TransceiversOf(answerer)[0]->internal()->set_mid("elsewhere");
  OfferAnswerOptions without;
  ASSERT_TRUE(HandlerOf(answerer).BuildUnifiedAnswerOptions(without).ok());
  EXPECT_TRUE(without.sections[0].stopped);
  EXPECT_EQ(without.sections[0].direction, TransceiverDirection::kInactive);

  // The data-channel transport gone while the offer still has its data section accepted: the
  // answer fails with type 3 (and so does a new offer) rather than ending the process.
  answerer->DestroyDataChannelTransport(RtcErrorRecord::Ok());
  OfferAnswerOptions orphan;
  RtcErrorRecord refused = HandlerOf(answerer).BuildUnifiedAnswerOptions(orphan);
  EXPECT_EQ(refused.type(), RtcErrorType::kBadArgument);
  auto answer = Create(answerer, true);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().type(), RtcErrorType::kBadArgument);
  auto reoffer = Create(answerer, false);
  ASSERT_FALSE(reoffer.ok());
  EXPECT_EQ(reoffer.error().type(), RtcErrorType::kBadArgument);
}

// --- Legacy layout -------------------------------------------------------------------------------

TEST_F(SectionOptionsTest, LegacyOffersFollowSendersAndReceiveFields) {
  Setup legacy;
  legacy.legacy = true;
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection(legacy);
  SessionDescriptionHandler& handler = HandlerOf(connection);
  auto build = [&](int32_t audio, int32_t video, int32_t layers = 1) {
    CreateDescriptionOptions request;
    request.offer_to_receive_audio = audio;
    request.offer_to_receive_video = video;
    request.num_simulcast_layers = layers;
    OfferAnswerOptions options;
    handler.BuildLegacyOfferOptions(request, options);
    return options;
  };
  // Nothing to send and nothing asked for: no sections. Asked to receive audio: a receive-only
  // audio section under the fixed name.
  EXPECT_TRUE(build(-1, -1).sections.empty());
  OfferAnswerOptions receive_audio = build(1, -1);
  ASSERT_EQ(receive_audio.sections.size(), 1u);
  EXPECT_EQ(receive_audio.sections[0].mid, "audio");
  EXPECT_EQ(receive_audio.sections[0].direction, TransceiverDirection::kRecvOnly);
  EXPECT_FALSE(receive_audio.sections[0].header_extensions.empty());

  // Senders: audio ones get one layer, video ones the request's count.
  ASSERT_TRUE(connection->AddTrack(MediaTrack::Create("audio", "mic"), {"s"}).ok());
  ASSERT_TRUE(connection->AddTrack(MediaTrack::Create("video", "cam"), {"s"}).ok());
  OfferAnswerOptions sending = build(0, -1, 3);
  EXPECT_EQ(Mids(sending), (std::vector<std::string>{"audio", "video"}));
  EXPECT_EQ(sending.sections[0].direction, TransceiverDirection::kSendOnly);
  EXPECT_EQ(sending.sections[1].direction, TransceiverDirection::kSendRecv);
  ASSERT_EQ(sending.sections[0].senders.size(), 1u);
  EXPECT_EQ(sending.sections[0].senders[0].track_id, "mic");
  EXPECT_EQ(sending.sections[0].senders[0].legacy_layer_count, 1);
  ASSERT_EQ(sending.sections[1].senders.size(), 1u);
  EXPECT_EQ(sending.sections[1].senders[0].stream_ids, (std::vector<std::string>{"s"}));
  EXPECT_EQ(sending.sections[1].senders[0].legacy_layer_count, 3);

  // A legacy sender made without a track carries no stream id; the offer is still made.
  ASSERT_TRUE(connection->CreateLegacySender("audio", "s2"));
  OfferAnswerOptions with_bare = build(-1, -1);
  ASSERT_EQ(with_bare.sections[0].senders.size(), 2u);
  EXPECT_TRUE(MustCreate(connection, false));
}

TEST_F(SectionOptionsTest, LegacyOffersReuseTheLocalDescriptionsSections) {
  Setup legacy;
  legacy.legacy = true;
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection(legacy);
  SessionDescriptionHandler& handler = HandlerOf(connection);
  // An applied local offer with receive-only audio and video sections.
  CreateDescriptionOptions receive_both;
  receive_both.offer_to_receive_audio = 1;
  receive_both.offer_to_receive_video = 1;
  std::unique_ptr<TypedSessionDescription> offer = MustCreate(connection, false, receive_both);
  ASSERT_TRUE(offer);
  ASSERT_TRUE(Apply(connection, true, CopyOf(*offer, DescriptionType::kOffer)).ok());

  // No senders, receive fields unset: the sections stay, receive-only; none is added, and a data
  // section only once data channels were used.
  OfferAnswerOptions options;
  handler.BuildLegacyOfferOptions(CreateDescriptionOptions(), options);
  EXPECT_EQ(Mids(options), (std::vector<std::string>{"audio", "video"}));
  for (const SectionOptions& section : options.sections) EXPECT_EQ(section.direction, TransceiverDirection::kRecvOnly);
  ASSERT_TRUE(connection->data_channel_hub()->OpenDataChannel("chat", DataChannelSettings()).ok());
  OfferAnswerOptions with_data;
  handler.BuildLegacyOfferOptions(CreateDescriptionOptions(), with_data);
  EXPECT_EQ(Mids(with_data), (std::vector<std::string>{"audio", "video", "data"}));

  // Only the first section of a kind is active; an inactive direction is offered stopped.
  SessionDescription two_audio;
  AddTestSection(two_audio, "a1");
  AddTestSection(two_audio, "a2");
  AddTestSection(two_audio, "v", MediaType::kVideo);
  AddTestSection(two_audio, "u", MediaType::kUnsupported);
  AddTestSection(two_audio, "d1", MediaType::kData);
  AddTestSection(two_audio, "d2", MediaType::kData);
  SessionDescriptionHandler::LegacySectionIndexes indexes;
  OfferAnswerOptions walked;
  handler.BuildLegacySectionOptions(*Typed(DescriptionType::kOffer, two_audio), TransceiverDirection::kSendRecv,
                                    TransceiverDirection::kInactive, indexes, walked);
  ASSERT_EQ(walked.sections.size(), 6u);
  const std::vector<bool> stopped = {false, true, true, true, false, true};
  for (size_t i = 0; i < stopped.size(); ++i) EXPECT_EQ(walked.sections[i].stopped, stopped[i]) << i;
  EXPECT_EQ(walked.sections[0].direction, TransceiverDirection::kSendRecv);
  EXPECT_EQ(walked.sections[2].direction, TransceiverDirection::kInactive);  // the video section, stopped
  EXPECT_EQ(indexes.audio, std::optional<size_t>(0));
  EXPECT_EQ(indexes.video, std::optional<size_t>(2));
  EXPECT_EQ(indexes.data, std::optional<size_t>(4));
}

// --- Create requests ---------------------------------------------------------------------------

TEST_F(SectionOptionsTest, CreateRequestsRefuseWhatCannotSucceed) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  struct Case {
    int32_t audio, video;
    RtcErrorType type;
  };
  for (const Case& c : std::vector<Case>{{2, -1, RtcErrorType::kBadArgument},
                                         {-1, -2, RtcErrorType::kBadArgument},
                                         {-1, -1, RtcErrorType::kOk},
                                         {0, 1, RtcErrorType::kOk},
                                         {1, 0, RtcErrorType::kOk}}) {
    SCOPED_TRACE(testing::Message() << c.audio << " " << c.video);
    CreateDescriptionOptions options;
    options.offer_to_receive_audio = c.audio;
    options.offer_to_receive_video = c.video;
    auto made = Create(connection, false, options);
    EXPECT_EQ(made.ok() ? RtcErrorType::kOk : made.error().type(), c.type);
  }
  // An answer needs a remote offer: stable and have-local-offer refuse with type 6.
  for (SignalingState state : {SignalingState::kStable, SignalingState::kHaveLocalOffer}) {
    HandlerOf(connection).SetSignalingState(state);
    auto answer = Create(connection, true);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().type(), RtcErrorType::kWrongState);
  }
  // Closed: the offer fails with type 6 before the session error is looked at; so does the answer.
  HandlerOf(connection).SetSessionError(SessionErrorKind::kContent, "broken");
  auto errored = Create(connection, false);
  ASSERT_FALSE(errored.ok());
  EXPECT_EQ(errored.error().type(), RtcErrorType::kInternalFailure);
  ConnectionTestPeer::MarkClosed(*connection);
  auto closed = Create(connection, false);
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().type(), RtcErrorType::kWrongState);
  auto closed_answer = Create(connection, true);
  ASSERT_FALSE(closed_answer.ok());
  EXPECT_EQ(closed_answer.error().type(), RtcErrorType::kInternalFailure);  // the session error comes first
}

TEST_F(SectionOptionsTest, ReceiveFieldsAdjustTransceiversInUnifiedMode) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  TransceiverInit sending;
  sending.direction = TransceiverDirection::kSendOnly;
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, sending).ok());
  const auto audio = TransceiversOf(connection)[0];
  {
    LogLines lines(base::LOG_INFO);
    HandlerOf(connection).DropReceiveFromTransceivers(MediaType::kAudio);
    EXPECT_EQ(audio->internal()->direction(), TransceiverDirection::kSendOnly);
    EXPECT_EQ(TransceiversOf(connection)[1]->internal()->direction(), TransceiverDirection::kSendOnly);
    size_t changes = 0;
    for (const std::string& line : lines.lines()) changes += line.find("from sendrecv to sendonly") != std::string::npos;
    EXPECT_EQ(changes, 1u);
  }
  // Nothing receives video: one receive-only video transceiver is added, and only once.
  const size_t before = TransceiversOf(connection).size();
  CreateDescriptionOptions receive_video;
  receive_video.offer_to_receive_video = 1;
  std::unique_ptr<TypedSessionDescription> offer = MustCreate(connection, false, receive_video);
  ASSERT_TRUE(offer);
  ASSERT_EQ(TransceiversOf(connection).size(), before + 1);
  EXPECT_EQ(TransceiversOf(connection).back()->internal()->media_type(), MediaType::kVideo);
  EXPECT_EQ(TransceiversOf(connection).back()->internal()->direction(), TransceiverDirection::kRecvOnly);
  EXPECT_EQ(offer->description()->contents().size(), before + 1);
  ASSERT_TRUE(MustCreate(connection, false, receive_video));
  EXPECT_EQ(TransceiversOf(connection).size(), before + 1);
}

TEST_F(SectionOptionsTest, AnswersWarnAboutReceiveFieldsOnlyInUnifiedMode) {
  for (bool legacy_mode : {false, true}) {
    SCOPED_TRACE(legacy_mode ? "legacy" : "unified");
    Setup setup;
    setup.legacy = legacy_mode;
    std::shared_ptr<RtcPeerConnection> offerer = MakeConnection(setup);
    std::shared_ptr<RtcPeerConnection> answerer = MakeConnection(setup);
    CreateDescriptionOptions both;
    both.offer_to_receive_audio = 1;
    both.offer_to_receive_video = 1;
    std::unique_ptr<TypedSessionDescription> offer = MustCreate(offerer, false, both);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(Apply(answerer, false, CopyOf(*offer, DescriptionType::kOffer)).ok());
    LogLines lines(base::LOG_WARNING);
    EXPECT_TRUE(MustCreate(answerer, true, both));
    size_t warnings = 0;
    for (const std::string& line : lines.lines()) warnings += line.find("option of CreateAnswer") != std::string::npos;
    EXPECT_EQ(warnings, legacy_mode ? 0u : 2u);
  }
}

}  // namespace
}  // namespace rtc
