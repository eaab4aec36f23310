// Applying descriptions between two real handlers whose offers and answers go through the SDP
// writer and parser: the states and descriptions they reach, what the transceivers, senders,
// receivers and remote streams become, the notifications in their order, rollback, the
// negotiation-needed check, legacy channels, senders and streams, the push-down of media
// descriptions and the payload-type routing decision.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/peer_connection/set_description_observer.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/sdp/sdp_writer.h"
#include "rtc/tests/signaling_test_support.h"
#include "rtc/transport/media_section_channel.h"
#include "rtc/transport/section_transport_controller.h"
#include "rtc/transport/section_transport_set.h"

namespace rtc {
namespace {

// What the connection tells its application, as lines in the order they came.
class EventLog final : public PeerConnectionObserver {
 public:
  void OnSignalingChange(int32_t state) override {
    lines.push_back("state " + std::string(SignalingStateName(static_cast<SignalingState>(state))));
  }
  void OnNegotiationNeededEvent(uint32_t id) override { lines.push_back("negotiation " + std::to_string(id)); }
  void OnIceConnectionChange(IceConnectionState state) override {
    lines.push_back("ice " + std::to_string(static_cast<int>(state)));
  }
  void OnTrack(std::shared_ptr<RtpTransceiverInterface> transceiver) override {
    // A transceiver without a mid is logged as "-", which keeps the line readable and distinct
    // from any numbered section.
    lines.push_back("track " + transceiver->mid().value_or("-"));
  }
  void OnAddTrack(std::shared_ptr<RtpReceiverInterface> receiver,
                  const std::vector<std::shared_ptr<MediaStream>>& streams) override {
    // The receiver id comes first and each stream id follows after a space, as in "track-added mic
    // s". Tests search for " s1" with the space for that reason.
    std::string line = "track-added " + receiver->id();
    for (const auto& stream : streams) line += " " + stream->id();
    lines.push_back(line);
  }
  void OnRemoveTrack(std::shared_ptr<RtpReceiverInterface> receiver) override {
    lines.push_back("track-removed " + receiver->id());
  }
  void OnAddStream(std::shared_ptr<MediaStream> stream) override { lines.push_back("stream-added " + stream->id()); }
  void OnRemoveStream(std::shared_ptr<MediaStream> stream) override {
    lines.push_back("stream-removed " + stream->id());
  }

  // Hands out the lines and leaves the log empty, so the next call shows only what happened in
  // between. Reading `lines` directly keeps them.
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

// The description as the peer reads it: written to SDP and parsed back.
std::unique_ptr<TypedSessionDescription> ThroughText(const TypedSessionDescription& made,
                                                     std::optional<DescriptionType> type = std::nullopt) {
  // The text does not say whether it is an offer or an answer, so the type is carried over from
  // `made` unless the caller gives another. Only the description, session id and version are
  // copied from the parse; candidates held beside the description are not, and a test that needs
  // them must add them itself.
  const std::string text = WriteSdpText(made.signaling());
  SignalingSessionDescription parsed;
  SdpErrorReport report;
  EXPECT_TRUE(ParseSdpDescription(text, &parsed, &report)) << text;
  // A text that does not parse is reported as a failure above, and the caller then gets null
  // instead of a half-filled description.
  if (!parsed.description()) return nullptr;
  return std::make_unique<TypedSessionDescription>(type.value_or(made.type()), parsed.description()->Clone(),
                                                   parsed.session_id(), parsed.session_version());
}

// Works on a copy, so filtering leaves the log as it was. The prefix is plain text: "track" keeps
// "track 0" as well as "track-added ..." and "track-removed ...", while "track-added" keeps only
// the additions.
std::vector<std::string> Of(std::vector<std::string> lines, std::string_view prefix) {
  std::erase_if(lines, [&](const std::string& line) { return line.rfind(prefix, 0) != 0; });
  return lines;
}

// Drives connections through complete exchanges. Each step passes its description through
// ThroughText, so the handlers see what a peer could read from text, and tests bend the parsed
// form where they need an unusual peer.
class DescriptionApplyTest : public SignalingTest {
 protected:
  // A null log is allowed and gives a connection without an observer, for tests that look only at
  // results.
  std::shared_ptr<RtcPeerConnection> Make(EventLog* log, bool legacy = false) {
    Setup setup;
    setup.observer = log;
    setup.legacy = legacy;
    setup.implicit_rollback = true;  // crossing offers roll the local one back
    return MakeConnection(setup);
  }
  std::unique_ptr<TypedSessionDescription> Offer(const std::shared_ptr<RtcPeerConnection>& connection,
                                                 const CreateDescriptionOptions& options = {}) {
    return MustCreate(connection, false, options);
  }
  // Offer and answer through text; `edit_offer` and `edit_answer` change what the peer reads.
  void Negotiate(const std::shared_ptr<RtcPeerConnection>& offerer, const std::shared_ptr<RtcPeerConnection>& answerer,
                 const std::function<void(SessionDescription&)>& edit_offer = {},
                 const std::function<void(SessionDescription&)>& edit_answer = {}) {
    // The offer is parsed once for each side, because Apply takes ownership of what it gets. The
    // edits touch only the copy for the other side, so the two ends can be made to disagree. A
    // failed ASSERT here returns from Negotiate alone; the test that called it goes on.
    std::unique_ptr<TypedSessionDescription> offer = Offer(offerer);
    ASSERT_TRUE(offer);
    ASSERT_TRUE(Apply(offerer, true, ThroughText(*offer)).ok());
    std::unique_ptr<TypedSessionDescription> remote_offer = ThroughText(*offer);
    if (edit_offer) edit_offer(*remote_offer->description());
    RtcErrorRecord applied = Apply(answerer, false, std::move(remote_offer));
    ASSERT_TRUE(applied.ok()) << applied.message();
    // The answer can only be created once the remote offer is in place, since it is built in reply
    // to it.
    std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(Apply(answerer, true, ThroughText(*answer)).ok());
    std::unique_ptr<TypedSessionDescription> remote_answer = ThroughText(*answer);
    if (edit_answer) edit_answer(*remote_answer->description());
    applied = Apply(offerer, false, std::move(remote_answer));
    ASSERT_TRUE(applied.ok()) << applied.message();
  }
  static std::unique_ptr<TypedSessionDescription> Rollback() {
    // The type carries the request. The description is empty but present, which keeps this apart
    // from the case of having no description at all.
    return std::make_unique<TypedSessionDescription>(DescriptionType::kRollback, std::make_unique<SessionDescription>());
  }
  // The order fixes the sections: audio becomes section 0 and video section 1, which tests rely on
  // when they index contents() or name mids.
  void AddAudioAndVideo(const std::shared_ptr<RtcPeerConnection>& connection) {
    ASSERT_TRUE(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
    ASSERT_TRUE(connection->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  }
  // Transceivers and senders are handed out as proxies; internal() reaches the objects behind
  // them, whose sources and stream ids the tests inspect. The result is a reference, so the
  // transceiver has to stay alive while it is used.
  RtpSender& SenderOf(const std::shared_ptr<TransceiverProxy>& transceiver) {
    return *transceiver->internal()->sender()->internal();
  }
  // Runs `f` on the worker thread and waits for its result, so callers may capture locals by
  // reference. Channel state is read this way.
  template <typename F>
  auto OnWorker(F f) {
    return BlockingCall(*worker_, std::move(f));
  }
};

TEST_F(DescriptionApplyTest, LocalOfferThenRemoteAnswerPromotesBothAndDecidesTheRolesOnce) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  AddAudioAndVideo(offerer);
  SessionDescriptionHandler& ours = HandlerOf(offerer);
  SessionDescriptionHandler& theirs = HandlerOf(answerer);

  std::unique_ptr<TypedSessionDescription> first = Offer(offerer);
  ASSERT_TRUE(Apply(offerer, true, ThroughText(*first)).ok());
  EXPECT_EQ(ours.signaling_state(), SignalingState::kHaveLocalOffer);
  EXPECT_EQ(ours.initial_offerer(), true);
  EXPECT_EQ(ours.is_caller(), true);
  // A second offer replaces the pending one; the roles stay.
  std::unique_ptr<TypedSessionDescription> second = Offer(offerer);
  // Replacing an offer is allowed while the first is still pending, and needs no rollback between
  // them.
  ASSERT_TRUE(Apply(offerer, true, ThroughText(*second)).ok());
  ASSERT_TRUE(ours.pending_local_description());
  // Both offers describe the same sections, so the session version is what tells which one is
  // pending.
  EXPECT_EQ(ours.pending_local_description()->signaling().session_version(), second->signaling().session_version());
  EXPECT_NE(first->signaling().session_version(), second->signaling().session_version());
  // An offer alone never becomes current; that takes the answer.
  EXPECT_FALSE(ours.current_local_description());

  ASSERT_TRUE(Apply(answerer, false, ThroughText(*second)).ok());
  EXPECT_EQ(theirs.signaling_state(), SignalingState::kHaveRemoteOffer);
  std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
  ASSERT_TRUE(Apply(answerer, true, ThroughText(*answer)).ok());
  EXPECT_EQ(theirs.is_caller(), false);
  EXPECT_EQ(theirs.initial_offerer(), false);
  ASSERT_TRUE(Apply(offerer, false, ThroughText(*answer)).ok());

  // The answer must have moved both halves on both sides: each pending slot is empty and each
  // current slot is filled.
  for (SessionDescriptionHandler* side : {&ours, &theirs}) {
    EXPECT_EQ(side->signaling_state(), SignalingState::kStable);
    EXPECT_TRUE(side->current_local_description());
    EXPECT_TRUE(side->current_remote_description());
    EXPECT_FALSE(side->pending_local_description());
    EXPECT_FALSE(side->pending_remote_description());
  }
  // Two local offers were set, but only the first changed the state, so only one have-local-offer
  // line appears.
  EXPECT_EQ(Of(offerer_log.lines, "state"), (std::vector<std::string>{"state have-local-offer", "state stable"}));
  EXPECT_EQ(Of(answerer_log.lines, "state"), (std::vector<std::string>{"state have-remote-offer", "state stable"}));
  // The remote answer starts the ICE checks; the remote offer did not.
  EXPECT_EQ(Of(offerer_log.lines, "ice"), (std::vector<std::string>{"ice 1"}));
  EXPECT_EQ(Of(answerer_log.lines, "ice"), std::vector<std::string>());
}

TEST_F(DescriptionApplyTest, TwoSectionsSignalingOneSourceFailAfterTheStateMovedAndLeaveASessionError) {
  EventLog log;
  auto connection = Make(&log);
  AddAudioAndVideo(connection);
  SessionDescriptionHandler& handler = HandlerOf(connection);
  std::unique_ptr<TypedSessionDescription> offer = Offer(connection);
  ASSERT_TRUE(offer);
  // Gives the second section the first source of the first one. Its source groups are cleared
  // because they could still name the sources just replaced, and the test wants exactly one thing
  // wrong.
  auto same_source = [](TypedSessionDescription& description) {
    std::vector<MediaSectionEntry>& sections = description.description()->contents();
    ASSERT_FALSE(sections[0].description->streams.empty());
    ASSERT_FALSE(sections[1].description->streams.empty());
    sections[1].description->streams[0].ssrcs = {sections[0].description->streams[0].ssrcs[0]};
    sections[1].description->streams[0].ssrc_groups.clear();
  };
  std::unique_ptr<TypedSessionDescription> twice = ThroughText(*offer);
  same_source(*twice);
  // Collected in a statement of its own, since the next call moves the description away.
  const BundleGroupsBySection groups = CollectBundleGroupsBySection(*twice->description());
  // Calling the commit directly shows its own error, before the set-local path wraps it.
  RtcErrorRecord committed = handler.CommitLocalDescription(std::move(twice), groups);
  EXPECT_EQ(committed.type(), RtcErrorType::kBadArgument);
  EXPECT_NE(committed.message().find("signaled twice"), std::string::npos) << committed.message();
  // The state has already moved when the sources are checked, and the failure does not move it
  // back.
  EXPECT_EQ(handler.signaling_state(), SignalingState::kHaveLocalOffer);

  // Through set-local the failed commit becomes a session error that later requests meet.
  std::unique_ptr<TypedSessionDescription> again = ThroughText(*offer);
  same_source(*again);
  RtcErrorRecord failed = Apply(connection, true, std::move(again));
  EXPECT_EQ(failed.type(), RtcErrorType::kInternalFailure);
  // The same fault through the full path has another type and a prefix naming the operation. The
  // cause of the first call follows inside the message.
  EXPECT_EQ(failed.message().rfind("Could not set local offer description: ", 0), 0u) << failed.message();
  EXPECT_EQ(handler.session_error(), SessionErrorKind::kContent);
  // This offer has nothing wrong with it. It is refused because the earlier failure is remembered,
  // which keeps the handler from building on a half-applied description.
  RtcErrorRecord refused = Apply(connection, true, ThroughText(*offer));
  EXPECT_EQ(refused.type(), RtcErrorType::kInternalFailure);
  EXPECT_EQ(refused.message(), handler.DescribeSessionError());
}

// A locally rejected section stops its transceiver (for good in an answer) and its sender sends
// nothing.
TEST_F(DescriptionApplyTest, ALocallyRejectedSectionStopsItsTransceiverAndSilencesItsSender) {
  // The expected flags for the audio transceiver: an offer only begins the stop, as the peer has
  // yet to agree, while an answer completes it.
  struct Case {
    DescriptionType type;
    bool stopping, stopped;
  };
  for (const Case& c : {Case{DescriptionType::kOffer, true, false}, Case{DescriptionType::kAnswer, true, true}}) {
    SCOPED_TRACE(std::string(DescriptionTypeName(c.type)));
    EventLog offerer_log, answerer_log;
    auto offerer = Make(&offerer_log);
    auto answerer = Make(&answerer_log);
    // Audio second: the first section of the bundle cannot be rejected on its own.
    for (const auto& connection : {offerer, answerer}) {
      // Both sides add tracks, so the answerer's senders have something to send too, and a source
      // of 0 later can only come from the rejection. Video goes first and so takes section 0.
      ASSERT_TRUE(connection->AddTrack(MediaTrack::Create("video", "camera"), {"s"}).ok());
      ASSERT_TRUE(connection->AddTrack(MediaTrack::Create("audio", "mic"), {"s"}).ok());
    }
    std::shared_ptr<RtcPeerConnection> side = offerer;
    std::unique_ptr<TypedSessionDescription> local = Offer(offerer);
    // For the answer case the offer must first be set on both sides; `side` and `local` then
    // switch to the answerer, and the edit below works on either.
    if (c.type == DescriptionType::kAnswer) {
      ASSERT_TRUE(Apply(offerer, true, ThroughText(*local)).ok());
      ASSERT_TRUE(Apply(answerer, false, ThroughText(*local)).ok());
      local = MustCreate(answerer, true);
      side = answerer;
    }
    std::unique_ptr<TypedSessionDescription> edited = ThroughText(*local);
    edited->description()->contents()[1].rejected = true;  // audio
    RtcErrorRecord applied = Apply(side, true, std::move(edited));
    ASSERT_TRUE(applied.ok()) << applied.message();
    std::vector<std::shared_ptr<TransceiverProxy>> transceivers = TransceiversOf(side);
    auto video = std::find_if(transceivers.begin(), transceivers.end(),
                              [](const auto& t) { return t->internal()->mid() == std::optional<std::string>("0"); });
    auto audio = std::find_if(transceivers.begin(), transceivers.end(),
                              [](const auto& t) { return t->internal()->mid() == std::optional<std::string>("1"); });
    ASSERT_NE(video, transceivers.end());
    // The video section was left alone, so its sender must keep a real source; this shows that the
    // silence is limited to the rejected section.
    EXPECT_NE(SenderOf(*video).ssrc(), 0u);
    if (c.stopped) {
      // A stopped transceiver whose section is rejected leaves the list once the answer is set.
      EXPECT_EQ(audio, transceivers.end());
      // With the audio transceiver out of the list the iterator is the end, and the checks below
      // would dereference it.
      continue;
    }
    ASSERT_NE(audio, transceivers.end());
    EXPECT_EQ((*audio)->internal()->stopping(), c.stopping);
    EXPECT_EQ((*audio)->internal()->stopped(), c.stopped);
    // A source of 0 is how a sender that sends nothing appears here.
    EXPECT_EQ(SenderOf(*audio).ssrc(), 0u);
  }
}

TEST_F(DescriptionApplyTest, ChangedCredentialsAreARestartInARemoteOfferOnly) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  AddAudioAndVideo(offerer);
  Negotiate(offerer, answerer);
  CreateDescriptionOptions restart;
  // Asks for new credentials in every section of the offer; the loop below takes the change back
  // for one of them.
  restart.ice_restart = true;
  std::unique_ptr<TypedSessionDescription> offer = Offer(offerer, restart);
  ASSERT_TRUE(Apply(offerer, true, ThroughText(*offer)).ok());
  // Section 1 keeps its old credentials in what the peer reads; section 0 changes.
  std::unique_ptr<TypedSessionDescription> remote = ThroughText(*offer);
  const TypedSessionDescription& before = *HandlerOf(answerer).current_remote_description();
  for (TransportInfo& info : remote->description()->transport_infos()) {
    // Section 0 is skipped and keeps its new credentials, so the answerer sees exactly one section
    // that changed.
    if (info.content_name != "1") continue;
    const TransportInfo* old = FindTransportInfoByName(*before.description(), "1");
    if (old) info.description = old->description;
  }
  ASSERT_TRUE(Apply(answerer, false, std::move(remote)).ok());
  // The restart is found by comparing each section's credentials with the last remote description,
  // not by a flag in the offer. Only "0" differs, so only "0" is listed.
  EXPECT_EQ(HandlerOf(answerer).pending_ice_restarts(), (std::set<std::string>{"0"}));
  std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
  ASSERT_TRUE(Apply(answerer, true, ThroughText(*answer)).ok());
  EXPECT_TRUE(HandlerOf(answerer).pending_ice_restarts().empty());  // the local answer ends them
  // The answer carries new credentials for section 0 too: not a restart on this side.
  ASSERT_TRUE(Apply(offerer, false, ThroughText(*answer)).ok());
  EXPECT_TRUE(HandlerOf(offerer).pending_ice_restarts().empty());
}

// Remote candidates inside a description reach the transports; what is logged about them
// names neither their addresses nor their ports.
TEST_F(DescriptionApplyTest, CandidatesOfARemoteDescriptionAreLoggedWithoutAddresses) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  std::unique_ptr<TypedSessionDescription> offer = Offer(offerer);
  std::string text = WriteSdpText(offer->signaling());
  // Finds the first ice-pwd line, which lies in the only section. The candidate goes in after that
  // line's newline, so it becomes an attribute of that section.
  const size_t at = text.find("a=ice-pwd:");
  ASSERT_NE(at, std::string::npos);
  text.insert(text.find('\n', at) + 1, "a=candidate:1 1 udp 2122260223 192.0.2.77 50777 typ host generation 0\r\n");
  SignalingSessionDescription parsed;
  SdpErrorReport report;
  ASSERT_TRUE(ParseSdpDescription(text, &parsed, &report));
  // Makes sure the parser accepted the inserted line; without this the later log checks could fail
  // for the wrong reason.
  ASSERT_EQ(parsed.candidates(0).count(), 1u);
  // Built by hand instead of through ThroughText, which would leave the candidates behind.
  auto remote = std::make_unique<TypedSessionDescription>(DescriptionType::kOffer, parsed.description()->Clone(),
                                                          parsed.session_id(), parsed.session_version());
  for (const auto& candidate : parsed.candidates(0).list()) {
    // The parsed description owns its candidates, so each is remade as a new object for the
    // description that is handed on.
    remote->signaling().mutable_candidates(0).Add(std::make_unique<SdpIceCandidate>(
        candidate->sdp_mid(), candidate->sdp_mline_index(), candidate->candidate()));
  }
  // Started just before the remote offer and at the most detailed level, so that an address logged
  // at a low severity would be caught as well.
  LogLines lines(base::LOG_VERBOSE);
  ASSERT_TRUE(Apply(answerer, false, std::move(remote)).ok());
  // They wait for the local answer.
  EXPECT_EQ(lines.CountContaining("remote candidate"), 0u);
  ASSERT_TRUE(Apply(answerer, true, ThroughText(*MustCreate(answerer, true))).ok());
  // The log gives the number of candidates, which is enough to follow what happened; the two
  // checks after it hold for every line since the collector was started.
  EXPECT_EQ(lines.CountContaining("Adding 1 remote candidate"), 1u);
  EXPECT_EQ(lines.CountContaining("192.0.2.77"), 0u);
  EXPECT_EQ(lines.CountContaining("50777"), 0u);
}

TEST_F(DescriptionApplyTest, TrackAndStreamNotificationsComeInTheirOrder) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  ASSERT_TRUE(offerer->AddTrack(MediaTrack::Create("audio", "mic"), {"s1"}).ok());
  Negotiate(offerer, answerer);
  std::vector<std::string> events = answerer_log.Take();
  // State changes are covered by other tests. Removing them leaves just the order of track,
  // receiver and stream.
  std::erase_if(events, [](const std::string& line) { return line.rfind("state", 0) == 0; });
  ASSERT_EQ(events.size(), 3u) << testing::PrintToString(events);
  EXPECT_EQ(events[0], "track 0");
  EXPECT_EQ(events[1].rfind("track-added ", 0), 0u);
  EXPECT_NE(events[1].find(" s1"), std::string::npos);
  // The stream is announced after the receiver that caused it to be made, though the receiver's
  // own line already names it.
  EXPECT_EQ(events[2], "stream-added s1");
  ASSERT_EQ(HandlerOf(answerer).remote_streams()->count(), 1u);

  // A renegotiation that keeps receiving tells nothing again.
  Negotiate(offerer, answerer);
  // The filter covers tracks given, added and removed, so the repeated negotiation must cause none
  // of the three.
  EXPECT_EQ(Of(answerer_log.Take(), "track"), std::vector<std::string>());

  // The offerer stops sending: the answerer's receiver leaves s1, which goes.
  ASSERT_TRUE(TransceiversOf(offerer)[0]->internal()->SetDirectionWithError(2).ok());
  Negotiate(offerer, answerer);
  events = answerer_log.Take();
  std::erase_if(events, [](const std::string& line) { return line.rfind("state", 0) == 0; });
  // The removals keep the same order as the additions: first the receiver's track, then the stream
  // that has become empty.
  ASSERT_EQ(events.size(), 2u) << testing::PrintToString(events);
  EXPECT_EQ(events[0].rfind("track-removed ", 0), 0u);
  EXPECT_EQ(events[1], "stream-removed s1");
  EXPECT_EQ(HandlerOf(answerer).remote_streams()->count(), 0u);
}

TEST_F(DescriptionApplyTest, ASectionWithoutStreamIdsJoinsTheDefaultStreamOnlyWithoutPerSectionMsid) {
  for (int32_t signaling : {kMsidSignalingSsrcAttribute, kMsidSignalingMediaSection}) {
    SCOPED_TRACE(signaling);
    EventLog offerer_log, answerer_log;
    auto offerer = Make(&offerer_log);
    auto answerer = Make(&answerer_log);
    ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
    std::unique_ptr<TypedSessionDescription> offer = ThroughText(*Offer(offerer));
    // Set on the parsed description, because the text written from a real offer would always carry
    // the writer's own choice.
    offer->description()->msid_signaling = signaling;
    for (MediaSourceDescription& stream : offer->description()->contents()[0].description->streams) {
      // Leaves the sources in place and removes only the stream names, so the section still sends
      // but no longer says where it belongs.
      stream.stream_ids.clear();
    }
    ASSERT_TRUE(Apply(answerer, false, std::move(offer)).ok());
    const auto receiver = TransceiversOf(answerer)[0]->internal()->receiver()->internal();
    // With msid given per section, missing ids really mean no stream. With source attributes they
    // may just mean a peer that cannot say, so the receiver is put in the default stream.
    if (signaling == kMsidSignalingMediaSection) {
      EXPECT_TRUE(receiver->streams().empty());
      EXPECT_FALSE(HandlerOf(answerer).default_remote_stream());
    } else {
      ASSERT_EQ(receiver->streams().size(), 1u);
      EXPECT_EQ(receiver->streams()[0], HandlerOf(answerer).default_remote_stream());
      EXPECT_EQ(HandlerOf(answerer).remote_streams()->count(), 0u);  // the default stream is kept apart
    }
  }
}

TEST_F(DescriptionApplyTest, RollbackNeedsAPendingOffer) {
  EventLog log;
  auto connection = Make(&log);
  for (bool local : {true, false}) {
    RtcErrorRecord refused = Apply(connection, local, Rollback());
    EXPECT_EQ(refused.type(), RtcErrorType::kWrongState);
    // The message ends with the name of the state that forbids the rollback, for the local and the
    // remote side alike.
    EXPECT_TRUE(refused.message().ends_with("stable")) << refused.message();
  }
  AddAudioAndVideo(connection);
  // With an offer pending, the same request that was refused above succeeds.
  ASSERT_TRUE(Apply(connection, true, ThroughText(*Offer(connection))).ok());
  ASSERT_TRUE(Apply(connection, true, Rollback()).ok());
  EXPECT_EQ(HandlerOf(connection).signaling_state(), SignalingState::kStable);
  EXPECT_FALSE(HandlerOf(connection).pending_local_description());
}

// A re-offer that changes no transceiver's section: rolling it back leaves the media of the last
// answer running.
TEST_F(DescriptionApplyTest, RollingBackAReOfferKeepsWhatTheLastAnswerSetUp) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  ASSERT_TRUE(offerer->AddTrack(MediaTrack::Create("audio", "mic"), {"s"}).ok());
  Negotiate(offerer, answerer);
  const std::shared_ptr<TransceiverProxy> transceiver = TransceiversOf(offerer)[0];
  // Kept as a bare pointer for comparison: finding the same address after the rollback shows that
  // the channel was neither removed nor replaced.
  MediaSectionChannel* channel = transceiver->internal()->channel();
  ASSERT_TRUE(channel);
  EXPECT_TRUE(offerer->transceivers()->saved_states().empty());  // the answer ended them
  // This offer repeats the negotiated section, so there is nothing on the transceiver for the
  // rollback to undo.
  ASSERT_TRUE(Apply(offerer, true, ThroughText(*Offer(offerer))).ok());
  ASSERT_TRUE(Apply(offerer, true, Rollback()).ok());
  EXPECT_EQ(transceiver->internal()->channel(), channel);
  EXPECT_EQ(transceiver->internal()->mid(), std::optional<std::string>("0"));
  // The sender must also keep its source; an intact channel with a silent sender would still have
  // cut the media.
  EXPECT_NE(SenderOf(transceiver).ssrc(), 0u);
}

TEST_F(DescriptionApplyTest, RollingBackARemoteOfferRemovesTheTransceiverItMadeAndKeepsAnAddTrackOne) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  AddAudioAndVideo(offerer);
  ASSERT_TRUE(answerer->AddTrack(MediaTrack::Create("audio", "mic"), {"local"}).ok());
  const std::shared_ptr<TransceiverProxy> add_track = TransceiversOf(answerer)[0];
  // The audio section of the offer takes over the transceiver that AddTrack made, and the video
  // section finds none and creates one. That makes two, although the offer has two sections and
  // the answerer already had one transceiver.
  ASSERT_TRUE(Apply(answerer, false, ThroughText(*Offer(offerer))).ok());
  ASSERT_EQ(TransceiversOf(answerer).size(), 2u);
  // Read now, because the transceiver leaves the list with the rollback.
  const std::string video_receiver = TransceiversOf(answerer)[1]->internal()->receiver()->id();
  EXPECT_EQ(add_track->internal()->mid(), std::optional<std::string>("0"));
  // Empties the log so that its first line afterwards is the first thing the rollback told.
  answerer_log.Take();

  ASSERT_TRUE(Apply(answerer, false, Rollback()).ok());
  EXPECT_EQ(HandlerOf(answerer).signaling_state(), SignalingState::kStable);
  ASSERT_EQ(TransceiversOf(answerer).size(), 1u);
  // The transceiver made by the application survives, since its track was never the remote
  // offer's. It only loses the mid the offer had given it, and can be matched by a later offer
  // again.
  EXPECT_EQ(TransceiversOf(answerer)[0], add_track);
  EXPECT_TRUE(add_track->internal()->created_by_add_track());
  EXPECT_EQ(add_track->internal()->mid(), std::nullopt);
  const std::vector<std::string> removed = Of(answerer_log.lines, "track-removed");
  // Looks for one line among the removals instead of comparing the list, because the point is only
  // that the video receiver is among them.
  EXPECT_NE(std::find(removed.begin(), removed.end(), "track-removed " + video_receiver), removed.end())
      << testing::PrintToString(answerer_log.lines);
  // The state became stable before the removals were told.
  EXPECT_EQ(answerer_log.lines.front(), "state stable");
}

TEST_F(DescriptionApplyTest, AnExplicitRollbackAsksForNegotiationAndAnImplicitOneDoesNot) {
  EventLog first_log, second_log;
  auto first = Make(&first_log);
  auto second = Make(&second_log);
  AddAudioAndVideo(first);
  AddAudioAndVideo(second);
  ASSERT_TRUE(Apply(first, true, ThroughText(*Offer(first))).ok());
  // Event ids go up by one for each request, so the id before the rollback fixes the one expected
  // after it.
  const uint32_t before = HandlerOf(first).negotiation_needed_event_id();
  first_log.Take();
  ASSERT_TRUE(Apply(first, true, Rollback()).ok());
  EXPECT_EQ(Of(first_log.Take(), "negotiation"),
            (std::vector<std::string>{"negotiation " + std::to_string(before + 1)}));

  // Offers cross: the remote offer rolls ours back on its own, without asking for negotiation.
  ASSERT_TRUE(Apply(first, true, ThroughText(*Offer(first))).ok());
  first_log.Take();
  // `first` still has its own offer pending. Make allows the implicit rollback, without which this
  // remote offer would meet the wrong state.
  ASSERT_TRUE(Apply(first, false, ThroughText(*Offer(second))).ok());
  const std::vector<std::string> events = first_log.Take();
  // The implicit rollback is visible as a short return to stable before the remote offer takes
  // effect, so an observer sees both steps.
  EXPECT_EQ(Of(events, "state"), (std::vector<std::string>{"state stable", "state have-remote-offer"}));
  EXPECT_TRUE(Of(events, "negotiation").empty()) << testing::PrintToString(events);
}

// A transport rollback that fails leaves transceivers restored but descriptions and state not:
// the handler refuses to go on from there.
TEST_F(DescriptionApplyTest, AFailedTransportRollbackLeavesTheHandlerInSessionError) {
  EventLog log;
  auto connection = Make(&log);
  AddAudioAndVideo(connection);
  std::unique_ptr<TypedSessionDescription> offer = Offer(connection);
  ASSERT_TRUE(Apply(connection, true, ThroughText(*offer)).ok());
  // Set only after the offer is in place, so that the rollback below is the one that meets the
  // failure.
  connection->transport_controller()->FailNextRollbackForTesting(
      RtcErrorRecord(RtcErrorType::kInternalFailure, "transports refused"));
  RtcErrorRecord failed = Apply(connection, true, Rollback());
  // The transport's message arrives unchanged, without the prefix that a failed set-local offer
  // gets.
  EXPECT_EQ(failed.message(), "transports refused");
  SessionDescriptionHandler& handler = HandlerOf(connection);
  EXPECT_EQ(handler.signaling_state(), SignalingState::kHaveLocalOffer);
  EXPECT_EQ(handler.session_error(), SessionErrorKind::kContent);
  // The same offer was accepted before; now the stored session error answers in its place.
  RtcErrorRecord refused = Apply(connection, true, ThroughText(*offer));
  EXPECT_EQ(refused.type(), RtcErrorType::kInternalFailure);
  EXPECT_EQ(refused.message(), handler.DescribeSessionError());
}

TEST_F(DescriptionApplyTest, NegotiationNeededCheck) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  SessionDescriptionHandler& handler = HandlerOf(offerer);
  // With nothing negotiated yet there is no description to compare with, so the answer is yes.
  EXPECT_TRUE(handler.CheckNegotiationNeeded());  // before any description
  auto sender = offerer->AddTrack(MediaTrack::Create("audio", "mic"), {"a", "b"});
  ASSERT_TRUE(sender.ok());
  Negotiate(offerer, answerer);
  ASSERT_FALSE(handler.CheckNegotiationNeeded());
  // The reference stays valid through the cases because the connection keeps the transceiver and
  // its sender. Changes made through it take effect without a new description.
  RtpSender& inner = *TransceiversOf(offerer)[0]->internal()->sender()->internal();

  struct Case {
    const char* name;
    std::function<void()> change;
    bool needed;
  };
  // The cases build on each other, since each starts from what the last one left. So "direction
  // matching the answer" puts the ids back to the negotiated a and b, which makes the next change,
  // to receive only, the single difference. The ICE restart comes last because nothing here takes
  // it back.
  const Case cases[] = {
      {"stream ids in another order", [&] { inner.SetStreamIds({"b", "a"}); }, false},
      {"one more stream id", [&] { inner.SetStreamIds({"a", "b", "c"}); }, true},
      {"another stream id", [&] { inner.SetStreamIds({"a", "c"}); }, true},
      {"direction matching the answer", [&] { inner.SetStreamIds({"a", "b"}); }, false},
      {"receive only", [&] { TransceiversOf(offerer)[0]->internal()->set_direction(TransceiverDirection::kRecvOnly); },
       true},
      {"back to send and receive",
       [&] { TransceiversOf(offerer)[0]->internal()->set_direction(TransceiverDirection::kSendRecv); }, false},
      {"an ICE restart", [&] { handler.RestartIce(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // The check compares the present setup with the negotiated one, so it can return to false once
    // a change is undone.
    EXPECT_EQ(handler.CheckNegotiationNeeded(), c.needed);
  }
}

TEST_F(DescriptionApplyTest, LegacyLocalStreamsAndSenderRecords) {
  EventLog log;
  auto connection = Make(&log, /*legacy=*/true);
  SessionDescriptionHandler& handler = HandlerOf(connection);
  auto stream = MediaStream::Create("s");
  ASSERT_TRUE(handler.AddLegacyLocalStream(stream));
  EXPECT_FALSE(handler.AddLegacyLocalStream(stream));                    // the same stream again
  // Streams are told apart by id and not by object, so a new stream with a known id is refused
  // like the first one repeated.
  EXPECT_FALSE(handler.AddLegacyLocalStream(MediaStream::Create("s")));  // another with its id
  EXPECT_EQ(handler.local_streams()->count(), 1u);
  EXPECT_EQ(handler.local_stream_observer_count(), 1u);
  // A track that joins the watched stream gets a sender; one that leaves loses it.
  auto track = MediaTrack::Create("audio", "mic");
  // Added only after the stream was handed over, so the sender can come only from the observer
  // watching the stream.
  stream->AddTrack(track, true);
  EXPECT_TRUE(connection->transceivers()->FindSenderForTrack(track.get()));
  handler.RemoveLegacyLocalStream(stream);
  // Removing the stream takes away the senders of its tracks, and the two counts below show that
  // both the stream and its observer are gone.
  EXPECT_FALSE(connection->transceivers()->FindSenderForTrack(track.get()));
  EXPECT_EQ(handler.local_streams()->count(), 0u);
  EXPECT_EQ(handler.local_stream_observer_count(), 0u);

  TransceiverRegistry& registry = *connection->transceivers();
  // Builds the part of a media description the sender records are made from: the sender id, its
  // sources and its streams. Tests leave one of the lists empty on purpose.
  auto source = [](std::string sender, std::vector<uint32_t> ssrcs, std::vector<std::string> streams) {
    MediaSourceDescription description;
    description.id = std::move(sender);
    description.ssrcs = std::move(ssrcs);
    description.stream_ids = std::move(streams);
    return description;
  };
  // Local: a changed sender id on the same source replaces the record.
  handler.SyncLegacyLocalSenders({source("a", {1}, {"s"})}, MediaType::kAudio);
  // The record is found by its source 1. As the sender id changed from "a" to "b", the old record
  // goes and a new one takes its place, so there is still one and not two.
  handler.SyncLegacyLocalSenders({source("b", {1}, {"s"})}, MediaType::kAudio);
  EXPECT_EQ(registry.local_sender_records(MediaType::kAudio), (std::vector<LegacySenderRecord>{{"s", "b", 1}}));

  // Remote: no stream ids files a sender under "default"; a stream without sources needs the
  // default sender and ends the walk.
  auto collected = StreamCollection::Create();
  // The walk goes in order: "x" has source 5 but no stream, and is filed under "default". "y" has
  // a stream but no source, so it cannot be matched to packets and the default sender is used. The
  // walk ends there, and "z" is never read, although it is complete.
  handler.SyncLegacyRemoteSenders({source("x", {5}, {}), source("y", {}, {"t"}), source("z", {6}, {"u"})}, false,
                                  MediaType::kVideo, *collected);
  // The default sender has its own fixed name and source 0, as no source was signaled for it.
  EXPECT_EQ(registry.remote_sender_records(MediaType::kVideo),
            (std::vector<LegacySenderRecord>{{"default", "x", 5}, {"default", "defaultv0", 0}}));
  ASSERT_EQ(collected->count(), 1u);
  EXPECT_EQ(collected->streams()[0]->id(), "default");
  // Stream "u" belongs to "z", so its absence confirms where the walk ended.
  EXPECT_FALSE(FindStreamById(*handler.remote_streams(), "u"));
  // While a default sender is needed the records of the stream "default" stay; then they go.
  handler.SyncLegacyRemoteSenders({}, true, MediaType::kVideo, *collected);
  // The list of sources is empty both times; only the flag differs. With true both records under
  // "default" remain, the ordinary "x" included, and with false both go.
  EXPECT_EQ(registry.remote_sender_records(MediaType::kVideo).size(), 2u);
  handler.SyncLegacyRemoteSenders({}, false, MediaType::kVideo, *collected);
  EXPECT_TRUE(registry.remote_sender_records(MediaType::kVideo).empty());
}

// Legacy mode end to end: the offer's streams become the answerer's remote senders, each a
// receiver whose track is in the remote stream named by the offer.
TEST_F(DescriptionApplyTest, LegacyStreamsBecomeRemoteSendersAndStreams) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log, /*legacy=*/true);
  auto answerer = Make(&answerer_log, /*legacy=*/true);
  auto stream = MediaStream::Create("s");
  stream->AddTrack(MediaTrack::Create("audio", "mic"), true);
  ASSERT_TRUE(HandlerOf(offerer).AddLegacyLocalStream(stream));
  Negotiate(offerer, answerer);
  TransceiverRegistry& registry = *answerer->transceivers();
  // Taken after the negotiation, so it shows the records as the offer left them on the answerer.
  const std::vector<LegacySenderRecord>& records = registry.remote_sender_records(MediaType::kAudio);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stream_id, "s");
  // The sender is known to the peer by the id of the track it carries, which is how "mic" reaches
  // the other side.
  EXPECT_EQ(records[0].sender_id, "mic");
  EXPECT_NE(records[0].first_ssrc, 0u);
  ASSERT_TRUE(FindStreamById(*HandlerOf(answerer).remote_streams(), "s"));
  EXPECT_EQ(Of(answerer_log.lines, "stream-added"), (std::vector<std::string>{"stream-added s"}));
  EXPECT_EQ(Of(answerer_log.lines, "track-added"), (std::vector<std::string>{"track-added mic s"}));
  // The offerer's own record gave its sender the source its description signals.
  const std::vector<LegacySenderRecord>& local = offerer->transceivers()->local_sender_records(MediaType::kAudio);
  ASSERT_EQ(local.size(), 1u);
  // The source is first chosen when the offer is made and given to the sender when that offer is
  // applied locally. The record and the sender must agree, or media would go out under a source
  // nobody was told about.
  EXPECT_EQ(offerer->transceivers()->FindSenderById("mic")->internal()->ssrc(), local[0].first_ssrc);
}

TEST_F(DescriptionApplyTest, TheDataTransportStartsWithTheNegotiatedMessageSize) {
  struct Case {
    int32_t remote, expected;
  };
  // A peer value of 0 must not end up as a limit of zero bytes: the transport then starts with
  // 262144. A value of 65536 is used as it stands.
  for (const Case& c : {Case{0, 262144}, Case{65536, 65536}}) {
    SCOPED_TRACE(c.remote);
    EventLog offerer_log, answerer_log;
    auto offerer = Make(&offerer_log);
    auto answerer = Make(&answerer_log);
    ASSERT_TRUE(offerer->data_channel_hub()->OpenDataChannel("chat", DataChannelSettings()).ok());
    // Optional because the collector counts from the moment it is constructed. It is created
    // inside the edit of the answer, after the answerer is done and before the offerer reads it,
    // so lines logged earlier are not counted.
    std::optional<LogLines> lines;
    Negotiate(offerer, answerer, {}, [&](SessionDescription& answer) {
      for (MediaSectionEntry& entry : answer.contents()) {
        if (DataSectionDescription* data = entry.description->as_data()) data->max_message_size = c.remote;
      }
      lines.emplace(base::LOG_INFO);  // what the offerer logs from here on
    });
    // An empty task that is waited for: when it has run, work queued on the network thread before
    // it has run too.
    BlockingCall(*network_, [] {});  // the start runs there
    EXPECT_EQ(lines->CountContaining("messages up to " + std::to_string(c.expected) + " bytes"), 1u);
    // Counts the message with any number, so a second start with another size would be noticed.
    EXPECT_EQ(lines->CountContaining("messages up to "), 1u);
  }
}

// Every transceiver's sender and receiver hold the RTP DTLS transport its section is bound to, on
// both sides: after the first negotiation, and after one that adds a transceiver, whose mid is
// only given while its description is committed.
TEST_F(DescriptionApplyTest, TransceiversHoldTheTransportsOfTheirSections) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  AddAudioAndVideo(offerer);
  // Checks every transceiver of one side. The count is compared first, since a missing transceiver
  // would otherwise just be skipped by the loop.
  const auto expect_transports = [&](const std::shared_ptr<RtcPeerConnection>& connection, const char* side,
                                     size_t count) {
    SCOPED_TRACE(side);
    const std::vector<std::shared_ptr<TransceiverProxy>>& transceivers = connection->transceivers()->transceivers();
    EXPECT_EQ(transceivers.size(), count);
    for (const std::shared_ptr<TransceiverProxy>& transceiver : transceivers) {
      RtpTransceiver& inner = *transceiver->internal();
      ASSERT_TRUE(inner.mid());
      const std::string mid = *inner.mid();
      // The controller is asked on the network thread, and the shared pointer that comes back
      // keeps the transport alive for the comparison here. A section without a transport set gives
      // null, which the next check reports.
      std::shared_ptr<DtlsTransportHandle> expected = BlockingCall(*network_, [&] {
        SectionTransportSet* set = connection->transport_controller()->GetTransportSet(mid);
        return set ? set->rtp_dtls() : nullptr;
      });
      ASSERT_TRUE(expected) << mid;
      EXPECT_EQ(inner.sender()->internal()->dtls_transport(), expected) << mid;
      EXPECT_EQ(inner.receiver()->internal()->dtls_transport(), expected) << mid;
    }
  };
  Negotiate(offerer, answerer);
  expect_transports(offerer, "offerer", 2);
  expect_transports(answerer, "answerer", 2);
  // The new transceiver has no mid yet, so its transport cannot be known before the second offer
  // assigns one. The earlier two must keep theirs through the same round.
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  Negotiate(offerer, answerer);
  expect_transports(offerer, "offerer, one transceiver more", 3);
  expect_transports(answerer, "answerer, one transceiver more", 3);
}

TEST_F(DescriptionApplyTest, DataChannelsTakeTheGuessedTlsRoleAndCloseStopsTheSctpTransport) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  // Before a data section exists there is nothing to guess from.
  auto first = offerer->CreateDataChannel("first", nullptr);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first.value().channel->settings().fallback_tls_role, std::nullopt);
  Negotiate(offerer, answerer);

  struct Case {
    const char* side;
    std::shared_ptr<RtcPeerConnection> connection;
    DtlsRole guessed;  // the offerer waits as the server, the answerer connects as the client
  };
  std::vector<std::shared_ptr<SctpTransportHandle>> handles;
  for (const Case& c : {Case{"offerer", offerer, DtlsRole::kServer}, Case{"answerer", answerer, DtlsRole::kClient}}) {
    SCOPED_TRACE(c.side);
    // By now both sides have a data section, so a channel created later starts with a role it can
    // derive stream ids from.
    auto channel = c.connection->CreateDataChannel("later", nullptr);
    ASSERT_TRUE(channel.ok()) << channel.error().message();
    EXPECT_EQ(channel.value().channel->settings().fallback_tls_role, c.guessed);
    // The guess is the role the descriptions gave the DTLS transport.
    const std::optional<std::string> mid = c.connection->data_channel_section_id();
    ASSERT_TRUE(mid);
    // The starting value is overwritten by GetTlsRole; the return value is asserted so that this
    // initial role cannot pass for a negotiated one.
    DtlsRole negotiated = DtlsRole::kClient;
    ASSERT_TRUE(c.connection->GetTlsRole(*mid, &negotiated));
    EXPECT_EQ(negotiated, c.guessed);
    // The data section's set carries the SCTP transport the channels run over.
    std::shared_ptr<SctpTransportHandle> handle = BlockingCall(*network_, [&] {
      SectionTransportSet* set = c.connection->transport_controller()->GetTransportSet(*mid);
      return set ? set->sctp() : nullptr;
    });
    ASSERT_TRUE(handle);
    EXPECT_TRUE(BlockingCall(*network_, [&] { return handle->transport() != nullptr && !handle->stopped(); }));
    // Compares addresses: the SCTP transport must run over the DTLS transport of the same section,
    // not over another one with equal settings.
    EXPECT_EQ(BlockingCall(*network_, [&] { return handle->dtls_transport().get(); }),
              BlockingCall(*network_, [&] {
                return c.connection->transport_controller()->GetTransportSet(*mid)->rtp_dtls().get();
              }));
    handles.push_back(std::move(handle));
  }
  // Closing a connection stops its SCTP transport; the other side's runs on.
  offerer->Close();
  // Runs what closing left on the signaling queue before the handles are examined.
  signaling_.AdvanceBy(0);
  // The handles were collected in the order of the cases, so index 0 is the offerer that closed
  // and index 1 the answerer that did not.
  EXPECT_TRUE(BlockingCall(*network_, [&] { return handles[0]->stopped() && handles[0]->transport() == nullptr; }));
  EXPECT_TRUE(BlockingCall(*network_, [&] { return handles[1]->transport() != nullptr; }));
}

// An older set-description observer that keeps what it heard.
class HeardSetObserver final : public SetDescriptionObserver {
 public:
  void OnSuccess() override { heard.push_back(RtcErrorRecord::Ok()); }
  void OnFailure(RtcErrorRecord error) override { heard.push_back(std::move(error)); }
  // A list instead of a single result, so that an observer told twice, or both of success and
  // failure, would be found out.
  std::vector<RtcErrorRecord> heard;
};

TEST_F(DescriptionApplyTest, TheObserverFormGivesWhatTheCallbackFormGives) {
  using ApplyFn = std::function<RtcErrorRecord(const std::shared_ptr<RtcPeerConnection>&, bool,
                                               std::unique_ptr<TypedSessionDescription>)>;
  // The steps receive the way to apply a description as a parameter. The same steps can then run
  // once with the callback form and once with the observer form, each time on connections of their
  // own.
  struct Case {
    const char* name;
    std::vector<RtcErrorType> expected;  // one per step
    std::function<std::vector<RtcErrorRecord>(const ApplyFn&)> steps;
  };
  const std::vector<Case> cases = {
      {"offer, then its answer",
       {RtcErrorType::kOk, RtcErrorType::kOk, RtcErrorType::kOk, RtcErrorType::kOk},
       [this](const ApplyFn& apply) {
         auto offerer = Make(nullptr), answerer = Make(nullptr);
         AddAudioAndVideo(offerer);
         std::unique_ptr<TypedSessionDescription> offer = Offer(offerer);
         std::vector<RtcErrorRecord> results;
         results.push_back(apply(offerer, true, ThroughText(*offer)));
         results.push_back(apply(answerer, false, ThroughText(*offer)));
         std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
         results.push_back(apply(answerer, true, ThroughText(*answer)));
         results.push_back(apply(offerer, false, ThroughText(*answer)));
         return results;
       }},
      {"an answer without an offer, either side",
       {RtcErrorType::kOk, RtcErrorType::kWrongState, RtcErrorType::kWrongState},
       [this](const ApplyFn& apply) {
         // The stranger has never seen an offer. Given an answer it must refuse as the remote and
         // as the local side, because both need an offer first.
         auto offerer = Make(nullptr), answerer = Make(nullptr), stranger = Make(nullptr);
         AddAudioAndVideo(offerer);
         std::unique_ptr<TypedSessionDescription> offer = Offer(offerer);
         std::vector<RtcErrorRecord> results;
         results.push_back(apply(answerer, false, ThroughText(*offer)));
         std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
         results.push_back(apply(stranger, false, ThroughText(*answer)));
         results.push_back(apply(stranger, true, ThroughText(*answer)));
         return results;
       }},
      {"rollbacks in stable, then after an offer",
       {RtcErrorType::kWrongState, RtcErrorType::kWrongState, RtcErrorType::kOk, RtcErrorType::kOk},
       [this](const ApplyFn& apply) {
         auto connection = Make(nullptr);
         AddAudioAndVideo(connection);
         std::vector<RtcErrorRecord> results;
         results.push_back(apply(connection, true, Rollback()));
         results.push_back(apply(connection, false, Rollback()));
         // The two refusals before this leave no lasting error behind, so the offer is accepted
         // and the next rollback has something to undo.
         results.push_back(apply(connection, true, ThroughText(*Offer(connection))));
         results.push_back(apply(connection, true, Rollback()));
         return results;
       }},
      {"no description at all",
       {RtcErrorType::kInternalFailure, RtcErrorType::kBadArgument},
       [this](const ApplyFn& apply) {
         auto connection = Make(nullptr);
         // The local side reports a missing description as an internal failure and the remote side
         // as a bad argument, so the order of the two calls has to match the expected list.
         return std::vector<RtcErrorRecord>{apply(connection, true, nullptr), apply(connection, false, nullptr)};
       }},
  };

  const ApplyFn with_callback = [this](const std::shared_ptr<RtcPeerConnection>& connection, bool local,
                                       std::unique_ptr<TypedSessionDescription> description) {
    return Apply(connection, local, std::move(description));
  };
  // Turns the observer form into a function that returns its outcome, with the signature of the
  // callback form, by running the queue until the observer has heard.
  const ApplyFn with_observer = [this](const std::shared_ptr<RtcPeerConnection>& connection, bool local,
                                       std::unique_ptr<TypedSessionDescription> description) {
    base::RefPtr<HeardSetObserver> observer = base::MakeRefCounted<HeardSetObserver>();
    if (local) {
      connection->SetLocalDescription(observer, std::move(description));
    } else {
      connection->SetRemoteDescription(observer, std::move(description));
    }
    // The message handler tells the observer from a task of its own, never inside the call.
    EXPECT_TRUE(observer->heard.empty());
    signaling_.AdvanceBy(0);
    EXPECT_EQ(observer->heard.size(), 1u);
    // If nothing was heard, a stand-alone error is returned, so the comparison below fails with a
    // clear message and never reads an empty list.
    return observer->heard.empty() ? RtcErrorRecord(RtcErrorType::kInternalFailure, "not heard") : observer->heard[0];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RtcErrorRecord> called_back = c.steps(with_callback);
    const std::vector<RtcErrorRecord> observed = c.steps(with_observer);
    // The sizes are asserted before the loop because it indexes both results by the expected list.
    ASSERT_EQ(called_back.size(), c.expected.size());
    ASSERT_EQ(observed.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(called_back[i].type(), c.expected[i]) << called_back[i].message();
      EXPECT_EQ(observed[i].type(), called_back[i].type());
      // Equal messages as well as equal types: a caller changing from one form to the other must
      // not see a different error text.
      EXPECT_EQ(observed[i].message(), called_back[i].message());
    }
  }
}

TEST_F(DescriptionApplyTest, ObserversOfAConnectionThatWentHearNothing) {
  auto connection = Make(nullptr);
  AddAudioAndVideo(connection);
  std::unique_ptr<TypedSessionDescription> offer = Offer(connection);
  base::RefPtr<HeardSetObserver> observer = base::MakeRefCounted<HeardSetObserver>();
  connection->SetLocalDescription(observer, ThroughText(*offer));
  // The outcome is on its way when the connection goes: it goes with the connection.
  connections_.clear();
  connection.reset();
  // The posted outcome comes up here, with no connection left, and must not reach the observer,
  // which the test still holds.
  signaling_.AdvanceBy(0);
  EXPECT_TRUE(observer->heard.empty());
}

// An observer-form set-description queued behind a creation still on its way: when the
// connection (and its handler) goes before the queued set runs, the observer hears nothing and
// nothing runs against the gone handler; with the handler alive it hears once, after the creation.
TEST_F(DescriptionApplyTest, AQueuedObserverFormSetWhoseHandlerWentBeforeItRanHearsNothing) {
  for (bool handler_goes : {false, true}) {
    SCOPED_TRACE(handler_goes ? "handler gone" : "handler alive");
    auto connection = Make(nullptr);
    AddAudioAndVideo(connection);
    std::unique_ptr<TypedSessionDescription> offer = Offer(connection);
    bool created = false;
    // Started first so that it occupies the queue of operations. The two sets below have to wait
    // behind it, which leaves a moment in which they are queued but have not begun.
    HandlerOf(connection).CreateOffer({}, [&created](RtcValueOrError<std::unique_ptr<TypedSessionDescription>>) {
      created = true;
    });
    base::RefPtr<HeardSetObserver> local = base::MakeRefCounted<HeardSetObserver>();
    base::RefPtr<HeardSetObserver> remote = base::MakeRefCounted<HeardSetObserver>();
    connection->SetLocalDescription(local, ThroughText(*offer));
    // A rollback needs no further description. It waits behind the local set, so two observers are
    // pending when the handler goes.
    connection->SetRemoteDescription(remote, Rollback());
    EXPECT_FALSE(created) << "the creation's result is posted";
    if (handler_goes) {
      connections_.clear();
      connection.reset();
    }
    // Run twice, so that work posted by the first round also gets its turn before the checks.
    signaling_.AdvanceBy(0);
    signaling_.AdvanceBy(0);
    if (handler_goes) {
      EXPECT_TRUE(local->heard.empty());
      EXPECT_TRUE(remote->heard.empty());
    } else {
      EXPECT_TRUE(created);
      ASSERT_EQ(local->heard.size(), 1u);
      EXPECT_TRUE(local->heard[0].ok()) << local->heard[0].message();
      // Only the number of calls matters for the remote rollback; its outcome is deliberately not
      // asserted here.
      ASSERT_EQ(remote->heard.size(), 1u);
    }
  }
}

TEST_F(DescriptionApplyTest, ASetRemoteWithoutCompletionLeavesTheHandlerAlone) {
  auto offerer = Make(nullptr), answerer = Make(nullptr);
  AddAudioAndVideo(offerer);
  std::unique_ptr<TypedSessionDescription> offer = Offer(offerer);
  // The null callback means that nobody would learn the outcome. The request is dropped without
  // being applied, so the handler still has no remote description and remains stable.
  HandlerOf(answerer).SetRemoteDescription(ThroughText(*offer), nullptr);
  signaling_.AdvanceBy(0);
  EXPECT_EQ(HandlerOf(answerer).remote_description(), nullptr);
  EXPECT_EQ(HandlerOf(answerer).signaling_state(), SignalingState::kStable);
  // The queue moved on: the next request runs.
  EXPECT_TRUE(Apply(answerer, false, ThroughText(*offer)).ok());
  EXPECT_EQ(HandlerOf(answerer).signaling_state(), SignalingState::kHaveRemoteOffer);
}

TEST_F(DescriptionApplyTest, AChannelThatRefusesItsContentEndsThePushDown) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  // Three sections of one kind: one before the failure, one that fails and one after it, which
  // shows how far the push-down came.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(offerer->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  std::unique_ptr<TypedSessionDescription> offer = Offer(offerer);
  ASSERT_TRUE(Apply(offerer, true, ThroughText(*offer)).ok());
  ASSERT_TRUE(Apply(answerer, false, ThroughText(*offer)).ok());
  std::unique_ptr<TypedSessionDescription> answer = ThroughText(*MustCreate(answerer, true));
  // The second section answers with a packetization the offer never had: its channel refuses.
  for (SectionCodec& codec : answer->description()->contents()[1].description->codecs) codec.packetization = "raw";
  RtcErrorRecord failed = Apply(offerer, false, std::move(answer));
  EXPECT_EQ(failed.type(), RtcErrorType::kBadArgument) << failed.message();
  EXPECT_NE(failed.message().find("packetization"), std::string::npos) << failed.message();
  std::vector<std::shared_ptr<TransceiverProxy>> transceivers = TransceiversOf(offerer);
  ASSERT_EQ(transceivers.size(), 3u);
  MediaSectionChannel* first = transceivers[0]->internal()->channel();
  MediaSectionChannel* third = transceivers[2]->internal()->channel();
  // All three channels exist since the local offer was applied, so an empty codec list below means
  // that no content arrived, not that there was no channel.
  ASSERT_TRUE(first && third);
  // The first channel has taken its part of the answer and keeps it. The failure stops the walk
  // but does not undo what came before, which is why the handler ends in a session error.
  EXPECT_FALSE(OnWorker([&] { return first->sender().send_parameters().codecs.empty(); }));
  EXPECT_TRUE(OnWorker([&] { return third->sender().send_parameters().codecs.empty(); }));  // never pushed
  EXPECT_EQ(HandlerOf(offerer).session_error(), SessionErrorKind::kContent);
}

TEST_F(DescriptionApplyTest, SharedPayloadTypesInAGroupStopPayloadTypeRoutingForThatKind) {
  EventLog offerer_log, answerer_log;
  auto offerer = Make(&offerer_log);
  auto answerer = Make(&answerer_log);
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  // Without the MID extension routing falls back to payload types, so only the shared ones count.
  auto without_mid = [](SessionDescription& description) {
    for (MediaSectionEntry& entry : description.contents()) {
      // Removes the extension from each section of the parsed offer, before the answerer sees it.
      std::erase_if(entry.description->rtp_header_extensions,
                    [](const HeaderExtensionEntry& extension) { return extension.uri == kMidUri; });
    }
  };
  std::unique_ptr<TypedSessionDescription> offer = ThroughText(*Offer(offerer));
  without_mid(*offer->description());
  ASSERT_TRUE(Apply(answerer, false, std::move(offer)).ok());
  std::vector<std::shared_ptr<TransceiverProxy>> transceivers = TransceiversOf(answerer);
  ASSERT_EQ(transceivers.size(), 3u);
  std::vector<bool> routing;
  for (const auto& transceiver : transceivers) {
    MediaSectionChannel* channel = transceiver->internal()->channel();
    ASSERT_TRUE(channel);
    // The flag is read on the worker, where the channel lives, and collected in section order for
    // the comparison below.
    routing.push_back(OnWorker([&] { return channel->payload_type_demuxing_enabled(); }));
  }
  // The two audio sections share the bundle and offer the same payload types, so a payload type
  // cannot say which of them a packet belongs to, and both are switched off. Video has only one
  // section, so its types remain unambiguous.
  EXPECT_EQ(routing, (std::vector<bool>{false, false, true}));
  // The handler keeps its decision per media kind, and it must agree with what the channels were
  // told.
  EXPECT_FALSE(HandlerOf(answerer).audio_demuxing_used());
  EXPECT_TRUE(HandlerOf(answerer).video_demuxing_used());
}

// Calls back at each signaling-state change.
class StateChangeObserver final : public PeerConnectionObserver {
 public:
  void OnSignalingChange(int32_t state) override {
    // May be unset: the test installs the function only after its tracks are added and the offer
    // has been made, so that it acts during the set alone.
    if (on_change) on_change(state);
  }
  std::function<void(int32_t)> on_change;
};

// Each live sender of a local description takes what its channel's first local source signals; a
// transceiver stopped at once while the state changes (its channel gone before the content goes
// down) is left out and the set succeeds.
TEST_F(DescriptionApplyTest, LiveSendersTakeTheFirstLocalSourceOfTheirChannels) {
  StateChangeObserver observer;
  Setup setup;
  setup.observer = &observer;
  auto offerer = MakeConnection(setup);
  ASSERT_TRUE(offerer->AddTrack(MediaTrack::Create("audio", "mic"), {"s"}).ok());
  ASSERT_TRUE(offerer->AddTrack(MediaTrack::Create("video", "camera"), {"s"}).ok());
  // Two streams, so the last check can tell that all the stream ids are taken over and not only
  // the first.
  ASSERT_TRUE(offerer->AddTrack(MediaTrack::Create("video", "screen"), {"t", "u"}).ok());
  std::unique_ptr<TypedSessionDescription> offer = ThroughText(*Offer(offerer));
  // This list holds shared references, so the camera's transceiver can still be examined after it
  // has been stopped.
  std::vector<std::shared_ptr<TransceiverProxy>> transceivers = TransceiversOf(offerer);
  ASSERT_EQ(transceivers.size(), 3u);
  // Stops the camera's transceiver from inside the state notification, which comes after the set
  // has begun and before the contents reach the channels. The set must therefore look at the
  // channel again at that point.
  observer.on_change = [&](int32_t) { transceivers[1]->internal()->StopInternal(); };
  RtcErrorRecord applied = Apply(offerer, true, std::move(offer));
  ASSERT_TRUE(applied.ok()) << applied.message();
  EXPECT_TRUE(transceivers[1]->internal()->stopped());
  EXPECT_FALSE(transceivers[1]->internal()->channel());
  // Index 1 is the stopped transceiver and has no channel to ask.
  for (size_t i : {size_t{0}, size_t{2}}) {
    SCOPED_TRACE(i);
    MediaSectionChannel* channel = transceivers[i]->internal()->channel();
    ASSERT_TRUE(channel);
    const std::vector<MediaSourceDescription> sources = OnWorker([&] { return channel->local_sources(); });
    ASSERT_FALSE(sources.empty());
    ASSERT_FALSE(sources[0].ssrcs.empty());
    // The sender must use the very source its channel announces as the first one; otherwise its
    // media would not match the description the peer receives.
    EXPECT_EQ(SenderOf(transceivers[i]).ssrc(), sources[0].ssrcs[0]);
    EXPECT_EQ(SenderOf(transceivers[i]).stream_ids(), sources[0].stream_ids);
  }
  EXPECT_EQ(SenderOf(transceivers[2]).stream_ids(), (std::vector<std::string>{"t", "u"}));
}

}  // namespace
}  // namespace rtc
