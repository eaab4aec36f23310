// The loader side of a load, as its consumer holds it: a `UrlLoaderRemote` for the consumer and a
// receiver for the loader, made as a pair. The consumer's calls reach the loader on the sequence
// that bound the receiver, in order; when the consumer drops its end, the receiver's disconnect
// handler runs there once. Either end may go first; calls made before the receiver is bound wait
// for it.
#ifndef BRONTILE_ENGINE_BROWSER_URL_LOADER_PIPE_H_
#define BRONTILE_ENGINE_BROWSER_URL_LOADER_PIPE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/common/page_url.h"
#include "engine/common/url_request.h"

namespace engine {

// How a consumer follows a redirect its load reported: the request headers to drop and to set
// (the exempt ones apart), and the URL to go to when it is not the redirect's own.
struct FollowRedirectArgs {
  std::vector<std::string> removed_headers;
  HttpRequestHeaders modified_headers;
  HttpRequestHeaders modified_exempt_headers;
  std::optional<PageUrl> new_url;
};

// What a consumer may ask of a load in progress. A loader that has nothing to do for a call keeps
// the default. A loader that reported a redirect waits for `FollowRedirect` (or for the consumer
// to drop its end, which ends the load).
class UrlLoaderControl {
 public:
  virtual ~UrlLoaderControl() = default;
  virtual void FollowRedirect(FollowRedirectArgs args) {}
  virtual void SetPriority(int32_t priority, int32_t intra_priority) {}
  virtual void PauseReadingBodyFromNet() {}
  virtual void ResumeReadingBodyFromNet() {}
};

class UrlLoaderReceiver;
namespace internal {
template <typename Receiver, typename Target>
class InProcessPipeLink;
using UrlLoaderLink = InProcessPipeLink<UrlLoaderReceiver, UrlLoaderControl>;
}  // namespace internal

class UrlLoaderRemote {
 public:
  UrlLoaderRemote() = default;
  UrlLoaderRemote(UrlLoaderRemote&& other) noexcept = default;
  UrlLoaderRemote& operator=(UrlLoaderRemote&& other) noexcept;
  ~UrlLoaderRemote();

  bool is_bound() const { return static_cast<bool>(link_); }
  void FollowRedirect(FollowRedirectArgs args = {});
  void SetPriority(int32_t priority, int32_t intra_priority);
  void PauseReadingBodyFromNet();
  void ResumeReadingBodyFromNet();
  // Disconnects the load.
  void reset();
  // Disconnects the load, telling the loader why (the receiver's disconnect handler with a reason
  // gets `code` and `reason`). An unbound remote does nothing.
  void ResetWithReason(uint32_t code, std::string reason);

 private:
  friend std::pair<UrlLoaderRemote, class PendingUrlLoaderReceiver> CreateUrlLoaderPipe();
  void Call(base::BoundCallback<void(UrlLoaderControl*)> call);
  std::shared_ptr<internal::UrlLoaderLink> link_;
};

// The loader's end before a loader binds it; a default one is unbound (a load with no consumer end).
class PendingUrlLoaderReceiver {
 public:
  PendingUrlLoaderReceiver() = default;
  PendingUrlLoaderReceiver(PendingUrlLoaderReceiver&&) noexcept = default;
  PendingUrlLoaderReceiver& operator=(PendingUrlLoaderReceiver&&) noexcept = default;
  // A pending end dropped unbound disconnects nothing; the remote's calls are dropped.
  ~PendingUrlLoaderReceiver() = default;

  bool is_valid() const { return static_cast<bool>(link_); }

 private:
  friend std::pair<UrlLoaderRemote, PendingUrlLoaderReceiver> CreateUrlLoaderPipe();
  friend class UrlLoaderReceiver;
  std::shared_ptr<internal::UrlLoaderLink> link_;
};

std::pair<UrlLoaderRemote, PendingUrlLoaderReceiver> CreateUrlLoaderPipe();

// The loader's end, bound on the loader's sequence and used only there.
class UrlLoaderReceiver {
 public:
  explicit UrlLoaderReceiver(UrlLoaderControl* impl) : impl_(impl) {}
  UrlLoaderReceiver(const UrlLoaderReceiver&) = delete;
  UrlLoaderReceiver& operator=(const UrlLoaderReceiver&) = delete;
  ~UrlLoaderReceiver() { reset(); }

  // Binds `pending` on the current sequence; an invalid one leaves the receiver unbound.
  void Bind(PendingUrlLoaderReceiver pending);
  bool is_bound() const { return static_cast<bool>(link_); }
  // Gives the end back unbound, for another loader to bind: calls made from here on wait for it.
  PendingUrlLoaderReceiver Unbind();
  // Runs once, when the remote goes while the receiver is bound.
  void set_disconnect_handler(base::OnceClosure handler) { disconnect_handler_ = std::move(handler); }
  // Runs in place of the plain handler, with the reason the remote gave (code 0 and an empty text
  // when it gave none).
  using DisconnectWithReasonHandler = base::BoundCallback<void(uint32_t code, std::string reason)>;
  void set_disconnect_with_reason_handler(DisconnectWithReasonHandler handler) {
    disconnect_with_reason_handler_ = std::move(handler);
  }
  void reset();

 private:
  friend class internal::InProcessPipeLink<UrlLoaderReceiver, UrlLoaderControl>;
  void OnCall(base::BoundCallback<void(UrlLoaderControl*)> call);
  void OnDisconnected();

  UrlLoaderControl* const impl_;
  std::shared_ptr<internal::UrlLoaderLink> link_;
  base::OnceClosure disconnect_handler_;
  DisconnectWithReasonHandler disconnect_with_reason_handler_;
  base::WeakReferenceFactory<UrlLoaderReceiver> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_URL_LOADER_PIPE_H_
