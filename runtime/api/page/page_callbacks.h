// What carries the outcome of a page method that finishes later back into script: completions
// that settle a promise. (Script functions become native callbacks through
// runtime/common/script_function_callback.h; a reply that runs after its page object went is bound
// through the object's weak reference, base::BindOnce(&PageObject::M, GetWeakReference()), and
// dropped.)
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_CALLBACKS_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_CALLBACKS_H_

#include <v8.h>

#include <memory>

#include "base/functional/callback.h"
#include "runtime/api/page/renderer_endpoint.h"
#include "runtime/common/script_promise.h"

namespace runtime {

// The rejection of a completion that failed.
inline constexpr char kPageOperationFailedMessage[] = "The operation failed";

// A completion that resolves `promise` with undefined on success and rejects it with
// kPageOperationFailedMessage otherwise. `endpoint`, when given, stays open until the completion
// has run or gone.
base::BoundCallback<void(bool)> SettlePromiseOnCompletion(ScriptPromise promise,
                                                          std::unique_ptr<RendererEndpointRecord> endpoint = nullptr);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_CALLBACKS_H_
