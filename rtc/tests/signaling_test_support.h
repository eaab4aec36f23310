// What the tests of the session-description handler's checks and builders share: connections on
// a simulated signaling queue (the test's thread) with real network and worker threads, whose
// handler is the real one and whose certificate is given up front, and small builders of
// session descriptions.
#ifndef BRONTILE_RTC_TESTS_SIGNALING_TEST_SUPPORT_H_
#define BRONTILE_RTC_TESTS_SIGNALING_TEST_SUPPORT_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/offer_answer/codec_vocabulary.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/signaling/session_description_handler.h"
#include "rtc/testing/loopback_connection.h"
#include "rtc/tests/peer_connection_test_support.h"

namespace rtc {

// A section with a transport of its own (ICE credentials, a DTLS fingerprint) unless told not to.
inline MediaSectionDescription& AddTestSection(SessionDescription& session, const std::string& name,
                                               MediaType kind = MediaType::kAudio, bool rejected = false,
                                               bool with_transport = true) {
  std::unique_ptr<MediaSectionDescription> section;
  MediaProtocolKind protocol = MediaProtocolKind::kRtp;
  // Each case has to set section, because it is dereferenced right after the switch. The data and
  // unsupported kinds also replace the RTP protocol chosen above.
  switch (kind) {
    case MediaType::kAudio:
      section = std::make_unique<AudioSectionDescription>();
      break;
    case MediaType::kVideo:
      section = std::make_unique<VideoSectionDescription>();
      break;
    case MediaType::kData:
      section = std::make_unique<DataSectionDescription>();
      protocol = MediaProtocolKind::kSctp;
      break;
    case MediaType::kUnsupported:
      section = std::make_unique<UnsupportedSectionDescription>("application");
      protocol = MediaProtocolKind::kOther;
      break;
  }
  section->rtcp_mux = true;
  // Taken before the move, which hands over ownership but leaves the object where it is. The
  // returned reference stays good for as long as the session keeps the section, so callers can go
  // on filling it in.
  MediaSectionDescription* raw = section.get();
  AddMediaSection(session, name, protocol, rejected, std::move(section));
  // Without this step the session has no transport info under the section's name, as for a section
  // that relies on another one's transport.
  if (with_transport) {
    TransportInfo info;
    info.content_name = name;
    // Built from the name, so sections can be told apart by their credentials: section "0" gets
    // "ufrag0".
    info.description.ice_ufrag = "ufrag" + name;
    info.description.ice_pwd = "password-of-section-" + name;
    // 32 bytes is the length of a SHA-256 digest. The value is a constant, the same for each
    // section, and is not computed from a certificate.
    info.description.identity_fingerprint =
        std::make_unique<CertificateFingerprint>(CertificateFingerprint{"sha-256", std::vector<uint8_t>(32, 7)});
    session.transport_infos().push_back(std::move(info));
  }
  return *raw;
}

// Appends a new group at each call and does not check the names against the sections, so tests can
// also build groups that name absent ones.
inline void AddTestBundle(SessionDescription& session, std::vector<std::string> names) {
  session.groups().push_back(SectionGroup{"BUNDLE", std::move(names)});
}

// Two channels are set whatever the name, so a test that needs another count changes the returned
// codec.
inline SectionCodec TestCodec(int32_t payload_type, std::string name = "opus", int32_t clock_rate = 48000) {
  SectionCodec codec;
  codec.payload_type = payload_type;
  codec.name = std::move(name);
  codec.clock_rate = clock_rate;
  codec.channels = 2;
  return codec;
}

// Clones the session, so a test can go on editing its own and wrap it again.
inline std::unique_ptr<TypedSessionDescription> Typed(DescriptionType type, const SessionDescription& session) {
  return std::make_unique<TypedSessionDescription>(type, session.Clone());
}

// Keeps the session id and version of the original, which Typed does not pass on. Apply consumes
// the description it is given, so a copy lets one made description be applied on both sides, or
// under another type.
inline std::unique_ptr<TypedSessionDescription> CopyOf(const TypedSessionDescription& made, DescriptionType type) {
  return std::make_unique<TypedSessionDescription>(type, made.description()->Clone(), made.signaling().session_id(),
                                                   made.signaling().session_version());
}

// A test gets connections from MakeConnection, then moves descriptions between them with Create
// and Apply. Both start an operation on the handler, run the signaling queue and return the
// outcome, so test bodies read as straight-line code without callbacks.
class SignalingTest : public ::testing::Test {
 protected:
  struct Setup {
    bool legacy = false;
    // When false, the context is created with a null media engine.
    bool media = true;
    bool implicit_rollback = false;
    bool unencrypted = false;  // neither DTLS nor SDES (only under ScopedAllowUnencryptedSessionsForTesting)
    std::map<std::string, std::string> settings;
    // Not owned. The fixture holds the connection until TearDown, which runs after the locals of
    // the test body are gone.
    PeerConnectionObserver* observer = nullptr;  // the fixture's when none
  };

  void SetUp() override {
    signaling_.AdvanceBy(0);  // this thread runs the signaling queue
    network_ = RtcThread::Create("test-network");
    worker_ = RtcThread::Create("test-worker");
  }
  void TearDown() override {
    // Connections go first, while the contexts and threads they were made with still exist. The
    // queue is then run for work their destruction may have posted, and the contexts are released
    // last.
    connections_.clear();
    signaling_.AdvanceBy(0);
    contexts_.clear();
  }

  std::shared_ptr<RtcPeerConnection> MakeConnection(const Setup& setup) {
    std::unique_ptr<RtcSettingsSource> settings = std::make_unique<MapSettingsSource>(setup.settings);
    // A context per connection keeps one connection's settings from reaching another in the same
    // test. The queue and the threads are passed as raw pointers and shared by all of them, so the
    // fixture must keep them alive.
    contexts_.push_back(SharedRtcContext::CreateWithThreads(
        &signaling_, network_.get(), worker_.get(), setup.media ? RtcMediaEngine::CreateDefault() : nullptr,
        std::move(settings)));
    ConnectionConfiguration configuration;
    if (setup.legacy) configuration.sdp_semantics = SdpSemantics::kLegacy;
    configuration.enable_implicit_rollback = setup.implicit_rollback;
    configuration.certificates.push_back(RtcCertificate::Generate());
    FactoryOptions options;
    options.disable_encryption = setup.unencrypted;
    // Naming SessionDescriptionHandler::Create as the handler factory is what makes the cast in
    // HandlerOf valid.
    auto created = CreatePeerConnection(
        contexts_.back(), options, nullptr, nullptr, configuration,
        LoopbackDependencies(setup.observer ? setup.observer : &observer_, &SessionDescriptionHandler::Create));
    // ASSERT_TRUE works only in functions returning void, so the failure is recorded here and the
    // caller gets null.
    EXPECT_TRUE(created.ok()) << created.error().message();
    if (!created.ok()) return nullptr;
    connections_.push_back(created.MoveValue());
    return connections_.back();
  }
  std::shared_ptr<RtcPeerConnection> MakeConnection() { return MakeConnection(Setup()); }

  static SessionDescriptionHandler& HandlerOf(const std::shared_ptr<RtcPeerConnection>& connection) {
    // An unchecked cast: it holds for connections from MakeConnection, not for one built with
    // another handler factory.
    return *static_cast<SessionDescriptionHandler*>(connection->offer_answer_handler());
  }
  static std::vector<std::shared_ptr<TransceiverProxy>> TransceiversOf(
      const std::shared_ptr<RtcPeerConnection>& connection) {
    return connection->transceivers()->transceivers();
  }

  // The offer or answer the connection's handler makes, or its failure.
  RtcValueOrError<std::unique_ptr<TypedSessionDescription>> Create(const std::shared_ptr<RtcPeerConnection>& connection,
                                                                   bool answer,
                                                                   const CreateDescriptionOptions& options = {}) {
    // Stays empty until the callback runs, which separates an operation that never answered from
    // one that answered with an error.
    std::optional<RtcValueOrError<std::unique_ptr<TypedSessionDescription>>> result;
    auto done = [&result](RtcValueOrError<std::unique_ptr<TypedSessionDescription>> made) { result.emplace(std::move(made)); };
    if (answer) {
      HandlerOf(connection).CreateAnswer(options, done);
    } else {
      HandlerOf(connection).CreateOffer(options, done);
    }
    // Runs the queued signaling work on this thread. The callback writes to a local of this call,
    // so the answer is expected by the time this returns; otherwise "no result" is reported and
    // the test does not hang.
    signaling_.AdvanceBy(0);
    if (!result) return RtcErrorRecord(RtcErrorType::kInternalFailure, "no result");
    return std::move(*result);
  }
  std::unique_ptr<TypedSessionDescription> MustCreate(const std::shared_ptr<RtcPeerConnection>& connection,
                                                      bool answer, const CreateDescriptionOptions& options = {}) {
    auto made = Create(connection, answer, options);
    // Records a failure but does not end the test, so the caller may get null and should check
    // before using it.
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? made.MoveValue() : nullptr;
  }
  RtcErrorRecord Apply(const std::shared_ptr<RtcPeerConnection>& connection, bool local,
                       std::unique_ptr<TypedSessionDescription> description) {
    // Starts as a failure that the callback overwrites, so a callback that never ran cannot pass
    // for success.
    RtcErrorRecord outcome(RtcErrorType::kInternalFailure, "no outcome");
    auto done = [&outcome](RtcErrorRecord error) { outcome = std::move(error); };
    if (local) {
      HandlerOf(connection).SetLocalDescription(std::move(description), done);
    } else {
      HandlerOf(connection).SetRemoteDescription(std::move(description), done);
    }
    signaling_.AdvanceBy(0);
    return outcome;
  }

  // Members are destroyed in reverse order, so the queue, declared first, outlives the threads,
  // contexts and connections that use it.
  SimulatedTaskQueue signaling_{1'000'000};
  std::shared_ptr<RtcThread> network_, worker_;
  RecordingObserver observer_;
  std::vector<std::shared_ptr<SharedRtcContext>> contexts_;
  // Holds a second reference to each connection, so one lives on until TearDown even if the test
  // drops its own.
  std::vector<std::shared_ptr<RtcPeerConnection>> connections_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_TESTS_SIGNALING_TEST_SUPPORT_H_
