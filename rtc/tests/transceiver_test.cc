// Tracks, senders and transceivers of a connection: the checks of each operation, the direction
// changes of RemoveTrack and the send encodings a transceiver keeps.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/metrics/histogram.h"
#include "gtest/gtest.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/sdp/rid_simulcast.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {
namespace {

// RefusedEncodingsChangeNothingButAreCounted looks its samples up under this name, so it has to
// equal the name used where they are recorded. A mismatch would show up as an expected count of 1
// reading otherwise.
constexpr char kSendEncodingsHistogram[] = "Rtc.PeerConnection.AddTransceiver.SendEncodingsCounts";

// GoogleTest builds a new fixture for each TEST_F, so transceivers and senders never carry over
// from one test to the next. Within a test they do: the loops below add to one connection, and a
// case has to allow for what earlier cases left on it.
class TransceiverTest : public ::testing::Test {
 protected:
  void SetUp() override { connection_ = env_.CreateOrDie(); }

  // The plain auto return type drops references, so callers get a value of their own that stays
  // usable after the call has returned.
  template <typename F>
  auto OnSignaling(F&& f) {
    return env_.OnSignaling(std::forward<F>(f));
  }
  // A running total. Creating a transceiver may raise it too, so tests compare it with an earlier
  // reading instead of a fixed number.
  int renegotiations() { return env_.observer().renegotiations(); }

  ConnectionEnv env_;
  // Declared after env_ and therefore destroyed before it: the fixture gives up its reference to
  // the connection while the environment still exists.
  std::shared_ptr<RtcPeerConnection> connection_;
};

TEST_F(TransceiverTest, RemoveTrackTurnsSendingOffAndKeepsReceiving) {
  struct Case {
    TransceiverDirection before, after;
  };
  // Removing the track clears the sending half of the direction and leaves the receiving half
  // alone. kSendRecv thus becomes kRecvOnly and kSendOnly becomes kInactive, while the two
  // directions that did not send stay as they are.
  const Case cases[] = {
      {TransceiverDirection::kSendRecv, TransceiverDirection::kRecvOnly},
      {TransceiverDirection::kSendOnly, TransceiverDirection::kInactive},
      {TransceiverDirection::kRecvOnly, TransceiverDirection::kRecvOnly},
      {TransceiverDirection::kInactive, TransceiverDirection::kInactive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DirectionName(c.before));
    TransceiverInit init;
    init.direction = c.before;
    auto added = OnSignaling([&] { return connection_->AddTransceiver(MediaTrack::Create("audio", "a"), init); });
    ASSERT_TRUE(added.ok()) << added.error().message();
    std::shared_ptr<RtpTransceiverInterface> transceiver = added.MoveValue();
    std::shared_ptr<RtpSenderInterface> sender = transceiver->sender();
    // The sender holds a track even when the transceiver starts as kRecvOnly or kInactive, so
    // RemoveTrack has something to detach in all four cases.
    ASSERT_NE(sender->track(), nullptr);

    // Read after AddTransceiver, so a renegotiation caused by adding is not charged to
    // RemoveTrack.
    const int before = renegotiations();
    EXPECT_TRUE(OnSignaling([&] { return connection_->RemoveTrack(sender); }).ok());
    EXPECT_EQ(sender->track(), nullptr);
    EXPECT_EQ(transceiver->direction(), c.after);
    // The step of one is expected in the two rows with an unchanged direction as well: detaching
    // the track is enough to ask for negotiation.
    EXPECT_EQ(renegotiations(), before + 1);

    // Again: nothing left to remove, nothing to negotiate.
    EXPECT_TRUE(OnSignaling([&] { return connection_->RemoveTrack(sender); }).ok());
    EXPECT_EQ(transceiver->direction(), c.after);
    // Still measured from the first reading. The repeated call succeeds, yet the total stays one
    // above it instead of two.
    EXPECT_EQ(renegotiations(), before + 1);
  }
}

TEST_F(TransceiverTest, SendEncodingsAreTrimmedAndNamed) {
  // Builds encodings that differ from the default in their rid alone. The names arrive by value,
  // so they can be moved into the list.
  auto encodings = [](std::vector<std::string> rids) {
    std::vector<SendEncoding> list;
    for (std::string& rid : rids) {
      SendEncoding encoding;
      encoding.rid = std::move(rid);
      list.push_back(encoding);
    }
    return list;
  };
  struct Case {
    const char* name;
    MediaType kind;
    std::vector<SendEncoding> given;
    size_t kept;
    bool rids_generated;
  };
  // Four unnamed video encodings are cut to three and given names, and two audio encodings are cut
  // to one. Three named video encodings pass through unchanged. An empty list still leaves the
  // sender with one encoding, hence kept is 1 in the last row.
  const Case cases[] = {
      {"four video encodings without rids", MediaType::kVideo, encodings({"", "", "", ""}), 3, true},
      {"two audio encodings without rids", MediaType::kAudio, encodings({"", ""}), 1, false},
      {"one video encoding with a rid", MediaType::kVideo, encodings({"hi"}), 1, false},
      {"three video encodings with rids", MediaType::kVideo, encodings({"lo", "mid", "hi"}), 3, false},
      {"no encoding", MediaType::kVideo, {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransceiverInit init;
    init.send_encodings = c.given;
    // Opened before the call so that it catches the lines logged during it, and opened anew for
    // each case so that the count at the end of the loop body covers one call.
    LogLines info(base::LOG_INFO);
    auto added = OnSignaling([&] { return connection_->AddTransceiver(c.kind, init); });
    ASSERT_TRUE(added.ok()) << added.error().message();
    const std::vector<SendEncoding> kept = added.value()->sender()->init_send_encodings();
    // Has to stop the test on a mismatch, because the loop below uses the kept size to index
    // c.given.
    ASSERT_EQ(kept.size(), c.kept);
    std::set<std::string> rids;
    for (size_t i = 0; i < kept.size(); ++i) {
      // The order of the branches matters. In the "no encoding" row one entry is kept while
      // c.given is empty, so the single-entry branch has to come before the one that reads
      // c.given[i].
      if (c.rids_generated) {
        EXPECT_TRUE(IsValidRidName(kept[i].rid)) << kept[i].rid;
      } else if (kept.size() == 1) {
        EXPECT_EQ(kept[i].rid, "");  // a single encoding carries no rid
      } else {
        EXPECT_EQ(kept[i].rid, c.given[i].rid);
      }
      rids.insert(kept[i].rid);
    }
    // The set folds equal names together, so three kept encodings need three different rids to
    // reach size 3. A single encoding puts the empty string in the set, which gives size 1.
    EXPECT_EQ(rids.size(), kept.size() > 1 ? kept.size() : 1u);
    // Just one row gives a single encoding, the one named "hi", and its rid is dropped with a log
    // line. The row with "lo", "mid" and "hi" also contains that name but keeps it, so no such
    // line may appear there.
    EXPECT_EQ(info.CountContaining("Dropping rid 'hi'"), c.given.size() == 1 ? 1u : 0u);
  }
}

TEST_F(TransceiverTest, RefusedEncodingsChangeNothingButAreCounted) {
  // An empty string leaves its entry unnamed but keeps its place, so {"a", ""} yields two
  // encodings of which the first has a rid.
  auto with_rids = [](std::vector<std::string> rids) {
    std::vector<SendEncoding> list(rids.size());
    for (size_t i = 0; i < rids.size(); ++i) list[i].rid = rids[i];
    return list;
  };
  // This list and the next two hold one encoding with a single member set, so a refusal can be
  // traced to that member.
  std::vector<SendEncoding> with_ssrc(1);
  with_ssrc[0].ssrc = 1234;
  std::vector<SendEncoding> with_dtx(1);
  with_dtx[0].dtx = true;
  std::vector<SendEncoding> unknown_mode(1);
  unknown_mode[0].scalability_mode = "Q9Z9";
  struct Case {
    const char* name;
    std::vector<SendEncoding> encodings;
    RtcErrorType type;
  };
  const Case cases[] = {
      {"one of two with a rid", with_rids({"a", ""}), RtcErrorType::kBadArgument},
      {"an illegal rid", with_rids({"a", "b c"}), RtcErrorType::kBadArgument},
      {"a source id", with_ssrc, RtcErrorType::kParameterNotSupported},
      {"an unimplemented member", with_dtx, RtcErrorType::kParameterNotSupported},
      // The codec check's "forbidden change" reaches the caller as "not supported".
      {"a mode no codec codes", unknown_mode, RtcErrorType::kOperationNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop because several rows give the same number of encodings. The last
    // three all fall into bucket 1, and a tester shared by them would see the count climb past 1.
    base::HistogramTester histograms;
    TransceiverInit init;
    init.send_encodings = c.encodings;
    auto added = OnSignaling([&] { return connection_->AddTransceiver(MediaType::kVideo, init); });
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().type(), c.type) << added.error().message();
    // The bucket is the number of encodings passed in: 2 for the two rid rows and 1 for the
    // others. The sample is expected although the call failed, so counting must not depend on the
    // encodings being accepted.
    EXPECT_EQ(histograms.GetBucketCount(kSendEncodingsHistogram, static_cast<int64_t>(c.encodings.size())), 1);
    // All cases use the same connection, so a transceiver left behind by any earlier refusal would
    // be noticed here too.
    EXPECT_TRUE(OnSignaling([&] { return connection_->GetTransceivers(); }).empty());
  }
}

TEST_F(TransceiverTest, SenderIdIsTheTrackIdUnlessTaken) {
  auto first = OnSignaling([&] { return connection_->AddTrack(MediaTrack::Create("video", "camera"), {"s"}); });
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first.value()->id(), "camera");
  // Another track object with the same id.
  auto second = OnSignaling([&] { return connection_->AddTransceiver(MediaTrack::Create("video", "camera")); });
  ASSERT_TRUE(second.ok()) << second.error().message();
  // The replacement id is not fixed by the test, which requires just that it is not empty and
  // differs from the one in use.
  const std::string id = second.value()->sender()->id();
  EXPECT_NE(id, "camera");
  EXPECT_FALSE(id.empty());
  // Two senders show that the shared track id did not make the second call reuse the first sender.
  EXPECT_EQ(OnSignaling([&] { return connection_->GetSenders().size(); }), 2u);
}

TEST_F(TransceiverTest, AddTrackChecksItsArgumentsInOrder) {
  std::shared_ptr<MediaTrack> track = MediaTrack::Create("audio", "mic");
  // This puts "mic" in use, which the last row below relies on when it passes the same track
  // object again.
  ASSERT_TRUE(OnSignaling([&] { return connection_->AddTrack(track, {}); }).ok());
  struct Case {
    std::shared_ptr<MediaTrack> track;
    std::string message;
  };
  const Case cases[] = {
      {nullptr, "Track is null."},
      {MediaTrack::Create("data", "d"), "Track has invalid kind: data"},
      {track, "Sender already exists for track mic."},
  };
  for (const Case& c : cases) {
    auto added = OnSignaling([&] { return connection_->AddTrack(c.track, {}); });
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().type(), RtcErrorType::kBadArgument);
    EXPECT_EQ(added.error().message(), c.message);
  }
  auto by_kind = OnSignaling([&] { return connection_->AddTransceiver(MediaType::kData, TransceiverInit()); });
  EXPECT_EQ(by_kind.error().type(), RtcErrorType::kBadArgument);
  // The typed empty pointer selects the overload that takes a track. Its message is worded
  // differently from the one AddTrack gives for a null track, and both are compared exactly.
  auto null_track = OnSignaling([&] { return connection_->AddTransceiver(std::shared_ptr<MediaTrack>()); });
  EXPECT_EQ(null_track.error().message(), "track is null");
}

TEST_F(TransceiverTest, AddTrackTakesATransceiverWhoseTrackWasRemoved) {
  TransceiverInit init;
  init.direction = TransceiverDirection::kSendRecv;
  auto added = OnSignaling([&] { return connection_->AddTransceiver(MediaTrack::Create("audio", "a"), init); });
  ASSERT_TRUE(added.ok());
  std::shared_ptr<RtpTransceiverInterface> transceiver = added.MoveValue();
  // Leaves an audio transceiver whose sender has no track, which is what the AddTrack below can
  // take over. The new track is audio as well.
  ASSERT_TRUE(OnSignaling([&] { return connection_->RemoveTrack(transceiver->sender()); }).ok());
  auto again = OnSignaling([&] { return connection_->AddTrack(MediaTrack::Create("audio", "b"), {"s"}); });
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()->id(), transceiver->sender()->id());  // the same sender, with the new track
  // RemoveTrack had turned sending off, so reaching kSendRecv again shows that AddTrack turned it
  // back on.
  EXPECT_EQ(transceiver->direction(), TransceiverDirection::kSendRecv);
  EXPECT_EQ(OnSignaling([&] { return connection_->GetTransceivers().size(); }), 1u);
}

TEST(TransceiverWithoutMediaTest, EveryMediaOperationIsRefused) {
  ConnectionEnv env(/*with_media=*/false);
  std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie();
  std::shared_ptr<MediaTrack> track = MediaTrack::Create("audio", "a");
  env.OnSignaling([&] {
    // The array stores the errors by value, because the results they are read from are temporaries
    // that end with this statement. RemoveTrack gets a null sender and still has to report the
    // missing media support, so that check comes before the one on the argument.
    const RtcErrorRecord errors[] = {
        connection->AddTrack(track, {}).error(),
        connection->RemoveTrack(nullptr),
        connection->AddTransceiver(track).error(),
        connection->AddTransceiver(track, TransceiverInit()).error(),
        connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).error(),
        connection->AddTransceiver(MediaType::kAudio, track, TransceiverInit(), true).error(),
    };
    for (const RtcErrorRecord& error : errors) {
      EXPECT_EQ(error.type(), RtcErrorType::kOperationNotSupported);
      EXPECT_EQ(error.message(), "Not configured for media");
    }
    // The getters have no error to return, so without media they answer with empty lists.
    EXPECT_TRUE(connection->GetSenders().empty());
    EXPECT_TRUE(connection->GetReceivers().empty());
    EXPECT_TRUE(connection->GetTransceivers().empty());
  });
}

TEST(LegacySenderTest, SendersJoinTheDefaultTransceiverOfTheirKind) {
  ConnectionEnv env;
  ConnectionConfiguration configuration;
  // The semantics are part of the configuration handed to CreateOrDie, so they have to be chosen
  // before the connection exists.
  configuration.sdp_semantics = SdpSemantics::kLegacy;
  std::shared_ptr<RtcPeerConnection> connection = env.CreateOrDie(configuration);
  env.OnSignaling([&] {
    EXPECT_EQ(connection->CreateLegacySender("data", "s"), nullptr);
    std::shared_ptr<RtpSenderInterface> audio = connection->CreateLegacySender("audio", "");
    std::shared_ptr<RtpSenderInterface> video = connection->CreateLegacySender("video", "stream");
    // A failed ASSERT leaves the lambda, not the test body, but nothing follows the lambda, so the
    // test ends there as well.
    ASSERT_TRUE(audio && video);
    ASSERT_EQ(audio->stream_ids().size(), 1u);
    EXPECT_FALSE(audio->stream_ids()[0].empty());  // generated
    EXPECT_EQ(video->stream_ids(), std::vector<std::string>{"stream"});
    const auto& transceivers = connection->transceivers()->transceivers();
    // Two senders of different kinds give two transceivers, audio at index 0 and video at index 1.
    // The checks below depend on that order.
    ASSERT_EQ(transceivers.size(), 2u);
    EXPECT_EQ(transceivers[0]->internal()->senders().size(), 1u);
    EXPECT_EQ(transceivers[1]->internal()->senders().back().get(), video.get());

    EXPECT_TRUE(connection->RemoveTrack(audio).ok());
    // The transceiver outlives its sender: it can still be read at index 0, now with an empty
    // sender list.
    EXPECT_TRUE(transceivers[0]->internal()->senders().empty());
    // Unlike in RemoveTrackTurnsSendingOffAndKeepsReceiving, a second removal is an error here,
    // because the sender has left its transceiver and can no longer be found.
    const RtcErrorRecord again = connection->RemoveTrack(audio);
    EXPECT_EQ(again.type(), RtcErrorType::kBadArgument);
    EXPECT_EQ(again.message(), "Couldn't find sender " + audio->id() + " to remove.");

    // The per-transceiver entries are refused here.
    EXPECT_EQ(connection->AddTransceiver(MediaType::kAudio, TransceiverInit()).error().type(),
              RtcErrorType::kOperationNotSupported);
    // The public list stays empty under these semantics even though the internal one read above
    // holds two transceivers.
    EXPECT_TRUE(connection->GetTransceivers().empty());
  });
}

}  // namespace
}  // namespace rtc
