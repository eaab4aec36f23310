// A synchronous URL query (QueryForOrigin's blocking form) to a second process, which answers it
// through the generated stub, against a ping-pong over a socket pair with a second process that
// answers each request of the same byte count with a reply of the same byte count. Both second
// processes are this program started again (--url-query-child, --echo-child). Ratio
// UrlQuerySyncRoundTrip/SocketPairPingPong (goal at most 1.5).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/command_line.h"
#include "base/process/process.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/tests/invitation_pipes.h"
#include "ipc/core/core.h"

namespace ipc::bindings {
namespace {

// Path of this program, used to start the second processes. main sets it before any benchmark
// runs.
std::string g_program;

constexpr int32_t kQueryValue = 7;

net::Origin QueryOrigin() { return net::Origin::Create(net::Url::Parse("https://query.test/")); }

// The request's and the reply's byte counts as the bindings write them.
std::pair<size_t, size_t> MessageSizes() {
  // These messages are only measured, not sent. The benchmark and its echo child both call this,
  // so they agree on the sizes without exchanging them. The reply's text, URL and number have to
  // stay the same as those Answers returns, or the two benchmarks move different byte counts.
  Message request(kUrlQueryHost_QueryForOriginId, kMessageExpectsResponse | kMessageIsSync);
  OriginField origin = QueryOrigin();
  SerializeUrlQueryHost_QueryForOrigin_Params(&request, origin, kQueryValue);
  Message reply(kUrlQueryHost_QueryForOriginId, kMessageIsResponse | kMessageIsSync);
  SerializeUrlQueryHost_QueryForOrigin_ResponseParams(&reply, "answer", net::Url::Parse("https://query.test/a"), -3);
  return {request.size(), reply.size()};
}

class Answers : public UrlQueryHostDefaults {
 public:
  void QueryForOrigin(OriginField, int32_t value, QueryForOriginCallback callback) override {
    // The status depends on the value received: 7 gives -3 + (7 - 7) = -3, which the caller checks
    // for, while 8 would give -2 and stop the benchmark.
    std::move(callback).Run("answer", net::Url::Parse("https://query.test/a"), -3 + (value - kQueryValue));
  }
};

// Serves queries on a thread of its own while the calling thread waits for the pipe to close. The
// tasks capture locals by reference, which holds because this function does not return before both
// have finished with them.
int RunUrlQueryChild() {
  IpcHandle pipe = 0;
  if (const int failed = testing::AcceptInvitationPipes(1, &pipe)) return failed;
  base::Thread thread("url query host");
  if (!thread.Start()) return 5;
  Answers answers;
  UrlQueryHostStub stub(&answers);
  std::shared_ptr<Endpoint> endpoint;
  base::WaitableEvent closed;
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    endpoint = Endpoint::Create(pipe, UrlQueryHostInfo(), thread.task_runner());
    // Set before Start, so that a close noticed right after starting still finds the handler;
    // without its signal the wait below would not end.
    endpoint->set_close_handler([&closed] { closed.Signal(); });
    endpoint->Start(&stub);
  }));
  closed.Wait();
  base::WaitableEvent done;
  // The endpoint is released on the thread it was created on, and waiting for that keeps the stub
  // and its implementation alive until the endpoint reference is gone.
  thread.task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([&] {
    endpoint.reset();
    done.Signal();
  }));
  done.Wait();
  return 0;
}

// A stream read may return fewer bytes than asked for, so this loops until the count is met. End
// of stream and an error both give false, even after part of the data has arrived.
bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n, size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n, size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one whole request before each reply. The parent closing its socket makes ReadAll fail,
// which is the normal way out, with exit code 0.
int RunEchoChild(int fd) {
  const auto [request, reply] = MessageSizes();
  std::vector<uint8_t> in(request), out(reply, 0x5a);
  while (ReadAll(fd, in.data(), in.size())) {
    if (!WriteAll(fd, out.data(), out.size())) return 1;
  }
  return 0;
}

void BM_UrlQuerySyncRoundTrip(benchmark::State& state) {
  base::Process child;
  IpcHandle pipe = 0;
  if (!testing::LaunchChildWithPipes(g_program.c_str(), {"--url-query-child"}, 1, &pipe, &child)) {
    state.SkipWithError("the second process did not start");
    return;
  }
  {
    // The inner scope drops the proxy and the endpoint before WaitForExit. The child leaves only
    // once its pipe closes, so holding them longer would leave both processes waiting for each
    // other.
    std::shared_ptr<Endpoint> endpoint = Endpoint::Create(pipe, UrlQueryHostInfo(), nullptr);
    UrlQueryHostProxy proxy(endpoint);
    const OriginField origin = QueryOrigin();
    std::string text;
    FrameUrl url;
    int32_t status = 0;
    for (auto _ : state) {
      if (!proxy.QueryForOrigin(origin, kQueryValue, &text, &url, &status) || status != -3) {
        state.SkipWithError("no answer");
        break;
      }
      benchmark::DoNotOptimize(text);
    }
  }
  int code = -1;
  child.WaitForExit(&code);
}
// Most of a round trip is spent blocked on the other process, which this thread's CPU time would
// not show.
BENCHMARK(BM_UrlQuerySyncRoundTrip)->UseRealTime();

void BM_SocketPairPingPong(benchmark::State& state) {
  int sockets[2];
  // Close-on-exec keeps the child from inheriting the parent's end. With a copy of that end open
  // in the child, closing it here would not bring the child end of stream.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  base::LaunchOptions options;
  // The child finds its end at descriptor 3, the number passed in --echo-child.
  options.fds_to_remap.emplace_back(sockets[1], 3);
  base::Process child = base::LaunchProcess({g_program, "--echo-child=3"}, options);
  ::close(sockets[1]);
  const auto [request_size, reply_size] = MessageSizes();
  std::vector<uint8_t> request(request_size, 0xa5), reply(reply_size);
  for (auto _ : state) {
    if (!WriteAll(sockets[0], request.data(), request.size()) || !ReadAll(sockets[0], reply.data(), reply.size())) {
      state.SkipWithError("the echo stopped");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  ::close(sockets[0]);
  // The child exits because the parent's end was closed just before; waiting first would hang.
  int code = -1;
  child.WaitForExit(&code);
}
BENCHMARK(BM_SocketPairPingPong)->UseRealTime();

}  // namespace
}  // namespace ipc::bindings

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  ipc::bindings::g_program = "/proc/self/exe";
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  // readlink adds no terminating zero, so the length comes from its result. If it fails, the /proc
  // path set above remains.
  if (n > 0) ipc::bindings::g_program.assign(path, static_cast<size_t>(n));
  // The echo child needs only its descriptor, so it branches off before the IPC core is started.
  if (command_line.HasSwitch("echo-child")) {
    return ipc::bindings::RunEchoChild(std::atoi(command_line.GetSwitchValue("echo-child").c_str()));
  }
  ipc::core::IpcCoreConfiguration configuration;
  // The parent is the broker, and the query child joins it through the invitation.
  configuration.is_broker = !command_line.HasSwitch("url-query-child");
  if (!ipc::core::InitializeIpcCore(configuration)) return 2;
  ipc::core::IpcSupport support;
  // Has to return before the benchmarks are run, or the child would run them too and start further
  // children.
  if (command_line.HasSwitch("url-query-child")) return ipc::bindings::RunUrlQueryChild();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
