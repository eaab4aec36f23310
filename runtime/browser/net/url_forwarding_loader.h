// Answers a load with the response of another request: the head the other request gets, then
// its body chunk by chunk (the next one only after the previous one is on its way to the client),
// then its network error. HTTP error statuses are passed on as responses. Self-owned on the
// thread that made it: it deletes itself once it has completed its client, which happens with -2
// when the client goes away first.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_URL_FORWARDING_LOADER_H_
#define BRONTILE_RUNTIME_BROWSER_NET_URL_FORWARDING_LOADER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "engine/browser/simple_url_loader.h"
#include "engine/browser/url_loader_client.h"

namespace runtime {

// A body to send with the forwarded request: used only when both entries are given.
struct ForwardedUpload {
  std::optional<std::string> content_type;
  std::optional<std::string> data;
};

class UrlForwardingLoader : public engine::StreamConsumer {
 public:
  // The load starts in a task of its own, after this returns.
  static void Start(base::RefPtr<engine::UrlLoaderFactory> factory, engine::ResourceRequest request,
                    engine::UrlLoaderClientRemote client, ForwardedUpload upload);

  UrlForwardingLoader(const UrlForwardingLoader&) = delete;
  UrlForwardingLoader& operator=(const UrlForwardingLoader&) = delete;

  // engine::StreamConsumer:
  void OnDataReceived(std::string data, base::OnceClosure resume) override;
  void OnComplete(bool success) override;

 private:
  explicit UrlForwardingLoader(engine::UrlLoaderClientRemote client);
  ~UrlForwardingLoader() override;

  void StartForwarding(base::RefPtr<engine::UrlLoaderFactory> factory, engine::ResourceRequest request,
                       ForwardedUpload upload);
  void OnForwardedResponseStarted(const engine::PageUrl& final_url, const engine::UrlResponseHead& head);
  void OnForwardedWriteDone(base::OnceClosure resume);
  void CompleteForwarding(int32_t error);

  engine::UrlLoaderClientRemote client_;
  std::unique_ptr<engine::SimpleUrlLoader> loader_;
  bool response_sent_ = false;
  int64_t body_bytes_ = 0;
  base::WeakReferenceFactory<UrlForwardingLoader> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_URL_FORWARDING_LOADER_H_
