// One load that an intercepting factory hands to the session's request listeners. It stands
// between the consumer that asked for the load (its control and its client) and the real load the
// real factory makes for it (whose client it is), and, in header-client mode, the network's header
// client of the request. At each step it fires the listeners' stage: before the request (which
// may cancel it or redirect it), before the headers go out (which may change them), headers sent,
// the response headers (which may be replaced, or turned into a redirect), response started,
// redirect, completed or failed. Redirects are reported to the consumer, which follows them
// through its control; the request then starts over with the first stage.
//
// Header-client mode (the factory offers a header client and the load has a request id, or the
// request is a preflight): the real load starts right after the first stage, and the request and
// response headers stages run when the network asks through the header client.
//
// Browser main thread; owned by its factory's table.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_REQUEST_H_
#define BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_REQUEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_client.h"
#include "engine/browser/url_loader_pipe.h"
#include "runtime/browser/net/network_hooks.h"

namespace runtime {

class InterceptingLoaderFactory;

// A follow of a redirect held back until the request headers stage has answered.
using PendingRedirectArgs = engine::FollowRedirectArgs;

// The method whose redirects drop the request body.
inline constexpr char kBodylessRedirectMethod[] = "GET";

class InterceptedRequest : public engine::UrlLoaderControl,
                           public engine::UrlLoaderClient,
                           public engine::UrlLoaderHeaderClient {
 public:
  InterceptedRequest(InterceptingLoaderFactory* factory, uint64_t web_request_id, int32_t frame_routing_id,
                     const engine::UrlLoadStart& start, engine::ResourceRequest request,
                     engine::PendingUrlLoaderReceiver loader, engine::UrlLoaderClientRemote client);
  // A preflight the network makes for a request: no consumer, header-client mode only.
  InterceptedRequest(InterceptingLoaderFactory* factory, uint64_t web_request_id, int32_t frame_routing_id,
                     engine::ResourceRequest request);
  ~InterceptedRequest() override;

  void RebuildRequestInfo();
  void RunBeforeRequestStage();
  void BindHeaderClient(engine::PendingHeaderClientReceiver receiver);

  const engine::ResourceRequest& request() const { return request_; }
  uint64_t web_request_id() const { return web_request_id_; }
  bool is_preflight() const { return is_preflight_; }
  bool uses_header_client() const { return uses_header_client_; }

  // engine::UrlLoaderControl, from the consumer. Priority and the body's flow go to the real load
  // once it runs and are dropped before.
  void FollowRedirect(engine::FollowRedirectArgs args) override;
  void SetPriority(int32_t priority, int32_t intra_priority) override;
  void PauseReadingBodyFromNet() override;
  void ResumeReadingBodyFromNet() override;

  // engine::UrlLoaderClient, from the real load.
  void OnReceiveRedirect(const engine::RedirectInfo& redirect, const engine::UrlResponseHead& head) override;
  void OnReceiveResponse(const engine::UrlResponseHead& head) override;
  void OnReceiveBodyChunk(std::string chunk) override;
  void OnComplete(const engine::UrlLoaderCompletionStatus& status) override;
  void OnLoaderGone() override;
  void OnUploadProgress(uint64_t position, uint64_t total) override;

  // engine::UrlLoaderHeaderClient, from the network.
  void RequestHeadersReady(engine::HttpRequestHeaders headers, RequestHeadersAnswer answer) override;
  void ResponseHeadersArrived(std::string raw_headers, std::string remote_endpoint,
                              ResponseHeadersAnswer answer) override;

 private:
  NetworkHooksInterface* hooks() const;
  void StartRealLoad(int32_t error);
  void RunBeforeSendHeadersStage(int32_t error);
  void FinishSendHeadersStage(const std::set<std::string>& removed, const std::set<std::string>& set, int32_t error);
  void SynthesizeInternalRedirect();
  void RunHeadersReceivedStage(base::BoundCallback<void(int32_t)> continuation);
  void DeliverResponse(int32_t error);
  void DeliverRedirect(const engine::RedirectInfo& redirect, int32_t error);
  void AnswerHeadersReceived(int32_t error);
  void FailRequest(int32_t error);
  // Asks the factory to drop this request (which destroys it).
  void Remove();

  // The real load's calls to this object: paused, they wait in order.
  void PauseNetwork();
  void ResumeNetwork();
  // Abandons the real load: its loader, its client calls and its header client.
  void ResetNetwork();
  bool network_bound() const { return static_cast<bool>(network_client_factory_); }
  void HoldOrRun(base::OnceClosure call);
  // Runs `call` with the consumer's client calls delivered in place (this runs inside a task of
  // the real load's, so nothing overtakes them).
  void AddResponseToInfo();

  InterceptingLoaderFactory* const factory_;
  // Held while the request is in the factory's table, so the factory outlives its consumers
  // until its last request ends.
  base::RefPtr<engine::UrlLoaderFactory> factory_hold_;
  engine::ResourceRequest request_;
  const std::optional<std::string> creation_initiator_;
  const uint64_t web_request_id_;
  const int32_t network_request_id_;
  const int32_t frame_routing_id_;
  const uint32_t options_;
  const int32_t traffic_annotation_;
  engine::UrlLoaderReceiver client_loader_receiver_{this};
  engine::UrlLoaderClientRemote client_;
  std::optional<InterceptedRequestInfo> request_info_;
  // The real load: its client end (remade for each real load, so a dropped load's calls never
  // reach the next), its control and the calls held while paused.
  std::unique_ptr<base::WeakReferenceFactory<engine::UrlLoaderClient>> network_client_factory_;
  engine::UrlLoaderRemote network_loader_;
  bool network_paused_ = false;
  std::vector<base::OnceClosure> network_held_;
  engine::UrlResponseHead held_response_;
  base::RefPtr<engine::HttpResponseHeaders> replacement_headers_;
  engine::PageUrl redirect_url_;
  const bool is_preflight_;
  const bool header_client_wanted_;
  bool uses_header_client_ = false;
  RequestHeadersAnswer before_send_headers_answer_;
  ResponseHeadersAnswer headers_received_answer_;
  engine::HeaderClientReceiver header_client_receiver_{this};
  std::unique_ptr<PendingRedirectArgs> pending_redirect_args_;
  base::WeakReferenceFactory<InterceptedRequest> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_INTERCEPTED_REQUEST_H_
