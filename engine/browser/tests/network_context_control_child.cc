// The far process of the network-context control test: accepts the invitation on the socket
// named on its command line and holds, on slot 0, the proxy of the browser's network context. It
// binds a loader factory through it (BindNewLoaderFactory), loads --url through that factory into
// --out, and asks the context's host lookup for --host and --port and its proxy lookup for --url.
// Exit codes: 0 all done, 10 the load failed, 11 the host lookup, 12 the proxy lookup.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/tests/child_pipe.h"
#include "engine/browser/url_loader_factory_pipe.h"
#include "engine/common/testing/test_support.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// Gathers the answer on the network thread while the main thread waits on `ended`. Body and error
// are read after that wait, so the signal has to be the last step of a callback.
class BodyClient : public UrlLoaderClient {
 public:
  // Redirects are not followed: the wait ends with the error still at its starting value, and the
  // process exits with 10.
  void OnReceiveRedirect(const RedirectInfo&, const UrlResponseHead&) override { ended.Signal(); }
  void OnReceiveResponse(const UrlResponseHead&) override {}
  void OnReceiveBodyChunk(std::string chunk) override { body += chunk; }
  void OnComplete(const UrlLoaderCompletionStatus& status) override {
    error = status.error_code;
    ended.Signal();
  }
  // A loader that vanishes without completing must also wake the main thread, which would
  // otherwise wait forever.
  void OnLoaderGone() override { ended.Signal(); }

  std::string body;
  // Starts as a failure, so that an end without OnComplete can't pass for success.
  int32_t error = net::kErrFailed;
  UrlLoaderRemote control;
  base::WaitableEvent ended;
  // Last member, so it is destroyed first and weak references die before the fields they lead to.
  base::WeakReferenceFactory<BodyClient> weak_factory{this};
};

// The pipe work runs in tasks on one thread and this function blocks between them, so the
// callbacks have a free thread to arrive on. It returns 5 if that thread can't start.
int Run(ipc::core::IpcHandle pipe, const std::string& url, const std::string& host, uint16_t port,
        const std::string& out) {
  base::Thread thread("child network");
  if (!thread.Start()) return 5;
  std::shared_ptr<ipc::bindings::Endpoint> endpoint;
  std::unique_ptr<ipc::bindings::NetworkContextControlProxy> proxy;
  base::RefPtr<UrlLoaderFactory> factory;
  BodyClient client;
  testing::RunOnThread(thread, [&] {
    // Created inside the task, so that the current task runner is the network thread's.
    endpoint = ipc::bindings::Endpoint::Create(pipe, ipc::bindings::NetworkContextControlInfo(),
                                               base::GetCurrentSequencedTaskRunner());
    endpoint->Start(nullptr);
    proxy = std::make_unique<ipc::bindings::NetworkContextControlProxy>(endpoint);
    // One end goes to the browser to be bound, the other becomes the local factory. The load is
    // sent through it right away, without waiting for an answer to the bind.
    ipc::core::IpcHandle remote = 0, receiver = 0;
    ipc::core::CreateMessagePipe(nullptr, &remote, &receiver);
    // The record claims the browser's process and full trust; the browser decides both.
    std::optional<ipc::bindings::LoaderFactoryParams> params = ipc::bindings::LoaderFactoryParams{};
    params->first_value = 0;
    params->b2 = true;
    proxy->BindNewLoaderFactory(ipc::bindings::InterfaceEndpoint(receiver), params);
    factory = CreateRemoteUrlLoaderFactory(remote);
    ResourceRequest request;
    request.url = *PageUrl::Parse(url);
    auto [control, pending] = CreateUrlLoaderPipe();
    client.control = std::move(control);
    // The loader gets a weak reference, as the client lives on this function's stack.
    factory->CreateLoader(std::move(pending), UrlLoadStart{}, std::move(request),
                          UrlLoaderClientRemote(client.weak_factory.GetWeakReference()));
  });
  client.ended.Wait();
  // Done on the thread that uses the references, and before the body is read: a late callback then
  // finds no client and can't change the text being written out.
  testing::RunOnThread(thread, [&] { client.weak_factory.InvalidateWeakReferences(); });
  // Written before the error is checked, so a failed load still leaves whatever arrived in the
  // file.
  std::ofstream(out, std::ios::binary) << client.body;
  if (client.error != net::kOk) return 10;

  base::WaitableEvent resolved, looked_up;
  // Neither start value is a success, so each result has to be set by its callback.
  int32_t resolve_result = -1, proxy_error = -1;
  std::vector<std::string> addresses;
  std::optional<std::string> proxies;
  testing::RunOnThread(thread, [&] {
    // Both lookups go out in one task and each has its own event, so the answers may come in
    // either order. The callbacks hold pointers to locals, which stay valid because the function
    // waits for both.
    ipc::bindings::HostLookupRequest lookup{host, port};
    ipc::bindings::ProxyLookupRequest proxy_lookup{url};
    proxy->ResolveHost(lookup,
                       base::BindOnce(
                           [](int32_t* result, std::vector<std::string>* out, base::WaitableEvent* done, int32_t r,
                              std::vector<std::string> a) {
                             *result = r;
                             *out = std::move(a);
                             // Signalled after the results are stored; the other way round the
                             // main thread could read them half written.
                             done->Signal();
                           },
                           &resolve_result, &addresses, &resolved));
    proxy->LookUpProxyForUrl(proxy_lookup,
                             base::BindOnce(
                                 [](int32_t* error, std::optional<std::string>* out, base::WaitableEvent* done,
                                    int32_t e, std::optional<std::string> p) {
                                   *error = e;
                                   *out = std::move(p);
                                   // Again last, for the same reason.
                                   done->Signal();
                                 },
                                 &proxy_error, &proxies, &looked_up));
  });
  resolved.Wait();
  looked_up.Wait();
  int code = 0;
  const std::string expected = host + ":" + std::to_string(port);
  if (resolve_result != net::kOk || addresses.empty() || addresses[0] != expected) code = 11;
  else if (proxy_error != net::kOk || proxies != "DIRECT") code = 12;
  // These objects were made on the network thread and are released there, the endpoint closing
  // after the proxy that uses it.
  testing::RunOnThread(thread, [&] {
    factory = nullptr;
    proxy.reset();
    endpoint->Close();
  });
  return code;
}

}  // namespace
}  // namespace engine

// Adds exit codes for a start that fails: 2 when the IPC core does not come up, 3 when no pipe
// arrives from the parent.
int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  const base::CommandLine& command_line = *base::CommandLine::ForCurrentProcess();
  if (!ipc::core::InitializeIpcCore()) return 2;
  // Lives until main returns, so it spans the whole of Run.
  ipc::core::IpcSupport support;
  const ipc::core::IpcHandle pipe = engine::testing::AcceptParentPipe();
  if (pipe == 0) return 3;
  // atoi gives 0 for text that is no number, so a bad port shows up as a failed lookup comparison
  // and not as a usage error.
  return engine::Run(pipe, command_line.GetSwitchValue("url"), command_line.GetSwitchValue("host"),
                     static_cast<uint16_t>(std::atoi(command_line.GetSwitchValue("port").c_str())),
                     command_line.GetSwitchValue("out"));
}
