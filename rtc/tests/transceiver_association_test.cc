// Which transceiver takes each section of an applied description (one section per transceiver),
// how its sender's layers follow the section's simulcast, the channel and data-channel transport
// updates, over real connections.
#include "rtc/peer_connection/transceiver_registry.h"
#include "rtc/tests/signaling_test_support.h"
#include "rtc/transport/data_channel_hub.h"
#include "rtc/transport/media_section_channel.h"

namespace rtc {
namespace {

using Source = ContentSource;

// An entry of `kind` named `mid`, with its own description.
MediaSectionEntry Entry(const std::string& mid, MediaType kind = MediaType::kAudio,
                        MediaDirection direction = MediaDirection::kSendRecv) {
  // The session lives only for this call, so the entry is returned by value. Tests then alter the
  // returned entry's description before they hand it to the handler.
  SessionDescription session;
  MediaSectionDescription& section = AddTestSection(session, mid, kind);
  section.direction = direction;
  return session.contents().front();
}

// The flags come in the order of the sender's encodings, which the tests take to be the order of
// the rids given to WithEncodings. That is how a flag is matched to its layer.
std::vector<bool> ActiveFlags(const std::shared_ptr<TransceiverProxy>& transceiver) {
  std::vector<bool> flags;
  for (const SendEncoding& encoding : transceiver->internal()->sender()->internal()->GetParameters().encodings) {
    flags.push_back(encoding.active);
  }
  return flags;
}

class TransceiverAssociationTest : public SignalingTest {
 protected:
  // A transceiver whose sender has encodings with these rids.
  std::shared_ptr<TransceiverProxy> WithEncodings(const std::shared_ptr<RtcPeerConnection>& connection,
                                                  std::vector<std::string> rids, MediaType kind = MediaType::kVideo) {
    TransceiverInit init;
    for (const std::string& rid : rids) init.send_encodings.push_back(SendEncoding{.rid = rid});
    auto added = connection->AddTransceiver(kind, init);
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not compile
    // in a function that returns one. The new transceiver is taken from the end of the list, where
    // additions go.
    EXPECT_TRUE(added.ok());
    return TransceiversOf(connection).back();
  }
};

TEST_F(TransceiverAssociationTest, ARemoteSectionReusesAFreeAddTrackTransceiverUnlessItHasSimulcast) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescriptionHandler& handler = HandlerOf(connection);
  // Not made by add-track (and, with its track, not one add-track would take over).
  ASSERT_TRUE(connection->AddTransceiver(MediaTrack::Create("audio", "x")).ok());
  ASSERT_TRUE(connection->AddTrack(MediaTrack::Create("audio", "a1"), {"s"}).ok());
  ASSERT_TRUE(connection->AddTrack(MediaTrack::Create("video", "v1"), {"s"}).ok());
  ASSERT_EQ(TransceiversOf(connection).size(), 3u);
  const std::shared_ptr<TransceiverProxy> by_track = TransceiversOf(connection)[1];
  ASSERT_TRUE(by_track->internal()->created_by_add_track());

  // A section that only sends to us still reuses nothing: it does not receive.
  auto sendonly = handler.AssociateTransceiverWithSection(Source::kRemote, SdpType::kOffer, 0,
                                                          Entry("m0", MediaType::kAudio, MediaDirection::kSendOnly),
                                                          nullptr);
  ASSERT_TRUE(sendonly.ok());
  // The add-track transceiver is still free at this point, so being passed over can only come from
  // the section's direction. The section gets a fourth transceiver instead.
  EXPECT_NE(sendonly.value(), by_track);
  EXPECT_EQ(TransceiversOf(connection).size(), 4u);

  // The same kind of section, now sending and receiving, takes the add-track transceiver.
  // Association writes both the section's mid and its index into it, and the count stays at four
  // because nothing was made.
  auto reused = handler.AssociateTransceiverWithSection(Source::kRemote, SdpType::kOffer, 1, Entry("m1"), nullptr);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused.value(), by_track);
  EXPECT_EQ(by_track->internal()->mid(), std::optional<std::string>("m1"));
  EXPECT_EQ(by_track->internal()->mline_index(), std::optional<size_t>(1));
  EXPECT_EQ(TransceiversOf(connection).size(), 4u);

  // The video add-track transceiver is free, but a section with simulcast never takes it.
  MediaSectionEntry simulcast = Entry("m2", MediaType::kVideo);
  // The outer list holds layers and the inner one the alternatives of a layer, each a rid with its
  // paused flag. Here the first layer offers hi or alt, and the second has only lo, which is
  // paused.
  simulcast.description->simulcast.receive_layers = {{{"hi", false}, {"alt", false}}, {{"lo", true}}};
  simulcast.description->streams.push_back(MediaSourceDescription{.id = "remote-track"});
  auto created = handler.AssociateTransceiverWithSection(Source::kRemote, SdpType::kOffer, 2, simulcast, nullptr);
  ASSERT_TRUE(created.ok());
  ASSERT_EQ(TransceiversOf(connection).size(), 5u);
  const std::shared_ptr<TransceiverProxy> made = created.value();
  EXPECT_EQ(made, TransceiversOf(connection).back());
  EXPECT_EQ(made->internal()->direction(), TransceiverDirection::kRecvOnly);
  EXPECT_EQ(made->internal()->receiver()->internal()->id(), "remote-track");  // the section's first stream
  // One encoding per receive group: the first alternative's rid, active unless paused.
  const std::vector<SendEncoding> encodings = made->internal()->sender()->internal()->GetParameters().encodings;
  // Three rids were named, but only two layers: alt is dropped as the second choice of the first
  // layer, so it gets no encoding.
  ASSERT_EQ(encodings.size(), 2u);
  EXPECT_EQ(encodings[0].rid, "hi");
  EXPECT_TRUE(encodings[0].active);
  EXPECT_EQ(encodings[1].rid, "lo");
  EXPECT_FALSE(encodings[1].active);
  EXPECT_FALSE(made->internal()->sender()->internal()->track());
  // Made for an offer: a rollback would remove it again.
  EXPECT_TRUE(connection->transceivers()->SavedStateOf(made).newly_created);

  // Without streams the receiver gets a random id; made for an answer it is not marked new.
  auto for_answer =
      handler.AssociateTransceiverWithSection(Source::kRemote, SdpType::kAnswer, 3, Entry("m3"), nullptr);
  // The add-track transceiver already belongs to m1 by now, so it is no longer free for this
  // section, although the section is audio and receives.
  ASSERT_TRUE(for_answer.ok());
  EXPECT_FALSE(for_answer.value()->internal()->receiver()->internal()->id().empty());
  EXPECT_FALSE(connection->transceivers()->SavedStateOf(for_answer.value()).newly_created);
}

TEST_F(TransceiverAssociationTest, LocalSectionsByMidThenPositionAndTheKindMustMatch) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescriptionHandler& handler = HandlerOf(connection);
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  const auto audio = TransceiversOf(connection)[0];
  const auto video = TransceiversOf(connection)[1];
  // The position is set without a mid, so the look-up for mid "v" finds nothing and has to fall
  // back on index 1. The association then fills in the missing mid.
  video->internal()->set_mline_index(1);

  auto by_index = handler.AssociateTransceiverWithSection(Source::kLocal, SdpType::kOffer, 1,
                                                          Entry("v", MediaType::kVideo), nullptr);
  ASSERT_TRUE(by_index.ok());
  EXPECT_EQ(by_index.value(), video);
  EXPECT_EQ(video->internal()->mid(), std::optional<std::string>("v"));

  // Neither the mid "x" nor position 5 belongs to a transceiver, so both look-ups fail. A remote
  // section in this place would have got a new transceiver.
  auto none = handler.AssociateTransceiverWithSection(Source::kLocal, SdpType::kOffer, 5, Entry("x"), nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().type(), RtcErrorType::kBadArgument);
  EXPECT_EQ(TransceiversOf(connection).size(), 2u);  // a local section never makes one

  // The mid alone leads to the audio transceiver, as no position was set on it. The kind is
  // compared after the match, so a video section with this mid is an error and does not go on to
  // look for another transceiver.
  audio->internal()->set_mid("a");
  auto wrong_kind = handler.AssociateTransceiverWithSection(Source::kLocal, SdpType::kOffer, 0,
                                                            Entry("a", MediaType::kVideo), nullptr);
  ASSERT_FALSE(wrong_kind.ok());
  EXPECT_EQ(wrong_kind.error().type(), RtcErrorType::kBadArgument);
  // An unmatched section gives the same error type, so the end of the message is what shows that
  // the kind check failed here.
  EXPECT_TRUE(wrong_kind.error().message().ends_with("on type.")) << wrong_kind.error().message();
}

// The registry's look-up by mid follows every change of a mid and of the list, and finds the first
// transceiver of a mid that two share.
TEST_F(TransceiverAssociationTest, TransceiversByMidFollowTheirMids) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  const auto transceivers = TransceiversOf(connection);
  TransceiverRegistry& registry = *connection->transceivers();
  // This look-up comes before any mid is set. A registry that remembers its results must not keep
  // this miss, because the same mid has to be found a few lines later.
  EXPECT_EQ(registry.FindTransceiverByMid("0"), nullptr);
  // The mids are set on the transceivers themselves and not through the registry, so the registry
  // has to notice such changes without a call of its own.
  transceivers[0]->internal()->set_mid("0");
  transceivers[1]->internal()->set_mid("1");
  EXPECT_EQ(registry.FindTransceiverByMid("0"), transceivers[0]);
  EXPECT_EQ(registry.FindTransceiverByMid("1"), transceivers[1]);
  EXPECT_EQ(registry.FindTransceiverByMid("2"), nullptr);
  transceivers[1]->internal()->set_mid("2");  // a mid changed after a look-up
  EXPECT_EQ(registry.FindTransceiverByMid("1"), nullptr);
  EXPECT_EQ(registry.FindTransceiverByMid("2"), transceivers[1]);
  transceivers[2]->internal()->set_mid("0");  // two with one mid: the first
  EXPECT_EQ(registry.FindTransceiverByMid("0"), transceivers[0]);
  // With its mid cleared, the first transceiver no longer hides the third, which has held the same
  // mid since the step before. An index that kept one transceiver per mid and merely erased it
  // here would miss the third.
  transceivers[0]->internal()->set_mid(std::nullopt);
  EXPECT_EQ(registry.FindTransceiverByMid("0"), transceivers[2]);
  ASSERT_TRUE(registry.RemoveTransceiver(transceivers[2]));
  EXPECT_EQ(registry.FindTransceiverByMid("0"), nullptr);
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  const auto added = TransceiversOf(connection).back();
  added->internal()->set_mid("");
  EXPECT_EQ(registry.FindTransceiverByMid(""), added);
}

TEST_F(TransceiverAssociationTest, OffersRecordThePlaceATransceiverHadOnlyWhenItChanges) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescriptionHandler& handler = HandlerOf(connection);
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  const auto audio = TransceiversOf(connection)[0];
  TransceiverRegistry& registry = *connection->transceivers();
  audio->internal()->set_mid("a");
  audio->internal()->set_mline_index(0);

  ASSERT_TRUE(handler.AssociateTransceiverWithSection(Source::kLocal, SdpType::kOffer, 0, Entry("a"), nullptr).ok());
  EXPECT_TRUE(registry.saved_states().empty());  // same mid, same position: nothing to restore
  // The answer moves the transceiver from index 0 to 2 without a record. That makes 2, not 0, the
  // place the next offer has to save.
  ASSERT_TRUE(handler.AssociateTransceiverWithSection(Source::kLocal, SdpType::kAnswer, 2, Entry("a"), nullptr).ok());
  EXPECT_TRUE(registry.saved_states().empty());  // answers record nothing
  ASSERT_TRUE(handler.AssociateTransceiverWithSection(Source::kLocal, SdpType::kOffer, 3, Entry("a"), nullptr).ok());
  ASSERT_EQ(registry.saved_states().size(), 1u);
  // The record is taken before the offer writes its own index: it holds mid "a" and index 2, while
  // the transceiver itself already stands at 3.
  const TransceiverSavedState& saved = registry.saved_states().at(audio);
  EXPECT_TRUE(saved.has_media_section);
  EXPECT_EQ(saved.mid, std::optional<std::string>("a"));
  EXPECT_EQ(saved.mline_index, std::optional<size_t>(2));
  EXPECT_EQ(audio->internal()->mline_index(), std::optional<size_t>(3));
}

TEST_F(TransceiverAssociationTest, SimulcastLayersOfTheSectionDriveTheEncodings) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescriptionHandler& handler = HandlerOf(connection);
  const auto video = WithEncodings(connection, {"a", "b", "c"});
  video->internal()->set_mid("v");

  // Layer b paused, c named by no layer.
  MediaSectionEntry local = Entry("v", MediaType::kVideo);
  // For a local section the send layers count, since they describe what this side's sender puts
  // out. Encoding a is named and active, b is named but paused, and c is not named at all, which
  // gives true, false, false.
  local.description->simulcast.send_layers = {{{"a", false}}, {{"b", true}}};
  local.description->rtp_header_extensions.push_back({std::string(kRidUri), 4, false});
  ASSERT_TRUE(handler.AssociateTransceiverWithSection(Source::kLocal, SdpType::kOffer, 0, local, nullptr).ok());
  EXPECT_EQ(ActiveFlags(video), (std::vector<bool>{true, false, false}));

  // Remote: the receive layers count; b resumes.
  MediaSectionEntry remote = Entry("v", MediaType::kVideo);
  remote.description->simulcast.receive_layers = {{{"a", false}}, {{"b", false}}};
  // Without this extension the answer would count as refusing simulcast, as a case of the next
  // test shows. Only the first encoding would then stay active, and b would not resume.
  remote.description->rtp_header_extensions.push_back({std::string(kRidUri), 4, false});
  // The local section goes along as the last argument, so that the answer can be judged against
  // what was offered. Encoding c stays off, because the answer names no layer for it either.
  ASSERT_TRUE(handler.AssociateTransceiverWithSection(Source::kRemote, SdpType::kAnswer, 0, remote, &local).ok());
  EXPECT_EQ(ActiveFlags(video), (std::vector<bool>{true, true, false}));
}

TEST_F(TransceiverAssociationTest, AnAnswerThatRefusesSimulcastLeavesOnlyTheFirstEncoding) {
  MediaSectionEntry offered = Entry("v", MediaType::kVideo);
  offered.description->simulcast.send_layers = {{{"a", false}}, {{"b", false}}, {{"c", false}}};
  struct Case {
    std::string name;
    bool answer_simulcast;
    bool answer_rid_extension;
    std::vector<bool> active;
  };
  // Each case gives the answer's simulcast, its stream-id extension and the expected flags. Taking
  // up simulcast needs both: if either is missing, b and c are switched off and a goes on alone,
  // so the sender still has one active encoding.
  const std::vector<Case> cases = {
      {"no simulcast", false, true, {true, false, false}},
      {"simulcast without the stream-id extension", true, false, {true, false, false}},
      {"simulcast taken up", true, true, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new connection, because the flags are kept in the sender's parameters and
    // those switched off by one case would carry over into the next.
    std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
    const auto video = WithEncodings(connection, {"a", "b", "c"});
    video->internal()->set_mid("v");
    MediaSectionEntry answer = Entry("v", MediaType::kVideo);
    if (c.answer_simulcast) answer.description->simulcast.receive_layers = {{{"a", false}}, {{"b", false}}, {{"c", false}}};
    if (c.answer_rid_extension) answer.description->rtp_header_extensions.push_back({std::string(kRidUri), 4, false});
    ASSERT_TRUE(
        HandlerOf(connection).AssociateTransceiverWithSection(Source::kRemote, SdpType::kAnswer, 0, answer, &offered).ok());
    EXPECT_EQ(ActiveFlags(video), c.active);
  }
}

TEST_F(TransceiverAssociationTest, ChannelsAndTheDataChannelTransport) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescriptionHandler& handler = HandlerOf(connection);
  ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  const auto audio = TransceiversOf(connection)[0];

  // Rejected without a channel: nothing happens. Accepted: a channel, kept while the section is;
  // rejected again: the channel goes.
  MediaSectionEntry rejected = Entry("a");
  rejected.rejected = true;
  EXPECT_TRUE(handler.UpdateTransceiverChannel(audio, rejected).ok());
  EXPECT_FALSE(audio->internal()->channel());
  ASSERT_TRUE(handler.UpdateTransceiverChannel(audio, Entry("a")).ok());
  // The pointer is kept to compare identity: the second accepted update must leave this very
  // channel in place and not build an equal one. It is not used after the rejection below, which
  // takes the channel away.
  MediaSectionChannel* channel = audio->internal()->channel();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->media_type(), MediaType::kAudio);
  EXPECT_TRUE(handler.UpdateTransceiverChannel(audio, Entry("a")).ok());
  EXPECT_EQ(audio->internal()->channel(), channel);
  EXPECT_TRUE(handler.UpdateTransceiverChannel(audio, rejected).ok());
  EXPECT_FALSE(audio->internal()->channel());

  // The data section: set up fails without a transport (type 10); rejected, the channels hear
  // type 11 with the data-channel detail.
  EXPECT_EQ(handler.UpdateDataChannelTransport(Source::kRemote, Entry("d", MediaType::kData)).type(),
            RtcErrorType::kInternalFailure);
  // The channel is opened after the failed set-up and before the rejection, so that there is a
  // channel for the rejection to reach. Opening it works without a transport.
  auto opened = connection->data_channel_hub()->OpenDataChannel("chat", DataChannelSettings());
  ASSERT_TRUE(opened.ok());
  MediaSectionEntry rejected_data = Entry("d", MediaType::kData);
  rejected_data.rejected = true;
  // Rejecting the section is a valid outcome, so the call itself succeeds; the failure is reported
  // on the open channel instead, with a message that names the section's mid.
  EXPECT_TRUE(handler.UpdateDataChannelTransport(Source::kRemote, rejected_data).ok());
  const RtcErrorRecord& error = opened.value().channel->error();
  EXPECT_EQ(error.type(), RtcErrorType::kOperationErrorWithData);
  EXPECT_EQ(error.detail().kind, kDataChannelFailureDetail);
  EXPECT_FALSE(error.detail().cause_present);
  EXPECT_NE(error.message().find("mid=d"), std::string::npos) << error.message();
  // Neither the failed set-up nor the rejected section may leave its mid behind as the
  // connection's data section.
  EXPECT_FALSE(connection->data_channel_section_id());
}

// Two connections through their handlers: the answerer's add-track transceiver takes the offered
// audio section, a new receive-only one the video section; both get channels on their transports.
TEST_F(TransceiverAssociationTest, AnOfferedSectionFindsTheAnswerersTransceivers) {
  std::shared_ptr<RtcPeerConnection> offerer = MakeConnection();
  std::shared_ptr<RtcPeerConnection> answerer = MakeConnection();
  ASSERT_TRUE(offerer->AddTrack(MediaTrack::Create("audio", "a"), {"s"}).ok());
  ASSERT_TRUE(offerer->AddTrack(MediaTrack::Create("video", "v"), {"s"}).ok());
  // The answerer adds only an audio track, and does so before the offer arrives. The offered audio
  // section can therefore reuse a transceiver, while the video section finds none and needs a new
  // one.
  ASSERT_TRUE(answerer->AddTrack(MediaTrack::Create("audio", "mine"), {"t"}).ok());
  std::unique_ptr<TypedSessionDescription> offer = MustCreate(offerer, false);
  ASSERT_TRUE(offer);
  // Each side applies the offer from its own point of view: the second argument is true for a
  // local description and false for a remote one. Both get a copy, so the offer itself stays at
  // hand for the second call.
  ASSERT_TRUE(Apply(offerer, true, CopyOf(*offer, DescriptionType::kOffer)).ok());
  ASSERT_TRUE(Apply(answerer, false, CopyOf(*offer, DescriptionType::kOffer)).ok());
  // The answerer's own transceiver comes first, as it existed before the offer, and the one made
  // for video follows. Their mids "0" and "1" match the order of the offered sections.
  const auto transceivers = TransceiversOf(answerer);
  ASSERT_EQ(transceivers.size(), 2u);
  EXPECT_EQ(transceivers[0]->internal()->mid(), std::optional<std::string>("0"));
  EXPECT_EQ(transceivers[1]->internal()->mid(), std::optional<std::string>("1"));
  EXPECT_EQ(transceivers[1]->internal()->direction(), TransceiverDirection::kRecvOnly);
  EXPECT_EQ(transceivers[1]->internal()->receiver()->internal()->id(), "v");  // the offered track's id
  // The channels are there once the remote offer is applied, before an answer has been created.
  for (const auto& transceiver : transceivers) EXPECT_TRUE(transceiver->internal()->channel());

  // The answer can be created only now that the answerer holds the offer. It is applied locally
  // there first, then remotely at the offerer, whose exchange it completes and whose state returns
  // to stable.
  std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(Apply(answerer, true, CopyOf(*answer, DescriptionType::kAnswer)).ok());
  ASSERT_TRUE(Apply(offerer, false, CopyOf(*answer, DescriptionType::kAnswer)).ok());
  EXPECT_EQ(HandlerOf(offerer).signaling_state(), SignalingState::kStable);
}

}  // namespace
}  // namespace rtc
