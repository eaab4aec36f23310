// Loader factories that take a session's requests through its request hooks. Each wraps a factory
// the browser hooks gave a page (navigation, subresource, worker); a load starting while the hooks
// have listeners gets the next request id and passes the stages in order: before the start
// (answer: go on, cancel, or an internal 307 redirect), before the headers go out (answer: new
// headers), headers sent, then the inner load with its response headers (answer: new status line
// and headers), response begun, redirected, finished or failed. Loads starting while no listener
// is registered go to the inner factory unobserved. Browser main thread.
#ifndef BRONTILE_RUNTIME_BROWSER_NET_PROXYING_LOADER_FACTORY_H_
#define BRONTILE_RUNTIME_BROWSER_NET_PROXYING_LOADER_FACTORY_H_

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/network_context.h"
#include "engine/browser/url_loader_pipe.h"
#include "runtime/browser/net/network_hooks.h"

namespace runtime {

// What the wrapped factory serves: it decides the resource type of the requests.
enum class ProxiedLoadPurpose { kMainFrameNavigation, kSubFrameNavigation, kSubresource, kWorker, kServiceWorkerScript };

// The resource type of a request of that purpose (a subresource's by the extension of its path).
uint8_t ResourceTypeForLoad(ProxiedLoadPurpose purpose, const engine::PageUrl& url);

// The next request id of this process (the first is 1).
uint64_t NextInterceptedRequestId();

base::RefPtr<engine::UrlLoaderFactory> CreateProxyingLoaderFactory(base::RefPtr<engine::UrlLoaderFactory> inner,
                                                                  base::WeakReference<NetworkHooksInterface> hooks,
                                                                  ProxiedLoadPurpose purpose, int32_t process_id,
                                                                  int32_t frame_routing_id);

// Takes one load through the hooks' stages, then (unless a stage ends it) to `inner`. A consumer
// that drops `loader` (when valid) aborts the load with -3, reported to the failed stage once.
void StartInterceptedLoad(base::RefPtr<engine::UrlLoaderFactory> inner, base::WeakReference<NetworkHooksInterface> hooks,
                          ProxiedLoadPurpose purpose, int32_t process_id, int32_t frame_routing_id,
                          engine::ResourceRequest request, engine::PendingUrlLoaderReceiver loader,
                          engine::UrlLoaderClientRemote client);

// Puts an intercepting factory (intercepting_loader_factory.h) in front of every factory of the
// map when the context is a session; leaves it as it is otherwise.
void WrapFactoriesForRequestHooks(engine::BrowserContext* context, ProxiedLoadPurpose purpose, int32_t process_id,
                                  int32_t frame_routing_id, engine::LoaderFactoryMap* factories);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROXYING_LOADER_FACTORY_H_
