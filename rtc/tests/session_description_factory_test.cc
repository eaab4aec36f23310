/*
 * Drives the session description factory on a simulated task queue whose clock moves only when a
 * test advances it, so posted work stays visible as pending. A test builds the factory through the
 * fixture, sends it offer or answer requests, then advances by zero to run posted results or by
 * the certificate delay to let a generated certificate arrive. Results land in one list of
 * outcomes in delivery order, and the assertions read that list by index. The remote description
 * must be in place before an answer is expected to succeed. The closing test uses real threads
 * instead, to check where the worker-backed certificate generator replies.
 */
#include "rtc/signaling/session_description_factory.h"

#include <memory>
#include <string>
#include <vector>

#include "base/threading/waitable_event.h"
#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"
#include "rtc/signaling/certificate_generator.h"
#include "rtc/tests/offer_answer_endpoint.h"

namespace rtc {
namespace {

// Has to be above zero: advancing the queue by 0 then runs posted results but leaves the
// certificate pending, which is the state several tests look at.
constexpr int64_t kCertificateDelayUs = 50'000;

// The handler's side of the factory, with descriptions the test sets.
struct TestState : DescriptionStateSource {
  const TypedSessionDescription* local_description() const override { return local.get(); }
  const TypedSessionDescription* remote_description() const override { return remote.get(); }
  // Both restart questions are answered from the same set, so a mid placed in restart_mids counts
  // as needing a restart and as having one pending at once.
  bool NeedsIceRestart(const std::string& mid) const override { return restart_mids.count(mid) != 0; }
  bool IceRestartPending(const std::string& mid) const override { return restart_mids.count(mid) != 0; }
  // No section has a DTLS role yet, whatever its mid, so the factory gets no earlier role to go
  // by.
  std::optional<int32_t> GetDtlsRole(const std::string&) const override { return std::nullopt; }

  std::unique_ptr<TypedSessionDescription> local;
  std::unique_ptr<TypedSessionDescription> remote;
  std::set<std::string> restart_mids;
};

// Answers on the simulated signaling queue after a delay, with a fresh certificate or none.
class DelayedCertificateGenerator : public CertificateGenerator {
 public:
  // The queue and the counter are borrowed from the fixture. The factory owns the generator, so
  // the count has to live outside it to be readable after the factory is gone.
  DelayedCertificateGenerator(SimulatedTaskQueue& queue, bool succeed, int* requests)
      : queue_(queue), succeed_(succeed), requests_(requests) {}
  void GenerateCertificateAsync(const CertificateKeyParams& params, std::optional<uint64_t> expires_ms,
                                std::function<void(std::shared_ptr<RtcCertificate>)> done) override {
    // Counted when asked, not when answered, so a test can check right after Make() whether a
    // certificate was requested.
    ++*requests_;
    EXPECT_EQ(params.key_type, 1);
    EXPECT_FALSE(expires_ms.has_value());
    // The outcome is settled now and only its delivery is delayed. A null certificate is how the
    // generator reports failure.
    std::shared_ptr<RtcCertificate> certificate = succeed_ ? RtcCertificate::Generate() : nullptr;
    // The task holds the callback and the certificate but not the generator, so it can still run
    // after the factory has been destroyed together with its generator.
    queue_.PostDelayedTask(base::SourceLocation::Current(),
                           base::BindOnce([](std::function<void(std::shared_ptr<RtcCertificate>)> done,
                                             std::shared_ptr<RtcCertificate> certificate) { done(std::move(certificate)); },
                                          std::move(done), std::move(certificate)),
                           base::Microseconds(kCertificateDelayUs));
  }

 private:
  SimulatedTaskQueue& queue_;
  bool succeed_;
  int* requests_;
};

// One request's result. The observer fills either the description or the error, never both, so a
// test can tell success from failure by which one is set.
struct Outcome {
  std::string name;
  std::unique_ptr<TypedSessionDescription> description;
  std::optional<RtcErrorRecord> error;
};

// Appends to a list it does not own. Several observers share that list, which makes the index of
// an entry the order of delivery across requests.
class RecordingObserver : public CreateDescriptionObserver {
 public:
  RecordingObserver(std::string name, std::vector<Outcome>* outcomes) : name_(std::move(name)), outcomes_(outcomes) {}
  void OnSuccess(std::unique_ptr<TypedSessionDescription> description) override {
    outcomes_->push_back(Outcome{name_, std::move(description), std::nullopt});
  }
  void OnFailure(RtcErrorRecord error) override { outcomes_->push_back(Outcome{name_, nullptr, std::move(error)}); }

 private:
  std::string name_;
  std::vector<Outcome>* outcomes_;
};

class SessionDescriptionFactoryTest : public ::testing::Test {
 protected:
  // The defaults describe a factory that has DTLS on and must ask the generator for its
  // certificate, which then arrives. Tests name just the fields they change.
  struct Setup {
    bool dtls = true;
    bool supply_certificate = false;
    bool generation_succeeds = true;
  };

  // May be called again within a test. The new factory is built before the assignment destroys the
  // old one, and both read the same state_ and append to the same lists.
  void Make(const Setup& setup) {
    SessionDescriptionFactory::Params params;
    params.signaling = &queue_;
    params.audio_codecs = {LocalAudioCodecs(), LocalAudioCodecs(), LocalAudioCodecs(), LocalAudioCodecs()};
    params.video_codecs = {LocalVideoCodecs(), LocalVideoCodecs(), LocalVideoCodecs(), LocalVideoCodecs()};
    params.state = &state_;
    params.session_id = "4711";
    params.dtls_enabled = setup.dtls;
    // Passed in even when a certificate is supplied or DTLS is off, so that a request count of 0
    // shows the factory chose not to ask.
    params.certificate_generator =
        std::make_unique<DelayedCertificateGenerator>(queue_, setup.generation_succeeds, &generator_requests_);
    if (setup.supply_certificate) params.certificate = RtcCertificate::Generate();
    // Collects each certificate the factory announces. The list stays empty if generation fails,
    // and holds one entry for a supplied certificate as well as for a generated one.
    params.certificate_ready = base::BindRepeating(
        [](std::vector<std::shared_ptr<RtcCertificate>>* ready, const std::shared_ptr<RtcCertificate>& certificate) {
          ready->push_back(certificate);
        },
        &ready_certificates_);
    params.field_trials = &trials_;
    factory_ = std::make_unique<SessionDescriptionFactory>(std::move(params));
  }

  base::RefPtr<CreateDescriptionObserver> Observer(const std::string& name) {
    return base::RefPtr<CreateDescriptionObserver>(new RecordingObserver(name, &outcomes_));
  }
  void Offer(const std::string& name, const OfferAnswerOptions& options = OfferAnswerEndpoint::AudioVideoDataOptions()) {
    factory_->CreateOffer(Observer(name), CreateDescriptionOptions(), options);
  }
  // Dereferences the remote description to derive the options, so SetRemoteOffer() must come
  // first. Tests without a remote description call CreateAnswer on the factory directly.
  void Answer(const std::string& name) {
    factory_->CreateAnswer(Observer(name), OfferAnswerEndpoint::AnswerOptions(*state_.remote->description()));
  }
  // A remote peer's offer of audio, video and data.
  void SetRemoteOffer(DescriptionType type = DescriptionType::kOffer) {
    // The content is an offer whatever `type` says. Passing kAnswer changes just the label, which
    // is what the factory's check on the remote description looks at.
    OfferAnswerEndpoint peer(EndpointConfig{.offerer = true});
    SessionDescriptionResult offer = BuildOffer(peer.factory(), OfferAnswerEndpoint::AudioVideoDataOptions(), nullptr);
    ASSERT_TRUE(offer.ok());
    state_.remote = std::make_unique<TypedSessionDescription>(type, offer.MoveValue(), "99", "2");
  }
  // Runs the tasks that are already due without moving the clock, so a certificate 50'000
  // microseconds away stays pending.
  void RunPosted() { queue_.AdvanceBy(0); }
  // Moves exactly one delay from the present time. That reaches the certificate as long as the
  // clock has not moved since Make(), and also runs the results posted when it arrives.
  void RunUntilCertificate() { queue_.AdvanceBy(kCertificateDelayUs); }

  SimulatedTaskQueue queue_{1'000'000};
  MapSettingsSource trials_;
  TestState state_;
  int generator_requests_ = 0;
  std::vector<std::shared_ptr<RtcCertificate>> ready_certificates_;
  std::vector<Outcome> outcomes_;
  // Declared last so that it is destroyed first. Its destructor reports waiting requests into
  // outcomes_, and it holds pointers to the queue, the state and the trials above.
  std::unique_ptr<SessionDescriptionFactory> factory_;
};

// Looks at the first transport alone. Returns an empty string both when there is no transport and
// when the transport carries no fingerprint.
std::string FingerprintOf(const TypedSessionDescription& description) {
  const auto& infos = description.description()->transport_infos();
  if (infos.empty() || !infos[0].description.identity_fingerprint) return {};
  return infos[0].description.identity_fingerprint->GetRfc8122Text();
}

TEST_F(SessionDescriptionFactoryTest, OffersMadeWhileTheCertificateIsPendingRunInArrivalOrder) {
  Make({});
  EXPECT_EQ(generator_requests_, 1);
  EXPECT_EQ(factory_->certificate_request_state(), CertificateRequestState::kWaiting);
  Offer("first");
  Offer("second");
  RunPosted();
  EXPECT_TRUE(outcomes_.empty());
  // Both offers are held inside the factory, not on the task queue, which is why running the
  // posted tasks has not delivered them.
  EXPECT_EQ(factory_->waiting_requests(), 2u);

  RunUntilCertificate();
  ASSERT_EQ(outcomes_.size(), 2u);
  ASSERT_EQ(ready_certificates_.size(), 1u);
  const std::string fingerprint = ready_certificates_[0]->Fingerprint()->GetRfc8122Text();
  EXPECT_EQ(factory_->certificate_request_state(), CertificateRequestState::kSucceeded);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes_[i].name, i == 0 ? "first" : "second");
    ASSERT_TRUE(outcomes_[i].description);
    EXPECT_EQ(outcomes_[i].description->type(), DescriptionType::kOffer);
    EXPECT_EQ(outcomes_[i].description->signaling().session_id(), "4711");
    // The first description made takes version 2, so the two offers get 2 and 3 in the order they
    // were requested.
    EXPECT_EQ(outcomes_[i].description->signaling().session_version(), i == 0 ? "2" : "3");
    EXPECT_EQ(FingerprintOf(*outcomes_[i].description), fingerprint);
  }
}

TEST_F(SessionDescriptionFactoryTest, ResultsArePostedNeverDeliveredInsideTheCall) {
  Make({.supply_certificate = true});
  EXPECT_EQ(generator_requests_, 0);  // a supplied certificate is used as it is
  // A supplied certificate is announced during construction, with no queue advance in between.
  EXPECT_EQ(ready_certificates_.size(), 1u);
  Offer("made");
  // Gives the second section's first sender the track id of the first section's sender, which
  // makes the options invalid. The refusal must be posted just as a success is.
  Offer("refused", [] {
    OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
    options.sections[1].senders[0].track_id = options.sections[0].senders[0].track_id;
    return options;
  }());
  EXPECT_TRUE(outcomes_.empty());
  RunPosted();
  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_TRUE(outcomes_[0].description);
  EXPECT_TRUE(outcomes_[1].error);
}

TEST_F(SessionDescriptionFactoryTest, OffersAndAnswersShareOneVersionCounter) {
  Make({.supply_certificate = true});
  SetRemoteOffer();
  Offer("offer");
  Answer("answer");
  Offer("offer again");
  RunPosted();
  ASSERT_EQ(outcomes_.size(), 3u);
  std::vector<std::string> versions;
  for (const Outcome& outcome : outcomes_) {
    // The streamed text is evaluated only if the assertion fails. In that case the observer has
    // set the error, so reading it is valid.
    ASSERT_TRUE(outcome.description) << outcome.name << ": " << outcome.error->message();
    versions.push_back(outcome.description->signaling().session_version());
  }
  // Offer, answer and offer again take 2, 3 and 4. Separate counters would give the answer 2 and
  // the last offer 3.
  EXPECT_EQ(versions, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(outcomes_[1].description->type(), DescriptionType::kAnswer);
}

TEST_F(SessionDescriptionFactoryTest, SharedTrackIdsAcrossSectionsFailAndTakeNoVersion) {
  Make({.supply_certificate = true});
  OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
  options.sections[1].senders[0].track_id = options.sections[0].senders[0].track_id;
  Offer("shared", options);
  OfferAnswerOptions no_senders = OfferAnswerEndpoint::AudioVideoDataOptions();
  // With no senders left there are no track ids to clash, so this request succeeds and shows which
  // version comes next.
  for (SectionOptions& section : no_senders.sections) section.senders.clear();
  Offer("no senders", no_senders);
  RunPosted();
  ASSERT_EQ(outcomes_.size(), 2u);
  ASSERT_TRUE(outcomes_[0].error);
  EXPECT_EQ(outcomes_[0].error->type(), RtcErrorType::kInternalFailure);
  // rfind with position 0 matches at the start of the string alone, so this checks a prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(outcomes_[0].error->message().rfind("CreateOffer called with invalid options", 0), 0u)
      << outcomes_[0].error->message();
  ASSERT_TRUE(outcomes_[1].description);
  // The refused offer came first but used up no number; had it done so, this one would carry 3.
  EXPECT_EQ(outcomes_[1].description->signaling().session_version(), "2");
}

TEST_F(SessionDescriptionFactoryTest, AnswersNeedARemoteOfferBeforeAnythingElse) {
  struct Case {
    const char* name;
    std::optional<DescriptionType> remote;
    const char* reason;
  };
  const Case cases[] = {
      {"no remote description", std::nullopt, "cannot run before a remote description is set"},
      {"remote answer", DescriptionType::kAnswer, "remote description is not an offer"},
      {"remote provisional answer", DescriptionType::kProvisionalAnswer, "remote description is not an offer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcomes_.clear();
    // The state outlives each factory, so the remote description of the previous case has to be
    // cleared for the case that wants none.
    state_.remote.reset();
    Make({.supply_certificate = true});
    if (c.remote) SetRemoteOffer(*c.remote);
    OfferAnswerOptions options = OfferAnswerEndpoint::AudioVideoDataOptions();
    // Two things are wrong with this request, and the reason checked below shows that the remote
    // description is examined before the options.
    options.sections[1].senders[0].track_id = options.sections[0].senders[0].track_id;  // also invalid
    factory_->CreateAnswer(Observer(c.name), options);
    RunPosted();
    ASSERT_EQ(outcomes_.size(), 1u);
    ASSERT_TRUE(outcomes_[0].error);
    EXPECT_EQ(outcomes_[0].error->type(), RtcErrorType::kInternalFailure);
    EXPECT_EQ(outcomes_[0].error->message().rfind("CreateAnswer", 0), 0u);
    EXPECT_NE(outcomes_[0].error->message().find(c.reason), std::string::npos) << outcomes_[0].error->message();
  }
}

TEST_F(SessionDescriptionFactoryTest, ACertificateFailureFailsEachWaitingRequestAndLaterOnes) {
  Make({.generation_succeeds = false});
  SetRemoteOffer();
  Offer("offer");
  Answer("answer");
  RunUntilCertificate();
  EXPECT_EQ(factory_->certificate_request_state(), CertificateRequestState::kFailed);
  Offer("later");
  EXPECT_EQ(outcomes_.size(), 2u);  // the later failure is posted too
  RunPosted();
  ASSERT_EQ(outcomes_.size(), 3u);
  // The message names the call that failed. The first two entries waited for the certificate,
  // while the third was made after the failure was known.
  const char* names[] = {"CreateOffer", "CreateAnswer", "CreateOffer"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(outcomes_[i].name);
    ASSERT_TRUE(outcomes_[i].error);
    EXPECT_EQ(outcomes_[i].error->type(), RtcErrorType::kInternalFailure);
    EXPECT_EQ(outcomes_[i].error->message(),
              std::string(names[i]) + " failed because the DTLS certificate could not be generated.");
  }
  EXPECT_TRUE(ready_certificates_.empty());
}

TEST_F(SessionDescriptionFactoryTest, DestructionFailsWaitingRequestsBeforeItReturns) {
  Make({});
  SetRemoteOffer();
  Offer("offer");
  Answer("answer");
  // These failures are not posted like other results: they are delivered inside the destructor, so
  // they can be checked without advancing the queue.
  factory_.reset();
  ASSERT_EQ(outcomes_.size(), 2u);
  EXPECT_EQ(outcomes_[0].error->message(), "CreateOffer failed, since the session was shut down.");
  EXPECT_EQ(outcomes_[1].error->message(), "CreateAnswer failed, since the session was shut down.");
  // The generator's answer and the posted tasks find the factory gone.
  RunUntilCertificate();
  EXPECT_EQ(outcomes_.size(), 2u);
}

TEST_F(SessionDescriptionFactoryTest, WithoutDtlsRequestsRunAtOnceWithSdesKeys) {
  Make({.dtls = false});
  EXPECT_EQ(factory_->certificate_request_state(), CertificateRequestState::kNotNeeded);
  EXPECT_EQ(factory_->sdes_policy(), SdesPolicy::kRequired);
  EXPECT_EQ(generator_requests_, 0);
  Offer("offer");
  // There is no certificate to wait for, so running the posted tasks is enough to get the offer.
  RunPosted();
  ASSERT_EQ(outcomes_.size(), 1u);
  ASSERT_TRUE(outcomes_[0].description);
  const MediaSectionEntry& audio = outcomes_[0].description->description()->contents()[0];
  // The keys travel in the section itself, and the transport carries no fingerprint in their
  // place.
  EXPECT_FALSE(audio.description->cryptos.empty());
  EXPECT_TRUE(FingerprintOf(*outcomes_[0].description).empty());
}

// Candidates made here differ in port alone, so the port tells which one was carried over.
IceCandidateRecord HostCandidate(uint16_t port) {
  IceCandidateRecord record;
  record.component = 1;
  record.protocol = "udp";
  record.address.ip = net::IPAddress(127, 0, 0, 1);
  record.address.port = port;
  record.priority = 2122260223;
  record.type = "host";
  record.foundation = "1";
  return record;
}

TEST_F(SessionDescriptionFactoryTest, OffersCarryTheLocalCandidatesOfSectionsThatDoNotRestartIce) {
  Make({.supply_certificate = true});
  Offer("first");
  RunPosted();
  ASSERT_EQ(outcomes_.size(), 1u);
  state_.local = std::move(outcomes_[0].description);
  // The description has been moved out of the first outcome, and clearing the list lets the next
  // offer be read at index 0 again.
  outcomes_.clear();
  ASSERT_TRUE(AddIceCandidateToDescription(state_.local->signaling(), "0", 0, HostCandidate(5000)));
  ASSERT_TRUE(AddIceCandidateToDescription(state_.local->signaling(), "1", 1, HostCandidate(5002)));
  // Section "1" restarts and section "0" does not. The new offer therefore keeps the candidate on
  // port 5000 and drops the one on 5002.
  state_.restart_mids = {"1"};
  Offer("restart");
  RunPosted();
  ASSERT_EQ(outcomes_.size(), 1u);
  const TypedSessionDescription& offer = *outcomes_[0].description;
  ASSERT_EQ(offer.signaling().candidates(0).count(), 1u);
  EXPECT_EQ(offer.signaling().candidates(0).list()[0]->candidate().address.port, 5000);
  EXPECT_EQ(offer.signaling().candidates(1).count(), 0u);
}

TEST(WorkerCertificateGeneratorTest, GeneratesOnTheWorkerAndAnswersOnTheReplyThread) {
  std::shared_ptr<RtcThread> signaling = RtcThread::Create("test-signaling");
  std::shared_ptr<RtcThread> worker = RtcThread::Create("test-worker");
  // Key types 0 and 1 make certificates; an unknown type answers with none, later all the same.
  for (int32_t key_type : {1, 0, 7}) {
    SCOPED_TRACE(key_type);
    // Lives until the end of the iteration, past the wait below, so it is still there when the
    // reply arrives.
    WorkerCertificateGenerator generator(*signaling, *worker);
    base::WaitableEvent done;
    std::shared_ptr<RtcCertificate> certificate;
    bool on_reply_thread = false;
    bool answered_inside_call = false;
    bool in_call = false;
    // The request is made on the signaling thread, the same thread the reply is due on. in_call is
    // thus written and read on one thread, and is true in the callback only if the reply came
    // before GenerateCertificateAsync returned.
    BlockingCall(*signaling, [&] {
      in_call = true;
      generator.GenerateCertificateAsync(CertificateKeyParams{key_type}, uint64_t{3600} * 1000,
                                         [&](std::shared_ptr<RtcCertificate> made) {
                                           on_reply_thread = signaling->IsCurrent();
                                           answered_inside_call = in_call;
                                           certificate = std::move(made);
                                           // Signalled after the results are stored, because the
                                           // test thread reads them as soon as the wait ends.
                                           done.Signal();
                                         });
      in_call = false;
    });
    done.Wait();
    EXPECT_TRUE(on_reply_thread);
    EXPECT_FALSE(answered_inside_call);
    EXPECT_EQ(certificate != nullptr, key_type != 7);
    if (certificate) {
      EXPECT_NE(certificate->CertificatePem().find("BEGIN CERTIFICATE"), std::string::npos);
    }
  }
  // A worker that runs no more tasks answers with no certificate instead of never.
  worker->Stop();
  WorkerCertificateGenerator generator(*signaling, *worker);
  base::WaitableEvent done;
  bool answered_empty = false;
  BlockingCall(*signaling, [&] {
    generator.GenerateCertificateAsync(CertificateKeyParams(), std::nullopt, [&](std::shared_ptr<RtcCertificate> made) {
      answered_empty = made == nullptr;
      done.Signal();
    });
  });
  // Returns only if the callback ran, so a generator that dropped the request would hang here and
  // not pass unnoticed.
  done.Wait();
  EXPECT_TRUE(answered_empty);
}

}  // namespace
}  // namespace rtc
