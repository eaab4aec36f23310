// What the loads a session's request hooks see are for: the purpose of the factory a load came
// through, its resource type, the process-wide request ids, and the wrapping of a session's
// factories (intercepting_loader_factory.h, intercepted_request.h). Browser main thread.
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

// Puts an intercepting factory (intercepting_loader_factory.h) in front of every factory of the
// map when the context is a session; leaves it as it is otherwise.
void WrapFactoriesForRequestHooks(engine::BrowserContext* context, ProxiedLoadPurpose purpose, int32_t process_id,
                                  int32_t frame_routing_id, engine::LoaderFactoryMap* factories);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_NET_PROXYING_LOADER_FACTORY_H_
