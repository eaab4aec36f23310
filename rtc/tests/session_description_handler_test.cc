// The session-description handler over a real connection whose signaling thread is a simulated
// clock queue (the test's thread), with real network and worker threads; certificates arrive when
// the test moves the clock.
#include "rtc/signaling/session_description_handler.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/peer_connection/peer_connection.h"
#include "rtc/signaling/certificate_generator.h"
#include "rtc/testing/loopback_connection.h"

namespace rtc {
namespace {

// Kept above zero so that an advance by 0 runs posted results while a requested certificate is
// still pending.
constexpr int64_t kCertificateDelayUs = 20'000;

// Keeps the states as the plain numbers the observer is given, in order. A move to
// have-local-offer is recorded as 1.
class RecordingObserver : public PeerConnectionObserver {
 public:
  void OnSignalingChange(int32_t state) override { signaling.push_back(state); }
  std::vector<int32_t> signaling;
};

// Answers on the simulated queue once the clock has moved on by the delay; counts its requests.
class ClockCertificateGenerator : public CertificateGenerator {
 public:
  // Borrows the fixture's queue and counter. Generators made by the same fixture share that
  // counter, so a test that wants the count for one handler must set it to 0 first.
  ClockCertificateGenerator(SimulatedTaskQueue& queue, int* requests) : queue_(queue), requests_(requests) {}
  void GenerateCertificateAsync(const CertificateKeyParams&, std::optional<uint64_t>,
                                std::function<void(std::shared_ptr<RtcCertificate>)> done) override {
    ++*requests_;
    // The certificate is made when the task runs. The task holds the callback but not the
    // generator, so it may fire after the handler that asked has been destroyed.
    queue_.PostDelayedTask(base::SourceLocation::Current(),
                           base::BindOnce([](std::function<void(std::shared_ptr<RtcCertificate>)> done) {
                             done(RtcCertificate::Generate());
                           },
                                          std::move(done)),
                           base::Microseconds(kCertificateDelayUs));
  }

 private:
  SimulatedTaskQueue& queue_;
  int* requests_;
};

using CreateResult = RtcValueOrError<std::unique_ptr<TypedSessionDescription>>;

// Gives each test a connection whose handler is the class under test, and optionally a second
// handler on that connection that can be destroyed while the connection lives on. The test thread
// is the signaling thread, so calls into the handler are direct and posted work runs only inside
// AdvanceBy().
class SessionDescriptionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signaling_.AdvanceBy(0);  // this thread runs the signaling queue
    network_ = RtcThread::Create("test-network");
    worker_ = RtcThread::Create("test-worker");
    context_ = SharedRtcContext::CreateWithThreads(&signaling_, network_.get(), worker_.get(),
                                                   RtcMediaEngine::CreateDefault());
    ASSERT_TRUE(context_);
  }
  void TearDown() override {
    // The own handler was built from raw pointers to the connection and the context, so it has to
    // go before either of them.
    handler_.reset();
    connection_.reset();
    // Lets certificate tasks still on the queue run while the context exists. By then the handlers
    // that asked are gone, and the late replies must cope with that.
    signaling_.AdvanceBy(kCertificateDelayUs);
    context_.reset();
  }

  // Builds a new set on each call, because setting up a handler takes the generator out of the
  // dependencies and they cannot be used twice.
  ConnectionDependencies Dependencies() {
    ConnectionDependencies dependencies = LoopbackDependencies(&observer_, &SessionDescriptionHandler::Create);
    dependencies.cert_generator = std::make_unique<ClockCertificateGenerator>(signaling_, &certificate_requests_);
    return dependencies;
  }

  // A connection whose handler is ours; with `legacy`, one audio and one video transceiver.
  void MakeConnection(const ConnectionConfiguration& configuration = {}, const FactoryOptions& options = {}) {
    auto created = CreatePeerConnection(context_, options, nullptr, nullptr, configuration, Dependencies());
    // A fatal assertion leaves just this helper, so connection_ stays as it was if creation fails.
    ASSERT_TRUE(created.ok()) << created.error().message();
    connection_ = created.MoveValue();
  }
  SessionDescriptionHandler& Handler() {
    // The cast holds because Dependencies() passes SessionDescriptionHandler::Create as the way to
    // make the connection's handler. connection_ must be set.
    return *static_cast<SessionDescriptionHandler*>(connection_->offer_answer_handler());
  }
  // A second handler over the same connection, which the test may destroy on its own.
  void MakeOwnHandler(const ConnectionConfiguration& configuration = {}) {
    // If a handler is already held, the new one is constructed first and the assignment then
    // destroys the old one, which fails any requests it still has.
    handler_ = std::make_unique<SessionDescriptionHandler>(connection_.get(), context_.get());
    ConnectionDependencies dependencies = Dependencies();
    // The constructor alone does not make a working handler. This step applies the configuration
    // and takes what it needs from the dependencies, which are local and end with this function.
    InitializeSessionDescriptionHandler(*handler_, configuration, dependencies, context_.get());
  }
  // The order matters to the tests: audio is transceiver 0 and video is transceiver 1, and in an
  // offer they become sections "0" and "1".
  void AddAudioAndVideo() {
    ASSERT_TRUE(connection_->AddTransceiver(MediaType::kAudio, TransceiverInit()).ok());
    ASSERT_TRUE(connection_->AddTransceiver(MediaType::kVideo, TransceiverInit()).ok());
  }
  // Makes a callback that logs "<name> made" or "<name> failed: <message>". With `kept` the
  // description is handed to the test; without it, it is dropped with the result. The log and
  // `kept` must outlive the request.
  CreateDescriptionCallback Record(std::vector<std::string>* log, const std::string& name,
                                   std::unique_ptr<TypedSessionDescription>* kept = nullptr) {
    return [log, name, kept](CreateResult result) {
      log->push_back(name + (result.ok() ? " made" : " failed: " + result.error().message()));
      if (result.ok() && kept) *kept = result.MoveValue();
    };
  }
  void RunUntilCertificate() { signaling_.AdvanceBy(kCertificateDelayUs); }

  SimulatedTaskQueue signaling_{1'000'000};
  std::shared_ptr<RtcThread> network_, worker_;
  std::shared_ptr<SharedRtcContext> context_;
  RecordingObserver observer_;
  int certificate_requests_ = 0;
  std::shared_ptr<RtcPeerConnection> connection_;
  std::unique_ptr<SessionDescriptionHandler> handler_;
};

TEST_F(SessionDescriptionHandlerTest, RequestsWaitForTheRunningOneAndAnIdleQueueRunsAtOnce) {
  MakeConnection();
  AddAudioAndVideo();
  std::vector<std::string> log;
  // Idle: the add-candidate runs (and fails: no remote description) before the call returns.
  Handler().AddIceCandidate(std::make_unique<SdpIceCandidate>("0", 0, IceCandidateRecord()),
                            [&log](RtcErrorRecord error) { log.push_back("candidate " + std::to_string(int(error.type()))); });
  EXPECT_EQ(log, (std::vector<std::string>{"candidate 6"}));
  log.clear();

  std::unique_ptr<TypedSessionDescription> offer;
  Handler().CreateOffer(CreateDescriptionOptions(), Record(&log, "offer", &offer));
  Handler().AddIceCandidate(std::make_unique<SdpIceCandidate>("0", 0, IceCandidateRecord()),
                            [&log](RtcErrorRecord) { log.push_back("candidate"); });
  signaling_.AdvanceBy(0);
  EXPECT_TRUE(log.empty());  // the offer waits for the certificate; the candidate waits for it
  // The count includes the running operation: one offer in progress plus one candidate behind it.
  EXPECT_EQ(Handler().queued_operations(), 2u);
  RunUntilCertificate();
  // The offer's operation completes before its callback hears, so the candidate runs first.
  EXPECT_EQ(log, (std::vector<std::string>{"candidate", "offer made"}));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->signaling().session_id(), Handler().session_id());
}

TEST_F(SessionDescriptionHandlerTest, SettingTheStoredSignalingStateDoesNothing) {
  MakeConnection();
  std::vector<std::string> lines;
  // Collects just the lines about the signaling state, since other log output may come through
  // here too. The lambda refers to a local list, so it is removed again before the checks.
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    if (message.find("signaling state") != std::string_view::npos) lines.emplace_back(message);
    return true;
  });
  // The handler starts out stable, so this asks for the state it already has. Neither a log line
  // nor an observer call may follow.
  Handler().SetSignalingState(SignalingState::kStable);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(observer_.signaling.empty());
  Handler().SetSignalingState(SignalingState::kHaveLocalOffer);
  base::SetLogMessageHandler({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(Handler().session_id()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("stable -> have-local-offer"), std::string::npos) << lines[0];
  // Holds one entry, not two: the redundant call above added nothing.
  EXPECT_EQ(observer_.signaling, (std::vector<int32_t>{1}));
}

TEST_F(SessionDescriptionHandlerTest, SectionOfATransceiverByModeAndMid) {
  auto description = std::make_unique<SessionDescription>();
  // One section of each kind, named so that a match by mid and a match by kind give different
  // answers for the audio transceiver.
  AddMediaSection(*description, "a", MediaProtocolKind::kRtp, false, std::make_unique<AudioSectionDescription>());
  AddMediaSection(*description, "v", MediaProtocolKind::kRtp, false, std::make_unique<VideoSectionDescription>());
  TypedSessionDescription typed(DescriptionType::kOffer, std::move(description));

  MakeConnection();
  AddAudioAndVideo();
  RtpTransceiver& audio = *connection_->transceivers()->transceivers()[0]->internal();
  EXPECT_EQ(Handler().LocateSectionForTransceiver(audio, typed), nullptr);  // no mid: none, though "a" is audio
  audio.set_mid("v");
  const MediaSectionEntry* found = Handler().LocateSectionForTransceiver(audio, typed);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "v");  // by mid, whatever its kind
  // Releases the first connection before the next is created, which also ends the use of the
  // `audio` reference taken from it.
  connection_.reset();

  ConnectionConfiguration legacy;
  legacy.sdp_semantics = SdpSemantics::kLegacy;
  MakeConnection(legacy);
  // The test sets no mid on this transceiver, yet the video section is found: in legacy mode the
  // match goes by media kind.
  const MediaSectionEntry* first_video =
      Handler().LocateSectionForTransceiver(*connection_->transceivers()->GetVideoTransceiver()->internal(), typed);
  ASSERT_TRUE(first_video);
  EXPECT_EQ(first_video->name, "v");
}

TEST_F(SessionDescriptionHandlerTest, DestroyedWithOneRunningAndTwoWaitingEachLaterFindsItGone) {
  MakeConnection();
  AddAudioAndVideo();
  // The connection's own handler cannot be destroyed without the connection, so the requests go to
  // a separate one.
  MakeOwnHandler();
  std::vector<std::string> log;
  // Takes the queue at once and stays in progress, as its certificate comes only when the clock
  // moves. What is asked after it has to wait.
  handler_->CreateOffer(CreateDescriptionOptions(), Record(&log, "running"));
  handler_->CreateOffer(CreateDescriptionOptions(), Record(&log, "waiting1"));
  // The null description is never looked at. A live handler would report it as missing, but this
  // operation runs after the handler is gone and reports the shutdown.
  handler_->SetRemoteDescription(std::make_unique<TypedSessionDescription>(DescriptionType::kOffer, nullptr),
                                 [&log](RtcErrorRecord error) { log.push_back("waiting2 failed: " + error.message()); });
  handler_.reset();
  // The queue outlived the handler: the running request failed with the factory, and each later
  // one ran and found the handler gone, all before the destructor returned. The running one's
  // operation completes before its callback hears, so the later ones report first.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "waiting1 failed: CreateOffer failed, since the session was shut down.",
                     "waiting2 failed: SetRemoteDescription failed, since the session was shut down.",
                     "running failed: CreateOffer failed, since the session was shut down.",
                 }));
  RunUntilCertificate();  // the certificate finds the factory gone
  // Still three entries: the late certificate causes no second report for requests that have
  // already failed.
  EXPECT_EQ(log.size(), 3u);

  // A description waiting for the certificate is running too: it fails when the factory goes.
  log.clear();
  MakeOwnHandler();
  auto description = std::make_unique<SessionDescription>();
  AddMediaSection(*description, "0", MediaProtocolKind::kRtp, false, std::make_unique<AudioSectionDescription>());
  // Setting a description also needs the certificate here, so the operation starts and stays open,
  // and the offer below queues up behind it.
  handler_->SetLocalDescription(std::make_unique<TypedSessionDescription>(DescriptionType::kOffer, std::move(description)),
                                [&log](RtcErrorRecord error) { log.push_back("local failed: " + error.message()); });
  handler_->CreateOffer(CreateDescriptionOptions(), Record(&log, "offer"));
  EXPECT_TRUE(log.empty());
  handler_.reset();
  // The running operation reports first this time, the reverse of the CreateOffer case above,
  // where the waiting ones were heard before it.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "local failed: SetLocalDescription failed, since the session was shut down.",
                     "offer failed: CreateOffer failed, since the session was shut down.",
                 }));
}

TEST_F(SessionDescriptionHandlerTest, SetUpFillsSettingsAndPicksTheCertificate) {
  MakeConnection();
  struct Case {
    const char* name;
    std::optional<int32_t> video;
    int certificates;
  };
  // Without a value the screencast minimum comes out as 100, while the given 250 is kept. No
  // certificate means the generator is asked; with two, the first is used and the generator is
  // left alone.
  const Case cases[] = {{"defaults", std::nullopt, 0}, {"set video value, two certificates", 250, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionConfiguration configuration;
    configuration.screencast_min_bitrate_bps = c.video;
    configuration.audio_jitter_buffer_max_packets = 30;
    for (int i = 0; i < c.certificates; ++i) configuration.certificates.push_back(RtcCertificate::Generate());
    // The connection's own handler draws on the same counter, so it is cleared to count the
    // requests of the handler made next.
    certificate_requests_ = 0;
    MakeOwnHandler(configuration);
    EXPECT_EQ(handler_->video_settings().screencast_min_bitrate_kbps, c.video.value_or(100));
    EXPECT_EQ(handler_->audio_settings().jitter_buffer_max_packets, 30);
    EXPECT_EQ(handler_->audio_settings().jitter_buffer_fast_accelerate, false);
    ASSERT_TRUE(handler_->video_bitrate_allocator_factory());  // the default one
    if (c.certificates == 0) {
      EXPECT_EQ(certificate_requests_, 1);
      EXPECT_EQ(handler_->description_factory()->certificate_request_state(), CertificateRequestState::kWaiting);
    } else {
      EXPECT_EQ(certificate_requests_, 0);
      // Compares the shared pointers, so it must be the very certificate from the front of the
      // list and not an equal one.
      EXPECT_EQ(handler_->description_factory()->certificate(), configuration.certificates.front());
    }
    EXPECT_EQ(handler_->description_factory()->unified_mode(), true);
    handler_.reset();
  }

  // A factory the dependencies bring is the one the handler keeps.
  std::unique_ptr<VideoBitrateAllocatorFactory> brought = CreateDefaultVideoBitrateAllocatorFactory();
  // Remembered before ownership moves into the dependencies, so that identity can be checked
  // afterwards.
  VideoBitrateAllocatorFactory* expected = brought.get();
  // Built step by step, not through MakeOwnHandler(), because the test adds its own factory to the
  // dependencies and inspects them after set-up.
  handler_ = std::make_unique<SessionDescriptionHandler>(connection_.get(), context_.get());
  ConnectionDependencies dependencies = Dependencies();
  dependencies.video_bitrate_allocator_factory = std::move(brought);
  InitializeSessionDescriptionHandler(*handler_, ConnectionConfiguration(), dependencies, context_.get());
  EXPECT_EQ(handler_->video_bitrate_allocator_factory(), expected);
  EXPECT_FALSE(dependencies.cert_generator);  // taken out
}

TEST_F(SessionDescriptionHandlerTest, TurningEncryptionOffIsATestSwitchOnly) {
  FactoryOptions unencrypted;
  unencrypted.disable_encryption = true;
  MakeConnection({}, unencrypted);
  MakeOwnHandler();
  // The connection was created with encryption disabled, but without the scoped test switch the
  // option does not turn the policy to kDisabled.
  EXPECT_NE(handler_->description_factory()->sdes_policy(), SdesPolicy::kDisabled);
  {
    ScopedAllowUnencryptedSessionsForTesting allow;
    // The handler must be made while `allow` is in scope. The assignment also replaces the handler
    // made without it, so the policy read next belongs to the new one.
    MakeOwnHandler();
    EXPECT_EQ(handler_->description_factory()->sdes_policy(), SdesPolicy::kDisabled);
  }
}

TEST_F(SessionDescriptionHandlerTest, ADestroyedHandlerFailsAQueuedCandidateThroughItsWeakReference) {
  MakeConnection();
  AddAudioAndVideo();
  MakeOwnHandler();
  std::vector<std::string> log;
  handler_->CreateOffer(CreateDescriptionOptions(), Record(&log, "offer"));
  // Queued behind the offer, so it has not touched the candidate when the handler is destroyed. It
  // reports the shutdown, not a missing remote description.
  handler_->AddIceCandidate(std::make_unique<SdpIceCandidate>("0", 0, IceCandidateRecord()),
                            [&log](RtcErrorRecord error) {
                              log.push_back(std::to_string(int(error.type())) + " " + error.message());
                            });
  handler_.reset();
  ASSERT_EQ(log.size(), 2u);
  // The waiting candidate is heard before the offer that was running, since the offer's operation
  // completes ahead of its callback.
  EXPECT_EQ(log[0], "6 AddIceCandidate failed, since the session was shut down.");
  EXPECT_EQ(log[1], "offer failed: CreateOffer failed, since the session was shut down.");
}

TEST_F(SessionDescriptionHandlerTest, AnOfferAndItsAnswerGoBetweenTwoHandlers) {
  MakeConnection();
  AddAudioAndVideo();
  // Moved out so that the second MakeConnection() does not replace it. Both connections share the
  // context, the clock and observer_.
  std::shared_ptr<RtcPeerConnection> offerer = std::move(connection_);
  MakeConnection();
  AddAudioAndVideo();
  std::shared_ptr<RtcPeerConnection> answerer = std::move(connection_);
  auto handler = [](const std::shared_ptr<RtcPeerConnection>& connection) -> SessionDescriptionHandler& {
    return *static_cast<SessionDescriptionHandler*>(connection->offer_answer_handler());
  };
  std::vector<std::string> log;
  // Logs "<name> ok" or the name followed by the error message, so one list shows the order of
  // steps on both sides.
  auto applied = [&log](std::string name) {
    return [&log, name](RtcErrorRecord error) { log.push_back(name + (error.ok() ? " ok" : " " + error.message())); };
  };
  // The setters take ownership, while the offer goes to both sides and the answer is used three
  // times. The copy keeps type, session id and version, so both ends see the same description.
  auto copy = [](const TypedSessionDescription& made) {
    return std::make_unique<TypedSessionDescription>(made.type(), made.description()->Clone(),
                                                     made.signaling().session_id(), made.signaling().session_version());
  };

  std::unique_ptr<TypedSessionDescription> offer, answer;
  handler(offerer).CreateOffer(CreateDescriptionOptions(), Record(&log, "offer", &offer));
  // Before its certificate is known the answerer takes the offer only once the certificate is there.
  handler(answerer).SetRemoteDescription(nullptr, applied("nothing"));
  // One advance serves both connections, as their generators were asked at the same clock time.
  // From here on the descriptions apply within the call.
  RunUntilCertificate();
  ASSERT_TRUE(offer);
  handler(offerer).SetLocalDescription(copy(*offer), applied("local offer"));
  handler(answerer).SetRemoteDescription(copy(*offer), applied("remote offer"));
  // Read without advancing the clock, which shows the remote offer was applied before
  // SetRemoteDescription returned.
  EXPECT_EQ(handler(answerer).signaling_state(), SignalingState::kHaveRemoteOffer);
  handler(answerer).CreateAnswer(CreateDescriptionOptions(), Record(&log, "answer", &answer));
  // The certificate is already there, but a made description is still delivered by a posted task,
  // so the queue has to run once.
  signaling_.AdvanceBy(0);
  ASSERT_TRUE(answer) << testing::PrintToString(log);
  EXPECT_EQ(answer->type(), DescriptionType::kAnswer);
  // Each side counts its own versions: this is the first description the answerer makes, so it
  // carries 2 like the offer did.
  EXPECT_EQ(answer->signaling().session_version(), "2");
  handler(answerer).SetLocalDescription(copy(*answer), applied("local answer"));
  handler(offerer).SetRemoteDescription(copy(*answer), applied("remote answer"));
  EXPECT_EQ(log, (std::vector<std::string>{"nothing The description is missing.", "offer made",
                                           "local offer ok", "remote offer ok", "answer made", "local answer ok",
                                           "remote answer ok"}));
  // With the answer applied on both ends the two sides must agree: stable, descriptions current
  // and none pending, and mid "0" known to the generator so it is not handed out anew.
  for (const auto* connection : {&offerer, &answerer}) {
    SessionDescriptionHandler& side = handler(*connection);
    EXPECT_EQ(side.signaling_state(), SignalingState::kStable);
    EXPECT_TRUE(side.current_local_description());
    EXPECT_TRUE(side.current_remote_description());
    EXPECT_FALSE(side.pending_local_description());
    EXPECT_EQ(side.mid_generator().IsKnown("0"), true);
  }
  EXPECT_EQ(handler(offerer).is_caller(), true);
  EXPECT_EQ(handler(answerer).is_caller(), false);
  // The transceivers took the sections' mids. The answerer's were not made by add-track, so the
  // remote offer's sections got transceivers of their own.
  EXPECT_EQ(offerer->transceivers()->transceivers()[0]->internal()->mid(), std::optional<std::string>("0"));
  // Two transceivers from AddAudioAndVideo() plus two made for the offer's sections. Index 1 is
  // the answerer's own video one, still without a mid, and index 3 took section "1".
  ASSERT_EQ(answerer->transceivers()->transceivers().size(), 4u);
  EXPECT_EQ(answerer->transceivers()->transceivers()[1]->internal()->mid(), std::nullopt);
  EXPECT_EQ(answerer->transceivers()->transceivers()[3]->internal()->mid(), std::optional<std::string>("1"));
  // A second answer in the wrong state is refused with type 6, the state unchanged.
  handler(answerer).SetRemoteDescription(copy(*answer), applied("answer again"));
  // back() is the newest entry, so the refusal was logged within the call. The text names both the
  // description that was refused and the state it met.
  EXPECT_NE(log.back().find("remote answer"), std::string::npos) << log.back();
  EXPECT_NE(log.back().find("wrong state: stable"), std::string::npos) << log.back();
  offerer.reset();
  answerer.reset();
}

TEST_F(SessionDescriptionHandlerTest, LegacyStreamCallablesAddAndRemoveOneSenderPerTrack) {
  ConnectionConfiguration legacy;
  legacy.sdp_semantics = SdpSemantics::kLegacy;
  MakeConnection(legacy);
  TransceiverRegistry& registry = *connection_->transceivers();
  // Taken as a baseline, so the checks count what the callables add and do not depend on how many
  // senders a legacy connection starts with.
  const size_t audio_before = registry.GetAudioTransceiver()->internal()->senders().size();
  const size_t video_before = registry.GetVideoTransceiver()->internal()->senders().size();
  LegacyStreamObserverCallables callables = Handler().MakeLegacyStreamObserverCallables();
  auto stream = MediaStream::Create("stream");
  auto mic = MediaTrack::Create("audio", "mic");
  auto camera = MediaTrack::Create("video", "camera");

  callables.audio_track_added(mic, stream.get());
  // Repeats the call for the same track; the count checked below must rise by one, not two.
  callables.audio_track_added(mic, stream.get());  // one sender per track
  LegacyStreamObserverCallables copied = callables;  // copies name the same handler
  copied.video_track_added(camera, stream.get());
  ASSERT_EQ(registry.GetAudioTransceiver()->internal()->senders().size(), audio_before + 1);
  ASSERT_EQ(registry.GetVideoTransceiver()->internal()->senders().size(), video_before + 1);
  // Holding the sender here keeps it alive after removal, so the test can still ask whether it was
  // stopped.
  std::shared_ptr<SenderProxy> sender = registry.FindSenderForTrack(mic.get());
  ASSERT_TRUE(sender);
  // The sender takes its id from the track, and its stream ids from the stream passed along with
  // it.
  EXPECT_EQ(sender->internal()->id(), "mic");
  EXPECT_EQ(sender->internal()->stream_ids(), (std::vector<std::string>{"stream"}));

  callables.audio_track_removed(mic, stream.get());
  EXPECT_EQ(registry.GetAudioTransceiver()->internal()->senders().size(), audio_before);
  EXPECT_TRUE(sender->internal()->stopped());
  // Removing the microphone must leave the camera's sender alone.
  EXPECT_TRUE(registry.FindSenderForTrack(camera.get()));
}

TEST_F(SessionDescriptionHandlerTest, NoFallbackRoleWithoutADataSection) {
  MakeConnection();
  // The answer is no role at all, not a default one, so a caller has to handle the empty case.
  EXPECT_EQ(Handler().GuessDataChannelTlsRole(), std::nullopt);
}

TEST_F(SessionDescriptionHandlerTest, IcePasswordsAreNeverLogged) {
  MakeConnection();
  AddAudioAndVideo();
  std::vector<std::string> lines;
  // Installed before the first offer and kept through the second, with no filter, so that the
  // lines of the whole restart are searched for both passwords.
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    lines.emplace_back(message);
    return true;
  });
  std::vector<std::string> log;
  std::unique_ptr<TypedSessionDescription> first, second;
  Handler().CreateOffer(CreateDescriptionOptions(), Record(&log, "first", &first));
  RunUntilCertificate();
  ASSERT_TRUE(first);
  // Applies a clone, because `first` is needed at the end for the password that was replaced.
  std::unique_ptr<TypedSessionDescription> applied = std::make_unique<TypedSessionDescription>(
      DescriptionType::kOffer, first->description()->Clone(), first->signaling().session_id(),
      first->signaling().session_version());
  Handler().SetLocalDescription(std::move(applied), [&log](RtcErrorRecord error) {
    log.push_back("applied " + error.message());
  });
  // Must follow the local description: the restart concerns credentials already in use. It only
  // marks the sections, and the new password appears with the next offer.
  Handler().RestartIce();
  EXPECT_TRUE(Handler().NeedsIceRestart("0"));
  Handler().CreateOffer(CreateDescriptionOptions(), Record(&log, "second", &second));
  // No second wait for a certificate: the one that came for the first offer is still in use.
  signaling_.AdvanceBy(0);
  // Detached before the lines are read, since the handler refers to the local list and would go on
  // appending to it.
  base::SetLogMessageHandler({});
  ASSERT_TRUE(second) << testing::PrintToString(log);
  const std::string old_password = first->description()->transport_infos()[0].description.ice_pwd;
  const std::string new_password = second->description()->transport_infos()[0].description.ice_pwd;
  // Shows that the restart really changed the password; otherwise the loop below would search for
  // the same text twice.
  EXPECT_NE(old_password, new_password);
  EXPECT_EQ(Handler().replaced_ice_credentials().size(), 1u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(old_password), std::string::npos) << line;
    EXPECT_EQ(line.find(new_password), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace rtc
