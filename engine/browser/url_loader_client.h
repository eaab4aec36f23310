// The answer side of a URL load: the response head, the body in chunks and one completion status,
// or a redirect, which ends the load (a client that follows it starts a new load for the new URL). A loader holds its client through a `UrlLoaderClientRemote`, which may be
// used from any sequence: every call reaches the client on the sequence that bound it, in order,
// and never after the client is gone.
#ifndef BRONTILE_ENGINE_BROWSER_URL_LOADER_CLIENT_H_
#define BRONTILE_ENGINE_BROWSER_URL_LOADER_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "engine/common/url_request.h"

namespace engine {

struct UrlResponseHead {
  base::RefPtr<HttpResponseHeaders> headers;
  std::string mime_type;
  std::string charset;
  // -1 when unknown.
  int64_t content_length = -1;
  bool did_mime_sniff = false;
  base::Time request_time;
  base::Time response_time;
};

struct UrlLoaderCompletionStatus {
  int32_t error_code = 0;
  int64_t encoded_data_length = 0;
  int64_t encoded_body_length = 0;
  int64_t decoded_body_length = 0;
};

class UrlLoaderClient {
 public:
  virtual ~UrlLoaderClient() = default;
  virtual void OnReceiveRedirect(const RedirectInfo& redirect, const UrlResponseHead& head) = 0;
  virtual void OnReceiveResponse(const UrlResponseHead& head) = 0;
  virtual void OnReceiveBodyChunk(std::string chunk) = 0;
  virtual void OnComplete(const UrlLoaderCompletionStatus& status) = 0;
  // The loader let go of the client without a completion status.
  virtual void OnLoaderGone() {}
  // Bytes of the request body sent so far, of `total`.
  virtual void OnUploadProgress(uint64_t position, uint64_t total) {}
};

// The caller's hold on a running load: holding and letting go the body, and stopping the load.
// A loader that cannot hold its body back ignores the pause (its caller then buffers).
// Used on the sequence that started the load.
class UrlLoadControl : public base::RefCountedThreadSafe<UrlLoadControl> {
 public:
  virtual void PauseReadingBody() {}
  virtual void ResumeReadingBody() {}
  // The client hears nothing more.
  virtual void Cancel() {}

 protected:
  friend class base::RefCountedThreadSafe<UrlLoadControl>;
  virtual ~UrlLoadControl() = default;
};

class UrlLoaderClientRemote {
 public:
  UrlLoaderClientRemote() = default;
  // Bound to the current sequence (calls run in place when the thread has no task runner).
  explicit UrlLoaderClientRemote(base::WeakReference<UrlLoaderClient> client);
  UrlLoaderClientRemote(UrlLoaderClientRemote&& other) noexcept;
  UrlLoaderClientRemote& operator=(UrlLoaderClientRemote&& other) noexcept;
  // Unbound and uncompleted: the client hears OnLoaderGone.
  ~UrlLoaderClientRemote();

  bool is_bound() const { return static_cast<bool>(state_); }
  // False once the client is certainly gone (advisory off the client's sequence).
  bool is_connected() const;

  // Sends the redirect and unbinds.
  void SendRedirect(const RedirectInfo& redirect, const UrlResponseHead& head);
  void SendResponse(const UrlResponseHead& head);
  // The head with the consumer end of the body's data pipe (owned from here): the client gets the
  // pipe's bytes as body chunks, and every later call once the pipe has been read to its end. A
  // client that has gone closes the consumer.
  void SendResponse(const UrlResponseHead& head, uint64_t body_consumer);
  void SendBodyChunk(std::string chunk);
  void SendUploadProgress(uint64_t position, uint64_t total);
  // Sends the status and unbinds.
  void Complete(const UrlLoaderCompletionStatus& status);
  void Complete(int32_t net_error) { Complete(UrlLoaderCompletionStatus{net_error}); }
  // Unbinds without a status.
  void reset();

 private:
  class BodyDrain;
  struct State {
    base::WeakReference<UrlLoaderClient> client;
    std::shared_ptr<base::SequencedTaskRunner> runner;
    // On the client's sequence: the body pipe being read, which later calls wait for.
    base::WeakReference<BodyDrain> drain;
  };
  void Post(base::BoundCallback<void(UrlLoaderClient*)> call);

  std::shared_ptr<State> state_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_URL_LOADER_CLIENT_H_
