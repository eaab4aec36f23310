// The forwarding URL-loader factory over real pipes: calls pass on unchanged, trust comes from the
// pipe, clones reach the wrapped factory, and an unbound wrapper closes what it is given.
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/forwarding_loader_factory.h"
#include "engine/common/testing/test_support.h"
#include "ipc/core/core.h"
#include "ipc/core/data_pipe.h"

namespace engine {
namespace {

using ipc::bindings::Endpoint;
using ipc::bindings::InterfaceEndpoint;
using ipc::bindings::LoaderFactoryInfo;
using ipc::bindings::LoaderFactoryProxy;
using ipc::bindings::LoaderFactoryStub;
using ipc::bindings::LoaderRequestTag;
using ipc::bindings::UrlRequestRecord;
using ipc::core::IpcHandle;

// The static local runs its initialiser once per process, so several tests in one binary can call
// this and the core is still initialised a single time.
void EnsureCore() {
  static const bool done = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    return ipc::core::InitializeIpcCore(configuration);
  }();
  (void)done;
}

// Callers pass lambdas that capture locals by reference and read the results straight after, so
// the tests count on this call returning after the task has run.
const auto RunOn = testing::RunOnThread;

// Closing a peer on another thread takes a while to show, so the signal is polled with a yield
// between tries. A failed query returns false at once, and so does a wait that runs out of tries,
// which turns a pipe that stays open into a failed expectation instead of a hang.
bool WaitPeerClosed(IpcHandle handle) {
  for (int i = 0; i < 1000000; ++i) {
    ipc::core::HandleSignalsState state{};
    if (ipc::core::QueryHandleSignals(handle, &state) != ipc::core::kOk) return false;
    if (state.satisfied & ipc::core::kSignalPeerClosed) return true;
    std::this_thread::yield();
  }
  return false;
}

// The far factory: records what reaches it.
class RecordingFactory : public ipc::bindings::LoaderFactory {
 public:
  void CreateLoader(InterfaceEndpoint loader, int32_t request_id, uint32_t options,
                    UrlRequestRecord request, InterfaceEndpoint client,
                    LoaderRequestTag tag) override {
    this->loader = std::move(loader);
    this->client = std::move(client);
    this->request = std::move(request);
    this->request_id = request_id;
    this->options = options;
    this->tag = tag;
    // Signalled last: the test thread reads the fields above after its wait, with no lock, so each
    // must be written before this.
    arrived.Signal();
  }
  void Clone(InterfaceEndpoint factory) override {
    cloned = std::move(factory);
    arrived.Signal();
  }
  InterfaceEndpoint loader, client, cloned;
  UrlRequestRecord request;
  int32_t request_id = 0;
  uint32_t options = 0;
  LoaderRequestTag tag;
  // Shared by both calls, so a test that waits for a second arrival has to reset it in between.
  base::WaitableEvent arrived;
};

class ForwardingLoaderFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureCore();
    ASSERT_TRUE(far_thread_.Start());
    ASSERT_TRUE(thread_.Start());
    IpcHandle a = 0, b = 0;
    ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &a, &b), ipc::core::kOk);
    // The endpoint is made, started and later dropped on the far thread, whose task runner it is
    // given. Handle b is this side of the pipe; a goes to the forwarding factory below.
    RunOn(far_thread_, [&] {
      far_ = Endpoint::Create(b, LoaderFactoryInfo(), far_thread_.task_runner());
      far_->Start(&far_stub_);
    });
    RunOn(thread_, [&] {
      forwarding_ = std::make_unique<ForwardingLoaderFactory>(a, thread_.task_runner());
    });
  }
  // Each object is destroyed on the thread that made it, while that thread still runs. The
  // forwarding side goes first, then the far endpoint, which holds a pointer to far_stub_.
  void TearDown() override {
    RunOn(thread_, [&] { forwarding_.reset(); });
    RunOn(far_thread_, [&] { far_.reset(); });
  }

  // Builds equal requests on each call, except that each gets a pipe of its own in the trusted
  // part. The other end is appended to `ends`, and the caller closes it.
  static UrlRequestRecord Request(std::vector<IpcHandle>* ends) {
    UrlRequestRecord r;
    r.method = "GET";
    r.url = "app://bundle/index.html";
    r.headers = {{"Accept", "text/html"}};
    r.flag_z = true;
    auto& trusted = r.trusted.emplace();
    IpcHandle a = 0, b = 0;
    ipc::core::CreateMessagePipe(nullptr, &a, &b);
    ends->push_back(b);
    trusted.e2 = InterfaceEndpoint(a, 3);
    return r;
  }
  // Returns one end for handing over and writes the other to `far`, which stays with the caller to
  // watch and close.
  static InterfaceEndpoint Pipe(IpcHandle* far) {
    IpcHandle a = 0;
    ipc::core::CreateMessagePipe(nullptr, &a, far);
    return InterfaceEndpoint(a);
  }

  RecordingFactory far_impl_;
  // Declared after far_impl_, whose address it takes.
  LoaderFactoryStub far_stub_{&far_impl_};
  base::Thread far_thread_{"network"};
  base::Thread thread_{"browser"};
  std::shared_ptr<Endpoint> far_;
  std::unique_ptr<ForwardingLoaderFactory> forwarding_;
};

TEST_F(ForwardingLoaderFactoryTest, ForwardsUnchangedAndTheLoaderAndClientPipesWork) {
  std::vector<IpcHandle> ends;
  IpcHandle loader_far = 0, client_far = 0;
  UrlRequestRecord request = Request(&ends);
  LoaderRequestTag tag{42};
  RunOn(thread_, [&] {
    forwarding_->ForwardCreateLoader(Pipe(&loader_far), 7, 0x40000000u, request,
                                     Pipe(&client_far), tag);
  });
  far_impl_.arrived.Wait();
  EXPECT_EQ(far_impl_.request_id, 7);
  EXPECT_EQ(far_impl_.options, 0x40000000u);
  EXPECT_EQ(far_impl_.tag.value, 42);
  std::vector<IpcHandle> unused;
  // This request has a different pipe in e2, so the equality below can hold only if it does not
  // depend on that handle. The validity of e2 is therefore checked apart.
  UrlRequestRecord expected = Request(&unused);
  EXPECT_EQ(far_impl_.request, expected);
  EXPECT_TRUE(far_impl_.request.trusted->e2.valid());
  // The endpoint was moved out of the caller's request, not shared with it.
  EXPECT_FALSE(request.trusted->e2.valid());
  // The loader and client ends that arrived are the pipes' other ends: a message crosses each.
  for (auto [near, far] : {std::pair{far_impl_.loader.handle(), loader_far},
                           std::pair{far_impl_.client.handle(), client_far}}) {
    ipc::bindings::Message hello(1, 0);
    ASSERT_TRUE(hello.WriteTo(near));
    ipc::bindings::Message got;
    uint32_t result = ipc::core::kShouldWait;
    // An empty pipe gives kShouldWait and the read is tried again; any other result ends the loop
    // and is judged below.
    while ((result = ipc::bindings::Message::ReadFrom(far, &got, nullptr)) ==
           ipc::core::kShouldWait) {
      std::this_thread::yield();
    }
    EXPECT_EQ(result, ipc::core::kOk);
    EXPECT_EQ(got.method_id(), 1u);
  }
  for (IpcHandle h : ends) ipc::core::Close(h);
  for (IpcHandle h : unused) ipc::core::Close(h);
  ipc::core::Close(loader_far);
  ipc::core::Close(client_far);
}

TEST_F(ForwardingLoaderFactoryTest, TrustComesFromThePipeTheRequestArrivedOn) {
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    IpcHandle caller = 0, receiver = 0;
    ASSERT_EQ(ipc::core::CreateMessagePipe(nullptr, &caller, &receiver), ipc::core::kOk);
    // Trust is given here, with the pipe. The request sent below carries trusted parameters in
    // both rounds, so a difference at the far side can come from this flag alone.
    RunOn(thread_, [&] { forwarding_->BindReceiver(receiver, trusted); });
    base::Thread peer("peer");
    ASSERT_TRUE(peer.Start());
    std::vector<IpcHandle> ends;
    IpcHandle loader_far = 0, client_far = 0;
    RunOn(peer, [&] {
      auto endpoint = Endpoint::Create(caller, LoaderFactoryInfo(), peer.task_runner());
      // No stub is needed, as this endpoint sends a call and receives none.
      endpoint->Start(nullptr);
      LoaderFactoryProxy proxy(endpoint);
      UrlRequestRecord request = Request(&ends);
      LoaderRequestTag tag{1};
      proxy.SendCreateLoader(Pipe(&loader_far), 3, 0, request, Pipe(&client_far), tag);
      // Closed right after sending; the call must still arrive, and the wait below depends on
      // that.
      endpoint->Close();
    });
    far_impl_.arrived.Wait();
    // Without the reset the second round's wait could return at once and check the first round's
    // request.
    far_impl_.arrived.Reset();
    EXPECT_EQ(far_impl_.request.trusted.has_value(), trusted);
    EXPECT_EQ(far_impl_.request.url, "app://bundle/index.html");
    // In the trusted round the endpoint lives on in far_impl_.request, so its pipe is still open
    // and there is nothing to wait for.
    if (!trusted) { EXPECT_TRUE(WaitPeerClosed(ends[0])); }  // the dropped endpoint was closed
    for (IpcHandle h : ends) ipc::core::Close(h);
    ipc::core::Close(loader_far);
    ipc::core::Close(client_far);
  }
}

TEST_F(ForwardingLoaderFactoryTest, CloneReachesTheWrappedFactory) {
  std::unique_ptr<ForwardingLoaderFactory> clone;
  RunOn(thread_, [&] { clone = forwarding_->CloneForwardingFactory(); });
  far_impl_.arrived.Wait();
  EXPECT_TRUE(far_impl_.cloned.valid());
  EXPECT_TRUE(clone->is_bound());
  // Dropping the clone closes its end, which shows that the endpoint the far factory received is
  // the other end of the clone's own pipe.
  RunOn(thread_, [&] { clone.reset(); });
  EXPECT_TRUE(WaitPeerClosed(far_impl_.cloned.handle()));
}

// A plain TEST without the fixture, so it initialises the core itself.
TEST(ForwardingLoaderFactoryUnboundTest, ClosesTheLoaderAndClient) {
  EnsureCore();
  base::Thread thread("browser");
  ASSERT_TRUE(thread.Start());
  IpcHandle loader_far = 0, client_far = 0;
  RunOn(thread, [&] {
    // Handle 0 makes the factory unbound. It lives and dies inside this task, on the thread whose
    // runner it was given.
    ForwardingLoaderFactory unbound(0, thread.task_runner());
    EXPECT_FALSE(unbound.is_bound());
    UrlRequestRecord request;
    LoaderRequestTag tag;
    IpcHandle a = 0, b = 0;
    ipc::core::CreateMessagePipe(nullptr, &a, &loader_far);
    ipc::core::CreateMessagePipe(nullptr, &b, &client_far);
    unbound.ForwardCreateLoader(InterfaceEndpoint(a), 1, 0, request, InterfaceEndpoint(b), tag);
  });
  EXPECT_TRUE(WaitPeerClosed(loader_far));
  EXPECT_TRUE(WaitPeerClosed(client_far));
  ipc::core::Close(loader_far);
  ipc::core::Close(client_far);
}

}  // namespace
}  // namespace engine
