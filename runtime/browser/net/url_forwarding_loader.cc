#include "runtime/browser/net/url_forwarding_loader.h"

#include <utility>
#include <vector>

#include "base/task/task_runner.h"
#include "net/base/net_errors.h"

namespace runtime {

void UrlForwardingLoader::Start(base::RefPtr<engine::UrlLoaderFactory> factory, engine::ResourceRequest request,
                                engine::UrlLoaderClientRemote client, ForwardedUpload upload) {
  auto* loader = new UrlForwardingLoader(std::move(client));
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&UrlForwardingLoader::StartForwarding, loader->weak_factory_.GetWeakReference(),
                     std::move(factory), std::move(request), std::move(upload)));
}

UrlForwardingLoader::UrlForwardingLoader(engine::UrlLoaderClientRemote client) : client_(std::move(client)) {}

UrlForwardingLoader::~UrlForwardingLoader() = default;

void UrlForwardingLoader::StartForwarding(base::RefPtr<engine::UrlLoaderFactory> factory,
                                          engine::ResourceRequest request, ForwardedUpload upload) {
  // A client gone before the start: nothing is loaded.
  if (!client_.is_connected()) return CompleteForwarding(net::kErrFailed);
  if (upload.content_type && upload.data) {
    request.headers.SetHeader("Content-Type", *upload.content_type);
    request.body = base::MakeRefCounted<engine::UploadBody>();
    request.body->AppendBytes(std::vector<uint8_t>(upload.data->begin(), upload.data->end()));
  }
  loader_ = engine::SimpleUrlLoader::Create(std::move(request), "protocol-handler-forward",
                                            base::SourceLocation::Current());
  loader_->SetAllowHttpErrorResults(true);
  loader_->SetOnResponseStarted(base::BindRepeating(&UrlForwardingLoader::OnForwardedResponseStarted,
                                                    weak_factory_.GetWeakReference()));
  loader_->DownloadAsStream(std::move(factory), this);
}

void UrlForwardingLoader::OnForwardedResponseStarted(const engine::PageUrl&, const engine::UrlResponseHead& head) {
  response_sent_ = true;
  client_.SendResponse(head);
}

void UrlForwardingLoader::OnDataReceived(std::string data, base::OnceClosure resume) {
  if (!client_.is_connected()) return CompleteForwarding(net::kErrFailed);
  body_bytes_ += static_cast<int64_t>(data.size());
  client_.SendBodyChunk(std::move(data));
  // The chunk is on its way; the next one waits for a task of its own.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&UrlForwardingLoader::OnForwardedWriteDone, weak_factory_.GetWeakReference(), std::move(resume)));
}

void UrlForwardingLoader::OnForwardedWriteDone(base::OnceClosure resume) {
  if (!client_.is_connected()) return CompleteForwarding(net::kErrFailed);
  std::move(resume).Run();
}

void UrlForwardingLoader::OnComplete(bool success) {
  const int32_t error = loader_->NetError();
  CompleteForwarding(success ? net::kOk : (error != net::kOk ? error : net::kErrFailed));
}

void UrlForwardingLoader::CompleteForwarding(int32_t error) {
  engine::UrlLoaderCompletionStatus status{error};
  if (error == net::kOk) status.decoded_body_length = status.encoded_body_length = body_bytes_;
  client_.Complete(status);
  delete this;
}

}  // namespace runtime
