// The handler's checks of a description before it is applied, and the bundle consistency checks
// among them, over hand-built descriptions on a real connection (DTLS on).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/metrics/histogram.h"
#include "rtc/sdp/sdp_parser.h"
#include "rtc/signaling/description_checks.h"
#include "rtc/tests/signaling_test_support.h"

namespace rtc {
namespace {

using Source = ContentSource;

// The fixture adds one helper that puts a hand-built session through the handler's own
// ValidateDescription. A test thus spells out only what it changes, with a remote offer as the
// default source and type.
class DescriptionValidationTest : public SignalingTest {
 protected:
  // The group map is collected from the caller's `session` and holds pointers into its groups, as
  // GroupsBySectionAndMissingSections shows, so the session has to stay alive and unchanged during
  // the call.
  RtcErrorRecord Validate(const std::shared_ptr<RtcPeerConnection>& connection, const SessionDescription& session,
                          Source source = Source::kRemote, DescriptionType type = DescriptionType::kOffer) {
    std::unique_ptr<TypedSessionDescription> typed = Typed(type, session);
    return HandlerOf(connection).ValidateDescription(typed.get(), source, CollectBundleGroupsBySection(session));
  }
};

TEST_F(DescriptionValidationTest, StateTableForEverySourceTypeAndState) {
  // Accepted states per (source, type); every other state refuses with type 6.
  struct Row {
    Source source;
    DescriptionType type;
    std::vector<SignalingState> accepted;
  };
  // The local and remote rows mirror each other: a local answer is accepted while a remote offer
  // is pending, a remote answer while a local offer is pending. Repeating an offer from the same
  // side is accepted, an offer from the opposite side is not.
  const std::vector<Row> rows = {
      {Source::kLocal, DescriptionType::kOffer, {SignalingState::kStable, SignalingState::kHaveLocalOffer}},
      {Source::kLocal, DescriptionType::kProvisionalAnswer,
       {SignalingState::kHaveLocalProvisionalAnswer, SignalingState::kHaveRemoteOffer}},
      {Source::kLocal, DescriptionType::kAnswer,
       {SignalingState::kHaveLocalProvisionalAnswer, SignalingState::kHaveRemoteOffer}},
      {Source::kRemote, DescriptionType::kOffer, {SignalingState::kStable, SignalingState::kHaveRemoteOffer}},
      {Source::kRemote, DescriptionType::kProvisionalAnswer,
       {SignalingState::kHaveLocalOffer, SignalingState::kHaveRemoteProvisionalAnswer}},
      {Source::kRemote, DescriptionType::kAnswer,
       {SignalingState::kHaveLocalOffer, SignalingState::kHaveRemoteProvisionalAnswer}},
  };
  // One connection serves all the combinations, because the state is set afresh before each
  // validation.
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescription empty;  // no sections: only the state can refuse it
  for (const Row& row : rows) {
    // Six rows times the six values 0 to 5 give 36 validations. The bound is a plain number, so a
    // state numbered above 5 would go untested until it is raised.
    for (int32_t value = 0; value <= 5; ++value) {
      const SignalingState state = static_cast<SignalingState>(value);
      SCOPED_TRACE(testing::Message() << "source " << int(row.source) << " type " << int(row.type) << " state "
                                      << value);
      // The state is forced rather than reached by negotiation, so no description has been
      // applied. That is why the answers below find no offer to compare with.
      HandlerOf(connection).SetSignalingState(state);
      RtcErrorRecord result = Validate(connection, empty, row.source, row.type);
      const bool accepted = std::find(row.accepted.begin(), row.accepted.end(), state) != row.accepted.end();
      if (!accepted) {
        EXPECT_EQ(result.type(), RtcErrorType::kWrongState);
        // The refusal has to end with the name of the state that caused it, so a log reader can
        // tell which state was wrong.
        EXPECT_TRUE(result.message().ends_with(" state: " + std::string(SignalingStateName(state)))) << result.message();
      } else if (row.type == DescriptionType::kOffer) {
        // With no sections there is nothing else to refuse, and an offer does not need an earlier
        // description.
        EXPECT_TRUE(result.ok()) << result.message();
      } else {
        // Past the state check; with no offer to answer it stops at the section order.
        EXPECT_EQ(result.type(), RtcErrorType::kBadArgument) << result.message();
      }
    }
  }
  // A missing description, or one without its session, is refused before the state is looked at.
  HandlerOf(connection).SetSignalingState(SignalingState::kClosed);
  // No row accepts kClosed, so a wrong order of checks would give kWrongState here. Getting
  // kBadArgument shows that the null check comes first.
  EXPECT_EQ(HandlerOf(connection).ValidateDescription(nullptr, Source::kLocal, {}).type(), RtcErrorType::kBadArgument);
}

TEST_F(DescriptionValidationTest, SectionIds) {
  struct Case {
    std::vector<std::string> mids;
    bool ok;
    std::string message_part;
  };
  // The length limit is tested on both sides: 16 characters pass and 17 fail. The text in the
  // third field is looked at only when the case is refused.
  const std::vector<Case> cases = {
      {{std::string(16, 'm')}, true, ""},
      {{std::string(17, 'm')}, false, "longer than 16"},
      {{"a", "b", "a"}, false, "Duplicate mid value 'a'"},
      {{"a", "", "a"}, false, "empty mid"},  // the empty one is found before the later duplicate
  };
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.mids));
    SessionDescription session;
    // Sections are added in the order of the list, which decides what is found first: in "a", "",
    // "a" the empty mid is at index 1 and the duplicate at index 2.
    for (const std::string& mid : c.mids) AddTestSection(session, mid);
    RtcErrorRecord result = Validate(connection, session);
    EXPECT_EQ(result.ok(), c.ok) << result.message();
    if (!c.ok) {
      EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
      EXPECT_NE(result.message().find(c.message_part), std::string::npos) << result.message();
    }
  }
}

TEST_F(DescriptionValidationTest, TransportsOfBundleFollowersAndRejectedSectionsAreNotNeeded) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  // The rest of the test relies on this: with DTLS off a missing fingerprint would not be refused
  // by default, and the leader case would prove nothing.
  ASSERT_TRUE(connection->dtls_enabled());
  SessionDescription session;
  AddTestSection(session, "a");
  // This section has no transport of its own. Validation passes because the group added below
  // lists "a" first, and "b" then travels over the transport of "a".
  AddTestSection(session, "b", MediaType::kVideo, false, /*with_transport=*/false);  // follows "a"
  AddTestSection(session, "r", MediaType::kAudio, /*rejected=*/true, /*with_transport=*/false);
  AddTestBundle(session, {"a", "b"});
  EXPECT_TRUE(Validate(connection, session).ok());

  // The group's first section is no follower: it needs its fingerprint and its credentials.
  SessionDescription leader = *session.Clone();
  // Index 0 is the transport of "a", the first section added. The change is made on a clone, so
  // `session` remains valid as the base for the next case.
  leader.transport_infos()[0].description.identity_fingerprint.reset();
  RtcErrorRecord no_fingerprint = Validate(connection, leader);
  EXPECT_EQ(no_fingerprint.type(), RtcErrorType::kBadArgument);
  EXPECT_NE(no_fingerprint.message().find("DTLS fingerprint"), std::string::npos);

  // A fresh clone still has its fingerprint, so the empty password is the one thing left that can
  // be refused.
  SessionDescription credentials = *session.Clone();
  credentials.transport_infos()[0].description.ice_pwd.clear();
  // The capture starts after the fingerprint case, so the count of two lines below covers this
  // refusal alone.
  LogLines lines(base::LOG_ERROR);
  RtcErrorRecord no_password = Validate(connection, credentials);
  EXPECT_EQ(no_password.type(), RtcErrorType::kBadArgument);
  // The cause first, then the common message with the type's name; no password appears.
  const std::vector<std::string> logged = lines.lines();
  ASSERT_EQ(logged.size(), 2u) << testing::PrintToString(logged);
  EXPECT_NE(logged[0].find("ICE user fragment or ICE password"), std::string::npos);
  // The second line is the returned message followed by the type's name in brackets. The corpus
  // test at the end builds its expected line in the same form.
  EXPECT_EQ(logged[1], no_password.message() + " (INVALID_PARAMETER)");
  for (const std::string& line : logged) EXPECT_EQ(line.find("password-of-section"), std::string::npos);
}

TEST_F(DescriptionValidationTest, FingerprintsAreNeededWithDtlsOrRequiredSdesOnly) {
  // Declared before the connection, so it is in force when MakeConnection builds one without
  // encryption, and it is destroyed after the local pointer to that connection.
  ScopedAllowUnencryptedSessionsForTesting allow;
  Setup setup;
  setup.unencrypted = true;
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection(setup);
  ASSERT_FALSE(connection->dtls_enabled());
  SessionDescription session;
  AddTestSection(session, "a");
  session.transport_infos()[0].description.identity_fingerprint.reset();
  // Neither DTLS nor a required SDES policy is in force yet, so the missing fingerprint is
  // accepted.
  EXPECT_TRUE(Validate(connection, session).ok());
  // The policy is the one thing that changes between the two validations. The same session is now
  // refused, although DTLS is still off.
  HandlerOf(connection).description_factory()->set_sdes_policy(SdesPolicy::kRequired);
  EXPECT_EQ(Validate(connection, session).type(), RtcErrorType::kBadArgument);
}

TEST_F(DescriptionValidationTest, PayloadTypesAgainstRtcpMultiplexing) {
  struct Case {
    bool mux;
    int32_t payload_type;
    bool ok;
  };
  // With multiplexing, RTP and RTCP share a port and are told apart by the second byte. An RTP
  // packet with the marker bit and payload type 72 would read 128 + 72 = 200, an RTCP sender
  // report, so 64 to 95 are refused. The cases sit on both sides of each edge: 63 and 64, 95 and
  // 96. The edge between 127 and 128 holds with or without multiplexing, since the field has seven
  // bits.
  const std::vector<Case> cases = {{true, 63, true},   {true, 64, false},  {true, 95, false}, {true, 96, true},
                                   {true, 127, true},  {true, 128, false}, {false, 64, true}, {false, 95, true},
                                   {false, 127, true}, {false, 128, false}};
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mux " << c.mux << " payload type " << c.payload_type);
    SessionDescription session;
    MediaSectionDescription& audio = AddTestSection(session, "a");
    audio.rtcp_mux = c.mux;
    audio.codecs.push_back(TestCodec(c.payload_type));
    RtcErrorRecord result = Validate(connection, session);
    EXPECT_EQ(result.ok(), c.ok) << result.message();
    if (!c.ok) {
      // The message must name both the number and the codec, so that the offending line of a long
      // description can be found.
      EXPECT_NE(result.message().find("payload type " + std::to_string(c.payload_type)), std::string::npos);
      EXPECT_NE(result.message().find("opus"), std::string::npos);
    }
  }
  // A rejected section's codecs are not looked at.
  SessionDescription rejected;
  // 200 would be refused in a live section with or without multiplexing, so passing here can come
  // only from the rejection.
  AddTestSection(rejected, "a", MediaType::kAudio, true).codecs.push_back(TestCodec(200));
  EXPECT_TRUE(Validate(connection, rejected).ok());
}

TEST_F(DescriptionValidationTest, SourceGroupSizesAndTheirSwitch) {
  // The same SSRC list goes to the stream and to its group, so the group never names an SSRC the
  // stream lacks. The size of the group stays the only thing that varies.
  auto with_group = [](const std::string& semantics, std::vector<uint32_t> ssrcs, bool rejected) {
    SessionDescription session;
    MediaSectionDescription& video = AddTestSection(session, "v", MediaType::kVideo, rejected);
    MediaSourceDescription stream;
    stream.id = "track";
    stream.ssrcs = ssrcs;
    stream.ssrc_groups.push_back({semantics, ssrcs});
    video.streams.push_back(stream);
    return session;
  };
  std::shared_ptr<RtcPeerConnection> strict = MakeConnection();
  Setup lenient_setup;
  // The check can be switched off by a setting. The lenient connection differs from the strict one
  // in this entry alone.
  lenient_setup.settings[std::string(kSourceGroupSizeCheckKey)] = "Disabled";
  std::shared_ptr<RtcPeerConnection> lenient = MakeConnection(lenient_setup);
  struct Case {
    std::string semantics;
    std::vector<uint32_t> ssrcs;
    bool rejected;
    bool ok;
  };
  // FID passes with two SSRCs and fails with three, FEC-FR fails with one, and SIM passes with
  // three and fails with four. Unknown semantics such as "OTHER" have no size to hold to. The
  // rejected FID case is still refused: unlike the codecs, source groups are checked in rejected
  // sections too.
  const std::vector<Case> cases = {
      {"FID", {1, 2}, false, true},        {"FID", {1, 2, 3}, false, false},  {"FEC-FR", {1}, false, false},
      {"SIM", {1, 2, 3}, false, true},     {"SIM", {1, 2, 3, 4}, false, false}, {"FID", {1, 2, 3}, true, false},
      {"OTHER", {1, 2, 3, 4}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.semantics << " of " << c.ssrcs.size() << (c.rejected ? ", rejected" : ""));
    SessionDescription session = with_group(c.semantics, c.ssrcs, c.rejected);
    RtcErrorRecord result = Validate(strict, session);
    EXPECT_EQ(result.ok(), c.ok) << result.message();
    if (!c.ok) {
      // The mid is searched with a space on each side, since a bare "v" would also match a letter
      // inside another word of the message.
      EXPECT_NE(result.message().find(" v "), std::string::npos) << result.message();
    }
    // With the check off each case passes, including those the strict connection refuses, so no
    // other check is at work in them.
    EXPECT_TRUE(Validate(lenient, session).ok());
  }
}

TEST_F(DescriptionValidationTest, BundledSectionsMustMultiplexRtcp) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescription session;
  AddTestSection(session, "a");
  // Only the video section gives up multiplexing. One such section is enough to refuse the whole
  // bundle below.
  AddTestSection(session, "v", MediaType::kVideo).rtcp_mux = false;
  EXPECT_TRUE(Validate(connection, session).ok());  // not bundled
  // Adding the group is the only change, so the same session turning from accepted to refused is
  // due to the bundle.
  AddTestBundle(session, {"a", "v"});
  EXPECT_EQ(Validate(connection, session).type(), RtcErrorType::kBadArgument);
}

TEST_F(DescriptionValidationTest, OneStreamPerSectionOnlyInUnifiedMode) {
  // The same session is given to both connections, so the differing results come from the mode and
  // not from the description.
  SessionDescription session;
  MediaSectionDescription& audio = AddTestSection(session, "a");
  audio.streams.push_back(MediaSourceDescription{"t1", {1}, {}, "c", {"s"}, {}});
  audio.streams.push_back(MediaSourceDescription{"t2", {2}, {}, "c", {"s"}, {}});
  Setup legacy;
  legacy.legacy = true;
  // Legacy mode allows several streams in one section, so the two tracks pass.
  EXPECT_TRUE(Validate(MakeConnection(legacy), session).ok());
  RtcErrorRecord unified = Validate(MakeConnection(), session);
  EXPECT_EQ(unified.type(), RtcErrorType::kBadArgument);
  EXPECT_NE(unified.message().find("more than one track"), std::string::npos);
}

TEST_F(DescriptionValidationTest, SimulcastNeedsTheStreamIdExtensionInUnifiedMode) {
  SessionDescription session;
  MediaSectionDescription& video = AddTestSection(session, "v", MediaType::kVideo);
  // Two layers are sent, "a" and "b". A receiver tells them apart by the stream id carried in a
  // header extension, which this section does not offer yet.
  video.simulcast.send_layers = {{{"a", false}}, {{"b", false}}};
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  RtcErrorRecord missing = Validate(connection, session);
  EXPECT_EQ(missing.type(), RtcErrorType::kBadArgument);
  EXPECT_NE(missing.message().find("media section v "), std::string::npos) << missing.message();
  // `video` refers to the section inside `session`, so this completes the same description and the
  // second validation passes.
  video.rtp_header_extensions.push_back({std::string(kRidUri), 4, false});
  EXPECT_TRUE(Validate(connection, session).ok());
}

TEST_F(DescriptionValidationTest, SectionOrder) {
  // Returns the session by pointer, so that a case can own its description and a reference can be
  // shared by all cases.
  auto make = [](std::vector<std::tuple<std::string, MediaType, bool>> sections) {
    auto session = std::make_unique<SessionDescription>();
    for (auto& [name, kind, rejected] : sections) AddTestSection(*session, name, kind, rejected);
    return session;
  };
  // Position 0 is live and position 1 is rejected in the reference. Most cases turn on that
  // difference: a live position keeps its name and kind, a rejected one may be reused by an offer.
  const auto reference = make({{"0", MediaType::kAudio, false}, {"1", MediaType::kVideo, true}});
  // Used as the second reference, it rejects position 0, which the first reference has live.
  // Position 1 is live here and rejected there.
  const auto second_rejects_first = make({{"0", MediaType::kAudio, true}, {"1", MediaType::kVideo, false}});
  struct Case {
    std::string name;
    std::unique_ptr<SessionDescription> updated;
    bool with_second;
    DescriptionType type;
    bool ok;
  };
  // A case owns its description through a unique_ptr and cannot be copied. A braced list would
  // copy its elements, so the cases are pushed one by one.
  std::vector<Case> cases;
  cases.push_back({"same", make({{"0", MediaType::kAudio, false}, {"1", MediaType::kVideo, true}}), false,
                   DescriptionType::kAnswer, true});
  // Sections may be added at the end. Position 1 also goes from rejected back to live under its
  // old name and kind, which is allowed.
  cases.push_back({"more sections", make({{"0", MediaType::kAudio, false}, {"1", MediaType::kVideo, false},
                                          {"2", MediaType::kAudio, false}}),
                   false, DescriptionType::kOffer, true});
  // A section is never removed from the list, only rejected in place, so one section against the
  // reference's two is refused.
  cases.push_back({"fewer sections", make({{"0", MediaType::kAudio, false}}), false, DescriptionType::kOffer, false});
  cases.push_back({"renamed", make({{"x", MediaType::kAudio, false}, {"1", MediaType::kVideo, true}}), false,
                   DescriptionType::kOffer, false});
  // The name "0" is kept but audio becomes video. The name alone is therefore not enough for a
  // live position.
  cases.push_back({"other kind", make({{"0", MediaType::kVideo, false}, {"1", MediaType::kVideo, true}}), false,
                   DescriptionType::kAnswer, false});
  // Position 1 is rejected in the reference, so an offer may give it the new name "5" and another
  // kind.
  cases.push_back({"offer reuses a rejected position",
                   make({{"0", MediaType::kAudio, false}, {"5", MediaType::kAudio, false}}), false,
                   DescriptionType::kOffer, true});
  // The same sections as in the case before, but an answer has to follow the offer position by
  // position and cannot bring in a new section.
  cases.push_back({"answer may not", make({{"0", MediaType::kAudio, false}, {"5", MediaType::kAudio, false}}), false,
                   DescriptionType::kAnswer, false});
  // Reuse requires the new section to be live. Here position 1 stays rejected while its name
  // changes from "1" to "5", so nothing is being reused and the order check fails.
  cases.push_back({"rejected again keeps its name",
                   make({{"0", MediaType::kAudio, false}, {"5", MediaType::kAudio, true}}), false,
                   DescriptionType::kOffer, false});
  // The first reference alone would refuse this, as position 0 is live there. A rejection in
  // either reference is enough to free the position.
  cases.push_back({"position rejected by the second reference",
                   make({{"7", MediaType::kVideo, false}, {"1", MediaType::kVideo, true}}), true,
                   DescriptionType::kOffer, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSectionOrder(*reference, c.with_second ? second_rejects_first.get() : nullptr, *c.updated, c.type),
              c.ok);
  }

  // A first offer has nothing to keep in order.
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  // No description has been applied to this connection, so there is no reference and the unusual
  // name "9" is accepted.
  EXPECT_TRUE(Validate(connection, *make({{"9", MediaType::kVideo, false}})).ok());
}

TEST_F(DescriptionValidationTest, AnAnswerWithFewerSectionsThanTheOfferFails) {
  std::shared_ptr<RtcPeerConnection> offerer = MakeConnection();
  std::shared_ptr<RtcPeerConnection> answerer = MakeConnection();
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
  ASSERT_TRUE(offerer->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  std::unique_ptr<TypedSessionDescription> offer = MustCreate(offerer, false);
  ASSERT_TRUE(offer);
  // Applying the offer moves the answerer to the state with a remote offer pending, one of the two
  // in which a local answer passes the state check.
  ASSERT_TRUE(Apply(answerer, false, CopyOf(*offer, DescriptionType::kOffer)).ok());
  std::unique_ptr<TypedSessionDescription> answer = MustCreate(answerer, true);
  ASSERT_TRUE(answer);
  const SessionDescription& full = *answer->description();
  // The full answer passes first. The refusal below can then be put down to the dropped section.
  EXPECT_TRUE(Validate(answerer, full, Source::kLocal, DescriptionType::kAnswer).ok());
  std::unique_ptr<SessionDescription> short_answer = full.Clone();
  const std::string dropped = short_answer->contents().back().name;
  short_answer->contents().pop_back();
  // The name is also taken out of the groups. A group that still named the dropped section could
  // be refused for that reason, and the section order would not be what is tested.
  for (SectionGroup& group : short_answer->groups()) RemoveSectionGroupName(group, dropped);
  RtcErrorRecord refused = Validate(answerer, *short_answer, Source::kLocal, DescriptionType::kAnswer);
  EXPECT_EQ(refused.type(), RtcErrorType::kBadArgument);
  EXPECT_NE(refused.message().find("answer does not match"), std::string::npos) << refused.message();
}

// --- Bundle consistency ------------------------------------------------------------------------

TEST_F(DescriptionValidationTest, PayloadTypeConflictsInABundleAreCountedNotRefused) {
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  SessionDescription session;
  // Both sections use payload type 111, with clock rates of 48000 and 16000. In a bundle the
  // number alone would no longer tell a receiver which one a packet uses.
  AddTestSection(session, "a1").codecs.push_back(TestCodec(111, "opus", 48000));
  AddTestSection(session, "a2").codecs.push_back(TestCodec(111, "opus", 16000));
  AddTestBundle(session, {"a1", "a2"});
  // The tester counts samples recorded after it is made, so it has to exist before the validation
  // it observes.
  base::HistogramTester histograms;
  LogLines lines(base::LOG_ERROR);
  EXPECT_TRUE(Validate(connection, session).ok());
  // Bucket 0 stands for a conflict and bucket 1 for none. The total of one shows that a validation
  // records a single sample.
  EXPECT_EQ(histograms.GetBucketCount(kBundledPayloadTypesHistogram, 0), 1);
  EXPECT_EQ(histograms.GetTotalCount(kBundledPayloadTypesHistogram), 1);
  const std::vector<std::string> logged = lines.lines();
  // The description is accepted, yet the conflict still leaves one error line that names the
  // payload type.
  ASSERT_EQ(logged.size(), 1u) << testing::PrintToString(logged);
  EXPECT_NE(logged[0].find("payload type 111"), std::string::npos) << logged[0];

  // Two groups: no conflict, and the histogram hears 1.
  SessionDescription apart;
  AddTestSection(apart, "a1").codecs.push_back(TestCodec(111, "opus", 48000));
  AddTestSection(apart, "a2").codecs.push_back(TestCodec(111, "opus", 16000));
  AddTestBundle(apart, {"a1"});
  AddTestBundle(apart, {"a2"});
  EXPECT_TRUE(CheckBundledPayloadTypes(apart).ok());
  EXPECT_TRUE(Validate(connection, apart).ok());
  // The check ran twice on `apart`, once directly and once within Validate, but the bucket holds
  // one. The sample is recorded by the validation and not by the check itself.
  EXPECT_EQ(histograms.GetBucketCount(kBundledPayloadTypesHistogram, 1), 1);

  // A rejected section takes no part.
  SessionDescription rejected = *session.Clone();
  // Index 1 is "a2". With it rejected, "a1" is the only live section in the group and has nothing
  // to conflict with.
  rejected.contents()[1].rejected = true;
  EXPECT_TRUE(CheckBundledPayloadTypes(rejected).ok());
}

TEST_F(DescriptionValidationTest, PayloadTypeMeaningsWithinOneGroup) {
  // What makes two codecs with one payload type differ.
  struct Case {
    std::string name;
    std::function<void(SectionCodec&)> change;
    MediaType second_kind;
    bool conflict;
  };
  // Names are compared with their case, so "OPUS" conflicts with "opus". A feedback entry counts
  // whether it is added, changed or of an unlisted kind. The media kind counts even when the
  // codecs are equal, while the packetization is left out of the comparison.
  const std::vector<Case> cases = {
      {"same", [](SectionCodec&) {}, MediaType::kAudio, false},
      {"name", [](SectionCodec& c) { c.name = "OPUS"; }, MediaType::kAudio, true},
      {"clock rate", [](SectionCodec& c) { c.clock_rate = 8000; }, MediaType::kAudio, true},
      {"channels", [](SectionCodec& c) { c.channels = 1; }, MediaType::kAudio, true},
      {"parameter", [](SectionCodec& c) { c.params["minptime"] = "10"; }, MediaType::kAudio, true},
      {"feedback", [](SectionCodec& c) { c.feedback_params.push_back({"nack", "pli"}); }, MediaType::kAudio, true},
      {"feedback parameter", [](SectionCodec& c) { c.feedback_params = {{"nack", "sli"}}; }, MediaType::kAudio, true},
      {"unlisted feedback", [](SectionCodec& c) { c.feedback_params = {{"x-other", ""}}; }, MediaType::kAudio, true},
      {"kind", [](SectionCodec&) {}, MediaType::kVideo, true},
      {"packetization only", [](SectionCodec& c) { c.packetization = "raw"; }, MediaType::kAudio, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionDescription session;
    SectionCodec first = TestCodec(111);
    first.feedback_params = {{"nack", "pli"}};
    AddTestSection(session, "a").codecs.push_back(first);
    // The second codec starts as a copy of the first, feedback included, so the case's single
    // change is the whole difference.
    SectionCodec second = first;
    c.change(second);
    AddTestSection(session, "b", c.second_kind).codecs.push_back(second);
    AddTestBundle(session, {"a", "b"});
    // The check is called directly, because Validate accepts a description with such a conflict
    // and would not show it.
    EXPECT_EQ(CheckBundledPayloadTypes(session).ok(), !c.conflict);
  }
}

TEST_F(DescriptionValidationTest, HeaderExtensionIdsWithinOneGroup) {
  struct Case {
    std::string name;
    HeaderExtensionEntry second;
    bool second_rejected;
    bool same_group;
    bool ok;
  };
  const HeaderExtensionEntry first{"urn:ietf:params:rtp-hdrext:ssrc-audio-level", 3, false};
  // Within a group, one id has to mean one extension: the same URI with the same encrypt flag.
  // Each case changes a single thing against id 3 of the first section, and a refusal needs both
  // sections live and in one group.
  const std::vector<Case> cases = {
      {"same extension", first, false, true, true},
      {"other URI", {"urn:ietf:params:rtp-hdrext:toffset", 3, false}, false, true, false},
      {"other encrypt flag", {first.uri, 3, true}, false, true, false},
      {"other id", {"urn:ietf:params:rtp-hdrext:toffset", 4, false}, false, true, true},
      {"rejected section", {"urn:ietf:params:rtp-hdrext:toffset", 3, false}, true, true, true},
      {"two groups", {"urn:ietf:params:rtp-hdrext:toffset", 3, false}, false, false, true},
  };
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionDescription session;
    AddTestSection(session, "a").rtp_header_extensions.push_back(first);
    AddTestSection(session, "b", MediaType::kVideo, c.second_rejected).rtp_header_extensions.push_back(c.second);
    if (c.same_group) {
      AddTestBundle(session, {"a", "b"});
    } else {
      AddTestBundle(session, {"a"});
      AddTestBundle(session, {"b"});
    }
    // Unlike a payload type conflict, a clash of extension ids refuses the description, so the
    // full validation can be used here.
    RtcErrorRecord result = Validate(connection, session);
    EXPECT_EQ(result.ok(), c.ok) << result.message();
    if (!c.ok) {
      EXPECT_EQ(result.type(), RtcErrorType::kBadArgument);
      EXPECT_NE(result.message().find("id 3"), std::string::npos) << result.message();
    }
  }
}

TEST_F(DescriptionValidationTest, GroupsBySectionAndMissingSections) {
  SessionDescription session;
  AddTestSection(session, "a");
  AddTestSection(session, "b");
  AddTestBundle(session, {"a", "b"});
  AddTestBundle(session, {"b"});
  // A group with other semantics than bundle is passed over. It comes last and names "a", so if it
  // were counted, "a" would map to it and not to the first group.
  session.groups().push_back(SectionGroup{"LS", {"a"}});
  BundleGroupsBySection groups = CollectBundleGroupsBySection(session);
  // There are two entries, one for each section, although "b" is named in two bundle groups.
  ASSERT_EQ(groups.size(), 2u);
  // The map holds pointers into the session's groups. Adding a group can move them, so `groups` is
  // not used after the next AddTestBundle.
  EXPECT_EQ(groups.at("a"), &session.groups()[0]);
  EXPECT_EQ(groups.at("b"), &session.groups()[1]);  // the later group

  // A group that names a missing section fails both checks; only the extension check refuses.
  AddTestBundle(session, {"gone"});
  EXPECT_EQ(CheckBundledPayloadTypes(session).type(), RtcErrorType::kBadArgument);
  // This is the check whose error makes the validation fail, so its message has to name the
  // missing section.
  RtcErrorRecord extensions = CheckBundledHeaderExtensionIds(session);
  EXPECT_EQ(extensions.type(), RtcErrorType::kBadArgument);
  EXPECT_NE(extensions.message().find("gone"), std::string::npos);
}

// Every file of the SDP corpus is validated as a remote offer without a crash; a refusal writes
// exactly one log line.
TEST_F(DescriptionValidationTest, SdpCorpusAsRemoteOffers) {
  // The corpus lives outside the test. An unset or empty variable skips the test instead of
  // failing it.
  const char* corpus = std::getenv("BRONTILE_SDP_CORPUS");
  if (!corpus || !*corpus) GTEST_SKIP() << "BRONTILE_SDP_CORPUS is not set";
  // Descriptions are validated but never applied, so the connection keeps its state and can serve
  // the whole corpus.
  std::shared_ptr<RtcPeerConnection> connection = MakeConnection();
  size_t files = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    if (!file.is_regular_file()) continue;
    SCOPED_TRACE(file.path().string());
    // Binary mode keeps the line endings as they are in the file, so the parser sees the bytes
    // unchanged.
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    SdpErrorReport report;
    SignalingSessionDescription parsed;
    // Counted before parsing, so a file the parser refuses still shows that the corpus was found.
    ++files;
    if (!ParseSdpDescription(text.str(), &parsed, &report) || !parsed.description()) continue;
    TypedSessionDescription typed(DescriptionType::kOffer, parsed.description()->Clone());
    // A new capture for each file, made after parsing, keeps lines of the parser and of earlier
    // files out of the count.
    LogLines lines(base::LOG_ERROR);
    RtcErrorRecord result = HandlerOf(connection).ValidateDescription(
        &typed, Source::kRemote, CollectBundleGroupsBySection(*typed.description()));
    if (result.ok()) continue;
    const std::vector<std::string> logged = lines.lines();
    const std::string refusal = result.message() + " (" + std::string(RtcErrorTypeName(result.type())) + ")";
    // Other lines, such as the cause of the refusal, may stand beside it. Only the line with the
    // final message must appear exactly once.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), refusal), 1) << testing::PrintToString(logged);
  }
  // An empty corpus directory would otherwise pass without having validated anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace rtc
