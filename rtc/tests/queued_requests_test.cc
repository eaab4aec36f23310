// Requests through the handler's queue beyond the plain ones: implicit set-local, a create
// observer that queues from its callback, the remote-description checks (rollback, implicit
// rollback, sections without ids, a missing description) and remote candidates (readiness,
// verification, withdrawal).
#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "rtc/peer_connection/rtc_histograms.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/tests/signaling_test_support.h"

namespace rtc {

// Sets the connection's closed_ flag directly, with none of the work of a real close. Tests use it
// to reach the closed checks while the handler still has its remote description and a working
// queue.
class ConnectionTestPeer {
 public:
  static void MarkClosed(RtcPeerConnection& connection) { connection.closed_ = true; }
};

namespace {

// Parses one candidate line into a record. A line that does not parse fails the test, but EXPECT
// does not leave the function, so the caller goes on with whatever the parser left in the record.
IceCandidateRecord Candidate(std::string_view line) {
  IceCandidateRecord record;
  SdpErrorReport error;
  EXPECT_TRUE(ParseCandidateLine(line, &record, &error, true)) << line;
  return record;
}

// Some requests finish in a task posted to the signaling queue, so the helpers advance that queue
// by zero time and then read what the callback stored. A test can thus issue a request and check
// its outcome in the next statement.
class QueuedRequestsTest : public SignalingTest {
 protected:
  std::shared_ptr<RtcPeerConnection> MakeWithMedia(const Setup& setup = {}) {
    std::shared_ptr<RtcPeerConnection> connection = MakeConnection(setup);
    if (setup.legacy) return connection;  // its offers ask to receive instead
    // The two transceivers give an offer two sections, at indexes 0 and 1. The candidate tests
    // rely on this when they use index 9 as one that matches nothing.
    for (MediaType kind : {MediaType::kAudio, MediaType::kVideo}) {
      EXPECT_TRUE(connection->AddTransceiver(kind, TransceiverInit()).ok());
    }
    return connection;
  }
  RtcErrorRecord Implicit(const std::shared_ptr<RtcPeerConnection>& connection) {
    // Starts as a failure, so that a callback that never runs cannot pass for success. The
    // callback writes to this local by reference and therefore has to run within the AdvanceBy(0)
    // below.
    RtcErrorRecord outcome(RtcErrorType::kInternalFailure, "no outcome");
    HandlerOf(connection).SetImplicitLocalDescription([&outcome](RtcErrorRecord error) { outcome = std::move(error); });
    signaling_.AdvanceBy(0);
    return outcome;
  }
  // `offerer` has its offer set locally and `answerer` has it as its remote one.
  void OfferTo(const std::shared_ptr<RtcPeerConnection>& offerer, const std::shared_ptr<RtcPeerConnection>& answerer) {
    // The flag of MustCreate picks an offer (false) or an answer (true); that of Apply picks the
    // remote (false) or the local (true) side. A failing ASSERT leaves just this helper, and the
    // calling test goes on.
    std::unique_ptr<TypedSessionDescription> offer = MustCreate(offerer, false);
    ASSERT_TRUE(offer);
    // Copied before the first Apply, which takes ownership of the offer; the answerer needs an
    // object of its own.
    std::unique_ptr<TypedSessionDescription> copy = offer->Clone();
    ASSERT_TRUE(Apply(offerer, true, std::move(offer)).ok());
    ASSERT_TRUE(Apply(answerer, false, std::move(copy)).ok());
  }
  // Sends one candidate and returns the result code recorded in the histogram, with the callback's
  // error in `reply`. The code is the first bucket holding exactly one sample, so a result
  // recorded twice in the same bucket counts as not found. `reply` keeps its earlier value if the
  // callback does not run.
  AddCandidateResult AddCandidate(const std::shared_ptr<RtcPeerConnection>& connection, const IceCandidateRecord& record,
                                  RtcErrorRecord* reply, std::string mid = "0", int32_t index = 0) {
    // The tester counts samples from its construction on, so it has to exist before the request
    // and be new for each call; otherwise the sample of an earlier call could be taken for this
    // one's.
    base::HistogramTester histograms;
    HandlerOf(connection).AddIceCandidate(std::make_unique<SdpIceCandidate>(mid, index, record),
                                          [reply](RtcErrorRecord error) { *reply = std::move(error); });
    signaling_.AdvanceBy(0);
    for (int32_t code = 0; code < 8; ++code) {
      if (histograms.GetBucketCount(kAddCandidateResultHistogram, code) == 1) return static_cast<AddCandidateResult>(code);
    }
    ADD_FAILURE() << "no result recorded";
    // Reached after the failure above. The function has to return some code, and this one says
    // nothing about the candidate.
    return kCandidateNullCandidate;
  }
};

// Sends the same implicit request in four states: stable and have-remote-offer succeed,
// have-remote-pranswer and closed fail. The steps build on one another and cannot be reordered:
// a's offer is applied to b, and b's answer, retyped as provisional, goes back to a.
TEST_F(QueuedRequestsTest, ImplicitSetLocalCreatesWhatTheStateCallsFor) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  std::shared_ptr<RtcPeerConnection> b = MakeWithMedia();
  // Stable: an offer.
  ASSERT_TRUE(Implicit(a).ok());
  ASSERT_TRUE(HandlerOf(a).local_description());
  EXPECT_EQ(HandlerOf(a).local_description()->type(), DescriptionType::kOffer);
  EXPECT_EQ(HandlerOf(a).signaling_state(), SignalingState::kHaveLocalOffer);
  // Have-remote-offer: an answer.
  ASSERT_TRUE(Apply(b, false, HandlerOf(a).local_description()->Clone()).ok());
  ASSERT_TRUE(Implicit(b).ok());
  EXPECT_EQ(HandlerOf(b).local_description()->type(), DescriptionType::kAnswer);
  EXPECT_EQ(HandlerOf(b).signaling_state(), SignalingState::kStable);
  // Have-remote-pranswer: an offer, which that state does not take.
  ASSERT_TRUE(Apply(a, false, CopyOf(*HandlerOf(b).local_description(), DescriptionType::kProvisionalAnswer)).ok());
  ASSERT_EQ(HandlerOf(a).signaling_state(), SignalingState::kHaveRemoteProvisionalAnswer);
  const RtcErrorRecord in_pranswer = Implicit(a);
  EXPECT_EQ(in_pranswer.type(), RtcErrorType::kWrongState);
  EXPECT_NE(in_pranswer.message().find("local offer"), std::string::npos) << in_pranswer.message();
  // Closed: type 6, named as the implicit creation's failure; the queue moved on.
  HandlerOf(b).Close();
  const RtcErrorRecord closed = Implicit(b);
  EXPECT_EQ(closed.type(), RtcErrorType::kWrongState);
  EXPECT_EQ(closed.message(),
            "Implicit SetLocalDescription failed to create description: SetLocalDescription called while the "
            "connection is closed");
  // Zero shows that the failed request completed its operation too; one left in the queue would
  // hold up those behind it.
  EXPECT_EQ(HandlerOf(b).queued_operations(), 0u);
}

// The create operation is completed before its callback is called, so nothing is running when the
// callback asks for the set-local, and that request runs inline. "set" is therefore logged between
// "offer" and "callback returns"; had it waited in the queue, it would come last.
TEST_F(QueuedRequestsTest, ASetLocalQueuedFromACreateCallbackRunsAtOnce) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  std::vector<std::string> log;
  HandlerOf(a).CreateOffer({}, [&](RtcValueOrError<std::unique_ptr<TypedSessionDescription>> offer) {
    ASSERT_TRUE(offer.ok());
    log.push_back("offer");
    HandlerOf(a).SetLocalDescription(offer.MoveValue(), [&log](RtcErrorRecord error) {
      log.push_back(error.ok() ? "set" : error.message());
    });
    log.push_back("callback returns");
  });
  signaling_.AdvanceBy(0);
  EXPECT_EQ(log, (std::vector<std::string>{"offer", "set", "callback returns"}));
}

// Three requests are queued together, the middle one without a description. Completing the offer's
// operation lets the other two run on the spot, before the offer's own callback is called, so the
// offer is asked for first and logged last.
TEST_F(QueuedRequestsTest, ASetRemoteWithoutADescriptionReportsType3AndTheQueueMovesOn) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  std::vector<std::string> log;
  HandlerOf(a).CreateOffer({}, [&](RtcValueOrError<std::unique_ptr<TypedSessionDescription>>) { log.push_back("offer"); });
  HandlerOf(a).SetRemoteDescription(nullptr, [&](RtcErrorRecord error) {
    log.push_back(std::to_string(int(error.type())) + " " + error.message());
  });
  // An empty record is enough here: the callback logs that it was answered, whatever the error.
  HandlerOf(a).AddIceCandidate(std::make_unique<SdpIceCandidate>("0", 0, IceCandidateRecord()),
                               [&](RtcErrorRecord) { log.push_back("candidate"); });
  signaling_.AdvanceBy(0);
  EXPECT_EQ(log, (std::vector<std::string>{"3 The description is missing.", "candidate", "offer"}));
  EXPECT_EQ(HandlerOf(a).queued_operations(), 0u);
}

TEST_F(QueuedRequestsTest, ARemoteOfferMeetingALocalOneIsRolledBackOnlyWhenConfigured) {
  for (bool implicit : {true, false}) {
    SCOPED_TRACE(implicit ? "implicit rollback" : "no implicit rollback");
    Setup setup;
    setup.implicit_rollback = implicit;
    std::shared_ptr<RtcPeerConnection> a = MakeWithMedia(setup);
    std::shared_ptr<RtcPeerConnection> b = MakeWithMedia();
    ASSERT_TRUE(Apply(a, true, MustCreate(a, false)).ok());
    ASSERT_EQ(HandlerOf(a).signaling_state(), SignalingState::kHaveLocalOffer);
    // b's offer is created but not set on b, so a alone is tested. With implicit rollback a drops
    // its own offer before taking the remote one, which leaves no pending local description;
    // without it the remote offer is refused and a's offer stays in place.
    const RtcErrorRecord glare = Apply(a, false, MustCreate(b, false));
    if (implicit) {
      EXPECT_TRUE(glare.ok()) << glare.message();
      EXPECT_EQ(HandlerOf(a).signaling_state(), SignalingState::kHaveRemoteOffer);
      EXPECT_EQ(HandlerOf(a).pending_local_description(), nullptr);
    } else {
      EXPECT_EQ(glare.type(), RtcErrorType::kWrongState);
      EXPECT_EQ(HandlerOf(a).signaling_state(), SignalingState::kHaveLocalOffer);
    }
  }
}

TEST_F(QueuedRequestsTest, ARemoteRollbackInLegacyModeIsUnsupported) {
  Setup setup;
  setup.legacy = true;
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia(setup);
  // MakeWithMedia adds no transceivers to a legacy connection, so the offer gets its audio section
  // from this option.
  CreateDescriptionOptions receive;
  receive.offer_to_receive_audio = 1;
  ASSERT_TRUE(Apply(a, true, MustCreate(a, false, receive)).ok());
  // A rollback carries no sections, hence the null description. The state checked afterwards shows
  // that the refusal left the local offer standing.
  const RtcErrorRecord rollback =
      Apply(a, false, std::make_unique<TypedSessionDescription>(DescriptionType::kRollback, nullptr));
  EXPECT_EQ(rollback.type(), RtcErrorType::kOperationNotSupported);
  EXPECT_EQ(HandlerOf(a).signaling_state(), SignalingState::kHaveLocalOffer);
}

TEST_F(QueuedRequestsTest, SectionsWithoutIdsTakeTheLocalOnesOrAFreshOne) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  std::shared_ptr<RtcPeerConnection> b = MakeWithMedia();
  OfferTo(a, b);
  std::unique_ptr<TypedSessionDescription> answer = MustCreate(b, true);
  ASSERT_TRUE(answer);
  SessionDescription& sections = *answer->description();
  ASSERT_EQ(sections.contents().size(), 2u);
  const std::string second = HandlerOf(a).local_description()->description()->contents()[1].name;
  sections.contents()[1].name.clear();
  // The id is held twice, in the content and in its transport info. Both are blanked here and must
  // be filled alike, or the two lists would no longer name the same section.
  sections.transport_infos()[1].content_name.clear();
  // A third section no description has had.
  AddTestSection(sections, "", MediaType::kAudio);
  sections.contents()[2].name.clear();
  sections.transport_infos()[2].content_name.clear();
  // Section 1 takes the id of a's local section at the same index. Index 2 lies beyond a's two
  // local sections, so that one gets a generated id.
  HandlerOf(a).FillMissingSectionIds(sections);
  EXPECT_EQ(sections.contents()[1].name, second);
  EXPECT_EQ(sections.transport_infos()[1].content_name, second);
  const std::string fresh = sections.contents()[2].name;
  EXPECT_FALSE(fresh.empty());
  EXPECT_EQ(sections.transport_infos()[2].content_name, fresh);
  for (size_t i = 0; i < 2; ++i) EXPECT_NE(fresh, sections.contents()[i].name);
  EXPECT_TRUE(HandlerOf(a).mid_generator().IsKnown(fresh));
}

// No description has been set on `a`, so there is no local id to borrow, and the media type
// decides the name.
TEST_F(QueuedRequestsTest, LegacySectionsWithoutIdsAreNamedAfterTheirMediaType) {
  Setup setup;
  setup.legacy = true;
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia(setup);
  SessionDescription sections;
  AddTestSection(sections, "", MediaType::kAudio);
  AddTestSection(sections, "", MediaType::kVideo);
  HandlerOf(a).FillMissingSectionIds(sections);
  EXPECT_EQ(sections.contents()[0].name, "audio");
  EXPECT_EQ(sections.contents()[1].name, "video");
  EXPECT_EQ(sections.transport_infos()[1].content_name, "video");
}

// Readiness gives two answers: the return value says whether the candidate can be used now,
// `valid` whether it can be used at all. False with `valid` true means too early; false with
// `valid` false is an error. With a null description the handler consults its own remote one,
// which is why the same call changes its answer after OfferTo.
TEST_F(QueuedRequestsTest, RemoteCandidatesAreReadyOnlyWithAMatchingSection) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  std::shared_ptr<RtcPeerConnection> b = MakeWithMedia();
  const SdpIceCandidate candidate("0", 0, Candidate("candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host"));
  bool valid = false;
  // No remote description yet: not usable now, but it may be later.
  EXPECT_FALSE(HandlerOf(b).RemoteCandidateReady(candidate, nullptr, &valid));
  EXPECT_TRUE(valid);
  OfferTo(a, b);
  EXPECT_TRUE(HandlerOf(b).RemoteCandidateReady(candidate, nullptr, &valid));
  EXPECT_TRUE(valid);
  LogLines errors(base::LOG_ERROR);
  // Both the mid and the index miss the offer's sections, so neither way of finding one can
  // succeed.
  const SdpIceCandidate nowhere("nowhere", 9, candidate.candidate());
  EXPECT_FALSE(HandlerOf(b).RemoteCandidateReady(nowhere, nullptr, &valid));
  EXPECT_FALSE(valid);
  EXPECT_EQ(errors.CountContaining("matches no section"), 1u);
}

// Code and reply are checked together because the reply type alone is ambiguous: a missing section
// and a refused candidate both give kOperationNotSupported, a missing remote description and a
// closed connection both give kWrongState.
TEST_F(QueuedRequestsTest, AddCandidateResultsAndReplies) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  std::shared_ptr<RtcPeerConnection> b = MakeWithMedia();
  const IceCandidateRecord good = Candidate("candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host");
  RtcErrorRecord reply;
  EXPECT_EQ(AddCandidate(b, good, &reply), kCandidateNoRemoteDescription);
  EXPECT_EQ(reply.type(), RtcErrorType::kWrongState);
  EXPECT_EQ(reply.message(), "Not the state to add candidates");
  OfferTo(a, b);
  EXPECT_EQ(AddCandidate(b, good, &reply), kCandidateAdded);
  EXPECT_TRUE(reply.ok()) << reply.message();
  EXPECT_EQ(AddCandidate(b, good, &reply, "nowhere", 9), kCandidateNoSection);
  EXPECT_EQ(reply.type(), RtcErrorType::kOperationNotSupported);
  // A candidate its verification refuses is dropped, and the request fails.
  IceCandidateRecord portless = good;
  // The port is changed after parsing, so the rest of the record is the one accepted above and the
  // zero port accounts for the refusal.
  portless.address.port = 0;
  LogLines warnings(base::LOG_WARNING);
  EXPECT_EQ(AddCandidate(b, portless, &reply), kCandidateNotAdded);
  EXPECT_EQ(reply.type(), RtcErrorType::kOperationNotSupported);
  EXPECT_EQ(reply.message(), "The ICE candidate was refused.");
  EXPECT_EQ(warnings.CountContaining("Refused candidate: "), 1u);
  const auto& listed = HandlerOf(b).remote_description()->signaling().candidates(0);
  EXPECT_EQ(listed.list().size(), 1u);  // only the good one
  // With just the flag set, the remote description still has a matching section, so the code
  // returned next has to come from the closed check.
  ConnectionTestPeer::MarkClosed(*b);
  EXPECT_EQ(AddCandidate(b, good, &reply), kCandidateClosed);
  EXPECT_EQ(reply.type(), RtcErrorType::kWrongState);
}

TEST_F(QueuedRequestsTest, AnAddCandidateFindingTheHandlerGoneRecordsOneAndRepliesShutDown) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  base::HistogramTester histograms;
  std::vector<std::string> log;
  // The first request waits for a task; the candidate waits behind it.
  HandlerOf(a).CreateOffer({}, [&](RtcValueOrError<std::unique_ptr<TypedSessionDescription>> offer) {
    log.push_back(offer.ok() ? "offer" : "offer failed");
  });
  // This operation runs when the handler's weak reference is already gone. The caller must still
  // hear once and one sample must be recorded, so the operation has to answer without the handler.
  HandlerOf(a).AddIceCandidate(std::make_unique<SdpIceCandidate>("0", 0, IceCandidateRecord()), [&](RtcErrorRecord error) {
    log.push_back(std::to_string(int(error.type())) + " " + error.message());
  });
  HandlerOf(a).PrepareForShutdown();  // the weak references go first, as when the connection goes
  signaling_.AdvanceBy(0);
  // The running offer completes its operation before its callback hears, so the candidate's
  // reply comes first.
  EXPECT_EQ(log, (std::vector<std::string>{"6 AddIceCandidate failed, since the session was shut down.", "offer"}));
  EXPECT_EQ(histograms.GetBucketCount(kAddCandidateResultHistogram, kCandidateHandlerGone), 1);
}

// An empty list is passed in three states, and the line logged shows which check wins: the missing
// remote description before the empty list, and the closed connection before the empty list.
TEST_F(QueuedRequestsTest, RemovingCandidatesRefusesInOrderAndReportsPartialRemoval) {
  std::shared_ptr<RtcPeerConnection> a = MakeWithMedia();
  std::shared_ptr<RtcPeerConnection> b = MakeWithMedia();
  LogLines errors(base::LOG_ERROR);
  EXPECT_FALSE(HandlerOf(b).RemoveIceCandidates({}));
  EXPECT_EQ(errors.CountContaining("no remote description"), 1u);
  OfferTo(a, b);
  EXPECT_FALSE(HandlerOf(b).RemoveIceCandidates({}));
  EXPECT_EQ(errors.CountContaining("list is empty"), 1u);
  IceCandidateRecord first = Candidate("candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host");
  RtcErrorRecord reply;
  ASSERT_EQ(AddCandidate(b, first, &reply), kCandidateAdded);
  IceCandidateRecord second = Candidate("candidate:2 1 udp 2122260223 127.0.0.1 40002 typ host");
  // Removal is given records with no separate mid, so each has to name its section itself.
  first.transport_name = second.transport_name = "0";
  // `first` was added and `second` was not, so 2 are asked for and 1 is removed. The call still
  // returns true; the shortfall shows in the log.
  EXPECT_TRUE(HandlerOf(b).RemoveIceCandidates({first, second}));
  EXPECT_EQ(errors.CountContaining("2 asked for, 1 were removed"), 1u);
  // Closed comes first, before the empty list.
  ConnectionTestPeer::MarkClosed(*b);
  EXPECT_FALSE(HandlerOf(b).RemoveIceCandidates({}));
  EXPECT_EQ(errors.CountContaining("the connection is closed"), 1u);
  EXPECT_EQ(errors.CountContaining("list is empty"), 1u);
}

}  // namespace
}  // namespace rtc
