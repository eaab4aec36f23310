// A loader of one request for browser-side callers: it starts the load through a factory, follows
// redirects between the network's own schemes itself (at most 20, then -310), reports the
// response start, each redirect, upload and download progress, and streams the body into a
// consumer one chunk at a time (the next chunk only after the consumer resumes). Deleting it stops
// the load and every callback. Used on one sequence.
#ifndef BRONTILE_ENGINE_BROWSER_SIMPLE_URL_LOADER_H_
#define BRONTILE_ENGINE_BROWSER_SIMPLE_URL_LOADER_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "engine/common/url_request.h"

namespace engine {

// Where the body goes.
class StreamConsumer {
 public:
  virtual ~StreamConsumer() = default;
  // One chunk (the consumer's to keep); no further chunk comes until `resume` runs.
  virtual void OnDataReceived(std::string data, base::OnceClosure resume) = 0;
  // The load ended (success: the whole body arrived).
  virtual void OnComplete(bool success) = 0;
  // The load starts again from the beginning (never, as no retries are configured).
  virtual void OnRetry(base::OnceClosure start_retry) {}
};

class SimpleUrlLoader : public UrlLoaderClient {
 public:
  static constexpr int kMaxRedirects = 20;

  using ResponseStartedCallback = base::RepeatingCallback<void(const PageUrl& final_url, const UrlResponseHead& head)>;
  using RedirectCallback = base::RepeatingCallback<void(const PageUrl& url_before, const RedirectInfo& redirect,
                                                        const UrlResponseHead& head,
                                                        std::vector<std::string>* headers_to_remove)>;
  using UploadProgressCallback = base::RepeatingCallback<void(uint64_t position, uint64_t total)>;
  using DownloadProgressCallback = base::RepeatingCallback<void(uint64_t current)>;

  // `annotation` names the traffic for logs.
  static std::unique_ptr<SimpleUrlLoader> Create(ResourceRequest request, std::string_view annotation,
                                                 const base::SourceLocation& from);
  ~SimpleUrlLoader() override;

  // Off (the default): a 4xx or 5xx response fails the load.
  void SetAllowHttpErrorResults(bool allow) { allow_http_errors_ = allow; }
  void SetUrlLoaderFactoryOptions(int32_t options) { factory_options_ = options; }
  // Redirects already followed before this loader (restarts of the caller count too).
  void SetRedirectCount(int count) { redirects_ = count; }
  void SetOnResponseStarted(ResponseStartedCallback callback) { on_response_started_ = std::move(callback); }
  void SetOnRedirect(RedirectCallback callback) { on_redirect_ = std::move(callback); }
  void SetOnUploadProgress(UploadProgressCallback callback) { on_upload_progress_ = std::move(callback); }
  void SetOnDownloadProgress(DownloadProgressCallback callback) { on_download_progress_ = std::move(callback); }

  // The request the loader sends; its body may be set directly before the download starts.
  ResourceRequest* request() { return &request_; }

  void DownloadAsStream(base::RefPtr<UrlLoaderFactory> factory, StreamConsumer* consumer);

  // The load's network error: 0 while it runs and after success.
  int32_t NetError() const { return net_error_; }
  const PageUrl& final_url() const { return request_.url; }

  // UrlLoaderClient:
  void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) override;
  void OnReceiveResponse(const UrlResponseHead& head) override;
  void OnReceiveBodyChunk(std::string chunk) override;
  void OnComplete(const UrlLoaderCompletionStatus& status) override;
  void OnLoaderGone() override;
  void OnUploadProgress(uint64_t position, uint64_t total) override;

 private:
  SimpleUrlLoader(ResourceRequest request, std::string annotation, const base::SourceLocation& from);

  void StartLoad();
  void StopLoad();
  void DeliverNext();
  void Finish(int32_t error);

  ResourceRequest request_;
  std::string annotation_;
  base::SourceLocation from_;
  bool allow_http_errors_ = false;
  int32_t factory_options_ = 0;
  int redirects_ = 0;
  ResponseStartedCallback on_response_started_;
  RedirectCallback on_redirect_;
  UploadProgressCallback on_upload_progress_;
  DownloadProgressCallback on_download_progress_;

  base::RefPtr<UrlLoaderFactory> factory_;
  StreamConsumer* consumer_ = nullptr;
  UrlLoaderRemote control_;
  std::deque<std::string> chunks_;
  size_t queued_bytes_ = 0;
  bool held_ = false;
  bool consumer_busy_ = false;
  bool delivering_ = false;
  bool complete_ = false;
  bool finished_ = false;
  int32_t net_error_ = 0;
  uint64_t received_ = 0;
  // Made again for every load, so that a dropped load's calls never reach the next.
  std::unique_ptr<base::WeakReferenceFactory<UrlLoaderClient>> client_factory_;
  base::WeakReferenceFactory<SimpleUrlLoader> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_SIMPLE_URL_LOADER_H_
