// The gated site queries and the remote service client over real message pipes of this process.
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/feature_list.h"
#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"
#include "ipc/core/core.h"
#include "net/services/readiness_gated_queries.h"
#include "net/services/remote_service_client.h"

namespace net {
namespace {

namespace bindings = ipc::bindings;

// The static's initializer runs on the first call alone, so every later SetUp finds the core
// already initialized and does nothing. The result is kept only to give the static a value.
void EnsureIpc() {
  static const bool done = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    return ipc::core::InitializeIpcCore(configuration);
  }();
  (void)done;
}

// Both handles are raw and have no destructor here, so each test must hand each end to an owner or
// close it itself. Typically a goes into an InterfaceEndpoint, and b into an Endpoint or to
// ipc::core::Close.
struct Pipe {
  Pipe() { EXPECT_EQ(ipc::core::CreateMessagePipe(nullptr, &a, &b), ipc::core::kOk); }
  bindings::IpcHandle a = 0, b = 0;
};

// Collects the reports made while it lives. The observer captures this, so the destructor must
// unset it before the lock and the vector go away. The lock lets count() run while a report is
// being added from another thread.
class BadMessages {
 public:
  BadMessages() {
    bindings::SetBadMessageObserver([this](const bindings::BadMessageReport& report) {
      std::lock_guard guard(lock_);
      reports_.push_back(report);
    });
  }
  ~BadMessages() { bindings::SetBadMessageObserver(nullptr); }
  size_t count() {
    std::lock_guard guard(lock_);
    return reports_.size();
  }

 private:
  std::mutex lock_;
  std::vector<bindings::BadMessageReport> reports_;
};

// Swaps the global feature list for one built from the disable string, and puts the old one back
// at the end of the scope. Declare it before the objects under test: locals die in reverse order,
// so those objects then live wholly under the override.
class ScopedFeatures {
 public:
  explicit ScopedFeatures(const char* disable) {
    saved_ = base::FeatureList::ClearInstance();
    base::FeatureList::InitializeInstance("", disable);
  }
  // The replacement has to be cleared before the saved list is set again. If there was no list to
  // begin with, none is left behind.
  ~ScopedFeatures() {
    base::FeatureList::ClearInstance();
    if (saved_) base::FeatureList::SetInstance(std::move(saved_));
  }

 private:
  std::unique_ptr<base::FeatureList> saved_;
};

ContextConfiguration ContextListing(std::vector<std::string> sites) {
  ContextConfiguration configuration;
  configuration.p1 = bindings::ServicePartA{1, std::move(sites)};
  return configuration;
}

GlobalSiteConfiguration Global() {
  GlobalSiteConfiguration configuration;
  configuration.metadata = {{"https://a.example", "meta-a"}, {"https://b.example", "meta-b"}};
  return configuration;
}

class SiteQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureIpc(); }

  // The sending end of a delegate's pipe.
  std::shared_ptr<bindings::Endpoint> Sender(bindings::IpcHandle handle) {
    // The endpoint takes over the handle and is bound to the current sequence, which is why the
    // fixture needs its message loop before a test calls this. Start gets nullptr because this end
    // only sends and has no receiver to dispatch to.
    auto endpoint = bindings::Endpoint::Create(handle, bindings::RecordAndFlagReceiverInfo(),
                                               base::GetCurrentSequencedTaskRunner());
    endpoint->Start(nullptr);
    return endpoint;
  }
  // Builds the message that makes a delegate ready. The serializer takes an optional record, hence
  // the wrapping. The result can go through a pipe or straight into ReadinessDelegateAccept.
  static bindings::Message ReadyMessage(ContextConfiguration configuration) {
    bindings::Message message(bindings::kRecordAndFlagReceiver_StoreServiceRecord72Id, 0);
    std::optional<ContextConfiguration> record = std::move(configuration);
    bindings::SerializeRecordAndFlagReceiver_StoreServiceRecord72_Params(&message, record);
    return message;
  }
  static bindings::Message EnableMessage(bool enabled) {
    bindings::Message message(bindings::kRecordAndFlagReceiver_SetServiceFlagId, 0);
    bindings::SerializeRecordAndFlagReceiver_SetServiceFlag_Params(&message, enabled);
    return message;
  }
  // Drains the loop and sleeps a millisecond between rounds, so that other threads can deliver,
  // for at most 2000 rounds. Running out of rounds is not reported, so callers must check the
  // condition again afterwards. done is called up to twice a round and should have no side
  // effects.
  void RunUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      base::RunLoop().RunUntilIdle();
      if (!done()) usleep(1000);
    }
  }

  // As a fixture member it outlives the locals of the test body, so endpoints bound to its task
  // runner are gone before it is.
  base::MessageLoop loop_;
};

TEST_F(SiteQueriesTest, QuestionsBeforeReadinessAreAnsweredInArrivalOrder) {
  base::HistogramTester histograms;
  ReadinessGatedManager manager(true);
  // The manager is configured first, so the delegate's own gate is the only thing that can hold
  // the questions back.
  manager.SetConfiguration(Global());
  Pipe pipe;
  ReadinessGatedDelegate delegate(bindings::InterfaceEndpoint(pipe.a), {false, 0}, &manager);
  std::vector<std::string> answers;
  // A false result means that no answer is available yet and the callback was kept. All three
  // callbacks append to one vector, which shows the order across both kinds of question.
  EXPECT_FALSE(delegate.QuerySiteMetadata(
      "https://a.example", std::nullopt, {"https://c.example"},
      base::BindOnce([](std::vector<std::string>* out, SiteMetadataAnswer a) {
        out->push_back("metadata " + a.metadata.value_or("-") + " " + std::to_string(a.context_sites_listed));
      }, &answers)));
  EXPECT_FALSE(delegate.QuerySiteEntries(
      {"https://c.example", "https://d.example"},
      base::BindOnce([](std::vector<std::string>* out, SiteEntriesAnswer a) {
        std::string text = "entries";
        for (const std::string& site : a.entries) text += " " + site;
        out->push_back(text);
      }, &answers)));
  EXPECT_FALSE(delegate.QuerySiteMetadata(
      "https://b.example", "https://top.example", {},
      base::BindOnce([](std::vector<std::string>* out, SiteMetadataAnswer a) {
        out->push_back("metadata " + a.metadata.value_or("-"));
      }, &answers)));
  EXPECT_TRUE(answers.empty());

  auto sender = Sender(pipe.b);
  sender->Send(ReadyMessage(ContextListing({"https://c.example"})));
  RunUntil([&] { return delegate.ready(); });
  ASSERT_TRUE(delegate.ready());
  EXPECT_EQ(answers, (std::vector<std::string>{"metadata meta-a 1", "entries https://c.example", "metadata meta-b"}));
  EXPECT_EQ(histograms.GetTotalCount(kDelegateQueuedHistogram), 1);
  // The flush records one sample whose value is the number of questions kept, here 3, rather than
  // one sample for each question.
  EXPECT_EQ(histograms.GetBucketCount(kDelegateQueuedHistogram, 3), 1);

  // A second configuration is ignored: no second flush, the first one stays. Messages come in
  // order, so once the flag that follows it is seen the configuration was handled.
  sender->Send(ReadyMessage(ContextListing({"https://d.example"})));
  sender->Send(EnableMessage(false));
  RunUntil([&] { return !delegate.enabled(); });
  ASSERT_FALSE(delegate.enabled());
  EXPECT_EQ(histograms.GetTotalCount(kDelegateQueuedHistogram), 1);
  // Disabled: empty answers though ready.
  EXPECT_EQ(delegate.QuerySiteMetadata("https://a.example", std::nullopt, {}, {}), SiteMetadataAnswer());
  sender->Send(EnableMessage(true));
  RunUntil([&] { return delegate.enabled(); });
  EXPECT_EQ(delegate.QuerySiteEntries({"https://c.example", "https://d.example"}, {}),
            SiteEntriesAnswer{{"https://c.example"}});
  sender->Close();
}

// Messages are passed to ReadinessDelegateAccept by hand, so its result and the delegate's state
// can be checked at once, without running the loop.
TEST_F(SiteQueriesTest, MessagesTheDelegateCannotReadCallNothing) {
  ReadinessGatedManager manager(true);
  Pipe pipe;
  ReadinessGatedDelegate delegate(bindings::InterfaceEndpoint(pipe.a), {true, 3}, &manager);
  BadMessages bad;
  bindings::Message dangling = ReadyMessage(ContextListing({"https://c.example"}));
  const uint64_t far = 0x1000;
  // The eight bytes at offset 40 are overwritten with 4096, which reaches far beyond this small
  // message. Reading the record then fails, one bad message is reported and the delegate stays as
  // it was.
  std::memcpy(dangling.data() + 32 + 8, &far, 8);  // the record's pointer past the message
  EXPECT_FALSE(ReadinessDelegateAccept(&delegate, &dangling));
  EXPECT_EQ(bad.count(), 1u);
  EXPECT_FALSE(delegate.ready());

  // A message id the delegate does not know is refused by the return value, and readiness is again
  // untouched.
  bindings::Message other(0x12345678, 0);
  EXPECT_FALSE(ReadinessDelegateAccept(&delegate, &other));
  EXPECT_FALSE(delegate.ready());

  // An empty site list is still a valid record: the arrival of a configuration makes the delegate
  // ready, not what it lists.
  bindings::Message ready = ReadyMessage(ContextListing({}));
  EXPECT_TRUE(ReadinessDelegateAccept(&delegate, &ready));
  EXPECT_TRUE(delegate.ready());
  bindings::Message off = EnableMessage(false);
  EXPECT_TRUE(ReadinessDelegateAccept(&delegate, &off));
  EXPECT_FALSE(delegate.enabled());
  // The delegate's endpoint owns pipe.a, but pipe.b was never given to anyone, so it is closed by
  // hand.
  ipc::core::Close(pipe.b);
}

TEST_F(SiteQueriesTest, WithoutDeferralOrWithoutReceiver) {
  {
    // The inner scope ends the override before the second half of the test, which relies on
    // questions being kept again.
    ScopedFeatures off(kDeferSiteQueriesFeature.name);
    base::HistogramTester histograms;
    ReadinessGatedManager manager(true);
    Pipe pipe;
    ReadinessGatedDelegate delegate(bindings::InterfaceEndpoint(pipe.a), {false, 0}, &manager);
    bool ran = false;
    // With deferral off, a delegate that is not ready returns an empty answer at once and does not
    // keep the callback. That is why ran is still false after NotifyReady below.
    EXPECT_EQ(delegate.QuerySiteEntries({"https://c.example"},
                                        base::BindOnce([](bool* f, SiteEntriesAnswer) { *f = true; }, &ran)),
              SiteEntriesAnswer());
    delegate.NotifyReady(ContextListing({"https://c.example"}));
    EXPECT_FALSE(ran);
    // Readiness still records both samples, each as 0: nothing was queued, and there was no first
    // deferral to measure from.
    EXPECT_EQ(histograms.GetBucketCount(kDelegateQueuedHistogram, 0), 1);
    EXPECT_EQ(histograms.GetBucketCount(kDelegateTimeFromFirstDeferralHistogram, 0), 1);
    ipc::core::Close(pipe.b);
  }
  base::HistogramTester histograms;
  ReadinessGatedManager manager(true);
  // With no valid endpoint no readiness message could ever arrive, so the delegate is ready from
  // construction and records no time to ready.
  ReadinessGatedDelegate ready(bindings::InterfaceEndpoint(), {false, 0}, &manager);
  EXPECT_TRUE(ready.ready());
  EXPECT_EQ(histograms.GetTotalCount(kDelegateTimeToReadyHistogram), 0);
  // Ready, it forwards metadata to the manager, which is not: the manager keeps the question.
  std::optional<SiteMetadataAnswer> later;
  EXPECT_FALSE(ready.QuerySiteMetadata(
      "https://a.example", std::nullopt, {},
      base::BindOnce([](std::optional<SiteMetadataAnswer>* out, SiteMetadataAnswer a) { *out = a; }, &later)));
  // This runs the kept callback before it returns, so later is checked without running the loop.
  manager.SetConfiguration(Global());
  ASSERT_TRUE(later);
  EXPECT_EQ(later->metadata, "meta-a");
  // A disabled delegate answers empty.
  ReadinessGatedDelegate disabled(bindings::InterfaceEndpoint(), {false, 2}, &manager);
  // The manager has its configuration by now, so the empty answer comes from the delegate's own
  // state and not from a manager still waiting.
  EXPECT_EQ(disabled.QuerySiteMetadata("https://a.example", std::nullopt, {}, {}), SiteMetadataAnswer());
}

TEST_F(SiteQueriesTest, TheManagerDefersUntilItsConfiguration) {
  base::HistogramTester histograms;
  std::vector<std::string> answers;
  // The callbacks hold a raw pointer to this lambda, and the lambda refers to answers. Both must
  // stay alive until SetConfiguration has run the callbacks.
  auto record = [&answers](SiteMetadataAnswer a) { answers.push_back(a.metadata.value_or("-")); };
  auto manager = std::make_unique<ReadinessGatedManager>(true);
  // The order b, a, z differs from the order in Global(), so the answers show that arrival order
  // is kept. The last site is unknown and still gets its answer.
  for (const char* site : {"https://b.example", "https://a.example", "https://z.example"})
    EXPECT_FALSE(manager->QuerySiteMetadata(site, std::nullopt, {}, ContextConfiguration(),
                                            base::BindOnce([](decltype(record)* r, SiteMetadataAnswer a) { (*r)(a); },
                                                           &record)));
  manager->SetConfiguration(Global());
  EXPECT_EQ(answers, (std::vector<std::string>{"meta-b", "meta-a", "-"}));
  EXPECT_EQ(histograms.GetBucketCount(kManagerQueuedHistogram, 3), 1);
  // Unlike the queue length, which is sampled once for the flush, the wait is sampled for each
  // question, giving 3.
  EXPECT_EQ(histograms.GetTotalCount(kManagerQuestionWaitHistogram), 3);
  manager->SetConfiguration(GlobalSiteConfiguration());
  EXPECT_EQ(histograms.GetTotalCount(kManagerQueuedHistogram), 1);
  EXPECT_EQ(manager->QuerySiteMetadata("https://a.example", std::nullopt, {}, {}, {})->metadata, "meta-a");

  // A disabled manager is ready at once and answers empty.
  ReadinessGatedManager disabled(false);
  EXPECT_EQ(disabled.QuerySiteMetadata("https://a.example", std::nullopt, {}, {}, {}), SiteMetadataAnswer());
}

// ---- the remote service client ------------------------------------------------------------------

struct ServiceSide : bindings::ThreeMethodServiceInterfaceDefaults {
  // Takes ownership of both endpoints. Their validity is how the test sees that the call has
  // arrived.
  void OnTwoRemotes(bindings::InterfaceEndpoint a, bindings::InterfaceEndpoint b) override {
    further = std::move(a);
    connector = std::move(b);
  }
  void OnFlagsAndLists(bindings::FlagsAndListsRecord record) override { configurations.push_back(record); }
  bindings::InterfaceEndpoint further;
  bindings::InterfaceEndpoint connector;
  std::vector<bindings::FlagsAndListsRecord> configurations;
};

struct CountingObserver : RemoteServiceObserver {
  void OnRequestCompleted(const RemoteRequestResult& result, int32_t code) override {
    ++calls;
    last_code = code;
  }
  int calls = 0;
  int32_t last_code = 1;
};

class RemoteServiceClientTest : public SiteQueriesTest {};

TEST_F(RemoteServiceClientTest, WiringRequestsAndDisconnection) {
  // The client under test gets the a end of each pipe. The test plays the service on service.b,
  // sends results on client.b, and holds further.b only to close it.
  Pipe service, client, further;
  ServiceSide side;
  bindings::ThreeMethodServiceInterfaceStub stub(&side);
  auto service_end = bindings::Endpoint::Create(service.b, bindings::ThreeMethodServiceInterfaceInfo(),
                                                base::GetCurrentSequencedTaskRunner());
  service_end->Start(&stub);
  auto client_sender = bindings::Endpoint::Create(client.b, bindings::RemoteServiceClientInterfaceInfo(),
                                                  base::GetCurrentSequencedTaskRunner());
  client_sender->Start(nullptr);

  auto remote = std::make_unique<RemoteServiceClient>(bindings::InterfaceEndpoint(service.a),
                                                      bindings::InterfaceEndpoint(client.a),
                                                      bindings::InterfaceEndpoint(further.a), 77);
  bindings::FlagsAndListsRecord settings;
  settings.f2 = true;
  remote->UpdateConfiguration(settings);
  // The endpoints and the settings arrive as separate calls, so the wait covers both.
  RunUntil([&] { return side.connector.valid() && !side.configurations.empty(); });
  ASSERT_TRUE(side.further.valid());
  ASSERT_TRUE(side.connector.valid());
  ASSERT_EQ(side.configurations.size(), 1u);
  EXPECT_TRUE(side.configurations[0].f2);

  // The connector the service got answers with the client's value.
  auto connector = bindings::Endpoint::Create(side.connector.release(), bindings::ServiceConnectorInterfaceInfo(),
                                              base::GetCurrentSequencedTaskRunner());
  connector->Start(nullptr);
  std::optional<uint64_t> value;
  bindings::ServiceConnectorInterfaceProxy(connector).QueryConnectorValue(
      base::BindOnce([](std::optional<uint64_t>* out, uint64_t v) { *out = v; }, &value));
  RunUntil([&] { return value.has_value(); });
  EXPECT_EQ(value, 77u);

  CountingObserver observer;
  remote->AddObserver(&observer);
  remote->AddObserver(&observer);
  // Adding the same observer twice registers it once, so a completion is counted once.
  EXPECT_EQ(remote->observer_count(), 1u);

  // An answer is copied into the caller's record.
  RemoteRequestResult answered;
  std::optional<int32_t> answered_code;
  // The client writes into answered when the result comes, so the record must outlive the request.
  // The returned id is what ties OnRequestResult to this request.
  const uint64_t id = remote->StartRequest(base::MakeRefCounted<RemoteSubject>("asked"), &answered,
                                           base::BindOnce([](std::optional<int32_t>* out, int32_t c) { *out = c; },
                                                          &answered_code));
  bindings::RemoteRequestResultRecord record;
  record.subject = "answered";
  record.status = 5;
  // The 36 bytes unpack to one entry: a four-byte tag, most significant byte first, then a 32-byte
  // hash. Bytes 0, 0, 0, 9 give tag 9, and the remaining 0xab bytes fill the hash up to hash[31].
  record.hashes.assign(36, 0xab);
  record.hashes[0] = record.hashes[1] = record.hashes[2] = 0;
  record.hashes[3] = 9;
  record.subjects.push_back(bindings::RemoteSubjectStatusRecord{"other", 2});
  record.final_word = 11;
  bindings::RemoteServiceClientInterfaceProxy(client_sender).OnRequestResult(id, 0, record);
  RunUntil([&] { return answered_code.has_value(); });
  EXPECT_EQ(answered_code, 0);
  EXPECT_EQ(answered.subject->name(), "answered");
  EXPECT_EQ(answered.status_bits, 5u);
  ASSERT_EQ(answered.hashes.size(), 1u);
  EXPECT_EQ(answered.hashes[0].tag, 9u);
  EXPECT_EQ(answered.hashes[0].hash[31], 0xab);
  ASSERT_EQ(answered.subjects.size(), 1u);
  EXPECT_EQ(answered.subjects[0].first->name(), "other");
  EXPECT_EQ(answered.final_word, 11u);
  EXPECT_EQ(observer.calls, 1);

  // The service goes before answering: aborted, with the request's own subject.
  RemoteRequestResult lost;
  // A value set beforehand shows that an abort resets the caller's record: it reads 0 afterwards,
  // not 99.
  lost.value64 = 99;
  std::optional<int32_t> lost_code;
  auto subject = base::MakeRefCounted<RemoteSubject>("lost one");
  remote->StartRequest(subject, &lost,
                       base::BindOnce([](std::optional<int32_t>* out, int32_t c) { *out = c; }, &lost_code));
  service_end->Close();
  RunUntil([&] { return lost_code.has_value(); });
  EXPECT_EQ(lost_code, kRemoteResultAborted);
  // Compares pointers, not names: an aborted request gives back the very subject object it was
  // started with.
  EXPECT_EQ(lost.subject.get(), subject.get());
  EXPECT_EQ(lost.status_bits, kRemoteStatusServiceGone);
  EXPECT_EQ(lost.value64, 0u);
  // The count stays at 1: observers hear of the answered request but not of the aborted one.
  EXPECT_EQ(observer.calls, 1);

  // The observer was declared after remote and would be destroyed first, so the client is dropped
  // here while its registered observer still exists. The ends the test holds are closed after
  // that.
  remote.reset();
  connector->Close();
  client_sender->Close();
  ipc::core::Close(further.b);
  ipc::core::Close(side.further.release());
}

}  // namespace
}  // namespace net
