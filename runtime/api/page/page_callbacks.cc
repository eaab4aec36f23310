#include "runtime/api/page/page_callbacks.h"

#include <utility>

namespace runtime {

base::BoundCallback<void(bool)> SettlePromiseOnCompletion(ScriptPromise promise,
                                                          std::unique_ptr<RendererEndpointRecord> endpoint) {
  return base::BindOnce(
      [](ScriptPromise promise, std::unique_ptr<RendererEndpointRecord> endpoint, bool succeeded) {
        ScriptPromise settled = std::move(promise);
        if (succeeded) {
          ResolveScriptPromiseWithUndefined(settled);
        } else {
          RejectScriptPromiseWithError(settled, kPageOperationFailedMessage);
        }
        // The endpoint closes after the promise is settled.
        endpoint.reset();
      },
      std::move(promise), std::move(endpoint));
}

}  // namespace runtime
