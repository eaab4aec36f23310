// The far process of the loads-across-a-pipe test: accepts the invitation on the socket named on
// its command line and serves, on slot 0, a factory of "file:" loads behind BindUrlLoaderFactory:
//   - a path ending in "/redirect" answers a 302 redirect to the same directory's "target";
//   - "/dev/zero" is an endless body read through a FileBodySource;
//   - any other path is a plain file load.
// It exits once the endless load has ended: 0 when it ended because its client went, 1 otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/command_line.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "engine/browser/file_body.h"
#include "engine/browser/tests/child_pipe.h"
#include "engine/browser/url_loader_factory_pipe.h"
#include "engine/common/testing/test_support.h"
#include "ipc/core/core.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

class ChildFileFactory : public UrlLoaderFactory {
 public:
  explicit ChildFileFactory(base::WaitableEvent* endless_ended) : endless_ended_(endless_ended) {}

  void CreateLoader(PendingUrlLoaderReceiver, const UrlLoadStart&, ResourceRequest request,
                    UrlLoaderClientRemote client) override {
    const std::string path = FileUrlToPath(request.url);
    const std::string suffix = "/redirect";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      UrlResponseHead head;
      head.headers = HttpResponseHeaders::FromStatusCode(302);
      head.headers->AddHeader("Location", "target");
      RedirectInfo redirect;
      redirect.status_code = 302;
      redirect.new_method = "GET";
      redirect.new_url = *request.url.Resolve("target");
      client.SendRedirect(redirect, head);
      // This factory's loads have no control to follow through: the redirect is their end.
      client.DetachAfterRedirect();
      return;
    }
    if (path == "/dev/zero") return StartEndless(std::move(client));
    StartFileUrlLoad(std::move(request), std::move(client), HttpResponseHeaders::FromStatusCode(200));
  }

 private:
  void StartEndless(UrlLoaderClientRemote client) {
    client_ = std::move(client);
    UrlResponseHead head;
    head.headers = HttpResponseHeaders::FromStatusCode(200);
    head.mime_type = "application/octet-stream";
    client_.SendResponse(head);
    auto source = std::make_unique<FileBodySource>(::open("/dev/zero", O_RDONLY | O_CLOEXEC), nullptr);
    source->SetStreamSpan(0, uint64_t{1} << 50);
    writer_ = std::make_unique<FileBodyWriter>(std::move(source), &client_);
    writer_->Start(base::BindOnce(
        [](ChildFileFactory* self, int32_t result) {
          self->endless_result_ = result;
          self->endless_ended_->Signal();
        },
        this));
  }

 public:
  int32_t endless_result_ = 1;

 private:
  ~ChildFileFactory() override = default;
  base::WaitableEvent* endless_ended_;
  UrlLoaderClientRemote client_;
  std::unique_ptr<FileBodyWriter> writer_;
};

int Run(ipc::core::IpcHandle pipe) {
  base::Thread thread("child loads");
  if (!thread.Start()) return 5;
  base::WaitableEvent endless_ended;
  base::RefPtr<ChildFileFactory> factory = base::MakeRefCounted<ChildFileFactory>(&endless_ended);
  std::unique_ptr<UrlLoaderFactoryReceiver> receiver;
  testing::RunOnThread(thread, [&] { receiver = BindUrlLoaderFactory(pipe, factory); });
  endless_ended.Wait();
  int code = 1;
  testing::RunOnThread(thread, [&] {
    code = factory->endless_result_ == net::kErrAborted ? 0 : 1;
    receiver.reset();
    factory = nullptr;
  });
  return code;
}

}  // namespace
}  // namespace engine

int main(int argc, char** argv) {
  base::CommandLine::Init(argc, argv);
  if (!ipc::core::InitializeIpcCore()) return 2;
  ipc::core::IpcSupport support;
  const ipc::core::IpcHandle pipe = engine::testing::AcceptParentPipe();
  if (pipe == 0) return 3;
  return engine::Run(pipe);
}
