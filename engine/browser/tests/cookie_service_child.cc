// The far process of the cookie service test: accepts the invitation on the socket named on its
// command line and holds, on slot 0, the proxy of the browser's cookie service. It lists the
// cookies --url would receive (http-only ones left out, same-site context) and writes one line per
// cookie to --out: "in <name>" for the included, "out <name> <reason bits>" for the excluded.
// Exit codes: 0 done, 10 the reply never came.
#include <fstream>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/tests/child_pipe.h"
#include "engine/common/testing/test_support.h"
#include "ipc/bindings/cookies/bindings.h"
#include "ipc/bindings/cookies/cookie_store_records.h"
#include "ipc/core/core.h"

namespace engine {
namespace {

int Run(ipc::core::IpcHandle pipe, const std::string& url, const std::string& out) {
  base::Thread thread("child cookies");
  if (!thread.Start()) return 5;
  std::shared_ptr<ipc::bindings::Endpoint> endpoint;
  base::WaitableEvent answered;
  bool replied = false;
  std::ofstream file(out);
  testing::RunOnThread(thread, [&] {
    endpoint = ipc::bindings::Endpoint::Create(pipe, ipc::bindings::CookieServiceInfo(),
                                               base::GetCurrentSequencedTaskRunner());
    endpoint->set_close_handler([&] { answered.Signal(); });
    endpoint->Start(nullptr);
    ipc::bindings::CookieOptions options =
        ipc::bindings::MakeCookieOptions(/*exclude_httponly=*/true, ipc::bindings::kCookieLevelStrict);
    ipc::bindings::CookiePartitionKeyCollection keys;
    ipc::bindings::CookieServiceProxy(endpoint).ListCookiesForUrl(
        url, options, keys,
        base::BindOnce(
            [](std::ofstream* file, bool* replied, base::WaitableEvent* answered,
               std::vector<ipc::bindings::CookieWithAccessResult> included,
               std::vector<ipc::bindings::CookieWithAccessResult> excluded) {
              for (const auto& entry : included) *file << "in " << entry.cookie.name << "\n";
              for (const auto& entry : excluded)
                *file << "out " << entry.cookie.name << " " << entry.access_result.status << "\n";
              *replied = true;
              answered->Signal();
            },
            &file, &replied, &answered));
  });
  answered.Wait();
  testing::RunOnThread(thread, [&] { endpoint->Close(); });
  return replied ? 0 : 10;
}

}  // namespace
}  // namespace engine

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (!ipc::core::InitializeIpcCore()) return 2;
  ipc::core::IpcSupport support;
  const ipc::core::IpcHandle pipe = engine::testing::AcceptParentPipe();
  if (pipe == 0) return 3;
  return engine::Run(pipe, command_line.GetSwitchValue("url"), command_line.GetSwitchValue("out"));
}
