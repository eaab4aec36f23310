// The answer side of a URL load: redirects (each followed, or not, through the load's control),
// then the response head, the body in chunks and one completion status. A loader holds its client through a `UrlLoaderClientRemote`, which may be
// used from any sequence: every call reaches the client on the sequence that bound it, in order,
// and never after the client is gone.
#ifndef BRONTILE_ENGINE_BROWSER_URL_LOADER_CLIENT_H_
#define BRONTILE_ENGINE_BROWSER_URL_LOADER_CLIENT_H_

#include <atomic>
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
  // Bytes of the response as received so far (its head).
  int64_t encoded_data_length = 0;
  // The address the response came from, when known.
  std::string remote_endpoint;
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
  // A response whose body came whole with its head: true when the client took it so (the load
  // is then over for it); false leaves it to come as OnReceiveResponse, OnReceiveBodyChunk (unless
  // the body is empty) and OnComplete(status), `body` untouched.
  virtual bool OnReceiveWholeResponse(const UrlResponseHead& head, std::string& body,
                                      const UrlLoaderCompletionStatus& status) {
    return false;
  }
  virtual void OnReceiveBodyChunk(std::string chunk) = 0;
  virtual void OnComplete(const UrlLoaderCompletionStatus& status) = 0;
  // The loader let go of the client without a completion status.
  virtual void OnLoaderGone() {}
  // Bytes of the request body sent so far, of `total`.
  virtual void OnUploadProgress(uint64_t position, uint64_t total) {}
  // The bytes received over the network changed by `difference`.
  virtual void OnTransferSizeUpdated(int32_t difference) {}
};

class UrlLoaderClientRemote {
  struct State;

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

  // Sends a redirect; the client stays bound for the load that follows it.
  void SendRedirect(const RedirectInfo& redirect, const UrlResponseHead& head);
  // Unbinds after a redirect nobody can follow (a load without a control): the redirect was the
  // client's last report.
  void DetachAfterRedirect() { state_.reset(); }
  void SendResponse(const UrlResponseHead& head);
  // The head with the consumer end of the body's data pipe (owned from here): the client gets the
  // pipe's bytes as body chunks, and every later call once the pipe has been read to its end. A
  // client that has gone closes the consumer.
  void SendResponse(const UrlResponseHead& head, uint64_t body_consumer);
  void SendBodyChunk(std::string chunk);
  // The same, and `taken` runs on the client's sequence once the client has the chunk, or once it
  // is dropped (the client gone, or this remote unbound): a sender that waits for it has at most
  // the chunks it sent and nobody took yet on its hands.
  void SendBodyChunk(std::string chunk, base::OnceClosure taken);
  // The head, the whole body and the status as one report (OnReceiveWholeResponse, or the three
  // calls in order); unbinds.
  void SendWholeResponse(const UrlResponseHead& head, std::string body, const UrlLoaderCompletionStatus& status);
  void SendUploadProgress(uint64_t position, uint64_t total);
  // Sends the status and unbinds.
  void Complete(const UrlLoaderCompletionStatus& status);
  void Complete(int32_t net_error) { Complete(UrlLoaderCompletionStatus{net_error}); }
  // Unbinds without a status.
  void reset();

  // For a loader that relays another load's reports from inside the tasks that deliver them:
  // while a scope lives, calls made on the client's own sequence reach the client at once when
  // nothing sent earlier still waits for it (in a relay that saves a task per report; the order
  // stays the order of the calls).
  class ScopedInPlaceDelivery {
   public:
    explicit ScopedInPlaceDelivery(UrlLoaderClientRemote& remote);
    ~ScopedInPlaceDelivery();
    ScopedInPlaceDelivery(const ScopedInPlaceDelivery&) = delete;
    ScopedInPlaceDelivery& operator=(const ScopedInPlaceDelivery&) = delete;

   private:
    std::shared_ptr<State> state_;
  };

 private:
  class BodyDrain;
  struct State {
    base::WeakReference<UrlLoaderClient> client;
    std::shared_ptr<base::SequencedTaskRunner> runner;
    // On the client's sequence: the body pipe being read, which later calls wait for.
    base::WeakReference<BodyDrain> drain;
    // Calls posted and not yet delivered, and the in-place scopes alive.
    std::atomic<int> queued{0};
    int in_place_scopes = 0;
  };
  void Post(base::BoundCallback<void(UrlLoaderClient*)> call);

  std::shared_ptr<State> state_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_URL_LOADER_CLIENT_H_
