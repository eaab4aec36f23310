// Listing 1,000 cookies through the cookie service against listing them from the store directly,
// in the same run. Through the service: the interface's proxy sends the request over a message
// pipe to the network context's cookie receiver, bound on the caller's sequence as the product
// binds it, whose stub lists the store and writes the reply straight from the cookies the store
// holds; the caller's endpoint leaves the reply's validator to its reader, which makes the
// validator's checks while it reads each cookie straight into the store's own type through the
// checked factory. Beside it, the same with the receiver on a thread of its own, and the reply's
// writing and that read alone, without the pipe.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/cookie_service.h"
#include "ipc/bindings/cookies/bindings.h"
#include "ipc/bindings/cookies/cookie_store_records.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/core/core.h"
#include "net/cookies/cookie_store.h"

namespace ipc::bindings {
namespace {

constexpr int kCookies = 1000;

net::CookieStore& Store() {
  static net::CookieStore* store = [] {
    auto* made = new net::CookieStore();
    for (int i = 0; i < kCookies; ++i) {
      const std::string host = "h" + std::to_string(i % 50) + ".test";
      made->SetCookieFromLine("https://" + host + "/", "c" + std::to_string(i) + "=value" + std::to_string(i) +
                                                           "; Secure; Max-Age=3600; Path=/p" + std::to_string(i % 7),
                              net::CookieOptions::MakeAllInclusive());
    }
    return made;
  }();
  return *store;
}

const MethodValidation* ListAllCookiesMethod() {
  const InterfaceInfo* info = CookieServiceInfo();
  for (uint32_t i = 0; i < info->method_count; ++i)
    if (info->methods[i].method_id == kCookieService_ListAllCookiesId) return &info->methods[i];
  return nullptr;
}

void BM_ListFromStore(benchmark::State& state) {
  net::CookieStore& store = Store();
  for (auto _ : state) {
    std::vector<net::CanonicalCookie> cookies = store.GetAllCookies();
    benchmark::DoNotOptimize(cookies.data());
  }
  state.SetItemsProcessed(state.iterations() * kCookies);
}
BENCHMARK(BM_ListFromStore);

void BM_ListThroughBindings(benchmark::State& state) {
  net::CookieStore& store = Store();
  const MethodValidation* method = ListAllCookiesMethod();
  for (auto _ : state) {
    Message reply(kCookieService_ListAllCookiesId, kMessageIsResponse);
    SerializeCookieService_ListAllCookies_ResponseParams(&reply, store.AllCookies());
    // As the endpoint does: the validator first unless the read makes its checks.
    const bool checked_on_read = (method->checked_on_read & kReplyCheckedOnRead) != 0;
    if (!checked_on_read) {
      ValidationContext context(reply.data(), reply.size(), reply.handle_count(), reply.associated_count());
      context.claimed_end = context.data_begin() + kMessageHeaderSize;
      if (!method->response(reply.payload(), &context)) state.SkipWithError("the reply did not validate");
    }
    PayloadReader reader(&reply, checked_on_read);
    CookieService_ListAllCookies_ResponseParams read;
    if (!ReadCookieService_ListAllCookies_ResponseParams(reader, &read)) state.SkipWithError("the reply did not read");
    std::vector<net::CanonicalCookie> cookies = std::move(read.cookies);
    if (cookies.size() != kCookies) state.SkipWithError("cookies went missing");
    benchmark::DoNotOptimize(cookies.data());
  }
  state.SetItemsProcessed(state.iterations() * kCookies);
}
BENCHMARK(BM_ListThroughBindings);

// The network context's side: the cookie receiver serving the store on its own thread.
class ServiceThread {
 public:
  explicit ServiceThread(core::IpcHandle pipe) {
    thread_.Start();
    Run([this, pipe] { receiver_ = std::make_unique<engine::CookieServiceReceiver>(&Store(), pipe); });
  }
  ~ServiceThread() {
    Run([this] { receiver_.reset(); });
    thread_.Stop();
  }

 private:
  void Run(std::function<void()> task) {
    base::WaitableEvent done;
    thread_.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
                                      task();
                                      done.Signal();
                                    }));
    done.Wait();
  }

  base::Thread thread_{"cookie service"};
  std::unique_ptr<engine::CookieServiceReceiver> receiver_;
};

// The network context's side as the product wires it: the script's cookie object binds the
// network context's receiver on its own sequence (NetworkContext::BindCookieService serves on the
// current one), so both ends of the pipe live on the caller's thread.
class ServiceHere {
 public:
  explicit ServiceHere(core::IpcHandle pipe) : receiver_(&Store(), pipe) {}

 private:
  engine::CookieServiceReceiver receiver_;
};

// Listings through the proxy, each run until its reply has been read, with the pipe's other end
// served by a `Service`.
template <typename Service>
void ListThroughPipe(benchmark::State& state) {
  Store();
  base::MessageLoop loop;
  core::IpcHandle ours = 0, theirs = 0;
  if (core::CreateMessagePipe(nullptr, &ours, &theirs) != core::kOk) return state.SkipWithError("no message pipe");
  Service service(theirs);
  std::shared_ptr<Endpoint> endpoint = Endpoint::Create(ours, CookieServiceInfo(), loop.task_runner());
  endpoint->Start(nullptr);
  CookieServiceProxy proxy(endpoint);
  for (auto _ : state) {
    base::RunLoop run;
    std::vector<net::CanonicalCookie> cookies;
    proxy.ListAllCookies(base::BindOnce(
        [](base::RunLoop* run, std::vector<net::CanonicalCookie>* out, std::vector<net::CanonicalCookie> listed) {
          *out = std::move(listed);
          run->Quit();
        },
        &run, &cookies));
    run.Run();
    if (cookies.size() != kCookies) {
      state.SkipWithError("cookies went missing");
      break;
    }
    benchmark::DoNotOptimize(cookies.data());
  }
  endpoint->Close();
  state.SetItemsProcessed(state.iterations() * kCookies);
}

void BM_ListThroughPipe(benchmark::State& state) { ListThroughPipe<ServiceHere>(state); }
BENCHMARK(BM_ListThroughPipe);

// The same with the receiver on a thread of its own: each call hands the request to that thread
// and the reply back.
void BM_ListThroughPipeFromThread(benchmark::State& state) { ListThroughPipe<ServiceThread>(state); }
BENCHMARK(BM_ListThroughPipeFromThread);

}  // namespace
}  // namespace ipc::bindings

int main(int argc, char** argv) {
  ipc::core::IpcCoreConfiguration configuration;
  configuration.is_broker = true;
  if (!ipc::core::InitializeIpcCore(configuration)) return 2;
  ipc::core::IpcSupport support;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
